// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/reply_head.h"

#include <charconv>
#include <utility>

#include "client/ascii.h"

namespace varnock {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `line` without its line end (CRLF, or a bare LF).
std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The three digits at `at` as a code, or -1.
int ThreeDigits(std::string_view text, std::size_t at) {
  if (text.size() < at + 3 || !IsDigit(text[at]) || !IsDigit(text[at + 1]) ||
      !IsDigit(text[at + 2])) {
    return -1;
  }
  return (text[at] - '0') * 100 + (text[at + 1] - '0') * 10 +
         (text[at + 2] - '0');
}

// The value of field `line` when its name is `name` (compared without case,
// colon included), trimmed; nullopt for another field.
std::optional<std::string_view> FieldValue(std::string_view line,
                                           std::string_view name) {
  if (!StartsWithIgnoringAsciiCase(line, name)) return std::nullopt;
  return TrimAsciiWhitespace(line.substr(name.size()));
}

// Whether a Transfer-Encoding list is "chunked" alone: any other coding is
// one the client cannot undo, and chunked twice is no framing at all (RFC
// 9112, section 6.1). Empty list elements do not count (RFC 9110, 5.6.1).
bool IsChunkedAlone(std::string_view list) {
  int chunked = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view element = TrimAsciiWhitespace(list.substr(0, comma));
    if (!element.empty()) {
      if (!EqualsIgnoringAsciiCase(element, "chunked")) return false;
      ++chunked;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return chunked == 1;
}

}  // namespace

std::string ShownPeerText(std::string_view text) {
  constexpr std::size_t kShown = 64;
  if (text.size() <= kShown) return std::string(text);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

bool ParseStatusLine(std::string_view line, int& code) {
  line = WithoutLineEnd(line);
  if (line.size() < 12 || !line.starts_with("HTTP/") || !IsDigit(line[5]) ||
      line[6] != '.' || !IsDigit(line[7]) || line[8] != ' ') {
    return false;
  }
  const int digits = ThreeDigits(line, 9);
  if (digits < 100 || (line.size() > 12 && line[12] != ' ')) return false;
  code = digits;
  return true;
}

ReplyHead::Step ReplyHead::Fault(Cause cause, std::string detail) {
  fault_ = cause;
  fault_detail_ = std::move(detail);
  return Step::kFault;
}

ReplyHead::Step ReplyHead::Line(std::string_view line, bool http2) {
  bytes_ += line.size();
  if (bytes_ > kMaxBytes) return Fault(Cause::kHeaderBlockTooLarge);
  // Trailers are no part of the head.
  if (done_ || fault_ != Cause::kNone) return Step::kMore;
  if (!in_block_) return StatusLine(line, http2);
  if (WithoutLineEnd(line).empty()) return BlockEnd();
  // A field continued from the line before (obsolete line folding), which
  // a reply may not send (RFC 9112, section 5.2).
  if (line.starts_with(' ') || line.starts_with('\t')) {
    return Fault(Cause::kFoldedHeaderLine);
  }
  return Field(line);
}

ReplyHead::Step ReplyHead::StatusLine(std::string_view line, bool http2) {
  int code = 0;
  if (http2) {
    // libcurl's own "HTTP/2 <code>"; nghttp2 has checked `:status`.
    const std::size_t blank = line.find(' ');
    code = blank == std::string_view::npos ? -1 : ThreeDigits(line, blank + 1);
    if (code < 100) return Fault(Cause::kInvalidStatus);
  } else if (!ParseStatusLine(line, code)) {
    return Fault(Cause::kInvalidStatus);
  }
  in_block_ = true;
  status_ = code;
  location_.clear();
  content_encoding_.clear();
  transfer_encoding_.clear();
  transfer_seen_ = false;
  content_length_.reset();
  return Step::kMore;
}

ReplyHead::Step ReplyHead::BlockEnd() {
  in_block_ = false;
  if (status_ == 101) {
    // What follows would be another protocol, which no request asks for.
    return Fault(Cause::kSwitchingProtocols);
  }
  if (status_ < 200) return Step::kInterimEnd;
  done_ = true;
  if (transfer_seen_ && !IsChunkedAlone(transfer_encoding_)) {
    return Fault(Cause::kTransferCodingUnsupported,
                 ShownPeerText(transfer_encoding_));
  }
  return Step::kFinalEnd;
}

ReplyHead::Step ReplyHead::Field(std::string_view line) {
  if (const auto value = FieldValue(line, "content-encoding:")) {
    // Several lines are one list (RFC 9110, section 5.3).
    if (!content_encoding_.empty()) content_encoding_ += ',';
    content_encoding_ += *value;
  } else if (const auto value = FieldValue(line, "transfer-encoding:")) {
    if (transfer_seen_) transfer_encoding_ += ", ";
    transfer_encoding_ += *value;
    transfer_seen_ = true;
  } else if (const auto value = FieldValue(line, "location:")) {
    location_ = *value;
  } else if (const auto value = FieldValue(line, "content-length:")) {
    // libcurl ignores a length that overflows and reads to the close, which
    // a silent peer turns into a wait for the timeout.
    std::int64_t parsed = 0;
    const auto [end, error] =
        std::from_chars(value->data(), value->data() + value->size(), parsed);
    if (value->empty() || error != std::errc() ||
        end != value->data() + value->size() || parsed < 0) {
      return Fault(Cause::kInvalidContentLength);
    }
    if (content_length_ && *content_length_ != parsed) {
      return Fault(Cause::kConflictingContentLength);
    }
    content_length_ = parsed;
  }
  return Step::kMore;
}

void ChunkedBody::Framing(char c) {
  switch (state_) {
    case State::kSize: {
      // Hex digits, at most 16 (libcurl's own bound), then anything (an
      // extension, blanks, CR) up to the line feed.
      const int value = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (value >= 0) {
        if (++digits_ > 16) state_ = State::kBroken;
        left_ = left_ * 16 + static_cast<std::uint64_t>(value);
        return;
      }
      if (digits_ == 0) {
        state_ = State::kBroken;
        return;
      }
      state_ = State::kSizeLine;
      [[fallthrough]];
    }
    case State::kSizeLine:
      if (c == '\n') state_ = left_ == 0 ? State::kEnd : State::kData;
      return;
    case State::kAfterData:
      // Carriage returns, then the line feed that ends the chunk.
      if (c == '\n') {
        state_ = State::kSize;
        left_ = 0;
        digits_ = 0;
      } else if (c != '\r') {
        state_ = State::kBroken;
      }
      return;
    case State::kData:
    case State::kEnd:
    case State::kBroken:
      return;
  }
}

}  // namespace varnock
