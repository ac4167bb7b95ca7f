// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The stand-in's HTTP surface: the health and domain routes, the service-key
// check and the JSON replies. Handling is kept apart from the server so that
// it can be exercised without sockets; Attach wires it to a server.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace varnock::standin {

struct Request {
  std::string_view method;
  std::string_view path;         // without the query
  std::string_view service_key;  // X-Varnock-Service-Key; empty when absent
  std::string_view body;
};

struct Reply {
  int status = 200;
  std::string body;   // always a compact JSON object
  std::string allow;  // the Allow header of a 405, else empty
};

class Service {
 public:
  // With an empty `service_key`, domain checks need no key.
  Service(std::string service_key,
          std::chrono::steady_clock::time_point started);

  Reply Handle(const Request& request) const;

 private:
  Reply Health() const;
  Reply EvaluateDomain(std::string_view body) const;

  std::string service_key_;
  std::chrono::steady_clock::time_point started_;
};

// Sends every request `server` receives, whatever its method, to `service`,
// which must outlive the server's run.
void Attach(const Service& service, httplib::Server& server);

}  // namespace varnock::standin
