// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include "client/ascii.h"
#include "client/content_decoder.h"
#include "client/curl_global.h"
#include "client/proxy.h"
#include "client/shared_modules.h"
#include "client/tls_contexts.h"
#include "client/trust_files.h"
#include "client/trust_store.h"
#include "client/url.h"

namespace varnock {
namespace {

// A JSON service has no use for large header blocks; a bound keeps a hostile
// peer from growing our memory through them.
constexpr std::size_t kMaxHeaderBytes = 65536;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// How often a running transfer looks at the deadline, so that releasing it
// from another thread takes effect promptly. The wait also ends at the
// deadline's expiry, so that an expiry is noticed before the budget's own
// timeout can fire.
constexpr int kDeadlinePollMs = 50;

// Whole milliseconds from now until `end`, rounded up: a wait this long never
// ends before `end`.
long MillisecondsUntil(Deadline::Clock::time_point end) {
  return static_cast<long>(
      std::chrono::ceil<std::chrono::milliseconds>(end - Deadline::Clock::now())
          .count());
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// Whether the status line's code is three digits and no more: some libcurl
// versions read the first three digits of a longer run as the code, which
// would make "HTTP/1.1 2000" a 200.
bool HasThreeDigitCode(std::string_view status_line) {
  const std::size_t blank = status_line.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  const std::size_t start = status_line.find_first_not_of(" \t", blank);
  if (start == std::string_view::npos) return false;
  std::size_t end = start;
  while (end < status_line.size() && status_line[end] >= '0' &&
         status_line[end] <= '9') {
    ++end;
  }
  return end - start == 3;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What one request of the exchange saw, filled in by libcurl's callbacks.
struct Hop {
  CURL* curl = nullptr;  // whose status code the callbacks read
  const BodySink* sink = nullptr;
  int status = 0;              // of the last header block that ended
  bool headers_done = false;   // the final (non-1xx) header block has ended
  bool block_started = false;  // the status line of the block was seen
  std::string location;
  // The block's Content-Length as first given: a later, different one makes
  // the body's end ambiguous (RFC 9112, section 6.3).
  std::optional<curl_off_t> content_length;
  std::string content_encoding;  // the block's codings, its lines joined
  std::size_t header_bytes = 0;
  // Undoes the 2xx body's coding; made when the final block ends.
  std::optional<ContentDecoder> decoder;
  bool stopped = false;  // we ended the transfer on purpose
  std::string failure;   // why we ended it, when that is a failure
  std::optional<ContentFault> content_fault;  // the body could not be decoded
};

std::string HeaderBlockTooLarge() {
  return "reply header block larger than " + std::to_string(kMaxHeaderBytes) +
         " bytes";
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count,
                     void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  hop.header_bytes += length;
  if (hop.header_bytes > kMaxHeaderBytes) {
    hop.failure = HeaderBlockTooLarge();
    return 0;
  }
  const std::string_view line(data, length);
  if (!hop.headers_done && !hop.block_started) {
    hop.block_started = true;
    if (!HasThreeDigitCode(line)) {
      hop.failure = "reply without a valid status code";
      return 0;
    }
    return length;
  }
  if (TrimAsciiWhitespace(line).empty()) {
    hop.block_started = false;
    // The status code is libcurl's reading of the status line, so that it
    // and we never disagree about it.
    long code = 0;
    curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &code);
    hop.status = static_cast<int>(code);
    if (hop.status < 100 || hop.status > 999) {
      hop.failure = "reply without a valid status code";
      return 0;
    }
    if (hop.status == 101) {
      // What follows would be another protocol, which no request asks for.
      hop.failure = "reply switches protocols (status 101)";
      return 0;
    }
    if (hop.status < 200) {
      // An interim 1xx block; the real one follows.
      hop.location.clear();
      hop.content_length.reset();
      hop.content_encoding.clear();
      return length;
    }
    hop.headers_done = true;
    if (!IsSuccess(hop.status)) {
      // The body of a rejection or redirect is never read.
      hop.stopped = true;
      return 0;
    }
    CodingChoice coding = ChooseCoding(hop.content_encoding);
    if (coding.fault) {
      hop.content_fault = std::move(coding.fault);
      return 0;
    }
    hop.decoder.emplace(
        coding.coding,
        ContentDecoder::Bounds{kMaxReplyBodyBytes, kMaxEncodedReplyBodyBytes});
  } else if (StartsWithIgnoringAsciiCase(line, "content-encoding:")) {
    // Several lines are one list (RFC 9110, section 5.3); trailers are no
    // part of the header block.
    if (!hop.headers_done) {
      if (!hop.content_encoding.empty()) hop.content_encoding += ',';
      hop.content_encoding += TrimAsciiWhitespace(line.substr(17));
    }
  } else if (StartsWithIgnoringAsciiCase(line, "location:")) {
    hop.location = TrimAsciiWhitespace(line.substr(9));
  } else if (StartsWithIgnoringAsciiCase(line, "content-length:")) {
    // libcurl ignores a length that overflows and reads to the close, which
    // a silent peer turns into a wait for the timeout.
    const std::string_view value = TrimAsciiWhitespace(line.substr(15));
    curl_off_t parsed = 0;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() ||
        end != value.data() + value.size() || parsed < 0) {
      hop.failure = "invalid Content-Length in reply";
      return 0;
    }
    // Trailers are no part of the header block.
    if (!hop.headers_done) {
      if (hop.content_length && *hop.content_length != parsed) {
        hop.failure = "conflicting Content-Length values in reply";
        return 0;
      }
      hop.content_length = parsed;
    }
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count,
                   void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  if (!hop.headers_done) {
    hop.failure = "reply body without a final status";
    return 0;
  }
  switch (hop.decoder->Feed(std::string_view(data, length), *hop.sink)) {
    case ContentDecoder::Verdict::kMore:
      return length;
    case ContentDecoder::Verdict::kEnough:
      hop.stopped = true;
      return 0;
    case ContentDecoder::Verdict::kFault:
      hop.content_fault = hop.decoder->fault();
      return 0;
  }
  return 0;
}

// The body's end, which only the decoder can tell from a cut stream.
void EndBody(Hop& hop) {
  if (hop.decoder && !hop.stopped && !hop.decoder->Finish()) {
    hop.content_fault = hop.decoder->fault();
  }
}

// What is said of a body that could not be decoded. Names from the peer are
// cut short: the failure is one line.
std::string ContentFaultText(const ContentFault& fault) {
  const std::string coding(CodingName(fault.coding));
  switch (fault.kind) {
    case ContentFault::Kind::kUnsupported: {
      constexpr std::size_t kShown = 64;
      std::string named = fault.detail;
      if (named.size() > kShown) {
        std::size_t cut = kShown;
        // Not inside a UTF-8 sequence.
        while (cut > 0 &&
               (static_cast<unsigned char>(named[cut]) & 0xc0) == 0x80)
          --cut;
        named = named.substr(0, cut) + "...";
      }
      return "reply content coding \"" + named + "\" not supported";
    }
    case ContentFault::Kind::kZlib:
      return "reply body not valid " + coding + ": " + fault.detail;
    case ContentFault::Kind::kTrailingBytes:
      return "reply body not valid " + coding +
             ": bytes after the end of the stream";
    case ContentFault::Kind::kIncomplete:
      return "reply body not valid " + coding +
             ": the body ends inside the stream";
    case ContentFault::Kind::kEncodedBound:
      return coding + "-coded reply body larger than " +
             std::to_string(kMaxEncodedReplyBodyBytes) + " bytes";
    case ContentFault::Kind::kOutOfMemory:
      return "out of memory";
  }
  return "reply body not valid " + coding;
}

// How a transfer ended: its own result, or a failure of the multi handle
// that drove it.
struct Outcome {
  CURLcode code = CURLE_OK;
  CURLMcode multi = CURLM_OK;
};

// How failures name a request: "<method> <URL, password masked>".
std::string RequestName(const HttpRequest& request) {
  return request.method + " " + MaskPassword(request.url);
}

Error Failure(const HttpRequest& request, std::string_view cause,
              std::string_view proxy = {}) {
  return Error(ErrorKind::kTransport,
               RequestName(request) + ": " +
                   RedactPasswords(std::string(cause), {request.url, proxy}));
}

// A deadline's failure names the request as first sent, so that its text is
// known before anything is sent (ExpiryFailure).
Error DeadlineFailure(std::string_view first_request, std::string_view reason) {
  return Error(ErrorKind::kDeadline,
               std::string(first_request) + ": " + std::string(reason));
}

bool IsToken(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return c > 0x20 && c < 0x7f &&
                  std::string_view("\"(),/:;<=>?@[\\]{}").find(c) ==
                      std::string_view::npos;
         });
}

// Rejects what could change the request's meaning on the wire: control
// characters in the URL or a header, or a method that is not a token.
Error Validate(const HttpRequest& request) {
  if (!IsToken(request.method)) {
    return Error(ErrorKind::kTransport,
                 "invalid HTTP method \"" + request.method + "\"");
  }
  if (HasControlCharacter(request.url, /*allow_tab=*/false)) {
    return Error(ErrorKind::kTransport,
                 "invalid URL: it contains a control character");
  }
  for (const HttpHeader& header : request.headers) {
    if (!IsToken(header.name)) {
      return Error(ErrorKind::kTransport,
                   "invalid header name \"" + header.name + "\"");
    }
    // The value is not shown: it may be a secret.
    if (HasControlCharacter(header.value, /*allow_tab=*/true)) {
      return Error(ErrorKind::kTransport,
                   "invalid value for header " + header.name +
                       ": it contains a control character");
    }
  }
  return Error();
}

// `text` without surrounding spaces and tabs, which are no part of a header
// value on the wire.
std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Null when libcurl runs out of memory: a request must not go out without a
// header it was given.
HeaderList BuildHeaders(const HttpRequest& request, bool first_origin) {
  HeaderList list;
  const auto append = [&list](const char* line) {
    // On failure libcurl returns null and leaves the list as it was.
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (longer == nullptr) return false;
    static_cast<void>(list.release());
    list.reset(longer);
    return true;
  };
  // Empty "Name:" lines remove headers libcurl would add on its own.
  if (!append("Accept:") || !append("Expect:") ||
      !append("Accept-Encoding: gzip")) {
    return nullptr;
  }
  for (const HttpHeader& header : request.headers) {
    if (header.first_origin_only && !first_origin) continue;
    // libcurl drops "Name: " with a blank value but sends "Name;" as the
    // header with an empty one.
    const std::string_view value = TrimBlanks(header.value);
    const std::string line = value.empty()
                                 ? header.name + ";"
                                 : header.name + ": " + std::string(value);
    if (!append(line.c_str())) return nullptr;
  }
  return list;
}

bool NeedsRoots(std::string_view url, std::string_view proxy) {
  return StartsWithIgnoringAsciiCase(url, "https:") ||
         StartsWithIgnoringAsciiCase(proxy, "https:");
}

// The trusted roots of one exchange, read by us on the first hop that needs
// them: libcurl gets the bundle's bytes, and the hashed directories through
// a lookup of our own, so that the TLS library opens no file named by the
// environment.
struct LoadedRoots {
  std::string ca_file;  // the bundle's path, for messages
  std::string bundle;
  std::unique_ptr<HashedDirectories> dirs;
  std::unique_ptr<TlsContexts> tls;  // declared after `dirs`, which it uses
};

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* tls) {
  return static_cast<TlsContexts*>(tls)->Prepare(ssl_ctx) ? CURLE_OK
                                                          : CURLE_OUT_OF_MEMORY;
}

bool IsOversizedField(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return true;
#endif
  return code == CURLE_OUT_OF_MEMORY;
}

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

// One exchange: the request as it stands at the current hop, and the libcurl
// handles that send it.
//
// Lifetime: from Configure() until the next Reset() or curl_easy_cleanup,
// the easy handle points into the members declared before it (the request
// body, the header list, the hop state, the error buffer). They are declared
// first so that they are destroyed after the handle, and they are changed
// only after Reset().
//
// Proxies: libcurl reads http_proxy, HTTPS_PROXY / https_proxy, ALL_PROXY /
// all_proxy and NO_PROXY / no_proxy by itself unless told otherwise. Every
// hop sets CURLOPT_PROXY ("" for none) and CURLOPT_NOPROXY (""), so our
// choice is the only one. Of the other variables libcurl reads,
// SSLKEYLOGFILE is kept from it (the client writes the key log itself:
// client/tls_contexts.h); CURL_SSL_BACKEND matters only to builds with
// several TLS backends, and HOME, LOGNAME, USER, NTLMUSER and SSL_DIR belong
// to features not used.
class Exchange {
 public:
  Exchange(const HttpClient& client, const Deadline& deadline,
           HttpRequest request, Origin first_origin, const BodySink& sink)
      : client_(client),
        deadline_(deadline),
        sink_(sink),
        request_(std::move(request)),
        first_request_(RequestName(request_)),
        first_origin_(std::move(first_origin)),
        origin_(first_origin_),
        budget_end_(Deadline::Clock::now() + client.timeout) {}

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends the request and follows redirects; the final status code.
  Result<int> Run();

 private:
  // The time left for the next hop, in milliseconds.
  Result<long> Budget() const;
  // Every option is set, empty ones too, so that no default built into a
  // system's libcurl adds roots of its own. A TLS proxy is verified against
  // the same roots as the server.
  Error SetTrustStore();
  void Reset();
  Error Configure(long timeout_ms);
  Outcome Perform();
  // Whether the hop that just ended gave a complete answer.
  Error Classify(const Outcome& outcome) const;
  // Turns the request into the one the redirect answer asks for.
  Error Follow();

  const HttpClient& client_;
  const Deadline& deadline_;
  const BodySink& sink_;

  HttpRequest request_;
  const std::string first_request_;  // "<method> <masked URL>"
  const Origin first_origin_;
  Origin origin_;  // of request_.url
  const Deadline::Clock::time_point budget_end_;

  // Pointed at by the easy handle; see the lifetime rule above.
  std::optional<LoadedRoots> roots_;
  std::string proxy_;
  HeaderList headers_;
  Hop hop_;
  char error_[CURL_ERROR_SIZE] = {};

  MultiHandle multi_{curl_multi_init()};
  EasyHandle curl_{curl_easy_init()};
};

// libcurl is given the client's budget alone, never less than what is left
// of it; the deadline is watched by Perform(). So when the deadline ends
// first, it is always what the failure names.
Result<long> Exchange::Budget() const {
  if (deadline_.done())
    return {0, DeadlineFailure(first_request_, deadline_.reason())};
  const long remaining = MillisecondsUntil(budget_end_);
  if (remaining <= 0) {
    return {0, Failure(request_, "timed out after " +
                                     std::to_string(client_.timeout.count()) +
                                     " ms")};
  }
  return {remaining, Error()};
}

Error Exchange::SetTrustStore() {
  if (roots_) roots_->tls->StartRequest();
  if (!NeedsRoots(request_.url, proxy_)) return Error();
  if (!roots_) {
    auto found = FindTrustRoots(client_.ca_file, client_.ca_dir);
    if (found.error) return found.error;
    LoadedRoots roots;
    roots.ca_file = found.value.ca_file;
    if (!roots.ca_file.empty()) {
      auto bundle = ReadTrustFile(roots.ca_file);
      if (bundle.error) return bundle.error;
      roots.bundle = std::move(bundle.value);
    }
    if (!found.value.ca_dir.empty()) {
      roots.dirs = std::make_unique<HashedDirectories>(found.value.ca_dir);
    }
    roots.tls = std::make_unique<TlsContexts>(roots.dirs.get());
    roots_ = std::move(roots);
  }
  CURL* curl = curl_.get();
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  // A cached store would be shared with contexts our lookup was never
  // installed into.
  curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (!roots_->ca_file.empty()) {
    // Not copied: roots_ outlives the handle.
    curl_blob blob{roots_->bundle.data(), roots_->bundle.size(),
                   CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, roots_->tls.get());
  return Error();
}

void Exchange::Reset() { curl_easy_reset(curl_.get()); }

Error Exchange::Configure(long timeout_ms) {
  Reset();
  Result<std::string> proxy = UsableProxyFor(client_.proxies, origin_);
  if (proxy.error) return proxy.error;
  proxy_ = std::move(proxy.value);
  headers_ = BuildHeaders(request_, origin_ == first_origin_);
  if (!headers_) return Error(ErrorKind::kTransport, "out of memory");
  hop_ = Hop();
  hop_.curl = curl_.get();
  hop_.sink = &sink_;
  error_[0] = '\0';

  CURL* curl = curl_.get();
  curl_easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  // The client undoes content codings itself, the same with any libcurl.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "varnock-client");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (Error failed = SetTrustStore()) return failed;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
  if (request_.method == "GET" && !request_.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request_.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body->size()));
    }
    if (request_.method != "POST" || !request_.body) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop_);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_);
  return Error();
}

// Runs the transfer to its end, or until the deadline is done.
Outcome Exchange::Perform() {
  CURLM* multi = multi_.get();
  CURL* curl = curl_.get();
  Outcome outcome;
  outcome.multi = curl_multi_add_handle(multi, curl);
  if (outcome.multi != CURLM_OK) return outcome;
  outcome.code = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    outcome.multi = curl_multi_perform(multi, &running);
    if (outcome.multi != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &queued);
      outcome.code = message != nullptr && message->msg == CURLMSG_DONE
                         ? message->data.result
                         : CURLE_RECV_ERROR;
      break;
    }
    if (deadline_.done()) break;
    const long wait = std::min<long>(
        kDeadlinePollMs, std::max(0L, MillisecondsUntil(deadline_.expiry())));
    outcome.multi =
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    if (outcome.multi != CURLM_OK) break;
  }
  curl_multi_remove_handle(multi, curl);
  if (outcome.multi == CURLM_OK && outcome.code == CURLE_OK) EndBody(hop_);
  return outcome;
}

Error Exchange::Classify(const Outcome& outcome) const {
  if (outcome.multi != CURLM_OK) {
    return Failure(request_, std::string("multi handle: ") +
                                 curl_multi_strerror(outcome.multi));
  }
  if (!hop_.failure.empty()) return Failure(request_, hop_.failure);
  if (hop_.content_fault) {
    return Failure(request_, ContentFaultText(*hop_.content_fault));
  }
  const bool finished =
      outcome.code == CURLE_OK || (hop_.stopped && hop_.headers_done);
  if (!finished) {
    // The deadline wins whenever it is the earlier bound, so that one hang
    // always reads the same way: libcurl's timeout, set from the budget,
    // names itself only when the budget ends first. That is decided from the
    // two bounds, not by reading the clock again, which was seen to disagree
    // with libcurl's count by some milliseconds after a redirect.
    if (deadline_.released())
      return DeadlineFailure(first_request_, Deadline::kReleased);
    const bool deadline_first = deadline_.expiry() <= budget_end_;
    if (outcome.code == CURLE_OPERATION_TIMEDOUT ? deadline_first
                                                 : deadline_.expired()) {
      return DeadlineFailure(first_request_, Deadline::kExceeded);
    }
    // OpenSSL without a module its configuration asks for fails wherever
    // libcurl first uses it (its random generator, the TLS context), in
    // words that never say why.
    if (const std::string refusal = SharedModuleRefusal(); !refusal.empty()) {
      return Failure(request_, refusal, proxy_);
    }
    std::string cause =
        error_[0] != '\0' ? error_ : curl_easy_strerror(outcome.code);
    // A header line beyond libcurl's own limit (longer than ours for the
    // whole block) is refused by libcurl before we see it, as a lack of
    // memory or, in newer versions, as a field grown too large: the cause
    // is ours, and reads as ours.
    if (!hop_.headers_done && IsOversizedField(outcome.code)) {
      cause = HeaderBlockTooLarge();
    }
    // libcurl has only the bundle's bytes, not its name.
    if (outcome.code == CURLE_SSL_CACERT_BADFILE && roots_) {
      cause = "error setting certificate file: " + roots_->ca_file;
    }
    // Behind an https proxy libcurl loses why the server's certificate was
    // refused (the proxy's connection clears OpenSSL's error queue) and
    // reports a broken connection; the verification's own result reads as
    // it does without a proxy.
    const int handshakes = roots_ ? roots_->tls->prepared() : 0;
    if (IsTlsFailure(outcome.code) && handshakes > 0) {
      const long verify_error = roots_->tls->VerifyError(handshakes - 1);
      if (verify_error != 0) {
        cause = "SSL certificate problem: " + VerifyErrorText(verify_error);
      }
    }
    if (roots_ && roots_->dirs && !roots_->dirs->refusal().empty()) {
      cause += " (" + roots_->dirs->refusal() + ")";
    }
    // libcurl connects to the proxy first, and makes its TLS context first;
    // a failure there names the proxy, not the server.
    const bool proxy_failed =
        !proxy_.empty() && (outcome.code == CURLE_COULDNT_CONNECT ||
                            outcome.code == CURLE_COULDNT_RESOLVE_PROXY ||
                            (IsTlsFailure(outcome.code) && handshakes == 1 &&
                             StartsWithIgnoringAsciiCase(proxy_, "https:")));
    if (proxy_failed) {
      std::string proxy = MaskPassword(proxy_);
      if (proxy.ends_with('/')) proxy.pop_back();  // a proxy has no path
      cause = "proxy " + proxy + ": " + cause;
    }
    return Failure(request_, cause, proxy_);
  }
  // libcurl takes a close inside the header block for its end.
  if (!hop_.headers_done) {
    return Failure(request_, "connection closed inside the reply header block");
  }
  return Error();
}

// The next request is the resolved target, an http or https URL only; POST
// becomes a GET without body after 301, 302 and 303.
Error Exchange::Follow() {
  // Checked as sent: newer libcurl percent-encodes a relative reference's
  // control characters, which would follow the same answer again.
  if (HasControlCharacter(hop_.location, /*allow_tab=*/false)) {
    return Failure(request_, "bad redirect location: control character");
  }
  auto next = ResolveReference(request_.url, hop_.location);
  if (next.error) {
    return Failure(request_, "bad redirect location: " + next.error.text());
  }
  if (HasControlCharacter(next.value, /*allow_tab=*/false)) {
    return Failure(request_, "bad redirect location");
  }
  auto next_origin = OriginOf(next.value);
  if (next_origin.error) {
    return Failure(request_, "redirect to " + MaskPassword(next.value) + ": " +
                                 next_origin.error.text());
  }
  Reset();  // before the body it may point at goes
  if (hop_.status <= 303 && request_.method == "POST") {
    request_.method = "GET";
    request_.body.reset();
  }
  request_.url = std::move(next.value);
  origin_ = std::move(next_origin.value);
  return Error();
}

Result<int> Exchange::Run() {
  if (!curl_ || !multi_) {
    return {0, Failure(request_, "cannot create an HTTP handle")};
  }
  for (int sent = 1;; ++sent) {
    const Result<long> timeout_ms = Budget();
    if (timeout_ms.error) return {0, timeout_ms.error};
    if (Error failed = Configure(timeout_ms.value)) {
      return {0, Failure(request_, failed.text())};
    }
    if (Error failed = Classify(Perform())) return {0, failed};
    // A redirect without a target is the final answer.
    if (!IsRedirect(hop_.status) || hop_.location.empty()) {
      return {hop_.status, Error()};
    }
    if (sent >= client_.max_requests) {
      return {0,
              Failure(request_, "too many redirects (" + std::to_string(sent) +
                                    " requests sent)")};
    }
    if (Error failed = Follow()) return {0, failed};
  }
}

// Checks `request` and prepares its URL, as sending it begins.
Result<Origin> Prepare(HttpRequest& request) {
  if (Error invalid = Validate(request)) return {{}, invalid};
  if (!StartCurl()) {
    return {{},
            Error(ErrorKind::kTransport,
                  request.method + ": cannot start libcurl")};
  }
  auto origin = PrepareURL(request.url);
  // Not quoted: a URL that does not parse may hide a password anywhere.
  if (origin.error) {
    return {{},
            Error(ErrorKind::kTransport,
                  request.method + ": " + origin.error.text())};
  }
  return origin;
}

}  // namespace

Error ExpiryFailure(HttpRequest request) {
  const auto prepared = Prepare(request);
  if (prepared.error) return prepared.error;
  return DeadlineFailure(RequestName(request), Deadline::kExceeded);
}

Result<int> Send(const HttpClient& client, const Deadline& deadline,
                 HttpRequest request, const BodySink& sink) {
  auto first_origin = Prepare(request);
  if (first_origin.error) return {0, first_origin.error};
  Exchange exchange(client, deadline, std::move(request),
                    std::move(first_origin.value), sink);
  return exchange.Run();
}

}  // namespace varnock
