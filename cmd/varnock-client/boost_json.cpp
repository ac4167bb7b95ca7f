// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Boost.JSON compiled into the program rather than taken from its archive:
// Debian's archive is a single object, so any use of it links all of it;
// compiled here with the program's section flags, what the reply decoder
// does not use is dropped by the linker. The library keeps linking the
// archive, for its users.
#include <boost/json/src.hpp>
