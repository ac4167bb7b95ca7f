// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Renders a reply record as JSON indented by two spaces, fields in the order
// of the record's field table.
#pragma once

#include <string>

#include "varnock/records.h"

namespace varnock {

// The record as "{\n  \"key\": value,\n ...\n}" with no trailing line break.
std::string RenderIndented(const Status& record);
std::string RenderIndented(const DomainResult& record);

}  // namespace varnock
