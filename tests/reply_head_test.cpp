// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/reply_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock {
namespace {

struct HeadCase {
  std::string name;
  std::vector<std::string> lines;  // as the header callback hands them over
  bool http2 = false;
  Cause fault = Cause::kNone;  // kNone: the final block ends
  int status = 0;              // of the final block, when it ends
  std::string detail;          // the fault's words from the peer
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

// Feeds the lines until one ends the final block or breaks a rule.
ReplyHead Fed(const HeadCase& c, ReplyHead::Step& last) {
  ReplyHead head;
  last = ReplyHead::Step::kMore;
  for (const std::string& line : c.lines) {
    last = head.Line(line, c.http2);
    if (last == ReplyHead::Step::kFault || last == ReplyHead::Step::kFinalEnd) {
      break;
    }
  }
  return head;
}

class ReplyHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(ReplyHeadTest, JudgesTheHead) {
  const HeadCase& c = GetParam();
  ReplyHead::Step last;
  const ReplyHead head = Fed(c, last);
  EXPECT_EQ(head.fault(), c.fault);
  if (c.fault == Cause::kNone) {
    EXPECT_EQ(last, ReplyHead::Step::kFinalEnd);
    EXPECT_TRUE(head.done());
    EXPECT_EQ(head.status(), c.status);
  } else {
    EXPECT_EQ(last, ReplyHead::Step::kFault);
  }
  EXPECT_EQ(head.fault_detail(), c.detail);
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kEnd = "\r\n";

HeadCase Final(std::string name, std::string status_line, int status) {
  return {std::move(name),
          {std::move(status_line), kEnd},
          false,
          Cause::kNone,
          status};
}

HeadCase BadLine(std::string name, std::string status_line) {
  return {std::move(name),
          {std::move(status_line), kEnd},
          false,
          Cause::kInvalidStatus};
}

HeadCase Transfer(std::string name, std::vector<std::string> values,
                  std::string shown) {
  HeadCase c{std::move(name), {kOk}};
  for (const std::string& value : values) {
    c.lines.push_back("Transfer-Encoding: " + value + "\r\n");
  }
  c.lines.push_back(kEnd);
  if (shown.empty()) {
    c.status = 200;
  } else {
    c.fault = Cause::kTransferCodingUnsupported;
    c.detail = std::move(shown);
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    StatusLines, ReplyHeadTest,
    testing::Values(
        Final("Ok", kOk, 200), Final("NoReasonPhrase", "HTTP/1.1 200\r\n", 200),
        Final("BareLineFeed", "HTTP/1.1 204 No Content\n", 204),
        Final("HttpOneZero", "HTTP/1.0 404 Not Found\r\n", 404),
        Final("EmptyReasonPhrase", "HTTP/1.1 301 \r\n", 301),
        Final("AnyVersionDigits", "HTTP/3.7 200 OK\r\n", 200),
        Final("CodeNineNineNine", "HTTP/1.1 999 X\r\n", 999),
        BadLine("LetterAfterTheCode", "HTTP/1.1 200x OK\r\n"),
        BadLine("FourDigits", "HTTP/1.1 2000\r\n"),
        BadLine("FourDigitsAndReason", "HTTP/1.1 2000 OK\r\n"),
        BadLine("TwoDigits", "HTTP/1.1 20 OK\r\n"),
        BadLine("TwoDigitsAtTheEnd", "HTTP/1.1 20\r\n"),
        BadLine("Letters", "HTTP/1.1 abcd\r\n"),
        BadLine("Negative", "HTTP/1.1 -200\r\n"),
        BadLine("Hexadecimal", "HTTP/1.1 c8\r\n"),
        BadLine("LetterOInTheCode", "HTTP/1.1 2O0\r\n"),
        BadLine("BelowOneHundred", "HTTP/1.1 099 X\r\n"),
        BadLine("TwoSpacesBeforeTheCode", "HTTP/1.1  200 OK\r\n"),
        BadLine("TabBeforeTheCode", "HTTP/1.1\t200 OK\r\n"),
        BadLine("TabAfterTheCode", "HTTP/1.1 200\tOK\r\n"),
        BadLine("LeadingSpace", " HTTP/1.1 200 OK\r\n"),
        BadLine("LowerCaseName", "http/1.1 200 OK\r\n"),
        BadLine("NoMinorVersion", "HTTP/1 200 OK\r\n"),
        BadLine("TwoDigitMinorVersion", "HTTP/1.10 200 OK\r\n"),
        BadLine("NoVersion", "HTTP 200 OK\r\n"),
        BadLine("Garbage", "garbage\r\n"), BadLine("BlankLine", "\r\n"),
        // HTTP/2's status line is libcurl's own, made from :status.
        BadLine("SynthesisedLineOverHttp1", "HTTP/2 200 \r\n"),
        HeadCase{"Http2", {"HTTP/2 200 \r\n", kEnd}, true, Cause::kNone, 200},
        HeadCase{"Http2Rejection",
                 {"HTTP/2 503 \r\n", "server: x\r\n", kEnd},
                 true,
                 Cause::kNone,
                 503}),
    [](const testing::TestParamInfo<HeadCase>& info) {
      return info.param.name;
    });

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReplyHeadTest,
    testing::Values(
        HeadCase{
            "InterimBlocksThenTheFinalOne",
            {"HTTP/1.1 100 Continue\r\n", kEnd, "HTTP/1.1 103 Early Hints\r\n",
             "Link: </a>\r\n", kEnd, "HTTP/1.1 201 Created\r\n", kEnd},
            false,
            Cause::kNone,
            201},
        HeadCase{"InterimBlockThenABadLine",
                 {"HTTP/1.1 199 X\r\n", kEnd, "{\"ok\":true}\r\n"},
                 false,
                 Cause::kInvalidStatus},
        HeadCase{"SwitchingProtocols",
                 {"HTTP/1.1 101 Switching Protocols\r\n", kEnd},
                 false,
                 Cause::kSwitchingProtocols},
        HeadCase{"FoldedAfterAField",
                 {kOk, "X-A: a\r\n", " b\r\n", kEnd},
                 false,
                 Cause::kFoldedHeaderLine},
        HeadCase{"FoldedWithATab",
                 {kOk, "X-A: a\r\n", "\tb\r\n", kEnd},
                 false,
                 Cause::kFoldedHeaderLine},
        HeadCase{"FoldedRightAfterTheStatusLine",
                 {kOk, " X-A: a\r\n", kEnd},
                 false,
                 Cause::kFoldedHeaderLine},
        HeadCase{"ContentLengthNotANumber",
                 {kOk, "Content-Length: 1x\r\n", kEnd},
                 false,
                 Cause::kInvalidContentLength},
        HeadCase{"ContentLengthNegative",
                 {kOk, "Content-Length: -1\r\n", kEnd},
                 false,
                 Cause::kInvalidContentLength},
        HeadCase{"ContentLengthsThatDiffer",
                 {kOk, "Content-Length: 2\r\n", "content-length: 3\r\n", kEnd},
                 false,
                 Cause::kConflictingContentLength},
        HeadCase{"ContentLengthRepeated",
                 {kOk, "Content-Length: 2\r\n", "content-length: 2\r\n", kEnd},
                 false,
                 Cause::kNone,
                 200},
        HeadCase{"InterimContentLengthIsItsOwn",
                 {"HTTP/1.1 103 X\r\n", "Content-Length: 5\r\n", kEnd, kOk,
                  "Content-Length: 2\r\n", kEnd},
                 false,
                 Cause::kNone,
                 200},
        HeadCase{
            "BlockAtTheBound",
            {kOk, "X: " + std::string(ReplyHead::kMaxBytes - 24, 'a') + "\r\n",
             kEnd},
            false,
            Cause::kNone,
            200},
        HeadCase{
            "BlockPastTheBound",
            {kOk, "X: " + std::string(ReplyHead::kMaxBytes - 23, 'a') + "\r\n",
             kEnd},
            false,
            Cause::kHeaderBlockTooLarge}),
    [](const testing::TestParamInfo<HeadCase>& info) {
      return info.param.name;
    });

INSTANTIATE_TEST_SUITE_P(
    TransferCodings, ReplyHeadTest,
    testing::Values(
        Transfer("Chunked", {"chunked"}, ""),
        Transfer("ChunkedAnyCase", {"ChUnKeD"}, ""),
        Transfer("ChunkedWithEmptyElements", {" , chunked ,"}, ""),
        Transfer("Unknown", {"fugazi"}, "fugazi"),
        Transfer("GzipThenChunked", {"gzip, chunked"}, "gzip, chunked"),
        Transfer("ChunkedTwice", {"chunked, chunked"}, "chunked, chunked"),
        Transfer("ChunkedOnTwoLines", {"chunked", "chunked"},
                 "chunked, chunked"),
        Transfer("Identity", {"identity"}, "identity"),
        Transfer("ChunkedWithAParameter", {"chunked;x=1"}, "chunked;x=1"),
        Transfer("LongListCut", {std::string(70, 'x')},
                 std::string(64, 'x') + "...")),
    [](const testing::TestParamInfo<HeadCase>& info) {
      return info.param.name;
    });

// An empty Transfer-Encoding is no coding the client accepts either; the
// table above cannot say so, as its empty detail means success.
TEST(ReplyHeadTest, EmptyTransferEncodingFails) {
  ReplyHead head;
  head.Line(kOk, false);
  head.Line("Transfer-Encoding:\r\n", false);
  EXPECT_EQ(head.Line(kEnd, false), ReplyHead::Step::kFault);
  EXPECT_EQ(head.fault(), Cause::kTransferCodingUnsupported);
  EXPECT_EQ(head.fault_detail(), "");
}

// Only the final block's fields count, and lines after it are trailers.
TEST(ReplyHeadTest, KeepsTheFinalBlocksFieldsAndIgnoresTrailers) {
  ReplyHead head;
  for (const char* line :
       {"HTTP/1.1 103 X\r\n", "Location: /early\r\n",
        "Content-Encoding: br\r\n", "Transfer-Encoding: fugazi\r\n"}) {
    ASSERT_EQ(head.Line(line, false), ReplyHead::Step::kMore) << line;
  }
  ASSERT_EQ(head.Line(kEnd, false), ReplyHead::Step::kInterimEnd);
  for (const char* line :
       {"HTTP/1.1 302 Found\r\n", "Location:  /next \r\n",
        "Content-Encoding: gzip\r\n", "content-encoding: deflate\r\n",
        "Content-Length: 0\r\n"}) {
    ASSERT_EQ(head.Line(line, false), ReplyHead::Step::kMore) << line;
  }
  EXPECT_TRUE(head.in_block());
  ASSERT_EQ(head.Line(kEnd, false), ReplyHead::Step::kFinalEnd);
  EXPECT_FALSE(head.in_block());
  EXPECT_EQ(head.status(), 302);
  EXPECT_EQ(head.location(), "/next");
  EXPECT_EQ(head.content_encoding(), "gzip,deflate");
  EXPECT_EQ(head.content_length(), 0);
  for (const char* trailer : {"Content-Length: x\r\n", " folded\r\n",
                              "Transfer-Encoding: y\r\n", "\r\n"}) {
    EXPECT_EQ(head.Line(trailer, false), ReplyHead::Step::kMore) << trailer;
  }
  EXPECT_EQ(head.fault(), Cause::kNone);
  EXPECT_EQ(head.status(), 302);
}

struct ChunkCase {
  std::string name;
  std::string body;  // as sent, chunk framing included
  ChunkedBody::Step step;
  std::string data;  // what it carries, up to where the step was reached
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkedBodyTest : public testing::TestWithParam<ChunkCase> {};

// Fed whole and a byte at a time, the framing comes off the same.
TEST_P(ChunkedBodyTest, TakesTheFramingOff) {
  const ChunkCase& c = GetParam();
  for (const std::size_t piece : {c.body.size(), std::size_t{1}}) {
    SCOPED_TRACE(piece);
    ChunkedBody chunked;
    std::string data;
    ChunkedBody::Step step = ChunkedBody::Step::kMore;
    for (std::size_t at = 0; at < c.body.size(); at += piece) {
      step = chunked.Feed(std::string_view(c.body).substr(at, piece),
                          [&data](std::string_view d) {
                            data += d;
                            return true;
                          });
    }
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(data, c.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, ChunkedBodyTest,
    testing::Values(
        ChunkCase{"TwoChunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                  ChunkedBody::Step::kEnd, "hello world"},
        ChunkCase{"HexSizesInEitherCase",
                  "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
                  ChunkedBody::Step::kEnd, "0123456789abcdefghijk"},
        ChunkCase{"ExtensionsAndBareLineFeeds", "3;name=\"v\"\nabc\n0 ; x\n\n",
                  ChunkedBody::Step::kEnd, "abc"},
        ChunkCase{"FramingBytesInsideTheData",
                  "8\r\n1\r\n0\r\n\r\n\r\n0\r\n\r\n", ChunkedBody::Step::kEnd,
                  "1\r\n0\r\n\r\n"},
        ChunkCase{"TrailersAndMoreAreNoData",
                  "2\r\nok\r\n0\r\nX-T: 1\r\n\r\n3\r\nabc\r\n",
                  ChunkedBody::Step::kEnd, "ok"},
        ChunkCase{"CutInsideAChunk", "5\r\nhel", ChunkedBody::Step::kMore,
                  "hel"},
        ChunkCase{"LeadingZerosInTheSize", "0003\r\nabc\r\n000\r\n\r\n",
                  ChunkedBody::Step::kEnd, "abc"},
        ChunkCase{"SixteenHexDigits", "0000000000000002\r\nab\r\n0\r\n\r\n",
                  ChunkedBody::Step::kEnd, "ab"},
        ChunkCase{"SeventeenHexDigits", "00000000000000002\r\nab\r\n",
                  ChunkedBody::Step::kBroken, ""},
        ChunkCase{"NoSize", "\r\nab\r\n", ChunkedBody::Step::kBroken, ""},
        ChunkCase{"SizeNotHex", "zz\r\nab\r\n", ChunkedBody::Step::kBroken, ""},
        ChunkCase{"DataLongerThanItsSize", "2\r\nabc\r\n0\r\n\r\n",
                  ChunkedBody::Step::kBroken, "ab"}),
    [](const testing::TestParamInfo<ChunkCase>& info) {
      return info.param.name;
    });

// The data's taker can stop it at once: nothing more is passed.
TEST(ChunkedBodyTest, StopsWhenTheDataIsEnough) {
  ChunkedBody chunked;
  std::vector<std::string> pieces;
  const auto step =
      chunked.Feed("2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n", [&](std::string_view d) {
        pieces.emplace_back(d);
        return false;
      });
  EXPECT_EQ(step, ChunkedBody::Step::kMore);
  EXPECT_EQ(pieces, std::vector<std::string>{"ab"});
}

TEST(ReplyHeadTest, ShownPeerTextIsCutOutsideUtf8Sequences) {
  EXPECT_EQ(ShownPeerText(std::string(64, 'a')), std::string(64, 'a'));
  // A two-byte sequence at bytes 64 and 65 is left out whole.
  EXPECT_EQ(ShownPeerText(std::string(63, 'a') + "\xc3\xa9" + "b"),
            std::string(63, 'a') + "...");
}

}  // namespace
}  // namespace varnock
