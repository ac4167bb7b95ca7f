// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The Varnock control-service client: asks the service for its health or for
// its policy decision on one domain under a journey alias. Each operation is
// one HTTP exchange; the client keeps nothing between calls and prints nothing.
//
// Threads: a Client is never modified by its operations, so one Client, and
// the one HttpClient it points at, may serve operations on several threads
// at once. The environment is read during an operation (proxies, trusted
// roots, by the TLS library too), so no thread may change it (setenv,
// putenv, unsetenv) while an operation runs.
//
// libcurl (7.85 or later) is started once, by the first operation, from
// whichever thread (curl_global_init behind a once-guard); a program that
// uses libcurl itself too should call curl_global_init before starting
// threads. With the static libcurl that varnock-client builds, that start-up
// leaves TLS alone: OpenSSL starts and reads its configuration just before
// the first TLS connection, and the name resolver is set up on the first
// lookup. With a system libcurl, OpenSSL starts with libcurl.
//
// SSLKEYLOGFILE is the library's own: each operation that makes a TLS
// connection opens that file once, without following a link, and writes the
// TLS secrets through that descriptor alone (see the README). A system
// libcurl would open it by name as it starts, so the library starts libcurl
// with the variable out of sight: for that moment `environ` points to a copy
// of the environment without it. A program that calls curl_global_init
// itself with the variable set lets libcurl open the file by name; libcurl
// writes nothing there for the library's connections.
//
// Memory: the library starts libcurl with allocation hooks (and sets
// OpenSSL's before it allocates), so that a failure for want of memory reads
// as "out of memory" (Cause::kOutOfMemory) whatever libcurl then reported.
// A program that started libcurl or OpenSSL itself first gives the library
// no such evidence: their failures are then passed on in their own words.
// Nothing is thrown across this interface; std::bad_alloc is a failure.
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
  // Not owned: it must outlive every operation that uses it. Null: each
  // operation uses HttpClient::Default(), read afresh from the environment.
  const HttpClient* HTTPClient = nullptr;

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
