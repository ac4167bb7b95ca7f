// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// An error value: either success or a failure with the text the user sees and
// its kind, so that a caller can tell "the service said no" from "could not
// reach it" without reading the text. Operations return it beside their
// result instead of throwing.
#pragma once

#include <string>
#include <utility>

namespace varnock {

enum class ErrorKind {
  kNone,       // success
  kTransport,  // the exchange failed: URL, connection, TLS, proxy, framing,
               // redirects, the client's own time budget
  kRejected,   // the service answered with a status outside 200-299
  kDecode,     // a 2xx body that does not decode into the record
  kDeadline,   // the caller's Deadline expired or was released
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  // A failure; `kind` is never kNone.
  Error(ErrorKind kind, std::string text)
      : kind_(kind), text_(std::move(text)) {}

  bool ok() const { return kind_ == ErrorKind::kNone; }
  explicit operator bool() const { return !ok(); }  // true on failure
  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  std::string text_;
};

// A record returned together with the error of the call that produced it.
// Callers look at `error` first. After a failure `value` holds whatever the
// reply decoder filled in before it stopped (all zero when no 2xx body was
// read); it is no answer, and callers ignore it.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error error;

  bool ok() const { return error.ok(); }
};

}  // namespace varnock
