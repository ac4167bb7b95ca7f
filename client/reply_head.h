// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A reply's head judged by the client's own rules, from the lines libcurl's
// header callback hands over: the status line of each block, its fields, its
// end, and the final block's framing (Content-Length, Transfer-Encoding).
// Pure: it sees no CURL*, so both builds' libcurls meet the same rules, and
// it is tested as a table.
#pragma once

#include <algorithm>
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

  // The final block's body is chunked (the only transfer coding accepted).
  bool chunked() const { return transfer_seen_; }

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

// Takes the chunk framing off a body that libcurl hands over as it came:
// its transfer decoding is off, so that every Transfer-Encoding line reaches
// the header callback on any libcurl, but it still reads the framing to find
// the body's end and fails the transfer on framing it refuses. So this stops
// passing data at what it cannot read and leaves the words to libcurl.
class ChunkedBody {
 public:
  enum class Step {
    kMore,    // every byte taken
    kEnd,     // the last chunk ended; what follows (trailers) is no data
    kBroken,  // framing this cannot read; libcurl fails the transfer
  };

  // Passes the data in `bytes` to `data`, piece by piece; stops, and returns
  // kMore, as soon as `data` returns false.
  template <class Data>
  Step Feed(std::string_view bytes, Data&& data) {
    while (!bytes.empty() && state_ != State::kEnd &&
           state_ != State::kBroken) {
      if (state_ == State::kData) {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, bytes.size()));
        left_ -= take;
        if (left_ == 0) state_ = State::kAfterData;
        const std::string_view piece = bytes.substr(0, take);
        bytes.remove_prefix(take);
        if (!data(piece)) return Step::kMore;
        continue;
      }
      Framing(bytes.front());
      bytes.remove_prefix(1);
    }
    return state_ == State::kEnd      ? Step::kEnd
           : state_ == State::kBroken ? Step::kBroken
                                      : Step::kMore;
  }

 private:
  enum class State { kSize, kSizeLine, kData, kAfterData, kEnd, kBroken };
  // One byte outside a chunk's data.
  void Framing(char c);

  State state_ = State::kSize;
  std::uint64_t left_ = 0;  // of the chunk's size, or its data still to come
  int digits_ = 0;
};

}  // namespace varnock
