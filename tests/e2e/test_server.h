// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A scriptable HTTP/1.1 server on a loopback ephemeral port, for driving the
// built program end to end. It records every request byte for byte and answers
// each one with the next handler of its script, which may misbehave on cue:
// hang, trickle, close early, send broken framing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/unique_fd.h"

namespace varnock::e2e {

struct Header {
  std::string name;  // as sent, original case
  std::string value;
};

struct RecordedRequest {
  std::string raw;  // request line, headers and body exactly as received
  std::string method;
  std::string target;
  std::string version;
  std::vector<Header> headers;  // in the order received
  std::string body;
  int connection = 0;  // 0 for the first connection accepted, then 1, ...

  // The first header whose name matches `name` ignoring case.
  std::optional<std::string> HeaderValue(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
  // "GET /health HTTP/1.1"
  std::string RequestLine() const;
};

class TestServer;

// One accepted connection, as seen by a handler.
class Connection {
 public:
  Connection(TestServer& server, UniqueFd fd, int index);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False once the peer is gone or the connection was closed.
  bool Send(std::string_view bytes);
  // Waits `duration`; false, early, if the server is shutting down.
  bool Pause(std::chrono::milliseconds duration);
  // Returns only when the server shuts down.
  void WaitForShutdown();
  // What the peer sends from now on, until `until` has arrived (when not
  // empty), the peer closes, or the server shuts down. For handlers of a
  // server that reads no requests.
  std::string Receive(std::string_view until = {});
  // Shuts the socket down both ways; no more requests are read from it.
  void Close();
  // Closes the socket with a TCP reset instead of an orderly close.
  void Reset();
  bool closed() const;

  int index() const { return index_; }

 private:
  friend class TestServer;
  void ShutdownSocket();

  TestServer& server_;
  UniqueFd fd_;  // closed early only by Reset(), under mu_
  const int index_;
  mutable std::mutex mu_;
  bool closed_ = false;
};

using Handler = std::function<void(Connection&, const RecordedRequest&)>;

struct ServerOptions {
  uint16_t port = 0;  // 0 picks a free one
  // When set, the listening socket's receive buffer (SO_RCVBUF) and largest
  // segment (TCP_MAXSEG), which connections inherit. Together they keep a
  // peer from pushing much into a connection that is not read: small
  // segments also stop the peer's own send buffer from growing.
  int receive_buffer = 0;
  int max_segment = 0;
  // When false, nothing is ever read from a connection: its handler runs as
  // soon as it is accepted, with an empty request, and no request is
  // recorded.
  bool read_requests = true;
};

class TestServer {
 public:
  // Request number i, counted over all connections in arrival order, is
  // answered by script[i]; requests beyond the script get its last handler.
  // Port 0 picks a free one; throws std::runtime_error if the port is taken.
  explicit TestServer(std::vector<Handler> script, uint16_t port = 0);
  explicit TestServer(Handler handler, uint16_t port = 0);
  TestServer(std::vector<Handler> script, const ServerOptions& options);
  // Shuts down every socket, hung handlers included, and joins all threads.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  std::vector<RecordedRequest> requests() const;
  // Every connection made so far, those the kernel has completed but the
  // server has not accepted yet included (they are accepted first): a client
  // that connects and gives up at once is counted too.
  int connection_count();

 private:
  friend class Connection;
  void AcceptLoop();
  // Accepts every connection waiting in the listen queue; needs mu_ held.
  void AcceptPending();
  void Serve(Connection& connection);
  const Handler& HandlerFor(int request_index) const;
  bool stopping() const;

  const std::vector<Handler> script_;
  const bool read_requests_;
  UniqueFd listener_;
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  int next_request_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

// ---- Handlers ----

struct Response {
  int status = 200;
  std::vector<Header> headers;  // sent in order, after the status line
  std::string body;
  // Adds "Content-Length" for the body (unless the headers already have it).
  bool content_length = true;
};

// "HTTP/1.1 <status> <reason>\r\n" + headers + "\r\n" + body.
std::string FormatResponse(const Response& response);
std::string GzipCompress(std::string_view data, int level = 9);
// The data deflated at zlib's best level, zlib-wrapped (RFC 1950) or raw.
std::string DeflateCompress(std::string_view data, bool raw = false);
// One chunk of a chunked body: size in hex, CRLF, the data, CRLF.
std::string ChunkFrame(std::string_view data);

Handler Reply(Response response);
// 200 (or `status`) with Content-Type application/json and the body.
Handler ReplyJson(std::string body, int status = 200);
// Status line and headers, then the body in the given chunks, then the last
// chunk.
Handler ReplyChunked(std::vector<std::string> chunks, int status = 200);
// The body gzip-compressed, with Content-Encoding: gzip.
Handler ReplyGzip(std::string body, int status = 200);
Handler Redirect(int status, std::string location);
// Sends the bytes as they are, then closes the connection.
Handler SendRawThenClose(std::string bytes);
// Sends the bytes, then neither sends more nor closes until shutdown.
Handler SendThenHang(std::string bytes);
// Sends the bytes, gives the peer a moment to take them in, then resets the
// connection.
Handler SendThenReset(std::string bytes);
// Sends the bytes `piece` at a time with `gap` between the pieces.
Handler Trickle(std::string bytes, std::size_t piece,
                std::chrono::milliseconds gap);
// Never answers.
Handler Hang();
// Closes without answering.
Handler CloseWithoutReply();

}  // namespace varnock::e2e
