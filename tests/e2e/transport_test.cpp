// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// How the reply body reaches the decoder: framings and codings, the 65,536-byte
// bound, and not waiting for more once the answer is complete.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kOkPrinted[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"component\": \"\",\n"
    "  \"policy_version\": 0,\n"
    "  \"uptime_seconds\": 0\n"
    "}\n";

std::string Head(std::string_view extra_headers) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
         std::string(extra_headers) + "\r\n";
}

struct FramingCase {
  std::string name;
  Handler handler;
};

class FramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, DeliversTheSameAnswer) {
  TestServer server(GetParam().handler);
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
  EXPECT_LT(result.elapsed_seconds(), 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, FramingTest,
    testing::Values(
        FramingCase{"ContentLength", ReplyJson(kFullStatus)},
        FramingCase{
            "Chunked",
            ReplyChunked({"{\"ok\":tr", "ue,\"compo", "nent\":\"c\",",
                          "\"policy_version\":7,\"uptime_seconds\":1", "2}"})},
        FramingCase{"ChunkedOneByteChunks",
                    [](Connection& c, const RecordedRequest& r) {
                      std::vector<std::string> bytes;
                      for (char ch : std::string(kFullStatus))
                        bytes.emplace_back(1, ch);
                      ReplyChunked(bytes)(c, r);
                    }},
        FramingCase{"Gzip", ReplyGzip(kFullStatus)},
        FramingCase{"GzipChunked",
                    [](Connection& c, const RecordedRequest&) {
                      std::string z = GzipCompress(kFullStatus);
                      c.Send(
                          Head("Content-Encoding: gzip\r\n"
                               "Transfer-Encoding: chunked\r\n"));
                      std::size_t half = z.size() / 2;
                      c.Send(ChunkFrame(z.substr(0, half)));
                      c.Send(ChunkFrame(z.substr(half)) + "0\r\n\r\n");
                    }},
        FramingCase{"XGzip", Reply({.headers = {{"Content-Encoding", "x-gzip"}},
                                    .body = GzipCompress(kFullStatus)})},
        FramingCase{"DeflateZlibWrapped",
                    Reply({.headers = {{"Content-Encoding", "deflate"}},
                           .body = DeflateCompress(kFullStatus)})},
        FramingCase{"DeflateRawChunked",
                    [](Connection& c, const RecordedRequest&) {
                      std::string z = DeflateCompress(kFullStatus, true);
                      c.Send(
                          Head("Content-Encoding: Deflate\r\n"
                               "Transfer-Encoding: chunked\r\n"));
                      c.Send(ChunkFrame(z.substr(0, 3)) +
                             ChunkFrame(z.substr(3)) + "0\r\n\r\n");
                    }},
        FramingCase{"IdentityNamed",
                    Reply({.headers = {{"Content-Encoding", "identity"}},
                           .body = kFullStatus})},
        FramingCase{
            "ClosedAfterBodyWithoutLength",
            SendRawThenClose(Head("Connection: close\r\n") + kFullStatus)},
        FramingCase{"Trickled", Trickle(FormatResponse({.body = kFullStatus}),
                                        3, std::chrono::milliseconds(5))}),
    [](const testing::TestParamInfo<FramingCase>& info) {
      return info.param.name;
    });

// Every hop asks for gzip, once, and for nothing the program cannot undo.
TEST(TransportTest, AdvertisesGzipOnEveryHop) {
  TestServer server({Redirect(302, "/elsewhere"), ReplyGzip(kFullStatus)});
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.HeaderCount("Accept-Encoding"), 1) << request.raw;
    EXPECT_EQ(request.HeaderValue("Accept-Encoding"), "gzip") << request.raw;
  }
}

// A body of exactly `size` bytes whose one JSON object closes on its last
// byte: {"ok":true, then spaces, then }.
std::string ObjectEndingAt(std::size_t size) {
  std::string body = "{\"ok\":true";
  body.append(size - body.size() - 1, ' ');
  body += '}';
  return body;
}

enum class Coding { kIdentity, kChunked, kGzip, kGzipStored };

struct BoundCase {
  std::string name;
  Coding coding;
  std::size_t size;
  bool succeeds;
};

class BodyBoundTest : public testing::TestWithParam<BoundCase> {};

// `body` in one gzip member of stored blocks, its header naming a file and
// carrying a comment of 1 KiB each.
std::string StoredGzipWithNames(std::string_view body) {
  const std::string stored = GzipCompress(body, 0);
  // zlib's writer leaves the flags clear; FNAME and FCOMMENT follow the
  // ten fixed bytes in that order.
  std::string member = stored.substr(0, 10);
  member[3] = 0x08 | 0x10;
  member += std::string(1024, 'n') + '\0' + std::string(1024, 'c') + '\0';
  return member + stored.substr(10);
}

// The bound counts decoded bytes, whatever the framing or the coding.
TEST_P(BodyBoundTest, ObjectMustEndWithinTheBound) {
  const BoundCase& c = GetParam();
  std::string body = ObjectEndingAt(c.size);
  ASSERT_EQ(body.size(), c.size);
  Handler handler;
  switch (c.coding) {
    case Coding::kIdentity:
      handler = ReplyJson(body);
      break;
    case Coding::kChunked: {
      std::vector<std::string> chunks;
      for (std::size_t at = 0; at < body.size(); at += 1000) {
        chunks.push_back(body.substr(at, 1000));
      }
      handler = ReplyChunked(chunks);
      break;
    }
    case Coding::kGzip:
      handler = ReplyGzip(body);
      break;
    case Coding::kGzipStored:
      // Uncompressed, after a header with a file name and a comment: the
      // largest sensible encoding of what fits the bound.
      handler = Reply({.headers = {{"Content-Encoding", "gzip"}},
                       .body = StoredGzipWithNames(body)});
      break;
  }
  TestServer server(handler);
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  if (c.succeeds) {
    EXPECT_TRUE(Succeeded(result, kOkPrinted));
  } else {
    EXPECT_TRUE(FailedCheck(result));
    // The decoder saw the first 64 KiB only: an object still open.
    EXPECT_EQ(FailureText(result), "incomplete JSON");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BodyBoundTest,
    testing::Values(
        BoundCase{"Identity65536", Coding::kIdentity, 65536, true},
        BoundCase{"Identity65537", Coding::kIdentity, 65537, false},
        BoundCase{"Chunked65536", Coding::kChunked, 65536, true},
        BoundCase{"Chunked65537", Coding::kChunked, 65537, false},
        BoundCase{"Gzip65536", Coding::kGzip, 65536, true},
        BoundCase{"Gzip65537", Coding::kGzip, 65537, false},
        BoundCase{"GzipStored65536", Coding::kGzipStored, 65536, true},
        BoundCase{"GzipStored65537", Coding::kGzipStored, 65537, false}),
    [](const testing::TestParamInfo<BoundCase>& info) {
      return info.param.name;
    });

struct GzipMembersCase {
  std::string name;
  std::string body;     // split across two gzip members
  bool chunked;         // each member in a chunk of its own
  std::string failure;  // empty: the body is the answer
};

class GzipMembersTest : public testing::TestWithParam<GzipMembersCase> {};

// A gzip body may be several members (RFC 1952, section 2.2): the answer is
// what they decode to together, under the one bound.
TEST_P(GzipMembersTest, EveryMemberIsDecoded) {
  const GzipMembersCase& c = GetParam();
  const std::size_t half = c.body.size() / 2;
  const std::string first = GzipCompress(c.body.substr(0, half));
  const std::string second = GzipCompress(c.body.substr(half));
  TestServer server([&](Connection& connection, const RecordedRequest&) {
    if (c.chunked) {
      connection.Send(
          Head("Content-Encoding: gzip\r\n"
               "Transfer-Encoding: chunked\r\n"));
      connection.Send(ChunkFrame(first) + ChunkFrame(second) + "0\r\n\r\n");
    } else {
      connection.Send(Head("Content-Encoding: gzip\r\nContent-Length: " +
                           std::to_string(first.size() + second.size()) +
                           "\r\n") +
                      first + second);
    }
  });
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  if (c.failure.empty()) {
    EXPECT_TRUE(Succeeded(result, kFullStatusPrinted));
  } else {
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), c.failure);
  }
}

// The full status, padded with blanks before its closing brace to `size`
// bytes.
std::string PaddedStatus(std::size_t size) {
  std::string body = kFullStatus;
  body.pop_back();
  body.resize(size - 1, ' ');
  return body + '}';
}

INSTANTIATE_TEST_SUITE_P(
    Members, GzipMembersTest,
    testing::Values(GzipMembersCase{"TwoMembers", kFullStatus, false, ""},
                    GzipMembersCase{"TwoMembersChunked", kFullStatus, true, ""},
                    GzipMembersCase{"TwoMembersEndingAtTheBound",
                                    PaddedStatus(65536), false, ""},
                    GzipMembersCase{"TwoMembersPastTheBound",
                                    PaddedStatus(65537), false,
                                    "incomplete JSON"}),
    [](const testing::TestParamInfo<GzipMembersCase>& info) {
      return info.param.name;
    });

// A second member that is no gzip fails naming what is wrong with it.
TEST(GzipMembersTest, BrokenMemberIsNamed) {
  const std::string body = GzipCompress("{\"ok\":tr") + "not gzip at all";
  TestServer server(
      Reply({.headers = {{"Content-Encoding", "gzip"}}, .body = body}));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result),
            "GET " + server.url() +
                "/health: reply body not valid gzip: incorrect header check");
}

struct EarlyEndCase {
  std::string name;
  // Builds the handler; called before the program starts, so that making a
  // large reply does not count against the program's time.
  std::function<Handler()> make_handler;
};

class EarlyEndTest : public testing::TestWithParam<EarlyEndCase> {};

// {"ok":true} and then 20 MiB of `filler`.
std::function<Handler()> HugeBodyAfter(char filler) {
  return [filler] {
    auto bytes = std::make_shared<const std::string>(FormatResponse(
        {.body = "{\"ok\":true}" + std::string(20 << 20, filler)}));
    return [bytes](Connection& c, const RecordedRequest&) { c.Send(*bytes); };
  };
}

std::function<Handler()> Stalling(std::string bytes) {
  return [bytes] { return SendThenHang(bytes); };
}

// {"ok":true} and 100,000 blanks in one gzip member whose CRC is wrong: the
// trailer lies past the 65,536 bytes the program decodes.
std::function<Handler()> GzipTrailerPastTheBound() {
  return [] {
    std::string member =
        GzipCompress("{\"ok\":true}" + std::string(100000, ' '));
    member[member.size() - 8] ^= 1;
    return Reply(
        {.headers = {{"Content-Encoding", "gzip"}}, .body = std::move(member)});
  };
}

// Once the object is complete the program neither reads on nor waits.
TEST_P(EarlyEndTest, AnswersWithoutWaitingForTheRest) {
  TestServer server(GetParam().make_handler());
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(Succeeded(result, kOkPrinted));
  EXPECT_LT(result.elapsed_seconds(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, EarlyEndTest,
    testing::Values(
        EarlyEndCase{"HugeBodyOfGarbageAfterTheObject", HugeBodyAfter('x')},
        EarlyEndCase{"HugeBodyOfSpacesAfterTheObject", HugeBodyAfter(' ')},
        EarlyEndCase{
            "StallsAfterTheObject",
            Stalling(Head("Content-Length: 1000\r\n") + "{\"ok\":true}")},
        EarlyEndCase{"StallsAfterTheObjectChunked",
                     Stalling(Head("Transfer-Encoding: chunked\r\n") +
                              "b\r\n{\"ok\":true}\r\n")},
        EarlyEndCase{"StallsAfterTheObjectWithoutLength",
                     Stalling(Head("") + "{\"ok\":true}")},
        // The gzip member the object ends in is read to its end, and no
        // further.
        EarlyEndCase{"StallsAfterTheGzipMember",
                     Stalling(Head("Content-Encoding: gzip\r\n"
                                   "Content-Length: 1000\r\n") +
                              GzipCompress("{\"ok\":true}"))},
        EarlyEndCase{"StallsAfterTheGzipMemberChunked",
                     Stalling(Head("Content-Encoding: gzip\r\n"
                                   "Transfer-Encoding: chunked\r\n") +
                              ChunkFrame(GzipCompress("{\"ok\":true}")))},
        EarlyEndCase{"ClosedShortOfItsLengthAfterTheGzipMember",
                     [] {
                       return SendRawThenClose(
                           Head("Content-Encoding: gzip\r\n"
                                "Content-Length: 1000\r\n") +
                           GzipCompress("{\"ok\":true}"));
                     }},
        EarlyEndCase{"GzipTrailerPastTheBound", GzipTrailerPastTheBound()}),
    [](const testing::TestParamInfo<EarlyEndCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::e2e
