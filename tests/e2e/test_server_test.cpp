// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The test server is what every end-to-end verdict rests on, so its recording
// and its shutdown are checked on their own, with a plain socket as client.
#include "tests/e2e/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>

namespace varnock::e2e {
namespace {

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void SendAll(const UniqueFd& fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads until `size` bytes have come, the peer closes or 2 s pass.
std::string Receive(const UniqueFd& fd, std::size_t size) {
  std::string out;
  while (out.size() < size) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Gunzip(std::string_view data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(TestServerTest, RecordsTheRequestExactlyAndAnswersFromTheScript) {
  TestServer server(ReplyJson("{}"));
  UniqueFd fd = Connect(server.port());
  const std::string request =
      "POST /v1/domain HTTP/1.1\r\nHost: x\r\nX-Mixed-Case:  v a l \r\n"
      "Empty:\r\nContent-Length: 5\r\n\r\nhello";
  SendAll(fd, request);
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n{}";
  EXPECT_EQ(Receive(fd, expected.size()), expected);

  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.raw, request);
  EXPECT_EQ(r.RequestLine(), "POST /v1/domain HTTP/1.1");
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[1].name, "X-Mixed-Case");
  EXPECT_EQ(r.headers[1].value, "v a l");
  EXPECT_EQ(r.headers[2].name, "Empty");
  EXPECT_EQ(r.headers[2].value, "");
  EXPECT_EQ(r.HeaderValue("x-mixed-case"), "v a l");
  EXPECT_EQ(r.HeaderCount("content-length"), 1);
  EXPECT_FALSE(r.HeaderValue("Accept").has_value());
  EXPECT_EQ(r.body, "hello");
}

TEST(TestServerTest, ScriptFollowsRequestOrderAcrossKeptAliveConnections) {
  TestServer server({ReplyJson("1"), ReplyJson("2")});
  UniqueFd fd = Connect(server.port());
  const auto json = [](std::string body) {
    return FormatResponse({.headers = {{"Content-Type", "application/json"}},
                           .body = std::move(body)});
  };
  SendAll(fd, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Receive(fd, 2 * json("1").size()), json("1") + json("2"));
  // Past the end of the script the last handler repeats.
  UniqueFd second = Connect(server.port());
  SendAll(second, "GET /c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Receive(second, json("2").size()), json("2"));

  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/a");
  EXPECT_EQ(requests[1].target, "/b");
  EXPECT_EQ(requests[1].connection, 0);
  EXPECT_EQ(requests[2].connection, 1);
  EXPECT_EQ(server.connection_count(), 2);
}

// A client that connects and gives up at once may be gone before the
// server's thread gets to it: it is counted all the same, at once.
TEST(TestServerTest, CountsConnectionsClosedBeforeTheyWereAccepted) {
  TestServer server(ReplyJson("{}"));
  for (int i = 1; i <= 20; ++i) {
    Connect(server.port());  // and closed again at once
    ASSERT_EQ(server.connection_count(), i);
  }
}

TEST(TestServerTest, ShutsDownPromptlyWhileAHandlerHangs) {
  auto server = std::make_unique<TestServer>(Hang());
  UniqueFd fd = Connect(server->port());
  SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  UniqueFd idle = Connect(server->port());  // sends nothing at all
  while (server->requests().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(Receive(fd, 1), "");  // closed without an answer
}

TEST(TestServerTest, ChunkedAndGzipRepliesAreWellFormed) {
  TestServer server({ReplyChunked({"{\"ok\"", ":true}"}), ReplyGzip("{}")});
  UniqueFd fd = Connect(server.port());
  SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"ok\"\r\n6\r\n:true}\r\n"
      "0\r\n\r\n";
  EXPECT_EQ(Receive(fd, chunked.size()), chunked);

  SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  const std::string compressed = GzipCompress("{}");
  EXPECT_EQ(Gunzip(compressed), "{}");
  const std::string gzipped =
      FormatResponse({.headers = {{"Content-Type", "application/json"},
                                  {"Content-Encoding", "gzip"}},
                      .body = compressed});
  EXPECT_EQ(Receive(fd, gzipped.size()), gzipped);
}

TEST(TestServerTest, ResetEndsTheConnectionWithARst) {
  TestServer server(SendThenReset("HTTP/1.1 200 OK\r\n"));
  UniqueFd fd = Connect(server.port());
  SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Receive(fd, 17), "HTTP/1.1 200 OK\r\n");
  pollfd p{fd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char byte;
  EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

// The hostile-peer test of a request that cannot be sent rests on this: a
// connection that is never read takes in far less than 120 KiB.
TEST(TestServerTest, UnreadConnectionWithSmallBuffersTakesLittle) {
  TestServer server({Hang()}, ServerOptions{.receive_buffer = 2048,
                                            .max_segment = 536,
                                            .read_requests = false});
  UniqueFd fd = Connect(server.port());
  ASSERT_EQ(::fcntl(fd.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'a');
  std::size_t taken = 0;
  // Until the socket has refused more for a while: the window may open a
  // little after a pause.
  for (int refusals = 0; refusals < 10 && taken < (120 << 10);) {
    ssize_t n = ::send(fd.get(), block.data(), block.size(), MSG_NOSIGNAL);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      refusals = 0;
    } else {
      ASSERT_EQ(errno, EAGAIN);
      ++refusals;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_LT(taken, 64u << 10);
  EXPECT_EQ(server.connection_count(), 1);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace varnock::e2e
