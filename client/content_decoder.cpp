// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/content_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

#include "client/ascii.h"

namespace varnock {
namespace {

// Decoded bytes reach the sink in pieces of at most this size, from a buffer
// on the stack of a few pages.
constexpr std::size_t kOutputPiece = 16384;

// Whether two bytes open a zlib stream (RFC 1950, section 2.2): deflate as
// the method and a header that checks. Raw deflate cannot look so unless a
// stored block's padding bits are set, which encoders leave clear.
bool IsZlibHeader(unsigned char cmf, unsigned char flg) {
  return (cmf & 0x0f) == Z_DEFLATED && (cmf * 256 + flg) % 31 == 0;
}

}  // namespace

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kIdentity:
      return "identity";
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kDeflate:
      return "deflate";
  }
  return "identity";
}

CodingChoice ChooseCoding(std::string_view codings) {
  CodingChoice choice;
  int applied = 0;
  std::string_view rest = codings;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = TrimAsciiWhitespace(rest.substr(0, comma));
    if (!name.empty() && !EqualsIgnoringAsciiCase(name, "identity")) {
      ++applied;
      if (EqualsIgnoringAsciiCase(name, "gzip") ||
          EqualsIgnoringAsciiCase(name, "x-gzip")) {
        choice.coding = ContentCoding::kGzip;
      } else if (EqualsIgnoringAsciiCase(name, "deflate")) {
        choice.coding = ContentCoding::kDeflate;
      } else {
        choice.fault =
            ContentFault{ContentFault::Kind::kUnsupported,
                         ContentCoding::kIdentity, std::string(name)};
        return choice;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Codings stacked on each other are legal but no server of ours sends
  // them; refusing them keeps one stream and one bound per body.
  if (applied > 1) {
    choice.fault =
        ContentFault{ContentFault::Kind::kUnsupported, ContentCoding::kIdentity,
                     std::string(TrimAsciiWhitespace(codings))};
  }
  return choice;
}

class ContentDecoder::Impl {
 public:
  Impl(ContentCoding coding, Bounds bounds) : coding_(coding), bounds_(bounds) {
    fault_.coding = coding;
  }
  ~Impl() {
    if (zlib_ready_) inflateEnd(&z_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Verdict Feed(std::string_view encoded, const Sink& sink) {
    if (ended_) return ended_with_;
    // Past the bound nothing is decoded: a stream that yields nothing (empty
    // members without end, a header field without end) stops there.
    const std::string_view taken =
        encoded.substr(0, std::min(encoded.size(), bounds_.encoded - encoded_));
    encoded_ += taken.size();
    const Verdict verdict = coding_ == ContentCoding::kIdentity
                                ? PassOn(taken, sink)
                                : Inflate(taken, sink);
    // Checking is bounded as decoding is: at the encoded bound what the sink
    // had stands, unchecked.
    if (verdict == Verdict::kMore && checking_ && encoded_ == bounds_.encoded) {
      return End(Verdict::kEnough);
    }
    if (verdict != Verdict::kMore || taken.size() == encoded.size()) {
      return verdict;
    }
    return Fail(deflate_ended_ ? ContentFault::Kind::kTrailingBytes
                               : ContentFault::Kind::kEncodedBound);
  }

  bool Finish() {
    if (ended_) return ended_with_ != Verdict::kFault;
    if (in_stream_ || !held_.empty()) {
      Fail(ContentFault::Kind::kIncomplete);
      return false;
    }
    return true;
  }

  const ContentFault& fault() const { return fault_; }

 private:
  Verdict End(Verdict verdict) {
    ended_ = true;
    ended_with_ = verdict;
    return verdict;
  }

  Verdict Fail(ContentFault::Kind kind, std::string detail = {}) {
    fault_.kind = kind;
    fault_.detail = std::move(detail);
    return End(Verdict::kFault);
  }

  Verdict FailFromZlib(int code) {
    if (code == Z_MEM_ERROR) return Fail(ContentFault::Kind::kOutOfMemory);
    return Fail(ContentFault::Kind::kZlib,
                z_.msg != nullptr ? z_.msg : zError(code));
  }

  Verdict PassOn(std::string_view bytes, const Sink& sink) {
    if (bytes.empty()) return Verdict::kMore;
    const std::size_t given =
        std::min(bytes.size(), bounds_.decoded - decoded_);
    decoded_ += given;
    if (given > 0 && sink(bytes.substr(0, given))) return End(Verdict::kEnough);
    if (decoded_ == bounds_.decoded) return End(Verdict::kEnough);
    return Verdict::kMore;
  }

  Verdict Inflate(std::string_view bytes, const Sink& sink) {
    if (!zlib_ready_) {
      int window_bits = MAX_WBITS + 16;  // a gzip wrapper, and only that
      if (coding_ == ContentCoding::kDeflate) {
        // Which wrapper is known from the first two bytes.
        if (held_.size() + bytes.size() < 2) {
          held_.append(bytes);
          return Verdict::kMore;
        }
        const std::string head =
            held_ + std::string(bytes.substr(0, 2 - held_.size()));
        window_bits = IsZlibHeader(static_cast<unsigned char>(head[0]),
                                   static_cast<unsigned char>(head[1]))
                          ? MAX_WBITS
                          : -MAX_WBITS;
      }
      const int started = inflateInit2(&z_, window_bits);
      if (started != Z_OK) return FailFromZlib(started);
      zlib_ready_ = true;
      const std::string held = std::move(held_);
      held_.clear();
      if (const Verdict verdict = Run(held, sink); verdict != Verdict::kMore) {
        return verdict;
      }
    }
    return Run(bytes, sink);
  }

  // Inflates all of `bytes` unless the sink, a bound or a fault stops it.
  Verdict Run(std::string_view bytes, const Sink& sink) {
    while (!bytes.empty()) {
      const std::size_t slice = std::min<std::size_t>(bytes.size(), UINT_MAX);
      if (const Verdict verdict = RunSlice(bytes.substr(0, slice), sink);
          verdict != Verdict::kMore) {
        return verdict;
      }
      bytes.remove_prefix(slice);
    }
    return Verdict::kMore;
  }

  Verdict RunSlice(std::string_view bytes, const Sink& sink) {
    std::array<char, kOutputPiece> out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      if (deflate_ended_) {
        if (z_.avail_in > 0) return Fail(ContentFault::Kind::kTrailingBytes);
        return Verdict::kMore;
      }
      const std::size_t room = std::min(out.size(), bounds_.decoded - decoded_);
      if (room == 0) return End(Verdict::kEnough);
      z_.next_out = reinterpret_cast<Bytef*>(out.data());
      z_.avail_out = static_cast<uInt>(room);
      const uInt offered = z_.avail_in;
      const int code = inflate(&z_, Z_NO_FLUSH);
      if (z_.avail_in < offered && code != Z_STREAM_END) in_stream_ = true;
      const std::size_t produced = room - z_.avail_out;
      decoded_ += produced;
      // Once the sink has enough, what follows in its stream is decoded into
      // `out` only, for zlib to check the stream to its end.
      if (produced > 0 && !checking_) {
        checking_ = sink(std::string_view(out.data(), produced));
      }
      // Whatever zlib found past the bound in the same call is not looked
      // at, as it would not be had the body come in smaller pieces.
      if (decoded_ == bounds_.decoded) return End(Verdict::kEnough);
      switch (code) {
        case Z_STREAM_END:
          in_stream_ = false;
          // The next member, or whatever follows, is not looked at.
          if (checking_) return End(Verdict::kEnough);
          if (coding_ == ContentCoding::kDeflate) {
            deflate_ended_ = true;
            continue;
          }
          // The next gzip member, if any, starts here.
          if (const int reset = inflateReset(&z_); reset != Z_OK) {
            return FailFromZlib(reset);
          }
          if (z_.avail_in == 0) return Verdict::kMore;
          continue;
        case Z_OK:
          if (z_.avail_in == 0 && z_.avail_out > 0) return Verdict::kMore;
          continue;
        case Z_BUF_ERROR:  // no progress: all input is taken
          return Verdict::kMore;
        case Z_NEED_DICT:  // a zlib stream made with a preset dictionary
        default:
          return FailFromZlib(code);
      }
    }
  }

  const ContentCoding coding_;
  const Bounds bounds_;
  std::size_t encoded_ = 0;
  std::size_t decoded_ = 0;
  bool ended_ = false;  // kEnough or kFault was given
  Verdict ended_with_ = Verdict::kMore;
  ContentFault fault_;

  z_stream z_{};
  bool zlib_ready_ = false;
  std::string held_;        // deflate's first byte, until the second comes
  bool in_stream_ = false;  // bytes of a stream taken, its end not yet seen
  bool deflate_ended_ = false;
  // The sink has enough: the stream it had enough in is decoded on, unseen,
  // through its check value and length.
  bool checking_ = false;
};

ContentDecoder::ContentDecoder(ContentCoding coding, Bounds bounds)
    : impl_(std::make_unique<Impl>(coding, bounds)) {}
ContentDecoder::~ContentDecoder() = default;
ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;

ContentDecoder::Verdict ContentDecoder::Feed(std::string_view encoded,
                                             const Sink& sink) {
  return impl_->Feed(encoded, sink);
}

bool ContentDecoder::Finish() { return impl_->Finish(); }

const ContentFault& ContentDecoder::fault() const { return impl_->fault(); }

}  // namespace varnock
