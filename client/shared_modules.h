// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Shared code in a static program: it can never be loaded safely, for a
// module brings the system's shared C and TLS libraries into a process that
// already holds its own copies (a provider module named by OpenSSL's
// configuration killed the program with SIGFPE at once). The static program
// is linked with --wrap=dlopen (cmd/varnock-client/CMakeLists.txt), which
// sends every dlopen call here: it is refused, and the module's name kept,
// so that a check can fail naming it rather than go on without what the
// configuration asked for. Other links never call into this.
#pragma once

#include <string>

namespace varnock {

// The path of the first shared module OpenSSL's configuration asked for and
// was refused; empty when none was. The failure's words are the cause
// table's (cause_table.h).
std::string SharedModuleRefusal();

}  // namespace varnock
