// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/cause_table.h"

#include <algorithm>
#include <array>

namespace varnock {
namespace {

constexpr auto kTransport = ErrorKind::kTransport;

// Adding a cause is one row here and the evidence that shows it.
constexpr std::array kRows{
    CauseRow{Cause::kOther, kTransport, "<libcurl's reason>",
             "as libcurl words it: a refused or unreachable service, a name "
             "that does not resolve, a TLS failure"},
    CauseRow{Cause::kOutOfMemory, kTransport, "out of memory",
             "give the check more memory (its ulimit -v, the container's "
             "memory limit)"},
    CauseRow{Cause::kOutOfDescriptors, kTransport, "Too many open files",
             "raise the descriptor limit (ulimit -n), or stop the parent "
             "leaking descriptors into the check"},
    CauseRow{Cause::kSystemOutOfDescriptors, kTransport,
             "Too many open files in system",
             "the system's file table is full: see fs.file-max"},
    CauseRow{Cause::kDeadlineExceeded, ErrorKind::kDeadline,
             "deadline exceeded",
             "the service, or a proxy on the way, did not answer within five "
             "seconds"},
    CauseRow{Cause::kDeadlineReleased, ErrorKind::kDeadline,
             "deadline released",
             "the library's caller released the deadline (never the program)"},
    CauseRow{Cause::kCertificateVerification, kTransport,
             "SSL certificate problem: <OpenSSL's reason>",
             "the certificate is not trusted by SSL_CERT_FILE, SSL_CERT_DIR or "
             "the system's roots; refused roots entries are named after it"},
    CauseRow{
        Cause::kTlsConfiguration, kTransport,
        "OpenSSL configuration <file> leaves no usable TLS algorithms",
        "activate the default provider in that file (or in OPENSSL_CONF's)"},
    CauseRow{Cause::kSharedModule, kTransport,
             "OpenSSL configuration asks to load the shared module <path>, "
             "which the static program cannot load",
             "leave the module out of OPENSSL_CONF for the static program"},
    CauseRow{Cause::kTrustFile, kTransport,
             "error setting certificate file: <file>",
             "SSL_CERT_FILE names a bundle OpenSSL cannot use"},
    CauseRow{Cause::kHeaderBlockTooLarge, kTransport,
             "reply header block larger than 65536 bytes",
             "the endpoint is not the service, or a proxy adds too much"},
    CauseRow{Cause::kInvalidStatus, kTransport,
             "reply without a valid status line",
             "the endpoint does not speak HTTP as the service does"},
    CauseRow{Cause::kSwitchingProtocols, kTransport,
             "reply switches protocols (status 101)",
             "the endpoint is not the service"},
    CauseRow{Cause::kInvalidContentLength, kTransport,
             "invalid Content-Length in reply", "the reply is malformed"},
    CauseRow{Cause::kConflictingContentLength, kTransport,
             "conflicting Content-Length values in reply",
             "the reply is malformed"},
    CauseRow{Cause::kBodyWithoutStatus, kTransport,
             "reply body without a final status", "the reply is malformed"},
    CauseRow{Cause::kClosedInHeaderBlock, kTransport,
             "connection closed before the reply's header block ended",
             "the service closed the connection before answering"},
    CauseRow{Cause::kFoldedHeaderLine, kTransport,
             "reply header field folded over lines (obsolete line folding)",
             "the endpoint does not speak HTTP as the service does"},
    CauseRow{Cause::kTransferCodingUnsupported, kTransport,
             "reply transfer coding \"<codings>\" not supported",
             "the service, or a proxy on the way, frames its replies in a "
             "way the client does not accept: only chunked, alone, is"},
    CauseRow{Cause::kRejected, ErrorKind::kRejected, "varnock request rejected",
             "the service answered outside 200-299: check the endpoint's path "
             "and VARNOCK_SERVICE_KEY"},
    CauseRow{Cause::kContentCodingUnsupported, kTransport,
             "reply content coding \"<codings>\" not supported",
             "the service, or a proxy on the way, encodes its replies in a "
             "way the client cannot undo: only gzip and deflate are"},
    CauseRow{Cause::kContentInvalid, kTransport,
             "reply body not valid <coding>: <zlib's reason>",
             "the coded reply is corrupt: the endpoint is not the service, or "
             "something on the way damages replies"},
    CauseRow{Cause::kContentTrailingBytes, kTransport,
             "reply body not valid <coding>: bytes after the end of the stream",
             "the coded reply is corrupt"},
    CauseRow{Cause::kContentIncomplete, kTransport,
             "reply body not valid <coding>: the body ends inside the stream",
             "the reply was cut short on the way"},
    CauseRow{Cause::kContentEncodedBound, kTransport,
             "<coding>-coded reply body larger than 262144 bytes",
             "the coded reply decodes to far less than it weighs: the "
             "endpoint is not the service"},
    CauseRow{Cause::kUnsupportedScheme, kTransport,
             "unsupported URL scheme \"<scheme>\" (only http and https)",
             "give the endpoint as an http or https URL; when the words "
             "follow \"redirect to\" and a URL, the service redirected "
             "there"},
    CauseRow{Cause::kInvalidUrl, kTransport, "invalid URL: <reason>",
             "correct the endpoint; the reason is the URL parser's"},
    CauseRow{Cause::kInvalidHostName, kTransport,
             "invalid international host name \"<name>\": <reason>",
             "the name breaks the rules of international domain names "
             "(the reason is libidn2's): correct it"},
    CauseRow{Cause::kInvalidProxy, kTransport,
             "<variable> is not a valid proxy URL",
             "correct or unset that variable"},
    CauseRow{Cause::kInvalidProxyBypass, kTransport,
             "<variable> has an invalid international host name",
             "correct the names in that variable"},
    CauseRow{Cause::kRedirectLimit, kTransport,
             "too many redirects (<count> requests sent)",
             "the service, or something in front of it, redirects in a "
             "loop"},
    CauseRow{Cause::kBadRedirect, kTransport, "bad redirect location: <reason>",
             "the service redirected to a Location that is no URL: the "
             "endpoint is not the service"},
    CauseRow{Cause::kTrustFileRefused, kTransport,
             "trusted roots file <file> <why it is refused>",
             "SSL_CERT_FILE must name a readable regular file of at most "
             "524288 bytes on an ordinary file system"},
    CauseRow{Cause::kNoTrustRoots, kTransport,
             "no trusted root certificates found: the system has no CA "
             "bundle or directory, and neither SSL_CERT_FILE nor "
             "SSL_CERT_DIR is set",
             "install the system's roots (ca-certificates) or set "
             "SSL_CERT_FILE or SSL_CERT_DIR"},
    CauseRow{Cause::kInvalidMethod, kTransport,
             "invalid HTTP method \"<method>\"",
             "the library's caller gave a method that is not an HTTP token "
             "(never the program)"},
    CauseRow{Cause::kInvalidHeaderName, kTransport,
             "invalid header name \"<name>\"",
             "the library's caller gave a header name that is not an HTTP "
             "token (never the program)"},
    CauseRow{Cause::kInvalidHeaderValue, kTransport,
             "invalid value for header <name>: it contains a control "
             "character",
             "remove the control character from that header's value, such "
             "as VARNOCK_SERVICE_KEY's"},
    CauseRow{Cause::kLibcurlStart, kTransport, "cannot start libcurl",
             "libcurl's global start failed: give the check more memory"},
    CauseRow{Cause::kRequestLimit, kTransport,
             "too many requests, resends of refused requests included "
             "(<count> requests sent)",
             "the service, or something in front of it, refuses requests "
             "(an HTTP/2 stream refused, or the connection going away before "
             "answering) and redirects: at most ten are sent in all"},
    CauseRow{Cause::kRequestsRefused, kTransport,
             "the server refused the request <times> times in a row (<count> "
             "requests sent)",
             "the service, or something in front of it, refuses every request "
             "(an HTTP/2 stream refused, or the connection going away before "
             "answering): it is overloaded or shutting down"},
};

}  // namespace

std::span<const CauseRow> CauseTable() { return kRows; }

const CauseRow& RowOf(Cause cause) {
  const auto row =
      std::find_if(kRows.begin(), kRows.end(),
                   [cause](const CauseRow& r) { return r.cause == cause; });
  return row != kRows.end() ? *row : kRows.front();
}

std::string CauseText(Cause cause, std::span<const std::string_view> details) {
  std::string_view text = RowOf(cause).text;
  std::string out;
  for (std::size_t i = 0;; ++i) {
    const std::size_t open = text.find('<');
    const std::size_t close = text.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      break;
    }
    out += text.substr(0, open);
    if (i < details.size()) out += details[i];
    text.remove_prefix(close + 1);
  }
  out += text;
  return out;
}

std::string CauseText(Cause cause, std::string_view detail) {
  return CauseText(cause, std::span<const std::string_view>(&detail, 1));
}

Error OutOfMemoryFailure() {
  // Short enough for the string's own buffer: nothing is allocated.
  return Error(ErrorKind::kTransport, "out of memory", Cause::kOutOfMemory);
}

Error CauseError(Cause cause, std::span<const std::string_view> details) {
  return Error(RowOf(cause).kind, CauseText(cause, details), cause);
}

Error CauseError(Cause cause, std::string_view detail) {
  return CauseError(cause, std::span<const std::string_view>(&detail, 1));
}

Error CauseFailure(Cause cause, std::string_view request,
                   std::string_view detail) {
  return Error(RowOf(cause).kind,
               std::string(request) + ": " + CauseText(cause, detail), cause);
}

}  // namespace varnock
