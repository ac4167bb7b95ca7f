// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "varnock/client.h"

#include <map>
#include <new>
#include <optional>

#include "client/cause_table.h"
#include "client/json_escape.h"
#include "client/reply_decoder.h"
#include "client/transport.h"
#include "client/url.h"

namespace varnock {
namespace {

using TextMap = std::map<std::string, std::string, std::less<>>;

// Compact JSON object; std::map keeps the keys in byte order.
std::string EncodeCompact(const TextMap& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    AppendJsonString(out, key);
    out += ':';
    AppendJsonString(out, value);
  }
  out += '}';
  return out;
}

// The request of an operation, as it is first sent.
Result<HttpRequest> BuildRequest(const Client& client, std::string_view method,
                                 std::string_view path, const TextMap* body,
                                 bool send_key) {
  // Joining can make a host of the path ("http://" and "/health" read as host
  // "health"), so the base must name one of its own.
  if (Error no_host = RequireHost(client.BaseURL)) {
    return {{},
            Error(no_host.kind(), std::string(method) + ": " + no_host.text(),
                  no_host.cause())};
  }
  HttpRequest request;
  request.method = std::string(method);
  request.url = JoinURL(client.BaseURL, path);
  if (body != nullptr) request.body = EncodeCompact(*body);
  request.headers.push_back({"Content-Type", "application/json", false});
  if (send_key) {
    request.headers.push_back(
        {"X-Varnock-Service-Key", client.ServiceKey, true});
  }
  return {std::move(request), {}};
}

// The one exchange every operation is made of: sends the request, requires a
// 2xx answer and decodes its body into `out`.
template <class Record>
Error Exchange(const Client& client, const Deadline& deadline,
               Result<HttpRequest> request, Record& out) {
  if (request.error) return request.error;
  std::optional<HttpClient> own;
  if (client.HTTPClient == nullptr) own = HttpClient::Default();
  const HttpClient& http = client.HTTPClient ? *client.HTTPClient : *own;

  ReplyDecoder decoder(out);
  const Result<int> reply =
      Send(http, deadline, std::move(request.value),
           [&decoder](std::string_view bytes) { return decoder.Feed(bytes); });
  if (reply.error) return reply.error;
  if (reply.value < 200 || reply.value > 299) {
    return Error(ErrorKind::kRejected, CauseText(Cause::kRejected),
                 Cause::kRejected);
  }
  return decoder.Finish();
}

// Nothing is thrown across the interface: memory that runs out anywhere in
// an operation is its failure.
template <class Make>
Error Guarded(const Make& make) noexcept {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

template <class Record>
Error Do(const Client& client, const Deadline& deadline,
         Result<HttpRequest> request, Record& out) {
  return Guarded(
      [&] { return Exchange(client, deadline, std::move(request), out); });
}

// What an operation returns when its deadline expires, or the failure that
// stops it before it sends anything.
Error ExpiryError(Result<HttpRequest> request) {
  if (request.error) return request.error;
  return ExpiryFailure(std::move(request.value));
}

Result<HttpRequest> HealthRequest(const Client& client) {
  return BuildRequest(client, "GET", "/health", nullptr, /*send_key=*/false);
}

// `body` may be null where only the request's name is needed.
Result<HttpRequest> DomainRequest(const Client& client, const TextMap* body) {
  return BuildRequest(client, "POST", "/v1/domain", body, /*send_key=*/true);
}

}  // namespace

Result<Status> Client::Health(const Deadline& deadline) const {
  Result<Status> result;
  result.error = Do(*this, deadline, HealthRequest(*this), result.value);
  return result;
}

Error Client::HealthExpiryError() const {
  return Guarded([&] { return ExpiryError(HealthRequest(*this)); });
}

Result<DomainResult> Client::EvaluateDomain(const Deadline& deadline,
                                            std::string_view alias,
                                            std::string_view domain) const {
  Result<DomainResult> result;
  result.error = Guarded([&] {
    const TextMap body{{"domain", std::string(domain)},
                       {"journey_alias", std::string(alias)}};
    return Exchange(*this, deadline, DomainRequest(*this, &body), result.value);
  });
  return result;
}

Error Client::EvaluateDomainExpiryError() const {
  return Guarded([&] { return ExpiryError(DomainRequest(*this, nullptr)); });
}

}  // namespace varnock
