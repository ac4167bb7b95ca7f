// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The options of varnock-client itself, with their defaults and help texts.
#pragma once

#include "flags.h"

namespace varnock {

inline constexpr FlagDef kProgramFlags[] = {
    {"endpoint", "http://127.0.0.1:8053", "Varnock control endpoint"},
    {"domain", "", "optional domain policy check"},
    {"alias", "j1.local-check", "rotating journey alias"},
};

}  // namespace varnock
