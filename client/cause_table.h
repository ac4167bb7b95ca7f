// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The one table of failure causes: for each, its kind, the words a user
// reads and what to do about it. The verdict (verdict.h) decides the cause;
// this only words it. The README and the man page carry the same table,
// checked against this one by the unit tests.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "varnock/error.h"

namespace varnock {

struct CauseRow {
  Cause cause;
  ErrorKind kind;
  // The words, with "<...>" placeholders for details known only at run
  // time (a file name, a content coding, OpenSSL's or libcurl's reason).
  std::string_view text;
  std::string_view remedy;  // for the documents
};

std::span<const CauseRow> CauseTable();

// The row of `cause`; kOther's for a value the table lacks.
const CauseRow& RowOf(Cause cause);

// The row's words with its placeholders replaced by `details`, in order; a
// placeholder without a detail is left empty.
std::string CauseText(Cause cause, std::span<const std::string_view> details);
std::string CauseText(Cause cause, std::string_view detail = {});

// The failure of an operation that could not get memory even to name its
// request; allocates nothing.
Error OutOfMemoryFailure();

// The failure for `cause`, worded with `details`, before any request is
// named (the caller prefixes it).
Error CauseError(Cause cause, std::span<const std::string_view> details);
Error CauseError(Cause cause, std::string_view detail = {});

// The failure for `cause` on the request named `request` ("<method> <URL>").
Error CauseFailure(Cause cause, std::string_view request,
                   std::string_view detail = {});

}  // namespace varnock
