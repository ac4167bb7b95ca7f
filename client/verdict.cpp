// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/verdict.h"

#include <array>
#include <cerrno>
#include <string>

#include "client/cause_table.h"

namespace varnock {
namespace {

// libcurl's code, since 8.6, for a field beyond its limit; older headers
// lack its name, and a program may load a newer libcurl than it was built
// with, so the code is given by value and the rule chosen by the libcurl
// that runs.
constexpr CURLcode kCurlTooLarge = static_cast<CURLcode>(100);

// Since 8.6 libcurl says so for a field beyond its limit, and its out of
// memory is memory, also where the hooks do not see (nghttp2's
// allocations). Older libcurl says it ran out of memory for both.
bool CurlNamesTooLarge(const HopEvidence& e) {
  return e.curl_version >= 0x080600;
}

// A field beyond libcurl's own limit for one header line (longer than the
// client's for the whole block): newer libcurl says so, older libcurl says
// it ran out of memory, which the allocation hooks then disprove.
bool IsOversizedField(const HopEvidence& e) {
  if (e.headers_done) return false;
  if (CurlNamesTooLarge(e)) return e.code == kCurlTooLarge;
  return e.code == CURLE_OUT_OF_MEMORY && e.memory == MemoryEvidence::kEnough;
}

bool RanOutOfMemory(const HopEvidence& e) {
  return e.memory == MemoryEvidence::kRanOut ||
         (CurlNamesTooLarge(e) && e.code == CURLE_OUT_OF_MEMORY);
}

Verdict Of(Cause cause, std::string_view detail = {}) {
  return {cause, CauseText(cause, detail)};
}

// What libcurl refused of a reply's head before the client's header callback
// saw it, in the client's words, the same whichever libcurl read it; kNone
// for anything else.
Cause RefusedHead(const HopEvidence& e) {
  if (!e.request_sent || e.headers_done) return Cause::kNone;
  switch (e.code) {
    // No byte, or part of a line: libcurl says the reply was empty, or
    // counts what a Content-Length already seen still promised.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Cause::kClosedInHeaderBlock;
    // A line where a status line belongs that libcurl would not take: it
    // speaks of versions, of HTTP/0.9 or of a weird reply.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return e.in_block ? Cause::kNone : Cause::kInvalidStatus;
    // libcurl's header store refuses a folded field it cannot join.
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return e.in_block ? Cause::kFoldedHeaderLine : Cause::kNone;
    default:
      return Cause::kNone;
  }
}

}  // namespace

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

Verdict Decide(const HopEvidence& e) {
  if (e.multi != CURLM_OK) {
    return {Cause::kOther, "multi handle: " + std::string(e.curl_text)};
  }
  if (e.fault == Cause::kOther)
    return {Cause::kOther, std::string(e.curl_text)};
  // The bound refused a resend before it went out.
  if (e.fault == Cause::kRequestLimit) {
    return LimitReached(e.requests_sent, e.resends);
  }
  if (e.fault != Cause::kNone)
    return {e.fault, CauseText(e.fault, e.fault_details)};
  const bool finished = e.code == CURLE_OK || (e.stopped && e.headers_done);
  if (finished) {
    // libcurl takes a close inside the header block for its end.
    if (!e.headers_done) return Of(Cause::kClosedInHeaderBlock);
    return {};
  }
  if (RanOutOfMemory(e)) return Of(Cause::kOutOfMemory);
  if (e.descriptors_errno == EMFILE) return Of(Cause::kOutOfDescriptors);
  if (e.descriptors_errno == ENFILE) return Of(Cause::kSystemOutOfDescriptors);
  if (e.deadline_released) return Of(Cause::kDeadlineReleased);
  // The deadline is the exchange's one time limit, so libcurl's timeout
  // can only be its end seen first.
  if (e.deadline_expired || e.code == CURLE_OPERATION_TIMEDOUT) {
    return Of(Cause::kDeadlineExceeded);
  }
  // OpenSSL without what its configuration asks for fails wherever libcurl
  // first uses it, in words that never say why.
  if (!e.refused_module.empty())
    return Of(Cause::kSharedModule, e.refused_module);
  if (!e.unusable_tls_config.empty()) {
    return Of(Cause::kTlsConfiguration, e.unusable_tls_config);
  }
  if (IsOversizedField(e)) return Of(Cause::kHeaderBlockTooLarge);
  // libcurl resends a request refused unanswered, five times at most, then
  // gives up in words that blame a connection: with the receive error that
  // ended the last one (7.88), or a send error of its own.
  if ((e.code == CURLE_RECV_ERROR || e.code == CURLE_SEND_ERROR) &&
      e.hop_resends > 0 && !e.headers_done) {
    const std::string times = std::to_string(e.hop_resends + 1);
    const std::string sent = std::to_string(e.requests_sent);
    const std::array<std::string_view, 2> details{times, sent};
    return {Cause::kRequestsRefused,
            CauseText(Cause::kRequestsRefused, details)};
  }
  if (const Cause head = RefusedHead(e); head != Cause::kNone) return Of(head);
  if (e.code == CURLE_SSL_CACERT_BADFILE && !e.ca_file.empty()) {
    return Of(Cause::kTrustFile, e.ca_file);
  }
  std::string prefix;
  if (!e.failed_proxy.empty()) {
    prefix = "proxy " + std::string(e.failed_proxy) + ": ";
  }
  // Behind an https proxy libcurl loses why the server's certificate was
  // refused; the verification's own result reads as it does without one.
  if (IsTlsFailure(e.code) && e.verify_error != 0) {
    Verdict verdict = Of(Cause::kCertificateVerification, e.verify_text);
    verdict.text.insert(0, prefix);
    if (!e.roots_refusal.empty()) {
      verdict.text += " (" + std::string(e.roots_refusal) + ")";
    }
    return verdict;
  }
  return {Cause::kOther, prefix + std::string(e.curl_text)};
}

Verdict LimitReached(int sent, int resends) {
  return Of(resends > 0 ? Cause::kRequestLimit : Cause::kRedirectLimit,
            std::to_string(sent));
}

}  // namespace varnock
