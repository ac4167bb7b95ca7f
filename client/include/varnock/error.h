// An error value: either "no error" or a failure with the text the user sees.
// Operations return it beside their result instead of throwing.
#pragma once

#include <string>
#include <utility>

namespace varnock {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  bool failed() const { return failed_; }
  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

// A record returned together with the error of the call that produced it.
// Callers look at `error` first; after a failure `value` is not meaningful.
template <class T>
struct Result {
  T value{};
  Error error;
};

}  // namespace varnock
