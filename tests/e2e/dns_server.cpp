// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/e2e/dns_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace varnock::e2e {
namespace {

constexpr std::size_t kHeaderSize = 12;

UniqueFd BoundSocket(int type) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  // Not for UDP: there it would let two servers share the port unnoticed.
  if (type == SOCK_STREAM) {
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0)) {
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1:53: ") +
                             std::strerror(errno));
  }
  return fd;
}

// The question's name, and where the question ends; nothing when the
// message is not a query with one question.
struct Question {
  std::string name;
  std::size_t end = 0;
};

std::optional<Question> ParseQuestion(const std::string& message) {
  if (message.size() < kHeaderSize || (message[2] & 0x80) != 0 ||
      message[4] != 0 || message[5] != 1) {
    return std::nullopt;
  }
  Question question;
  std::size_t at = kHeaderSize;
  while (at < message.size()) {
    const std::size_t length = static_cast<unsigned char>(message[at++]);
    if (length == 0) {
      question.end = at + 4;  // type and class
      if (question.end > message.size()) return std::nullopt;
      return question;
    }
    if (length > 63 || at + length > message.size()) return std::nullopt;
    if (!question.name.empty()) question.name += '.';
    for (std::size_t i = 0; i < length; ++i) {
      question.name += static_cast<char>(
          std::tolower(static_cast<unsigned char>(message[at + i])));
    }
    at += length;
  }
  return std::nullopt;
}

// The query's header and question, turned into an answer that the name does
// not exist.
std::string NoSuchName(const std::string& query, std::size_t question_end) {
  std::string answer = query.substr(0, question_end);
  answer[2] = static_cast<char>(0x84 | (query[2] & 0x79));  // QR AA, RD kept
  answer[3] = static_cast<char>(0x83);                      // RA, NXDOMAIN
  std::fill(answer.begin() + 6, answer.begin() + kHeaderSize, '\0');
  return answer;
}

}  // namespace

DnsServer::DnsServer(Mode mode)
    : mode_(mode),
      udp_(BoundSocket(SOCK_DGRAM)),
      tcp_(BoundSocket(SOCK_STREAM)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  stop_read_.reset(fds[0]);
  stop_write_.reset(fds[1]);
  thread_ = std::thread([this] { Serve(); });
}

DnsServer::~DnsServer() {
  stop_write_.reset();  // wakes the thread
  thread_.join();
}

std::vector<std::string> DnsServer::queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

bool DnsServer::Asked(const std::string& name) const {
  const std::vector<std::string> all = queries();
  return std::find(all.begin(), all.end(), name) != all.end();
}

int DnsServer::tcp_connections() const {
  std::lock_guard lock(mu_);
  return tcp_connections_;
}

std::string DnsServer::Answer(const std::string& query) {
  const std::optional<Question> question = ParseQuestion(query);
  if (!question) return "";
  std::lock_guard lock(mu_);
  queries_.push_back(question->name);
  return mode_ == Mode::kSilent ? "" : NoSuchName(query, question->end);
}

void DnsServer::Serve() {
  struct TcpClient {
    UniqueFd fd;
    std::string pending;
  };
  std::vector<TcpClient> clients;
  for (;;) {
    std::vector<pollfd> fds = {{stop_read_.get(), POLLIN, 0},
                               {udp_.get(), POLLIN, 0},
                               {tcp_.get(), POLLIN, 0}};
    for (const TcpClient& c : clients) fds.push_back({c.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    char buffer[4096];
    if (fds[1].revents & POLLIN) {
      sockaddr_storage from{};
      socklen_t from_size = sizeof from;
      const ssize_t n =
          ::recvfrom(udp_.get(), buffer, sizeof buffer, 0,
                     reinterpret_cast<sockaddr*>(&from), &from_size);
      const std::string answer =
          n > 0 ? Answer(std::string(buffer, static_cast<std::size_t>(n))) : "";
      if (!answer.empty()) {
        ::sendto(udp_.get(), answer.data(), answer.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), from_size);
      }
    }
    if (fds[2].revents & POLLIN) {
      UniqueFd accepted(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        std::lock_guard lock(mu_);
        ++tcp_connections_;
        clients.push_back({std::move(accepted), ""});
      }
    }
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      TcpClient& client = clients[i - 3];
      const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        client.fd.reset();
        continue;
      }
      // Length-prefixed messages.
      client.pending.append(buffer, static_cast<std::size_t>(n));
      while (client.pending.size() >= 2) {
        const std::size_t size =
            (static_cast<unsigned char>(client.pending[0]) << 8) |
            static_cast<unsigned char>(client.pending[1]);
        if (client.pending.size() < 2 + size) break;
        std::string answer = Answer(client.pending.substr(2, size));
        if (!answer.empty()) {
          const std::size_t length = answer.size();
          answer.insert(
              0, {static_cast<char>(length >> 8), static_cast<char>(length)});
          ::send(client.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        client.pending.erase(0, 2 + size);
      }
    }
    std::erase_if(clients, [](const TcpClient& c) { return !c.fd.valid(); });
  }
}

}  // namespace varnock::e2e
