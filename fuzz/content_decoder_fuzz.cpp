// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Coded reply bodies from a hostile service, fed to the content decoder in
// pieces under small bounds. How the body is cut must not change what comes
// out or the verdict; and both must agree with an independent decoding: the
// gzip and zlib framing read here by hand, the deflate data by libdeflate,
// a decompressor that shares no code with zlib.
//
// Input: one byte for the coding and where to cut, one for each bound, then
// the body.

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/content_decoder.h"

namespace {

using varnock::ContentCoding;
using varnock::ContentDecoder;
using varnock::ContentFault;

void Check(bool ok, std::string_view what, std::string_view body) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %.*s\nbody: %zu bytes\n",
               static_cast<int>(what.size()), what.data(), body.size());
  std::abort();
}

// What the decoder did with a whole body.
struct Run {
  std::string out;
  enum class End { kWell, kEnough, kFault } end = End::kWell;
  ContentFault::Kind fault = ContentFault::Kind::kZlib;
  std::string detail;  // the fault's

  bool operator==(const Run& other) const {
    return out == other.out && end == other.end &&
           (end != End::kFault ||
            (fault == other.fault && detail == other.detail));
  }
};

Run Decode(ContentCoding coding, ContentDecoder::Bounds bounds,
           std::string_view body, std::size_t piece) {
  Run run;
  ContentDecoder decoder(coding, bounds);
  const ContentDecoder::Sink sink = [&run](std::string_view bytes) {
    run.out += bytes;
    return false;
  };
  ContentDecoder::Verdict verdict = ContentDecoder::Verdict::kMore;
  for (std::size_t at = 0;
       at < body.size() && verdict == ContentDecoder::Verdict::kMore;
       at += piece) {
    verdict = decoder.Feed(body.substr(at, piece), sink);
  }
  if (verdict == ContentDecoder::Verdict::kEnough) {
    run.end = Run::End::kEnough;
  } else if (verdict == ContentDecoder::Verdict::kFault || !decoder.Finish()) {
    run.end = Run::End::kFault;
    run.fault = decoder.fault().kind;
    run.detail = decoder.fault().detail;
  }
  return run;
}

// The independent decoding of a whole body: what it decodes to, and whether
// it is sound, sound but followed by bytes (deflate), or not sound. `out`
// holds what complete streams gave before any fault.
struct Oracle {
  enum class Verdict { kSound, kTrailing, kBroken, kUnknown } verdict;
  std::string out;
};

// Beyond it the oracle says nothing; the decoder's bounds are far smaller.
constexpr std::size_t kOracleCapacity = 1 << 20;

// One for the whole run: allocating its buffer on every input would cost
// more than the decoding.
class Inflater {
 public:
  Inflater()
      : d_(libdeflate_alloc_decompressor()), buffer_(kOracleCapacity, '\0') {}
  ~Inflater() { libdeflate_free_decompressor(d_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Raw deflate from the start of `in`: the bytes it took and gave, or
  // nothing when it is not sound; `unknown` when the output did not fit.
  bool Inflate(std::string_view in, std::size_t& used, std::string& out,
               bool& unknown) {
    std::size_t given = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        d_, in.data(), in.size(), buffer_.data(), buffer_.size(), &used,
        &given);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) unknown = true;
    if (result != LIBDEFLATE_SUCCESS) return false;
    out.assign(buffer_.data(), given);
    return true;
  }

 private:
  libdeflate_decompressor* d_;
  std::string buffer_;
};

std::uint32_t Le(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::uint32_t Crc(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// One gzip member at the start of `in` (RFC 1952): its length and data.
Oracle::Verdict GzipMember(Inflater& inflater, std::string_view in,
                           std::size_t& length, std::string& data) {
  constexpr auto kBroken = Oracle::Verdict::kBroken;
  if (in.size() < 10) return kBroken;
  if (static_cast<unsigned char>(in[0]) != 0x1f ||
      static_cast<unsigned char>(in[1]) != 0x8b || in[2] != 8) {
    return kBroken;
  }
  const unsigned flags = static_cast<unsigned char>(in[3]);
  if (flags & 0xe0) return kBroken;
  std::size_t at = 10;
  if (flags & 0x04) {
    if (in.size() < at + 2) return kBroken;
    at += 2 + Le(in, at, 2);
    if (at > in.size()) return kBroken;
  }
  for (unsigned field : {0x08u, 0x10u}) {
    if (!(flags & field)) continue;
    const std::size_t nul = in.find('\0', at);
    if (nul == std::string_view::npos) return kBroken;
    at = nul + 1;
  }
  if (flags & 0x02) {
    if (in.size() < at + 2) return kBroken;
    if (Le(in, at, 2) != (Crc(in.substr(0, at)) & 0xffff)) return kBroken;
    at += 2;
  }
  std::size_t used = 0;
  bool unknown = false;
  if (!inflater.Inflate(in.substr(at), used, data, unknown)) {
    return unknown ? Oracle::Verdict::kUnknown : kBroken;
  }
  at += used;
  if (in.size() < at + 8) return kBroken;
  if (Le(in, at, 4) != Crc(data) ||
      Le(in, at + 4, 4) != static_cast<std::uint32_t>(data.size())) {
    return kBroken;
  }
  length = at + 8;
  return Oracle::Verdict::kSound;
}

Oracle Gzip(Inflater& inflater, std::string_view body) {
  Oracle oracle{Oracle::Verdict::kSound, {}};
  while (!body.empty()) {
    std::size_t length = 0;
    std::string data;
    oracle.verdict = GzipMember(inflater, body, length, data);
    if (oracle.verdict != Oracle::Verdict::kSound) return oracle;
    oracle.out += data;
    body.remove_prefix(length);
  }
  return oracle;
}

// The rule the decoder is built on: a zlib stream when the first two bytes
// form a zlib header, else raw deflate.
Oracle Deflate(Inflater& inflater, std::string_view body) {
  Oracle oracle{Oracle::Verdict::kSound, {}};
  if (body.empty()) return oracle;
  oracle.verdict = Oracle::Verdict::kBroken;
  if (body.size() < 2) return oracle;
  const unsigned cmf = static_cast<unsigned char>(body[0]);
  const unsigned flg = static_cast<unsigned char>(body[1]);
  const bool wrapped = (cmf & 0x0f) == 8 && (cmf * 256 + flg) % 31 == 0;
  std::size_t at = 0;
  if (wrapped) {
    if ((cmf >> 4) > 7 || (flg & 0x20)) return oracle;  // window, dictionary
    at = 2;
  }
  std::size_t used = 0;
  bool unknown = false;
  std::string data;
  if (!inflater.Inflate(body.substr(at), used, data, unknown)) {
    if (unknown) oracle.verdict = Oracle::Verdict::kUnknown;
    return oracle;
  }
  at += used;
  if (wrapped) {
    if (body.size() < at + 4) return oracle;
    const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    const std::uint32_t sent = static_cast<std::uint32_t>(
        static_cast<unsigned char>(body[at]) << 24 |
        static_cast<unsigned char>(body[at + 1]) << 16 |
        static_cast<unsigned char>(body[at + 2]) << 8 |
        static_cast<unsigned char>(body[at + 3]));
    if (adler != sent) return oracle;
    at += 4;
  }
  oracle.out = std::move(data);
  oracle.verdict =
      at == body.size() ? Oracle::Verdict::kSound : Oracle::Verdict::kTrailing;
  return oracle;
}

bool IsPrefix(std::string_view a, std::string_view b) {
  return b.substr(0, a.size()) == a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const ContentCoding coding = static_cast<ContentCoding>(data[0] % 3);
  const std::size_t piece = 1 + (data[0] / 3) % 40;
  // Small bounds, so that inputs of a few KiB reach them; 255 stands for
  // bounds no input reaches.
  const ContentDecoder::Bounds bounds{
      data[1] == 255 ? std::size_t{1} << 30 : 1 + std::size_t{data[1]} * 97,
      data[2] == 255 ? std::size_t{1} << 30 : 1 + std::size_t{data[2]} * 31};
  const std::string_view body(reinterpret_cast<const char*>(data + 3),
                              size - 3);

  const Run whole = Decode(coding, bounds, body, body.size() + 1);
  const Run cut = Decode(coding, bounds, body, piece);
  Check(whole == cut, "the cut changed the result", body);
  Check(whole.out.size() <= bounds.decoded, "past the decoded bound", body);
  if (whole.end == Run::End::kEnough) {
    Check(whole.out.size() == bounds.decoded, "enough before the decoded bound",
          body);
  }

  static Inflater inflater;
  Oracle oracle;
  switch (coding) {
    case ContentCoding::kIdentity:
      oracle = {Oracle::Verdict::kSound, std::string(body)};
      break;
    case ContentCoding::kGzip:
      oracle = Gzip(inflater, body);
      break;
    case ContentCoding::kDeflate:
      oracle = Deflate(inflater, body);
      break;
  }
  if (oracle.verdict == Oracle::Verdict::kUnknown) return 0;

  // What came out agrees with the independent decoding as far as both go.
  Check(IsPrefix(whole.out, oracle.out) || IsPrefix(oracle.out, whole.out),
        "decoded bytes differ", body);
  const bool within = body.size() <= bounds.encoded;
  if (whole.end == Run::End::kWell) {
    Check(within, "ended well past the encoded bound", body);
    Check(oracle.verdict == Oracle::Verdict::kSound,
          "ended well on a body that is not sound", body);
    Check(whole.out == oracle.out, "ended well short of the body", body);
  }
  if (whole.end == Run::End::kFault) {
    switch (whole.fault) {
      case ContentFault::Kind::kTrailingBytes:
        Check(oracle.verdict == Oracle::Verdict::kTrailing,
              "bytes after the stream that are not there", body);
        Check(whole.out == oracle.out, "stream before the bytes differs", body);
        break;
      case ContentFault::Kind::kEncodedBound:
        Check(!within, "encoded bound fault within the bound", body);
        break;
      case ContentFault::Kind::kZlib:
        // Where the fuzzer found libdeflate more lenient than zlib, which
        // refuses as RFC 1951 asks: code lengths repeated past their count,
        // and symbols that a code reserves.
        if (oracle.verdict != Oracle::Verdict::kBroken &&
            (whole.detail == "invalid bit length repeat" ||
             whole.detail == "invalid literal/length code" ||
             whole.detail == "invalid distance code")) {
          return 0;
        }
        Check(oracle.verdict == Oracle::Verdict::kBroken,
              "a fault in a body that is sound", body);
        break;
      case ContentFault::Kind::kIncomplete:
        Check(oracle.verdict == Oracle::Verdict::kBroken,
              "a fault in a body that is sound", body);
        break;
      case ContentFault::Kind::kUnsupported:
      case ContentFault::Kind::kOutOfMemory:
        Check(false, "an impossible fault", body);
        break;
    }
  }
  // A sound body within both bounds is decoded whole, without a fault.
  if (within && oracle.verdict == Oracle::Verdict::kSound) {
    if (oracle.out.size() < bounds.decoded) {
      Check(whole.end == Run::End::kWell, "a sound body failed", body);
    } else {
      Check(whole.end != Run::End::kFault, "a sound body failed", body);
      Check(IsPrefix(whole.out, oracle.out), "bound cut differs", body);
    }
  }
  if (within && oracle.verdict == Oracle::Verdict::kTrailing &&
      oracle.out.size() < bounds.decoded) {
    Check(whole.end == Run::End::kFault &&
              whole.fault == ContentFault::Kind::kTrailingBytes,
          "bytes after the stream not named", body);
  }
  return 0;
}
