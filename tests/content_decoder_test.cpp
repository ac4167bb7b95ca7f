// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The content decoder alone: gzip members, both deflate wrappers, the faults
// it names, its two bounds, and the same result however the body is cut.
#include "client/content_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/transport.h"

namespace varnock {
namespace {

using Kind = ContentFault::Kind;
using Verdict = ContentDecoder::Verdict;

// Deflates `data` with zlib; window_bits as for deflateInit2 (negative: raw,
// 15: zlib-wrapped, 31: gzip). With a flush other than Z_FINISH the stream is
// left unfinished: no final block, and so no trailer.
std::string Deflate(std::string_view data, int window_bits, int level = 9,
                    int flush = Z_FINISH) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&z, flush);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (code != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) {
    throw std::runtime_error("deflate");
  }
  return out;
}

std::string Gzip(std::string_view data, int level = 9) {
  return Deflate(data, 15 + 16, level);
}
std::string Zlib(std::string_view data) { return Deflate(data, 15); }
std::string Raw(std::string_view data, int level = 9) {
  return Deflate(data, -15, level);
}

void PutLe(std::string& out, unsigned long value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

struct Header {
  std::optional<std::string> extra, name, comment;
  bool header_crc = false;
};

// A gzip member with the header fields given, written by hand: zlib's own
// writer adds none of them unasked.
std::string GzipMember(std::string_view data, const Header& header,
                       int level = 9) {
  std::string out = "\x1f\x8b\x08";
  out += static_cast<char>(
      (header.header_crc ? 0x02 : 0) | (header.extra ? 0x04 : 0) |
      (header.name ? 0x08 : 0) | (header.comment ? 0x10 : 0));
  out += std::string("\0\0\0\0\0\x03", 6);  // time, flags, OS: Unix
  if (header.extra) {
    PutLe(out, header.extra->size(), 2);
    out += *header.extra;
  }
  if (header.name) out += *header.name + '\0';
  if (header.comment) out += *header.comment + '\0';
  if (header.header_crc) {
    PutLe(out,
          crc32(0, reinterpret_cast<const Bytef*>(out.data()),
                static_cast<uInt>(out.size())) &
              0xffff,
          2);
  }
  out += Raw(data, level);
  PutLe(out,
        crc32(0, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uInt>(data.size())),
        4);
  PutLe(out, data.size(), 4);
  return out;
}

struct Decoded {
  std::string out;
  Verdict verdict = Verdict::kMore;  // kMore: the body ended well
  std::optional<ContentFault> fault;
  std::size_t sink_calls = 0;
};

constexpr ContentDecoder::Bounds kShippedBounds{kMaxReplyBodyBytes,
                                                kMaxEncodedReplyBodyBytes};

// When the sink wants no more, given each piece it is fed.
using Enough = std::function<bool(std::string_view)>;

Enough Never() {
  return [](std::string_view) { return false; };
}
Enough AtPieceWith(char c) {
  return [c](std::string_view bytes) {
    return bytes.find(c) != std::string_view::npos;
  };
}
// As when the first piece completes the value, or is no JSON at all.
Enough AtOnce() {
  return [](std::string_view) { return true; };
}

// Feeds `body` in pieces of `piece` bytes (all at once when 0), then ends it.
Decoded Decode(ContentCoding coding, std::string_view body,
               std::size_t piece = 0,
               ContentDecoder::Bounds bounds = kShippedBounds,
               const Enough& enough = Never()) {
  Decoded result;
  ContentDecoder decoder(coding, bounds);
  const ContentDecoder::Sink sink = [&](std::string_view bytes) {
    EXPECT_FALSE(bytes.empty());
    ++result.sink_calls;
    result.out += bytes;
    return enough(bytes);
  };
  const std::size_t step = piece == 0 ? body.size() : piece;
  for (std::size_t at = 0; at < body.size(); at += step) {
    result.verdict = decoder.Feed(body.substr(at, step), sink);
    if (result.verdict != Verdict::kMore) break;
  }
  if (result.verdict == Verdict::kMore && !decoder.Finish()) {
    result.verdict = Verdict::kFault;
  }
  if (result.verdict == Verdict::kFault) result.fault = decoder.fault();
  return result;
}

constexpr char kJson[] =
    R"({"ok":true,"component":"varnock","policy_version":42,"uptime_seconds":7})";

struct DecodeCase {
  std::string name;
  ContentCoding coding;
  std::string body;
  std::string decoded;  // what the sink gets
  std::optional<Kind> fault;
  std::string detail;  // the fault's, when it has one
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Whole, and cut before every byte: the same bytes out, the same verdict.
TEST_P(DecodeTest, SameResultHoweverCut) {
  const DecodeCase& c = GetParam();
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Decoded result = Decode(c.coding, c.body, piece);
    EXPECT_EQ(result.out, c.decoded);
    if (c.fault) {
      ASSERT_TRUE(result.fault.has_value());
      EXPECT_EQ(result.fault->kind, *c.fault);
      EXPECT_EQ(result.fault->coding, c.coding);
      EXPECT_EQ(result.fault->detail, c.detail);
    } else {
      EXPECT_FALSE(result.fault.has_value())
          << "fault " << static_cast<int>(result.fault->kind) << ": "
          << result.fault->detail;
    }
  }
}

std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// `bytes` with the low bit of the byte `from_end` bytes before the end
// flipped.
std::string Flipped(std::string bytes, std::size_t from_end) {
  bytes[bytes.size() - from_end] ^= 1;
  return bytes;
}

// A zlib header asking for a preset dictionary (FDICT), and its check bits.
std::string WithDictionary() {
  std::string body = Zlib(kJson);
  unsigned flg = 0x20 | 0xc0;
  flg += 31 - ((0x78 * 256 + flg) % 31);
  body[1] = static_cast<char>(flg);
  return body.substr(0, 2) + std::string("\0\0\0\1", 4) + body.substr(2);
}

const std::string kHalf1 = std::string(kJson).substr(0, 30);
const std::string kHalf2 = std::string(kJson).substr(30);

INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeTest,
    testing::Values(
        DecodeCase{"Identity", ContentCoding::kIdentity, kJson, kJson},
        DecodeCase{"GzipOneMember", ContentCoding::kGzip, Gzip(kJson), kJson},
        DecodeCase{"GzipTwoMembers", ContentCoding::kGzip,
                   Gzip(kHalf1) + Gzip(kHalf2), kJson},
        DecodeCase{"GzipEmptyMembersBetween", ContentCoding::kGzip,
                   Gzip("") + Gzip(kHalf1) + Gzip("") + Gzip("") + Gzip(kHalf2),
                   kJson},
        DecodeCase{"GzipHeaderFields", ContentCoding::kGzip,
                   GzipMember(kJson, {.extra = "AB\x02\0xy",
                                      .name = "health.json",
                                      .comment = "from the service",
                                      .header_crc = true}),
                   kJson},
        DecodeCase{"GzipStoredBlocks", ContentCoding::kGzip, Gzip(kJson, 0),
                   kJson},
        DecodeCase{"DeflateZlibWrapped", ContentCoding::kDeflate, Zlib(kJson),
                   kJson},
        DecodeCase{"DeflateRaw", ContentCoding::kDeflate, Raw(kJson), kJson},
        DecodeCase{"DeflateRawStored", ContentCoding::kDeflate, Raw(kJson, 0),
                   kJson},
        DecodeCase{"EmptyGzipBodyHoldsNoStream", ContentCoding::kGzip, "", ""},
        DecodeCase{"EmptyDeflateBodyHoldsNoStream", ContentCoding::kDeflate, "",
                   ""},
        // The body ends inside a stream.
        DecodeCase{"GzipCut", ContentCoding::kGzip,
                   Gzip(kJson).substr(0, Gzip(kJson).size() - 4), kJson,
                   Kind::kIncomplete},
        DecodeCase{"GzipMagicOnly", ContentCoding::kGzip, "\x1f", "",
                   Kind::kIncomplete},
        DecodeCase{"GzipOneByteAfterAMember", ContentCoding::kGzip,
                   Gzip(kJson) + '\n', kJson, Kind::kIncomplete},
        DecodeCase{"DeflateOneByte", ContentCoding::kDeflate, "\x78", "",
                   Kind::kIncomplete},
        DecodeCase{"DeflateZlibCut", ContentCoding::kDeflate,
                   Zlib(kJson).substr(0, Zlib(kJson).size() - 1), kJson,
                   Kind::kIncomplete},
        DecodeCase{"DeflateRawCut", ContentCoding::kDeflate,
                   Raw(kJson, 0).substr(0, 20),
                   std::string(kJson).substr(0, 15), Kind::kIncomplete},
        // Bytes after a deflate stream, which has no members.
        DecodeCase{"DeflateZlibThenBytes", ContentCoding::kDeflate,
                   Zlib(kJson) + "x", kJson, Kind::kTrailingBytes},
        DecodeCase{"DeflateRawThenBytes", ContentCoding::kDeflate,
                   Raw(kJson) + Raw(kJson), kJson, Kind::kTrailingBytes},
        // zlib's own words.
        DecodeCase{"GzipThenNoGzip", ContentCoding::kGzip,
                   Gzip(kHalf1) + "not gzip at all", kHalf1, Kind::kZlib,
                   "incorrect header check"},
        DecodeCase{"GzipReservedBlockType", ContentCoding::kGzip,
                   WithByte(Gzip(kJson), 10, '\xff'), "", Kind::kZlib,
                   "invalid block type"},
        DecodeCase{"GzipWrongCrc", ContentCoding::kGzip,
                   Flipped(Gzip(kJson), 8), kJson, Kind::kZlib,
                   "incorrect data check"},
        DecodeCase{"GzipWrongHeaderCrc", ContentCoding::kGzip,
                   Flipped(GzipMember(kJson, {.header_crc = true}),
                           GzipMember(kJson, {.header_crc = true}).size() - 10),
                   "", Kind::kZlib, "header crc mismatch"},
        DecodeCase{"PlainTextAsGzip", ContentCoding::kGzip, kJson, "",
                   Kind::kZlib, "incorrect header check"},
        DecodeCase{"DeflateWithPresetDictionary", ContentCoding::kDeflate,
                   WithDictionary(), "", Kind::kZlib, "need dictionary"}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      return info.param.name;
    });

// `data` deflated and flushed, but never finished: no final block, and so
// no trailer.
std::string Unfinished(std::string_view data, int window_bits) {
  return Deflate(data, window_bits, 9, Z_SYNC_FLUSH);
}

// `altered` coded as `wrap` does (Gzip, Zlib), under the trailer (check
// value, and for gzip the length) of `original`, which is as long: a body
// changed after its check value was taken.
std::string Altered(std::string (*wrap)(std::string_view),
                    std::string_view original, std::string_view altered,
                    std::size_t trailer) {
  const std::string body = wrap(altered);
  const std::string real = wrap(original);
  return body.substr(0, body.size() - trailer) +
         real.substr(real.size() - trailer);
}
std::string GzipOf(std::string_view data) { return Gzip(data); }
std::string ZlibOf(std::string_view data) { return Zlib(data); }

constexpr char kDeny[] = R"({"decision":"deny"})";
constexpr char kPass[] = R"({"decision":"pass"})";

struct CheckCase {
  std::string name;
  ContentCoding coding;
  std::string body;
  std::optional<Kind> fault;  // none: the answer stands
  std::string detail;         // the fault's, when it has one
  ContentDecoder::Bounds bounds = kShippedBounds;
};

class AnswerStreamTest : public testing::TestWithParam<CheckCase> {};

// The sink has enough at its first piece, as when the value is complete or
// the JSON is refused: the stream that piece came from is still decoded, the
// sink seeing none of it, to its end, however the body is cut.
TEST_P(AnswerStreamTest, IsCheckedToItsEnd) {
  const CheckCase& c = GetParam();
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Decoded result = Decode(c.coding, c.body, piece, c.bounds, AtOnce());
    EXPECT_EQ(result.sink_calls, 1u);
    if (c.fault) {
      ASSERT_TRUE(result.fault.has_value());
      EXPECT_EQ(result.fault->kind, *c.fault);
      EXPECT_EQ(result.fault->coding, c.coding);
      EXPECT_EQ(result.fault->detail, c.detail);
    } else {
      EXPECT_EQ(result.verdict, Verdict::kEnough);
      EXPECT_FALSE(result.fault.has_value())
          << "fault " << static_cast<int>(result.fault->kind) << ": "
          << result.fault->detail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AnswerStreamTest,
    testing::Values(
        // A check value or length that does not match: zlib's words.
        CheckCase{"GzipAlteredAfterItsCrc", ContentCoding::kGzip,
                  Altered(GzipOf, kDeny, kPass, 8), Kind::kZlib,
                  "incorrect data check"},
        CheckCase{"GzipWrongLength", ContentCoding::kGzip,
                  Flipped(Gzip(kJson), 1), Kind::kZlib,
                  "incorrect length check"},
        CheckCase{"DeflateZlibAlteredAfterItsAdler", ContentCoding::kDeflate,
                  Altered(ZlibOf, kDeny, kPass, 4), Kind::kZlib,
                  "incorrect data check"},
        // The body ends before the trailer, or before the final block.
        CheckCase{"GzipCutBeforeTheTrailer", ContentCoding::kGzip,
                  Gzip(kJson).substr(0, Gzip(kJson).size() - 8),
                  Kind::kIncomplete},
        CheckCase{"GzipCutInTheLength", ContentCoding::kGzip,
                  Gzip(kJson).substr(0, Gzip(kJson).size() - 2),
                  Kind::kIncomplete},
        CheckCase{"GzipWithoutFinalBlock", ContentCoding::kGzip,
                  Unfinished(kJson, 15 + 16), Kind::kIncomplete},
        CheckCase{"DeflateZlibCutBeforeTheAdler", ContentCoding::kDeflate,
                  Zlib(kJson).substr(0, Zlib(kJson).size() - 4),
                  Kind::kIncomplete},
        CheckCase{"DeflateRawWithoutFinalBlock", ContentCoding::kDeflate,
                  Unfinished(kJson, -15), Kind::kIncomplete},
        // Plain text read as raw deflate gives bytes before zlib refuses it.
        CheckCase{"PlainJsonAsDeflate", ContentCoding::kDeflate, kJson,
                  Kind::kZlib, "invalid distance too far back"},
        // What follows the stream is not looked at.
        CheckCase{"GzipThenNoGzip", ContentCoding::kGzip,
                  Gzip(kJson) + "not gzip at all"},
        CheckCase{"GzipThenAMemberWithAWrongCrc", ContentCoding::kGzip,
                  Gzip(kJson) + Flipped(Gzip(kJson), 8)},
        CheckCase{"DeflateZlibThenBytes", ContentCoding::kDeflate,
                  Zlib(kJson) + "x"},
        CheckCase{"IdentityEndsAtOnce", ContentCoding::kIdentity, kJson},
        // A bound reached before the trailer ends the check; the answer
        // stands.
        CheckCase{
            "GzipTrailerPastTheDecodedBound", ContentCoding::kGzip,
            Flipped(Gzip(std::string(kJson) + std::string(100000, ' ')), 8)},
        CheckCase{
            "GzipTrailerPastTheEncodedBound",
            ContentCoding::kGzip,
            Flipped(Gzip(std::string(kJson) + std::string(3000, ' '), 0), 8),
            std::nullopt,
            "",
            {65536, 1000}}),
    [](const testing::TestParamInfo<CheckCase>& info) {
      return info.param.name;
    });

// The decoded bound: the sink gets exactly that much, then it ends.
TEST(ContentDecoderBoundsTest, DecodedBoundEndsAtItsByte) {
  const std::string big(200000, ' ');
  for (ContentCoding coding : {ContentCoding::kIdentity, ContentCoding::kGzip,
                               ContentCoding::kDeflate}) {
    SCOPED_TRACE(std::string(CodingName(coding)));
    const std::string body = coding == ContentCoding::kIdentity ? big
                             : coding == ContentCoding::kGzip   ? Gzip(big)
                                                                : Zlib(big);
    const Decoded result = Decode(coding, body, 1000, {65536, 1 << 20});
    EXPECT_EQ(result.verdict, Verdict::kEnough);
    EXPECT_EQ(result.out.size(), 65536u);
  }
}

// Once the sink has enough, nothing more reaches it, even in the same piece.
TEST(ContentDecoderBoundsTest, SinkSaysEnough) {
  const std::string body = Gzip(std::string(kJson) + std::string(50000, 'x'));
  const Decoded result =
      Decode(ContentCoding::kGzip, body, 0, kShippedBounds, AtPieceWith('}'));
  EXPECT_EQ(result.verdict, Verdict::kEnough);
  EXPECT_EQ(result.sink_calls, 1u);
  EXPECT_TRUE(result.out.starts_with(kJson)) << result.out.substr(0, 100);
  EXPECT_LE(result.out.size(), 16384u);
}

// The encoded bound counts what is taken in: a body of exactly the bound
// passes, one byte more fails, whether or not anything was decoded.
TEST(ContentDecoderBoundsTest, EncodedBoundIsInclusive) {
  const std::string member = Gzip(kJson);
  const ContentDecoder::Bounds bounds{65536, member.size()};
  EXPECT_EQ(Decode(ContentCoding::kGzip, member, 0, bounds).out, kJson);
  const Decoded over = Decode(ContentCoding::kGzip, member + "\x1f", 0, bounds);
  ASSERT_TRUE(over.fault.has_value());
  EXPECT_EQ(over.fault->kind, Kind::kEncodedBound);
  EXPECT_EQ(over.out, kJson);
  // After the end of a deflate stream, a byte past the bound is still a byte
  // too many after the stream.
  const std::string zlib = Zlib(kJson);
  const Decoded trailing =
      Decode(ContentCoding::kDeflate, zlib + "x", 1, {65536, zlib.size()});
  ASSERT_TRUE(trailing.fault.has_value());
  EXPECT_EQ(trailing.fault->kind, Kind::kTrailingBytes);
}

// Streams that decode to nothing stop as soon as they pass the bound.
TEST(ContentDecoderBoundsTest, EndlessStreamsOfNothingStopAtTheBound) {
  struct Endless {
    std::string name;
    std::string head;    // sent once
    std::string repeat;  // then again and again
  };
  const std::string empty_member = Gzip("");
  for (const Endless& endless : {
           Endless{"empty members", "", empty_member},
           Endless{"file name", GzipMember("", {.name = ""}).substr(0, 10),
                   "name"},
           Endless{"comment", GzipMember("", {.comment = ""}).substr(0, 10),
                   std::string(4096, 'c')},
       }) {
    SCOPED_TRACE(endless.name);
    ContentDecoder decoder(ContentCoding::kGzip, kShippedBounds);
    const ContentDecoder::Sink sink = [](std::string_view) {
      ADD_FAILURE() << "decoded something";
      return false;
    };
    std::size_t fed = endless.head.size();
    Verdict verdict = decoder.Feed(endless.head, sink);
    while (verdict == Verdict::kMore && fed < 4 * kMaxEncodedReplyBodyBytes) {
      verdict = decoder.Feed(endless.repeat, sink);
      fed += endless.repeat.size();
    }
    ASSERT_EQ(verdict, Verdict::kFault);
    EXPECT_EQ(decoder.fault().kind, Kind::kEncodedBound);
    EXPECT_GT(fed, kMaxEncodedReplyBodyBytes);
    EXPECT_LE(fed, kMaxEncodedReplyBodyBytes + endless.repeat.size());
  }
}

// The encoded bound leaves room for every sensible way of sending a body the
// decoded bound allows: stored blocks with large header fields among them.
TEST(ContentDecoderBoundsTest, FullBodyPassesHoweverSensiblyEncoded) {
  std::string json = "{\"component\":\"";
  json.append(kMaxReplyBodyBytes - json.size() - 2, 'a');
  json += "\"}";
  ASSERT_EQ(json.size(), kMaxReplyBodyBytes);
  const struct {
    std::string name;
    std::string body;
  } bodies[] = {
      {"stored", GzipMember(json, {}, 0)},
      {"stored, with a name and a comment of 4 KiB each",
       GzipMember(
           json,
           {.name = std::string(4096, 'n'), .comment = std::string(4096, 'c')},
           0)},
      {"stored, with the largest extra field",
       GzipMember(json, {.extra = std::string(65535, 'e'), .name = "x.json"},
                  0)},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    const Decoded result = Decode(ContentCoding::kGzip, body, 16384,
                                  kShippedBounds, AtPieceWith('}'));
    EXPECT_FALSE(result.fault.has_value()) << result.fault->detail;
    EXPECT_EQ(result.out, json);
  }
}

struct ChoiceCase {
  std::string codings;
  ContentCoding coding;
  std::optional<std::string> unsupported;  // the name the fault gives
};

class ChooseCodingTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseCodingTest, NamesTheCodingOrWhatIsNotSupported) {
  const ChoiceCase& c = GetParam();
  const CodingChoice choice = ChooseCoding(c.codings);
  if (c.unsupported) {
    ASSERT_TRUE(choice.fault.has_value());
    EXPECT_EQ(choice.fault->kind, Kind::kUnsupported);
    EXPECT_EQ(choice.fault->detail, *c.unsupported);
  } else {
    EXPECT_FALSE(choice.fault.has_value()) << choice.fault->detail;
    EXPECT_EQ(choice.coding, c.coding);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ChooseCodingTest,
    testing::Values(
        ChoiceCase{"", ContentCoding::kIdentity},
        ChoiceCase{"identity", ContentCoding::kIdentity},
        ChoiceCase{"gzip", ContentCoding::kGzip},
        ChoiceCase{" GZip ", ContentCoding::kGzip},
        ChoiceCase{"x-gzip", ContentCoding::kGzip},
        ChoiceCase{"deflate", ContentCoding::kDeflate},
        ChoiceCase{"identity, gzip,", ContentCoding::kGzip},
        ChoiceCase{",, Deflate , IDENTITY", ContentCoding::kDeflate},
        ChoiceCase{"br", ContentCoding::kIdentity, "br"},
        ChoiceCase{"gzip, br", ContentCoding::kIdentity, "br"},
        ChoiceCase{"compress", ContentCoding::kIdentity, "compress"},
        ChoiceCase{"gzip;q=1", ContentCoding::kIdentity, "gzip;q=1"},
        ChoiceCase{"gzip, gzip", ContentCoding::kIdentity, "gzip, gzip"},
        ChoiceCase{" deflate,gzip ", ContentCoding::kIdentity,
                   "deflate,gzip"}));

}  // namespace
}  // namespace varnock
