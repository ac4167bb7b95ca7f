// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "standin/service.h"

#include <httplib.h>

#include <boost/json.hpp>
#include <cstdint>
#include <utility>

#include "standin/policy.h"

namespace varnock::standin {
namespace {

namespace json = boost::json;

constexpr std::string_view kComponent = "varnock-standin";

Reply Json(int status, const json::object& body) {
  return Reply{status, json::serialize(body), {}};
}

Reply Failure(int status, std::string_view message) {
  return Json(status, json::object{{"error", message}});
}

Reply MethodNotAllowed(std::string allow) {
  Reply reply = Failure(405, "method not allowed");
  reply.allow = std::move(allow);
  return reply;
}

// Takes time that depends only on the length of `expected`, so that a caller
// cannot find the key one byte at a time by timing wrong guesses.
bool KeysEqual(std::string_view given, std::string_view expected) {
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g =
        i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

}  // namespace

Service::Service(std::string service_key,
                 std::chrono::steady_clock::time_point started)
    : service_key_(std::move(service_key)), started_(started) {}

Reply Service::Handle(const Request& request) const {
  if (request.path == "/health") {
    if (request.method != "GET" && request.method != "HEAD") {
      return MethodNotAllowed("GET, HEAD");
    }
    return Health();
  }
  if (request.path == "/v1/domain") {
    if (request.method != "POST") return MethodNotAllowed("POST");
    // The key is checked before the body, so that a caller without it learns
    // nothing about what the route accepts.
    if (!service_key_.empty() &&
        !KeysEqual(request.service_key, service_key_)) {
      return Failure(401, "missing or wrong service key");
    }
    return EvaluateDomain(request.body);
  }
  return Failure(404, "not found");
}

Reply Service::Health() const {
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - started_);
  return Json(200, json::object{
                       {"ok", true},
                       {"component", kComponent},
                       {"policy_version", kPolicyVersion},
                       {"uptime_seconds", std::int64_t{uptime.count()}},
                   });
}

Reply Service::EvaluateDomain(std::string_view body) const {
  json::error_code ec;
  const json::value parsed = json::parse(body, ec);
  if (ec) return Failure(400, "request body is not valid JSON");
  const json::object* request = parsed.if_object();
  if (request == nullptr) {
    return Failure(400, "request body must be a JSON object");
  }
  const json::value* domain = request->if_contains("domain");
  if (domain == nullptr || !domain->is_string()) {
    return Failure(400, "\"domain\" must be a string");
  }
  const std::string_view name = domain->get_string();
  if (name.empty() || name == ".") {
    return Failure(400, "\"domain\" must not be empty");
  }
  // The alias does not change the decision, but a caller that leaves it out
  // is not speaking the protocol.
  const json::value* alias = request->if_contains("journey_alias");
  if (alias == nullptr || !alias->is_string()) {
    return Failure(400, "\"journey_alias\" must be a string");
  }
  const Verdict verdict = Decide(name);
  return Json(200, json::object{
                       {"decision", verdict.decision},
                       {"category", verdict.category},
                       {"policy_version", kPolicyVersion},
                   });
}

void Attach(const Service& service, httplib::Server& server) {
  const auto handle = [&service](const httplib::Request& req,
                                 httplib::Response& res) {
    const std::string key = req.get_header_value("X-Varnock-Service-Key");
    const Reply reply =
        service.Handle(Request{req.method, req.path, key, req.body});
    res.status = reply.status;
    if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
    res.set_content(reply.body, "application/json");
  };
  // Catch-all routes rather than a pre-routing hook, because only routed
  // handlers see the request body, and an unread body would be taken for the
  // next request on a kept-alive connection.
  server.Get(".*", handle)
      .Post(".*", handle)
      .Put(".*", handle)
      .Patch(".*", handle)
      .Delete(".*", handle)
      .Options(".*", handle);
  // The server has no routes for the remaining methods (CONNECT, TRACE, ...)
  // and would answer them with a bare 400.
  server.set_pre_routing_handler(
      [handle](const httplib::Request& req, httplib::Response& res) {
        for (std::string_view routed :
             {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
          if (req.method == routed) {
            return httplib::Server::HandlerResponse::Unhandled;
          }
        }
        handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
      });
}

}  // namespace varnock::standin
