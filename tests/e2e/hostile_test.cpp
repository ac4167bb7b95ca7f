// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Hostile and broken peers. Whatever a peer does — hang up, reset, send
// malformed framing, flood headers, inflate a bomb, trickle, refuse to read —
// the check ends with one failure line within its five-second bound, having
// read no more than its bounds allow and with its memory small. Faults that
// the bytes themselves show must end the check at once, not at the timeout.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

// A fault shown by the bytes ends the check well before the five seconds a
// check may take, also in the sanitized build, which runs a few times slower.
constexpr double kAtOnceSeconds = VARNOCK_SANITIZED ? 4.0 : 2.0;
// The five-second bound, with room for starting the program.
constexpr double kBoundMinSeconds = 4.5;
constexpr double kBoundMaxSeconds = 6.5;

// What a streaming handler saw, filled on the server's thread.
class StreamLog {
 public:
  void Sent(std::size_t bytes) {
    std::lock_guard lock(mu_);
    sent_ += bytes;
  }
  // The peer stopped taking bytes before the stream ended.
  void Refused() {
    std::lock_guard lock(mu_);
    refused_ = true;
    refused_cv_.notify_all();
  }
  bool WaitForRefusal(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return refused_cv_.wait_for(lock, timeout, [this] { return refused_; });
  }
  std::size_t sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable refused_cv_;
  bool refused_ = false;
  std::size_t sent_ = 0;
};

bool SendLogged(Connection& c, std::string_view bytes, StreamLog& log) {
  if (!c.Send(bytes)) {
    log.Refused();
    return false;
  }
  log.Sent(bytes.size());
  return true;
}

constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();

// Sends `head`, then `piece` `count` times, then `tail`, then hangs. Every
// byte is made before the program starts and sent in large writes, so the
// time a run takes is the program's, however busy the machine.
Handler Streamed(std::string head, std::string piece, std::size_t count,
                 std::string tail, StreamLog& log) {
  return [=, &log](Connection& c, const RecordedRequest&) {
    if (!SendLogged(c, head, log)) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (!SendLogged(c, piece, log)) return;
    }
    if (!SendLogged(c, tail, log)) return;
    c.WaitForShutdown();
  };
}

// `unit` repeated to at least 64 KiB, one write's worth.
std::string Repeated(std::string_view unit) {
  std::string out;
  while (out.size() < (64 << 10)) out += unit;
  return out;
}

// 64 header lines of about 100 bytes each.
std::string HeaderLines() {
  std::string lines;
  for (std::size_t i = 0; i < 64; ++i) {
    lines +=
        "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'a') + "\r\n";
  }
  return lines;
}

// deflate's stream state, released on every path.
class Deflater {
 public:
  Deflater() {
    // Gzip wrapper (15 + 16); run-length matching compresses a run of one
    // byte about as well as anything, at little cost.
    if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9,
                     Z_RLE) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `input`; returns what deflate has ready to send.
  std::string Compress(std::string_view input, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    std::string out;
    char buffer[16384];
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      deflate(&stream_, flush);
      out.append(buffer, sizeof buffer - stream_.avail_out);
    } while (stream_.avail_out == 0);
    return out;
  }

 private:
  z_stream stream_{};
};

constexpr char kGzipHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
    "Content-Encoding: gzip\r\nConnection: close\r\n\r\n";

// A gzip body, without length or end, that inflates to `prefix` and then
// `filler` without end. A full flush empties deflate's window, so the bytes
// of one mebibyte of `filler` after it depend on nothing before them: one
// copy, repeated, is the whole flood.
Handler GzipBomb(std::string_view prefix, char filler, StreamLog& log) {
  Deflater deflater;
  std::string head = kGzipHead + deflater.Compress(prefix, Z_FULL_FLUSH);
  const std::string mebibyte =
      deflater.Compress(std::string(1 << 20, filler), Z_FULL_FLUSH);
  return Streamed(std::move(head), Repeated(mebibyte), kEndless, "", log);
}

// A gzip body that never decodes to a byte: empty members without end, or
// a header whose file name never ends. Only the bound on encoded bytes can
// stop it before the deadline does.
Handler EndlessEmptyMembers(StreamLog& log) {
  return Streamed(kGzipHead, Repeated(GzipCompress("")), kEndless, "", log);
}

Handler EndlessFileName(StreamLog& log) {
  // The ten fixed bytes of a gzip header, with FNAME set.
  return Streamed(std::string(kGzipHead) +
                      std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10),
                  std::string(64 << 10, 'n'), kEndless, "", log);
}

// At most the program's encoded bound, and what the kernel's buffers of a
// loopback connection hold, with room to spare; the stream without the
// bound ran to gibibytes.
constexpr std::size_t kEncodedBoundAndBuffers = 32 << 20;

// A gzip body whose header is sound and whose compressed data is not: the
// first block claims the reserved block type.
std::string CorruptGzip() {
  std::string body = GzipCompress(R"({"ok":true,"component":"c"})");
  body[10] = '\xff';
  return body;
}

enum class Ends { kAtOnce, kAtTheBound };
// Whose words the failure line gives.
enum class Reason { kTransport, kDecoder };

struct HostileCase {
  std::string name;
  // Builds the server's script; `log` outlives the server.
  std::function<std::vector<Handler>(StreamLog& log)> script;
  Ends ends = Ends::kAtOnce;
  Reason reason = Reason::kTransport;
  std::string mentioned;  // in the failure text, when not empty
  // The handler streams without end: the program must hang up on it.
  bool must_hang_up = false;
  // When not 0, the most the peer may have sent before the program hung up:
  // a bound of the program's, and what the kernel's buffers hold.
  std::size_t max_sent = 0;
  std::size_t requests = 1;  // that the server must have received
  ServerOptions options;
  std::vector<std::string> args;  // besides -endpoint
};

std::function<std::vector<Handler>(StreamLog&)> Just(Handler handler) {
  return [handler](StreamLog&) { return std::vector<Handler>{handler}; };
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePeerTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePeerTest, FailsOnceWithinTheBoundsAndStaysSmall) {
  const HostileCase& c = GetParam();
  StreamLog log;
  TestServer server(c.script(log), c.options);
  std::vector<std::string> args = {"-endpoint", server.url()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProgramResult result = RunClient({.args = args});

  EXPECT_TRUE(FailedCheck(result));
  EXPECT_FALSE(result.timed_out);
  if (c.ends == Ends::kAtOnce) {
    EXPECT_LT(result.elapsed_seconds(), kAtOnceSeconds)
        << testing::PrintToString(result);
  } else {
    EXPECT_GE(result.elapsed_seconds(), kBoundMinSeconds)
        << testing::PrintToString(result);
    EXPECT_LT(result.elapsed_seconds(), kBoundMaxSeconds)
        << testing::PrintToString(result);
  }
  if (kMemoryBoundsApply) {
    EXPECT_LT(result.max_rss_kib, kMaxRssKib) << testing::PrintToString(result);
  }

  const std::string text = FailureText(result);
  const bool domain =
      std::find(c.args.begin(), c.args.end(), "-domain") != c.args.end();
  const std::string request = domain ? "POST " + server.url() + "/v1/domain: "
                                     : "GET " + server.url() + "/health: ";
  if (c.reason == Reason::kTransport) {
    EXPECT_TRUE(text.starts_with(request))
        << "expected a transport failure naming \"" << request << "\", got \""
        << text << "\"";
  } else {
    EXPECT_EQ(text.find("http://"), std::string::npos)
        << "expected the decoder's words, got \"" << text << "\"";
  }
  if (!c.mentioned.empty()) {
    EXPECT_NE(text.find(c.mentioned), std::string::npos) << text;
  }
  // What the peer did is named, never a fault of our own writing.
  EXPECT_EQ(text.find("Failure writing output"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed writing"), std::string::npos) << text;
  if (c.must_hang_up) {
    EXPECT_TRUE(log.WaitForRefusal(std::chrono::seconds(2)))
        << "the program took the endless stream for "
        << result.elapsed_seconds() << " s: " << log.sent() << " bytes";
  }
  if (c.max_sent != 0) {
    EXPECT_LE(log.sent(), c.max_sent);
  }
  EXPECT_EQ(server.requests().size(), c.requests);
}

constexpr char kOk[] = "HTTP/1.1 200 OK\r\n";
constexpr char kJsonHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

std::string WithLength(std::string_view length) {
  return std::string(kJsonHead) + "Content-Length: " + std::string(length) +
         "\r\n\r\n";
}

std::string Chunked(std::string_view chunks) {
  return std::string(kJsonHead) + "Transfer-Encoding: chunked\r\n\r\n" +
         std::string(chunks);
}

// Sends `head` at once, then `rest` a byte every 50 ms, which takes far
// longer than the five-second bound.
Handler HeadThenTrickle(std::string head, std::string rest) {
  const Handler trickle =
      Trickle(std::move(rest), 1, std::chrono::milliseconds(50));
  return [head = std::move(head), trickle](Connection& c,
                                           const RecordedRequest& r) {
    if (c.Send(head)) trickle(c, r);
  };
}

// The client's own words for a head that ends early or is no HTTP, the
// same whichever libcurl read it.
constexpr char kClosedInTheHead[] =
    ": connection closed before the reply's header block ended";
constexpr char kBadStatusLine[] = ": reply without a valid status line";

const ServerOptions kNeverReads = {
    .receive_buffer = 2048, .max_segment = 536, .read_requests = false};

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeerTest,
    testing::Values(
        // The connection ends early.
        HostileCase{.name = "ClosedBeforeTheStatusLine",
                    .script = Just(CloseWithoutReply()),
                    .mentioned = kClosedInTheHead},
        HostileCase{.name = "ClosedInTheStatusLine",
                    .script = Just(SendRawThenClose("HTTP/1.1 20")),
                    .mentioned = kClosedInTheHead},
        HostileCase{.name = "ClosedAfterTheStatusLine",
                    .script = Just(SendRawThenClose(kOk)),
                    .mentioned = kClosedInTheHead},
        HostileCase{.name = "ClosedInTheHeaders",
                    .script = Just(SendRawThenClose(std::string(kOk) +
                                                    "Content-Type: appl")),
                    .mentioned = kClosedInTheHead},
        HostileCase{.name = "ClosedInTheHeadersAfterAContentLength",
                    .script = Just(SendRawThenClose(
                        std::string(kOk) + "Content-Length: 11\r\nContent-T")),
                    .mentioned = kClosedInTheHead},
        HostileCase{.name = "ClosedInTheBody",
                    .script = Just(SendRawThenClose(WithLength("100") +
                                                    R"({"ok":tr)"))},
        HostileCase{.name = "HugeContentLengthThenClosed",
                    .script = Just(SendRawThenClose(
                        WithLength("1000000000000") + R"({"ok":true,)"))},
        HostileCase{.name = "ResetBeforeTheStatusLine",
                    .script = Just(SendThenReset(""))},
        HostileCase{.name = "ResetAfterTheStatusLine",
                    .script = Just(SendThenReset(kOk))},
        HostileCase{
            .name = "ResetInTheBody",
            .script = Just(SendThenReset(WithLength("100") + R"({"ok":tr)"))},
        // Malformed framing, each followed by silence: the bytes alone must
        // end the check.
        HostileCase{.name = "StatusCodeNotANumber",
                    .script = Just(SendThenHang("HTTP/1.1 abc\r\n\r\n")),
                    .mentioned = kBadStatusLine},
        HostileCase{.name = "LetterAfterTheStatusCode",
                    .script = Just(SendThenHang(
                        "HTTP/1.1 200x OK\r\nContent-Length: 11\r\n\r\n"
                        R"({"ok":true})")),
                    .mentioned = kBadStatusLine},
        HostileCase{.name = "SwitchingProtocolsUnasked",
                    .script = Just(SendThenHang(
                        "HTTP/1.1 101 Switching Protocols\r\n\r\n")),
                    .mentioned = "reply switches protocols (status 101)"},
        HostileCase{.name = "InterimStatusThenAStrayBody",
                    .script = Just(SendThenHang(
                        "HTTP/1.1 199 Whatever\r\n\r\n{\"ok\":true}")),
                    .mentioned = kBadStatusLine},
        HostileCase{.name = "NotAStatusLine",
                    .script = Just(SendThenHang("garbage\r\n\r\n")),
                    .mentioned = kBadStatusLine},
        HostileCase{.name = "UnknownHttpVersion",
                    .script = Just(SendThenHang(
                        "HTTP/9.9 200 OK\r\nContent-Length: 11\r\n\r\n"
                        R"({"ok":true})")),
                    .mentioned = kBadStatusLine},
        // A transfer coding or a folded field, followed by silence: the head
        // alone ends the check.
        HostileCase{
            .name = "UnknownTransferCoding",
            .script = Just(SendThenHang(std::string(kJsonHead) +
                                        "Transfer-Encoding: fugazi\r\n\r\n"
                                        R"({"ok":)")),
            .mentioned = ": reply transfer coding \"fugazi\" not "
                         "supported"},
        HostileCase{.name = "FoldedHeaderField",
                    .script = Just(SendThenHang(std::string(kJsonHead) +
                                                "X-A: a\r\n b\r\n\r\n")),
                    .mentioned = ": reply header field folded over lines"},
        HostileCase{
            .name = "ContentLengthNotANumber",
            .script = Just(SendThenHang(WithLength("abc") + R"({"ok":)"))},
        HostileCase{.name = "ContentLengthOverflowing",
                    .script = Just(SendThenHang(
                        WithLength("99999999999999999999999") + R"({"ok":)"))},
        HostileCase{.name = "ChunkSizeNotHex",
                    .script = Just(SendThenHang(
                        Chunked("6\r\n{\"ok\":\r\nzz\r\ntrue}\r\n0\r\n\r\n")))},
        HostileCase{.name = "ChunkWithoutItsLineEnd",
                    .script = Just(SendThenHang(
                        Chunked("6\r\n{\"ok\":XX5\r\ntrue}\r\n0\r\n\r\n")))},
        HostileCase{.name = "ChunkSizeTooLong",
                    .script = Just(SendThenHang(Chunked(
                        "6\r\n{\"ok\":\r\n1000000000000000000000\r\n")))},
        HostileCase{.name = "CorruptGzip",
                    .script = Just(SendThenHang(FormatResponse(
                        {.headers = {{"Content-Encoding", "gzip"}},
                         .body = CorruptGzip()})))},
        // Header floods stop at the 64 KiB header cap.
        HostileCase{.name = "EndlessHeaderLines",
                    .script =
                        [](StreamLog& log) {
                          return std::vector<Handler>{
                              Streamed(kOk, HeaderLines(), kEndless, "", log)};
                        },
                    .mentioned = "header",
                    .must_hang_up = true},
        HostileCase{.name = "FourMebibytesOfHeaderLines",
                    .script =
                        [](StreamLog& log) {
                          // 640 batches of 64 lines of about 100 bytes.
                          return std::vector<Handler>{
                              Streamed(kOk, HeaderLines(), 640,
                                       "\r\n{\"ok\":true}", log)};
                        },
                    .mentioned = "header"},
        HostileCase{
            .name = "OneHeaderLineOfFourMebibytes",
            .script =
                [](StreamLog& log) {
                  return std::vector<Handler>{Streamed(
                      std::string(kOk) + "X-Big: ", std::string(64 << 10, 'a'),
                      64, "\r\n\r\n{\"ok\":true}", log)};
                },
            // Past libcurl's own bound for a line, the cause is
            // still ours: the block is over its bound.
            .mentioned = ": reply header block larger than 65536 "
                         "bytes"},
        HostileCase{
            .name = "OneHeaderLineOfEightyKibibytes",
            .script =
                [](StreamLog& log) {
                  return std::vector<Handler>{Streamed(
                      std::string(kOk) + "X-Big: ", std::string(16 << 10, 'a'),
                      5, "\r\n\r\n{\"ok\":true}", log)};
                },
            .mentioned = ": reply header block larger than 65536 "
                         "bytes"},
        // Gzip bombs stop at the 65,536-byte body bound, which leaves the
        // JSON value incomplete.
        HostileCase{.name = "GzipBombOfSpaces",
                    .script =
                        [](StreamLog& log) {
                          return std::vector<Handler>{GzipBomb("", ' ', log)};
                        },
                    .reason = Reason::kDecoder,
                    .must_hang_up = true},
        HostileCase{.name = "GzipBombInAString",
                    .script =
                        [](StreamLog& log) {
                          return std::vector<Handler>{
                              GzipBomb(R"({"component":")", '0', log)};
                        },
                    .reason = Reason::kDecoder,
                    .must_hang_up = true},
        HostileCase{.name = "GzipBombInANumber",
                    .script =
                        [](StreamLog& log) {
                          return std::vector<Handler>{
                              GzipBomb(R"({"uptime_seconds":1)", '0', log)};
                        },
                    .reason = Reason::kDecoder,
                    .must_hang_up = true},
        // Gzip streams of nothing stop at the bound on encoded bytes.
        HostileCase{.name = "EndlessEmptyGzipMembers",
                    .script =
                        [](StreamLog& log) {
                          return std::vector<Handler>{EndlessEmptyMembers(log)};
                        },
                    .mentioned = ": gzip-coded reply body larger than 262144 "
                                 "bytes",
                    .must_hang_up = true,
                    .max_sent = kEncodedBoundAndBuffers},
        HostileCase{.name = "EndlessGzipFileName",
                    .script =
                        [](StreamLog& log) {
                          return std::vector<Handler>{EndlessFileName(log)};
                        },
                    .mentioned = ": gzip-coded reply body larger than 262144 "
                                 "bytes",
                    .must_hang_up = true,
                    .max_sent = kEncodedBoundAndBuffers},
        HostileCase{.name = "RedirectToItself",
                    .script = Just(Redirect(302, "/health")),
                    .requests = 10},
        // A peer within the rules that never finishes: the five-second bound
        // ends it.
        HostileCase{.name = "BodyTrickledForever",
                    .script = Just(HeadThenTrickle(WithLength("100000"),
                                                   R"({"component":")" +
                                                       std::string(1000, 'a'))),
                    .ends = Ends::kAtTheBound},
        // A request far larger than what a peer that never reads takes in:
        // the program is stuck sending it. 120 KiB stays under Linux's
        // 128 KiB limit on one argument.
        HostileCase{.name = "RequestNeverRead",
                    .script = Just(Hang()),
                    .ends = Ends::kAtTheBound,
                    .requests = 0,
                    .options = kNeverReads,
                    .args = {"-domain", std::string(120 << 10, 'a')}}),
    [](const testing::TestParamInfo<HostileCase>& info) {
      return info.param.name;
    });

// A 200 reply carrying {"ok":true} whose header block, status line and
// closing blank line included, is exactly `size` bytes.
std::string ReplyWithHeaderBlockOf(std::size_t size) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n";
  const std::string name = "X-Pad: ";
  while (head.size() + 2 < size) {
    const std::size_t left = size - 2 - head.size();
    std::size_t line = std::min<std::size_t>(left, 1000);
    // Leave enough for one more line of its own.
    if (left > line && left - line < 10) line = left - 10;
    head += name + std::string(line - name.size() - 2, 'a') + "\r\n";
  }
  return head + "\r\n" + R"({"ok":true})";
}

struct HeaderBoundCase {
  std::size_t size;
  bool succeeds;
};

class HeaderBlockBoundTest : public testing::TestWithParam<HeaderBoundCase> {};

// The program's own 64 KiB cap ends a flood of headers, not the larger one
// of the HTTP library underneath.
TEST_P(HeaderBlockBoundTest, BlockMustFitTheCap) {
  const HeaderBoundCase& c = GetParam();
  const std::string reply = ReplyWithHeaderBlockOf(c.size);
  ASSERT_EQ(reply.find("\r\n\r\n") + 4, c.size);
  TestServer server(SendThenHang(reply));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  if (c.succeeds) {
    EXPECT_TRUE(
        Succeeded(result,
                  "{\n  \"ok\": true,\n  \"component\": \"\",\n"
                  "  \"policy_version\": 0,\n  \"uptime_seconds\": 0\n}\n"));
  } else {
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_NE(FailureText(result).find("header"), std::string::npos)
        << result.err;
  }
  EXPECT_LT(result.elapsed_seconds(), kAtOnceSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HeaderBlockBoundTest,
    testing::Values(HeaderBoundCase{65536, true}, HeaderBoundCase{65537, false},
                    HeaderBoundCase{100000, false}),
    [](const testing::TestParamInfo<HeaderBoundCase>& info) {
      return "Block" + std::to_string(info.param.size);
    });

}  // namespace
}  // namespace varnock::e2e
