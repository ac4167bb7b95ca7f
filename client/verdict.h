// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// How a hop of an exchange ended, decided in one place from the evidence its
// callbacks and probes gathered and from libcurl's result. A pure function:
// it reads no clock, no library state and no descriptor, so that it is
// tested as a table.
#pragma once

#include <curl/curl.h>

#include <array>
#include <string>
#include <string_view>

#include "client/allocation_watch.h"
#include "varnock/error.h"

namespace varnock {

struct HopEvidence {
  // The version of the libcurl that ran (curl_version_info's version_num),
  // whose codes differ from one version to the next.
  unsigned curl_version = 0;
  CURLcode code = CURLE_OK;
  CURLMcode multi = CURLM_OK;
  // libcurl's words for `code`: its error buffer, else curl_easy_strerror.
  std::string_view curl_text;

  // What the client's own callbacks ended the transfer for: a framing fault
  // of the reply, or memory that ran out in the callback; or the coded
  // stream a body ended inside, libcurl's end of it clean or short of its
  // length. kNone when none.
  Cause fault = Cause::kNone;
  // The fault's details, in the order its words name them (a content
  // coding, then zlib's reason).
  std::array<std::string_view, 2> fault_details;
  bool headers_done = false;  // the final header block ended
  // A status line began a header block that has not ended.
  bool in_block = false;
  // The hop's request went out, so what libcurl refused was the reply.
  bool request_sent = false;
  bool stopped = false;  // the client ended the transfer on purpose

  MemoryEvidence memory = MemoryEvidence::kUnknown;
  // EMFILE or ENFILE when a socket could not be opened for that reason, or
  // a descriptor probe after the failure found none left; else 0.
  int descriptors_errno = 0;

  bool deadline_released = false;
  bool deadline_expired = false;

  // The X509_V_ERR_* code of the failed connection's verification, and
  // OpenSSL's words for it; 0 when it passed or never ran.
  long verify_error = 0;
  std::string_view verify_text;
  // Roots directory entries the trust store refused ("" for none).
  std::string_view roots_refusal;
  // The module OpenSSL's configuration asked for and was refused.
  std::string_view refused_module;
  // The configuration file, when it leaves TLS unusable; probed only after a
  // TLS hop failed.
  std::string_view unusable_tls_config;
  // The roots bundle's path, when the hop used one.
  std::string_view ca_file;
  // The proxy, password masked, when the failure lies with it.
  std::string_view failed_proxy;

  // Requests the exchange has sent, libcurl's own resends of refused ones
  // included, and how many of them were such resends, in all and on this
  // hop.
  int requests_sent = 0;
  int resends = 0;
  int hop_resends = 0;
};

struct Verdict {
  Cause cause = Cause::kNone;  // kNone: the hop gave a complete answer
  std::string text;            // the cause in words, no request named
};

// Precedence, written once: the client's own fault of the reply, or the
// bound of requests keeping a resend back; memory and descriptors running
// out, whatever libcurl then reported; the deadline; OpenSSL's
// configuration; a request libcurl gave up resending; the reply's head,
// where libcurl refused it before the client's own rules saw it;
// certificate verification (the only cause that carries the roots note);
// libcurl's own reading.
Verdict Decide(const HopEvidence& evidence);

// Why the exchange stops at its bound of requests with `sent` sent, `resends`
// of them libcurl's resends of refused requests: too many redirects only
// when there were none.
Verdict LimitReached(int sent, int resends);

// Whether libcurl's code says the TLS handshake or its verification failed.
bool IsTlsFailure(CURLcode code);

}  // namespace varnock
