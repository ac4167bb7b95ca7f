// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// An error value: either success or a failure with the text the user sees,
// its kind and its cause, so that a caller can tell "the service said no"
// from "could not reach it", or "out of memory" from "refused", without
// reading the text. Operations return it beside their result instead of
// throwing.
#pragma once

#include <string>
#include <utility>

namespace varnock {

enum class ErrorKind {
  kNone,       // success
  kTransport,  // the exchange failed: URL, connection, TLS, proxy, framing,
               // redirects, memory, descriptors
  kRejected,   // the service answered with a status outside 200-299
  kDecode,     // a 2xx body that does not decode into the record
  kDeadline,   // the caller's Deadline expired or was released
};

// Why a failure happened, where the client knows it; the README's table of
// failure causes gives each one's words. New values are only ever added at
// the end.
enum class Cause {
  kNone,              // success
  kOther,             // in the words of libcurl, the URL parser or the decoder
  kOutOfMemory,       // an allocation failed during the exchange
  kOutOfDescriptors,  // the process's descriptor limit (EMFILE)
  kSystemOutOfDescriptors,  // the system's file table (ENFILE)
  kDeadlineExceeded,
  kDeadlineReleased,
  kCertificateVerification,  // the peer's certificate was refused
  kTlsConfiguration,         // OpenSSL's configuration leaves TLS unusable
  kSharedModule,  // ... or asks for a module a static program cannot load
  kTrustFile,     // the trusted roots bundle was refused
  kHeaderBlockTooLarge,
  kInvalidStatus,
  kSwitchingProtocols,
  kInvalidContentLength,
  kConflictingContentLength,
  kBodyWithoutStatus,
  kClosedInHeaderBlock,
  kRejected,                  // the service answered outside 200-299
  kContentCodingUnsupported,  // a content coding the client does not undo
  kContentInvalid,            // a gzip or deflate body zlib refuses
  kContentTrailingBytes,      // bytes after the end of a deflate stream
  kContentIncomplete,         // the body ends inside its stream
  kContentEncodedBound,       // too many coded bytes for what they decode to
  kUnsupportedScheme,         // an endpoint or redirect neither http nor https
  kInvalidUrl,                // a URL the client or the URL parser refuses
  kInvalidHostName,           // an international name IDNA refuses
  kInvalidProxy,              // a proxy variable that is no proxy URL
  kInvalidProxyBypass,        // a bypass list with a name IDNA refuses
  kRedirectLimit,             // more redirects than the client follows
  kBadRedirect,               // a Location that cannot be followed
  kTrustFileRefused,          // SSL_CERT_FILE names what is not read
  kNoTrustRoots,              // no roots anywhere to verify a peer with
  kInvalidMethod,             // the caller's method is not an HTTP token
  kInvalidHeaderName,         // the caller's header name is not a token
  kInvalidHeaderValue,        // a header value with a control character
  kLibcurlStart,              // libcurl could not be started
  kRequestLimit,     // the bound of requests reached, resends among them
  kRequestsRefused,  // a request refused every time libcurl resent it

  // A Transfer-Encoding other than chunked alone.
  kTransferCodingUnsupported,
  // A header field folded over lines (obsolete line folding).
  kFoldedHeaderLine,
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  // A failure; `kind` is never kNone, nor `cause`.
  Error(ErrorKind kind, std::string text, Cause cause = Cause::kOther)
      : kind_(kind), cause_(cause), text_(std::move(text)) {}

  bool ok() const { return kind_ == ErrorKind::kNone; }
  explicit operator bool() const { return !ok(); }  // true on failure
  ErrorKind kind() const { return kind_; }
  Cause cause() const { return cause_; }
  const std::string& text() const { return text_; }

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  Cause cause_ = Cause::kNone;
  std::string text_;
};

// A record returned together with the error of the call that produced it.
// Callers look at `error` first. After a failure `value` holds whatever the
// reply decoder filled in before it stopped (all zero when no 2xx body was
// read); it is no answer, and callers ignore it.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error error;

  bool ok() const { return error.ok(); }
};

}  // namespace varnock
