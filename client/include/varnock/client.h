// The Varnock control-service client: asks the service for its health or for
// its policy decision on one domain under a journey alias. Each operation is
// one HTTP exchange; the client keeps nothing between calls and prints nothing.
//
// The deadline ends an operation between the library's own steps; it cannot
// interrupt a call that blocks (see deadline.h), so it is no hard bound for a
// library caller. A caller that needs one ends the process at the expiry, as
// varnock-client does, reporting the *ExpiryError() text prepared in advance.
#pragma once

#include <string>
#include <string_view>

#include "varnock/deadline.h"
#include "varnock/error.h"
#include "varnock/http_client.h"
#include "varnock/records.h"

namespace varnock {

struct Client {
  std::string BaseURL;     // e.g. "http://127.0.0.1:8053"; not validated
  std::string ServiceKey;  // sent on domain evaluations, also when empty
  const HttpClient* HTTPClient = nullptr;  // not owned; null: defaults

  // GET /health.
  Result<Status> Health(const Deadline& deadline) const;

  // POST /v1/domain with {"domain":…,"journey_alias":…} and the service key.
  Result<DomainResult> EvaluateDomain(const Deadline& deadline,
                                      std::string_view alias,
                                      std::string_view domain) const;

  // The error Health() and EvaluateDomain() return when their deadline
  // expires ("<method> <URL, password masked>: deadline exceeded"), made
  // without sending anything; where the endpoint cannot be used at all, the
  // error the operation returns for that.
  Error HealthExpiryError() const;
  Error EvaluateDomainExpiryError() const;
};

}  // namespace varnock
