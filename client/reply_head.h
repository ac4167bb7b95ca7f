// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A reply's head judged by the client's own rules, from the lines libcurl's
// header callback hands over: the status line of each block, its fields, its
// end, and the final block's framing (Content-Length, Transfer-Encoding).
// Pure: it sees no CURL*, so both builds' libcurls meet the same rules, and
// it is tested as a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varnock/error.h"

namespace varnock {

// A peer's text as failures show it: cut to 64 bytes, not inside a UTF-8
// sequence, with "..." where it was cut.
std::string ShownPeerText(std::string_view text);

// Whether `line` (its line end included or not) is an HTTP/1 status line by
// the client's rule: "HTTP/<digit>.<digit>", one space, three digits, then a
// space or the line's end; the code, 100 to 999, in `code`.
bool ParseStatusLine(std::string_view line, int& code);

class ReplyHead {
 public:
  // The most header bytes, of all blocks and trailers together, one reply may
  // carry: a JSON service has no use for large header blocks, and the bound
  // keeps a hostile peer from growing our memory through them.
  static constexpr std::size_t kMaxBytes = 65536;

  enum class Step {
    kMore,        // take the next line
    kInterimEnd,  // a 1xx block ended; another block follows
    kFinalEnd,    // the final block ended; status() is its code
    kFault,       // the reply breaks a rule: fault() says which
  };

  // One line as libcurl's header callback gives it, line end included.
  // `http2`: the connection speaks HTTP/2, whose status line libcurl makes
  // up from `:status`, so it is not judged as HTTP/1's. After kFault, or
  // after the final block, lines are trailers and only counted.
  Step Line(std::string_view line, bool http2);

  // A status line began a block that has not ended yet.
  bool in_block() const { return in_block_; }
  // The final (non-1xx) block ended.
  bool done() const { return done_; }
  int status() const { return status_; }

  // The final block's fields, once it ended.
  const std::string& location() const { return location_; }
  const std::string& content_encoding() const { return content_encoding_; }
  const std::optional<std::int64_t>& content_length() const {
    return content_length_;
  }

  Cause fault() const { return fault_; }
  // The fault's words from the peer, as failures show them: the transfer
  // coding refused. Empty for other faults.
  const std::string& fault_detail() const { return fault_detail_; }

 private:
  Step Fault(Cause cause, std::string detail = {});
  Step StatusLine(std::string_view line, bool http2);
  Step BlockEnd();
  Step Field(std::string_view line);

  std::size_t bytes_ = 0;
  bool in_block_ = false;
  bool done_ = false;
  int status_ = 0;
  std::string location_;
  std::string content_encoding_;   // the block's lines joined by commas
  std::string transfer_encoding_;  // the same, with `transfer_seen_`
  bool transfer_seen_ = false;
  // The block's Content-Length as first given: a later, different one
  // makes the body's end ambiguous (RFC 9112, section 6.3).
  std::optional<std::int64_t> content_length_;
  Cause fault_ = Cause::kNone;
  std::string fault_detail_;
};

}  // namespace varnock
