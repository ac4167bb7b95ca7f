// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/e2e/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace varnock::e2e {
namespace {

// A request head larger than this is not something the client sends; stop
// reading rather than buffer without bound.
constexpr std::size_t kMaxHead = 1 << 20;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Parses the head (up to but excluding the blank line) into `request`.
void ParseHead(std::string_view head, RecordedRequest& request) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 != sp1) {
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = line.substr(sp2 + 1);
  } else {
    request.method = line;
  }
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view field = head.substr(start, line_end - start);
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
      request.headers.push_back({std::string(field), ""});
    } else {
      request.headers.push_back({std::string(field.substr(0, colon)),
                                 std::string(Trim(field.substr(colon + 1)))});
    }
  }
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::HeaderValue(
    std::string_view name) const {
  for (const Header& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

int RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<int>(std::count_if(
      headers.begin(), headers.end(),
      [&](const Header& h) { return EqualsIgnoreCase(h.name, name); }));
}

std::string RecordedRequest::RequestLine() const {
  return method + " " + target + " " + version;
}

// ---- Connection ----

Connection::Connection(TestServer& server, UniqueFd fd, int index)
    : server_(server), fd_(std::move(fd)), index_(index) {}

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (closed()) return false;
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Connection::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mu_);
  return !server_.stop_cv_.wait_for(lock, duration,
                                    [&] { return server_.stopping_; });
}

void Connection::WaitForShutdown() {
  std::unique_lock lock(server_.mu_);
  server_.stop_cv_.wait(lock, [&] { return server_.stopping_; });
}

std::string Connection::Receive(std::string_view until) {
  std::string received;
  char chunk[4096];
  while (until.empty() || received.find(until) == std::string::npos) {
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

void Connection::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

void Connection::Reset() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (!fd_.valid()) return;
  // Closing with a zero linger time sends RST rather than FIN.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd_.reset();
}

bool Connection::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Connection::ShutdownSocket() {
  std::lock_guard lock(mu_);
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

// ---- TestServer ----

TestServer::TestServer(Handler handler, uint16_t port)
    : TestServer(std::vector<Handler>{std::move(handler)}, port) {}

TestServer::TestServer(std::vector<Handler> script, uint16_t port)
    : TestServer(std::move(script), ServerOptions{.port = port}) {}

TestServer::TestServer(std::vector<Handler> script,
                       const ServerOptions& options)
    : script_(std::move(script)), read_requests_(options.read_requests) {
  if (script_.empty()) throw std::invalid_argument("empty script");
  // Non-blocking: connections are accepted, and counted, under mu_ alone.
  listener_.reset(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_.valid()) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Both must be set before listen() to shape the window and the segment
  // size that the handshake announces.
  const auto set = [this](int level, int name, int value) {
    if (value > 0 &&
        ::setsockopt(listener_.get(), level, name, &value, sizeof value) != 0) {
      throw std::runtime_error(std::string("setsockopt failed: ") +
                               std::strerror(errno));
    }
  };
  set(SOL_SOCKET, SO_RCVBUF, options.receive_buffer);
  set(IPPROTO_TCP, TCP_MAXSEG, options.max_segment);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr),
             sizeof addr) != 0 ||
      ::listen(listener_.get(), 64) != 0) {
    throw std::runtime_error(std::string("bind/listen failed: ") +
                             std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& c : connections_) c->ShutdownSocket();
  }
  stop_cv_.notify_all();
  // On Linux this wakes the accept thread's poll().
  ::shutdown(listener_.get(), SHUT_RDWR);
  accept_thread_.join();
  // No thread adds connections any more.
  for (std::thread& t : connection_threads_) t.join();
}

std::string TestServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int TestServer::connection_count() {
  std::lock_guard lock(mu_);
  AcceptPending();
  return static_cast<int>(connections_.size());
}

bool TestServer::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

const Handler& TestServer::HandlerFor(int request_index) const {
  std::size_t i =
      std::min(static_cast<std::size_t>(request_index), script_.size() - 1);
  return script_[i];
}

void TestServer::AcceptLoop() {
  for (;;) {
    pollfd listener{listener_.get(), POLLIN, 0};
    if (::poll(&listener, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mu_);
    // shutdown() in the destructor wakes the poll with POLLHUP.
    if (stopping_ || (listener.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      return;
    }
    AcceptPending();
  }
}

void TestServer::AcceptPending() {
  for (;;) {
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left, or shut down
    }
    if (stopping_) {
      ::close(fd);
      return;
    }
    const int index = static_cast<int>(connections_.size());
    connections_.push_back(
        std::make_unique<Connection>(*this, UniqueFd(fd), index));
    Connection* connection = connections_.back().get();
    connection_threads_.emplace_back(
        [this, connection] { Serve(*connection); });
  }
}

void TestServer::Serve(Connection& connection) {
  if (!read_requests_) {
    int index;
    {
      std::lock_guard lock(mu_);
      index = next_request_++;
    }
    RecordedRequest nothing_read;
    nothing_read.connection = connection.index();
    HandlerFor(index)(connection, nothing_read);
    return;
  }
  std::string buffer;
  char chunk[64 * 1024];
  // Reads until `buffer` holds at least `size` bytes; false on end of input.
  auto fill = [&](std::size_t size) {
    while (buffer.size() < size) {
      ssize_t n = ::recv(connection.fd_.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  };

  while (!connection.closed() && !stopping()) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead || !fill(buffer.size() + 1)) {
        connection.Close();
        return;
      }
    }
    RecordedRequest request;
    ParseHead(std::string_view(buffer).substr(0, head_end), request);
    std::size_t body_size = 0;
    if (auto length = request.HeaderValue("Content-Length")) {
      auto [end, error] = std::from_chars(
          length->data(), length->data() + length->size(), body_size);
      if (error != std::errc() || end != length->data() + length->size()) {
        connection.Close();
        return;
      }
    }
    std::size_t total = head_end + 4 + body_size;
    if (!fill(total)) {
      connection.Close();
      return;
    }
    request.raw = buffer.substr(0, total);
    request.body = buffer.substr(head_end + 4, body_size);
    request.connection = connection.index();
    buffer.erase(0, total);

    int index;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      index = next_request_++;
    }
    HandlerFor(index)(connection, request);
  }
}

// ---- Handlers ----

std::string FormatResponse(const Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(ReasonPhrase(response.status)) + "\r\n";
  bool has_length = false;
  for (const Header& h : response.headers) {
    out += h.name + ": " + h.value + "\r\n";
    has_length = has_length || EqualsIgnoreCase(h.name, "Content-Length");
  }
  if (response.content_length && !has_length) {
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  out += "\r\n";
  out += response.body;
  return out;
}

namespace {

// window_bits as deflateInit2 takes them: 15 for a zlib wrapper, plus 16 for
// a gzip one instead, negative for none.
std::string Compress(std::string_view data, int window_bits, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string GzipCompress(std::string_view data, int level) {
  return Compress(data, 15 + 16, level);
}

std::string DeflateCompress(std::string_view data, bool raw) {
  return Compress(data, raw ? -15 : 15, Z_BEST_COMPRESSION);
}

std::string ChunkFrame(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

Handler Reply(Response response) {
  return [bytes = FormatResponse(response)](
             Connection& c, const RecordedRequest&) { c.Send(bytes); };
}

Handler ReplyJson(std::string body, int status) {
  return Reply({.status = status,
                .headers = {{"Content-Type", "application/json"}},
                .body = std::move(body)});
}

Handler ReplyChunked(std::vector<std::string> chunks, int status) {
  return [chunks = std::move(chunks), status](Connection& c,
                                              const RecordedRequest&) {
    Response head{.status = status,
                  .headers = {{"Content-Type", "application/json"},
                              {"Transfer-Encoding", "chunked"}},
                  .content_length = false};
    if (!c.Send(FormatResponse(head))) return;
    for (const std::string& chunk : chunks) {
      if (!c.Send(ChunkFrame(chunk))) return;
    }
    c.Send("0\r\n\r\n");
  };
}

Handler ReplyGzip(std::string body, int status) {
  return Reply({.status = status,
                .headers = {{"Content-Type", "application/json"},
                            {"Content-Encoding", "gzip"}},
                .body = GzipCompress(body)});
}

Handler Redirect(int status, std::string location) {
  return Reply(
      {.status = status, .headers = {{"Location", std::move(location)}}});
}

Handler SendRawThenClose(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c, const RecordedRequest&) {
    c.Send(bytes);
    c.Close();
  };
}

Handler SendThenHang(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c, const RecordedRequest&) {
    c.Send(bytes);
    c.WaitForShutdown();
  };
}

Handler SendThenReset(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c, const RecordedRequest&) {
    c.Send(bytes);
    // A reset discards what the peer has not read yet; the pause lets it
    // read the bytes first.
    c.Pause(std::chrono::milliseconds(100));
    c.Reset();
  };
}

Handler Trickle(std::string bytes, std::size_t piece,
                std::chrono::milliseconds gap) {
  return [bytes = std::move(bytes), piece, gap](Connection& c,
                                                const RecordedRequest&) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      std::size_t n = std::min(piece, rest.size());
      if (!c.Send(rest.substr(0, n))) return;
      rest.remove_prefix(n);
      if (!rest.empty() && !c.Pause(gap)) return;
    }
  };
}

Handler Hang() {
  return [](Connection& c, const RecordedRequest&) { c.WaitForShutdown(); };
}

Handler CloseWithoutReply() {
  return [](Connection& c, const RecordedRequest&) { c.Close(); };
}

}  // namespace varnock::e2e
