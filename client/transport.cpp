// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/transport.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "client/allocation_watch.h"
#include "client/ascii.h"
#include "client/cause_table.h"
#include "client/content_decoder.h"
#include "client/curl_global.h"
#include "client/proxy.h"
#include "client/reply_head.h"
#include "client/shared_modules.h"
#include "client/tls_contexts.h"
#include "client/tls_usability.h"
#include "client/trust_files.h"
#include "client/trust_store.h"
#include "client/url.h"
#include "client/verdict.h"

namespace varnock {
namespace {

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
// deadline's expiry.
constexpr int kDeadlinePollMs = 50;

// Whole milliseconds from now until `end`, rounded up: a wait this long never
// ends before `end`.
long MillisecondsUntil(Deadline::Clock::time_point end) {
  return static_cast<long>(
      std::chrono::ceil<std::chrono::milliseconds>(end - Deadline::Clock::now())
          .count());
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// The requests of one exchange as they go out, libcurl's own resends of a
// refused request included: the bound holds for every one of them.
struct RequestCount {
  int limit = 0;
  int sent = 0;
  int resends = 0;
};

// What one request of the exchange saw, filled in by libcurl's callbacks.
struct Hop {
  CURL* curl = nullptr;  // whose HTTP version the callbacks read
  const BodySink* sink = nullptr;
  ReplyHead head;  // the status lines and header blocks, judged
  // Takes the chunk framing off the 2xx body, when it has one.
  std::optional<ChunkedBody> chunked;
  // Undoes the 2xx body's coding; made when the final block ends.
  std::optional<ContentDecoder> decoder;
  bool stopped = false;        // we ended the transfer on purpose
  Cause fault = Cause::kNone;  // why we ended it, when that is a failure
  // The fault's details for its words: a content coding and zlib's reason.
  std::array<std::string, 2> fault_details;
  int descriptors_errno = 0;  // a socket refused for want of descriptors
  std::uint64_t failed_allocations = 0;  // the count as the hop started
  RequestCount* requests = nullptr;      // the exchange's
  int sends = 0;  // of this hop's request, libcurl's resends included
};

// What a callback ends the transfer with, having noted why.
std::size_t Fault(Hop& hop, Cause cause) {
  hop.fault = cause;
  return 0;
}

// Runs a callback's body; an allocation that fails inside it ends the
// transfer as out of memory, and no exception reaches libcurl.
template <class Body>
std::size_t Guarded(Hop& hop, const Body& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    NoteFailedAllocation();
    return Fault(hop, Cause::kOutOfMemory);
  } catch (...) {
    return Fault(hop, Cause::kOther);
  }
}

// The cause of a body that could not be decoded, with its details. Names
// from the peer are cut short: the failure is one line.
std::size_t ContentFailure(Hop& hop, const ContentFault& fault) {
  hop.fault_details = {std::string(CodingName(fault.coding)), fault.detail};
  switch (fault.kind) {
    case ContentFault::Kind::kUnsupported: {
      constexpr std::size_t kShown = 64;
      std::string& named = hop.fault_details[0];
      named = fault.detail;
      if (named.size() > kShown) {
        std::size_t cut = kShown;
        // Not inside a UTF-8 sequence.
        while (cut > 0 &&
               (static_cast<unsigned char>(named[cut]) & 0xc0) == 0x80)
          --cut;
        named = named.substr(0, cut) + "...";
      }
      return Fault(hop, Cause::kContentCodingUnsupported);
    }
    case ContentFault::Kind::kZlib:
      return Fault(hop, Cause::kContentInvalid);
    case ContentFault::Kind::kTrailingBytes:
      return Fault(hop, Cause::kContentTrailingBytes);
    case ContentFault::Kind::kIncomplete:
      return Fault(hop, Cause::kContentIncomplete);
    case ContentFault::Kind::kEncodedBound:
      return Fault(hop, Cause::kContentEncodedBound);
    case ContentFault::Kind::kOutOfMemory:
      NoteFailedAllocation();
      return Fault(hop, Cause::kOutOfMemory);
  }
  return Fault(hop, Cause::kContentInvalid);
}

std::size_t HeaderLine(Hop& hop, char* data, std::size_t length) {
  ReplyHead& head = hop.head;
  bool http2 = false;
  if (!head.in_block() && !head.done()) {
    long version = 0;
    curl_easy_getinfo(hop.curl, CURLINFO_HTTP_VERSION, &version);
    http2 = version == CURL_HTTP_VERSION_2_0;
  }
  switch (head.Line(std::string_view(data, length), http2)) {
    case ReplyHead::Step::kMore:
    case ReplyHead::Step::kInterimEnd:
      return length;
    case ReplyHead::Step::kFault:
      hop.fault_details[0] = head.fault_detail();
      return Fault(hop, head.fault());
    case ReplyHead::Step::kFinalEnd:
      break;
  }
  if (!IsSuccess(head.status())) {
    // The body of a rejection or redirect is never read.
    hop.stopped = true;
    return 0;
  }
  CodingChoice coding = ChooseCoding(head.content_encoding());
  if (coding.fault) return ContentFailure(hop, *coding.fault);
  hop.decoder.emplace(
      coding.coding,
      ContentDecoder::Bounds{kMaxReplyBodyBytes, kMaxEncodedReplyBodyBytes});
  if (head.chunked()) hop.chunked.emplace();
  return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count,
                     void* user) {
  auto& hop = *static_cast<Hop*>(user);
  return Guarded(hop, [&] { return HeaderLine(hop, data, size * count); });
}

// Whether the decoder takes `bytes` and wants more.
bool Decode(Hop& hop, std::string_view bytes) {
  switch (hop.decoder->Feed(bytes, *hop.sink)) {
    case ContentDecoder::Verdict::kMore:
      return true;
    case ContentDecoder::Verdict::kEnough:
      hop.stopped = true;
      return false;
    case ContentDecoder::Verdict::kFault:
      ContentFailure(hop, hop.decoder->fault());
      return false;
  }
  return false;
}

std::size_t BodyPiece(Hop& hop, char* data, std::size_t length) {
  if (!hop.head.done()) return Fault(hop, Cause::kBodyWithoutStatus);
  const std::string_view bytes(data, length);
  bool more = true;
  if (hop.chunked) {
    hop.chunked->Feed(bytes, [&](std::string_view piece) {
      return more = Decode(hop, piece);
    });
  } else {
    more = Decode(hop, bytes);
  }
  return more ? length : 0;
}

// The body's end, which only the decoder can tell from a cut stream.
void EndBody(Hop& hop) {
  if (hop.decoder && !hop.stopped && !hop.decoder->Finish()) {
    ContentFailure(hop, hop.decoder->fault());
  }
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count,
                   void* user) {
  auto& hop = *static_cast<Hop*>(user);
  return Guarded(hop, [&] { return BodyPiece(hop, data, size * count); });
}

// Called as each request is about to go out, resends too: one past the bound
// is not sent. A resend goes where the refused request went, with its
// headers, so that the key never leaves its origin this way.
int OnPrerequest(void* user, char*, char*, int, int) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  RequestCount& requests = *hop.requests;
  if (requests.sent >= requests.limit) {
    hop.fault = Cause::kRequestLimit;
    return CURL_PREREQFUNC_ABORT;
  }
  ++requests.sent;
  if (hop.sends++ > 0) ++requests.resends;
  return CURL_PREREQFUNC_OK;
}

// Opens the sockets libcurl asks for, as libcurl would, so that a socket
// refused for want of descriptors is known as such: libcurl reports it as
// a connection that failed.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC,
                        address->protocol);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    hop.descriptors_errno = errno;
  }
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Whether the process can open a descriptor now: EMFILE or ENFILE when it
// cannot, else 0. libcurl opens descriptors the open-socket callback never
// sees (its wake-up pair, the resolver's), and words their refusal its own
// way.
int DescriptorProbe() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  return errno == EMFILE || errno == ENFILE ? errno : 0;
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

// `failed` on `request`, its text after the request's name, with the
// passwords of the request's URL and of `proxy` masked.
Error Failure(const HttpRequest& request, const Error& failed,
              std::string_view proxy = {}) {
  return Error(failed.kind(),
               RequestName(request) + ": " +
                   RedactPasswords(failed.text(), {request.url, proxy}),
               failed.cause());
}

Error Failure(const HttpRequest& request, const Verdict& verdict,
              std::string_view proxy) {
  return Failure(request,
                 Error(RowOf(verdict.cause).kind, verdict.text, verdict.cause),
                 proxy);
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
// characters in a header, or a header name that is not a token.
Error ValidateHeaders(const HttpRequest& request) {
  for (const HttpHeader& header : request.headers) {
    if (!IsToken(header.name)) {
      return CauseError(Cause::kInvalidHeaderName, header.name);
    }
    // The value is not shown: it may be a secret.
    if (HasControlCharacter(header.value, /*allow_tab=*/true)) {
      return CauseError(Cause::kInvalidHeaderValue, header.name);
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

// A context that cannot be prepared fails the handshake; why is the
// evidence's to tell (memory, a refused module), not this code's.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* tls) noexcept {
  try {
    return static_cast<TlsContexts*>(tls)->Prepare(ssl_ctx)
               ? CURLE_OK
               : CURLE_SSL_CONNECT_ERROR;
  } catch (const std::bad_alloc&) {
    NoteFailedAllocation();
    return CURLE_OUT_OF_MEMORY;
  } catch (...) {
    return CURLE_SSL_CONNECT_ERROR;
  }
}

// What the evidence of a hop points into.
struct EvidenceTexts {
  std::string curl;    // libcurl's words
  std::string verify;  // OpenSSL's words for a verification's failure
  std::string module;  // the shared module refused
  std::string config;  // the configuration leaving TLS unusable
  std::string proxy;   // the proxy that failed, password masked
};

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
        requests_{.limit = client.max_requests} {}

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends the request and follows redirects; the final status code.
  Result<int> Run();

 private:
  // The time left for the next hop, in milliseconds; the deadline is the
  // exchange's one time limit.
  Result<long> TimeLeft() const;
  // Every option is set, empty ones too, so that no default built into a
  // system's libcurl adds roots of its own. A TLS proxy is verified against
  // the same roots as the server.
  Error SetTrustStore();
  void Reset();
  Error Configure(long timeout_ms);
  Outcome Perform();
  // What the hop that just ended shows, gathered after it; its texts point
  // into `texts`.
  HopEvidence Gather(const Outcome& outcome, EvidenceTexts& texts) const;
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
  RequestCount requests_;

  // Pointed at by the easy handle; see the lifetime rule above.
  std::optional<LoadedRoots> roots_;
  std::string proxy_;
  HeaderList headers_;
  Hop hop_;
  char error_[CURL_ERROR_SIZE] = {};

  // Before the handles, whose making may run out of memory.
  const std::uint64_t failed_before_handles_ = FailedAllocations();
  MultiHandle multi_{curl_multi_init()};
  EasyHandle curl_{curl_easy_init()};
};

// A deadline's failure names the request as first sent, so that its text is
// known before anything is sent (ExpiryFailure).
Result<long> Exchange::TimeLeft() const {
  if (deadline_.done()) {
    return {0, CauseFailure(deadline_.released() ? Cause::kDeadlineReleased
                                                 : Cause::kDeadlineExceeded,
                            first_request_)};
  }
  return {std::max(1L, MillisecondsUntil(deadline_.expiry())), Error()};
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
  hop_ = Hop();
  hop_.curl = curl_.get();
  hop_.sink = &sink_;
  hop_.failed_allocations = FailedAllocations();
  hop_.requests = &requests_;
  headers_ = BuildHeaders(request_, origin_ == first_origin_);
  if (!headers_) {
    return Error(ErrorKind::kTransport, CauseText(Cause::kOutOfMemory),
                 Cause::kOutOfMemory);
  }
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
  // And the chunk framing too (ChunkedBody): with transfer decoding on,
  // newer libcurl refuses some Transfer-Encoding lists before the header
  // callback sees them, and older libcurl ignores them.
  curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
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
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &hop_);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnPrerequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &hop_);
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
  // A body cut short of its length or last chunk has ended too: inside a
  // coded stream, that is the coding's fault, in words of our own.
  if (outcome.multi == CURLM_OK &&
      (outcome.code == CURLE_OK || outcome.code == CURLE_PARTIAL_FILE)) {
    EndBody(hop_);
  }
  return outcome;
}

// The libcurl that runs, which may be newer than the headers built with.
unsigned LoadedCurlVersion() {
  return curl_version_info(CURLVERSION_NOW)->version_num;
}

// Codes a lack of descriptors can hide behind, where libcurl opened one
// the open-socket callback never saw.
bool MayHideDescriptors(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return true;
    default:
      return false;
  }
}

// Codes OpenSSL's configuration can hide behind: libcurl fails wherever it
// first uses OpenSSL (its random generator, the TLS context), in words that
// never say why.
bool MayHideTlsConfiguration(CURLcode code) {
  return IsTlsFailure(code) || code == CURLE_FAILED_INIT ||
         code == CURLE_OUT_OF_MEMORY || code == CURLE_SSL_CACERT_BADFILE ||
         code == CURLE_SSL_ENGINE_INITFAILED;
}

HopEvidence Exchange::Gather(const Outcome& outcome,
                             EvidenceTexts& texts) const {
  HopEvidence e;
  e.curl_version = LoadedCurlVersion();
  e.code = outcome.code;
  e.multi = outcome.multi;
  texts.curl = outcome.multi != CURLM_OK ? curl_multi_strerror(outcome.multi)
               : error_[0] != '\0'       ? error_
                                         : curl_easy_strerror(outcome.code);
  e.curl_text = texts.curl;
  e.fault = hop_.fault;
  e.fault_details = {hop_.fault_details[0], hop_.fault_details[1]};
  e.headers_done = hop_.head.done();
  e.in_block = hop_.head.in_block();
  long request_bytes = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_REQUEST_SIZE, &request_bytes);
  e.request_sent = request_bytes > 0;
  e.stopped = hop_.stopped;
  e.deadline_released = deadline_.released();
  e.deadline_expired = deadline_.expired();
  const bool failed =
      outcome.code != CURLE_OK && !(hop_.stopped && hop_.head.done());
  e.descriptors_errno = hop_.descriptors_errno;
  // The roots lookup opens files inside the handshake, where a shortage
  // would read as an untrusted certificate.
  const Cause lookup_shortage = failed && roots_ && roots_->dirs
                                    ? roots_->dirs->shortage()
                                    : Cause::kNone;
  if (e.descriptors_errno == 0) {
    if (lookup_shortage == Cause::kOutOfDescriptors)
      e.descriptors_errno = EMFILE;
    if (lookup_shortage == Cause::kSystemOutOfDescriptors) {
      e.descriptors_errno = ENFILE;
    }
  }
  if (failed && e.descriptors_errno == 0 && MayHideDescriptors(outcome.code)) {
    e.descriptors_errno = DescriptorProbe();
  }
  const int handshakes = roots_ ? roots_->tls->prepared() : 0;
  if (handshakes > 0) {
    e.verify_error = roots_->tls->VerifyError(handshakes - 1);
    if (e.verify_error != 0) {
      texts.verify = VerifyErrorText(e.verify_error);
      e.verify_text = texts.verify;
    }
  }
  if (roots_) {
    e.ca_file = roots_->ca_file;
    if (roots_->dirs) e.roots_refusal = roots_->dirs->refusal();
  }
  texts.module = SharedModuleRefusal();
  e.refused_module = texts.module;
  // Probed only once a TLS hop failed where OpenSSL may be at fault, so that
  // a plain check never starts it, nor a name that did not resolve.
  if (failed && roots_ && e.verify_error == 0 && !e.deadline_expired &&
      MayHideTlsConfiguration(outcome.code)) {
    texts.config = UnusableTlsConfiguration();
    e.unusable_tls_config = texts.config;
  }
  // libcurl connects to the proxy first, and makes its TLS context first;
  // a failure there names the proxy, not the server.
  const bool proxy_failed =
      !proxy_.empty() && (outcome.code == CURLE_COULDNT_CONNECT ||
                          outcome.code == CURLE_COULDNT_RESOLVE_PROXY ||
                          (IsTlsFailure(outcome.code) && handshakes == 1 &&
                           StartsWithIgnoringAsciiCase(proxy_, "https:")));
  if (proxy_failed) {
    texts.proxy = MaskPassword(proxy_);
    // A proxy has no path.
    if (texts.proxy.ends_with('/')) texts.proxy.pop_back();
    e.failed_proxy = texts.proxy;
  }
  e.requests_sent = requests_.sent;
  e.resends = requests_.resends;
  e.hop_resends = std::max(0, hop_.sends - 1);
  // Last, so that the probes' own allocations count too.
  e.memory = MemorySince(hop_.failed_allocations);
  if (lookup_shortage == Cause::kOutOfMemory)
    e.memory = MemoryEvidence::kRanOut;
  return e;
}

Error Exchange::Classify(const Outcome& outcome) const {
  EvidenceTexts texts;
  const Verdict verdict = Decide(Gather(outcome, texts));
  if (verdict.cause == Cause::kNone) return Error();
  // A deadline's failure names the request as first sent.
  if (verdict.cause == Cause::kDeadlineExceeded ||
      verdict.cause == Cause::kDeadlineReleased) {
    return CauseFailure(verdict.cause, first_request_);
  }
  return Failure(request_, verdict, proxy_);
}

// The next request is the resolved target, an http or https URL only; POST
// becomes a GET without body after 301, 302 and 303.
Error Exchange::Follow() {
  // Checked as sent: newer libcurl percent-encodes a relative reference's
  // control characters, which would follow the same answer again.
  constexpr std::string_view kControl = "control character";
  const std::string& location = hop_.head.location();
  if (HasControlCharacter(location, /*allow_tab=*/false)) {
    return Failure(request_, CauseError(Cause::kBadRedirect, kControl));
  }
  auto next = ResolveReference(request_.url, location);
  if (next.error) {
    if (next.error.cause() == Cause::kOutOfMemory) {
      return Failure(request_, next.error);
    }
    return Failure(request_,
                   CauseError(Cause::kBadRedirect, next.error.text()));
  }
  if (HasControlCharacter(next.value, /*allow_tab=*/false)) {
    return Failure(request_, CauseError(Cause::kBadRedirect, kControl));
  }
  auto next_origin = OriginOf(next.value);
  if (next_origin.error) {
    // The target's own cause, after where the service pointed.
    const Error& why = next_origin.error;
    return Failure(request_, Error(why.kind(),
                                   "redirect to " + MaskPassword(next.value) +
                                       ": " + why.text(),
                                   why.cause()));
  }
  Reset();  // before the body it may point at goes
  if (hop_.head.status() <= 303 && request_.method == "POST") {
    request_.method = "GET";
    request_.body.reset();
  }
  request_.url = std::move(next.value);
  origin_ = std::move(next_origin.value);
  return Error();
}

Result<int> Exchange::Run() {
  if (!curl_ || !multi_) {
    HopEvidence evidence;
    evidence.curl_version = LoadedCurlVersion();
    evidence.code = CURLE_FAILED_INIT;
    evidence.curl_text = "cannot create an HTTP handle";
    evidence.descriptors_errno = DescriptorProbe();
    evidence.memory = MemorySince(failed_before_handles_);
    return {0, Failure(request_, Decide(evidence), {})};
  }
  for (;;) {
    const Result<long> timeout_ms = TimeLeft();
    if (timeout_ms.error) return {0, timeout_ms.error};
    if (Error failed = Configure(timeout_ms.value)) {
      return {0, Failure(request_, failed)};
    }
    if (Error failed = Classify(Perform())) return {0, failed};
    // A redirect without a target is the final answer.
    if (!IsRedirect(hop_.head.status()) || hop_.head.location().empty()) {
      return {hop_.head.status(), Error()};
    }
    if (requests_.sent >= requests_.limit) {
      return {0,
              Failure(request_, LimitReached(requests_.sent, requests_.resends),
                      proxy_)};
    }
    if (Error failed = Follow()) return {0, failed};
  }
}

// Checks `request` and prepares its URL, as sending it begins.
Result<Origin> Prepare(HttpRequest& request) {
  if (!IsToken(request.method)) {
    return {{}, CauseError(Cause::kInvalidMethod, request.method)};
  }
  // Not quoted: a URL that does not parse may hide a password anywhere.
  const auto named = [&request](const Error& failed) {
    return Error(failed.kind(), request.method + ": " + failed.text(),
                 failed.cause());
  };
  if (HasControlCharacter(request.url, /*allow_tab=*/false)) {
    return {{},
            named(CauseError(Cause::kInvalidUrl,
                             "it contains a control character"))};
  }
  if (!StartCurl()) return {{}, named(CauseError(Cause::kLibcurlStart))};
  auto origin = PrepareURL(request.url);
  if (origin.error) return {{}, named(origin.error)};
  // The URL parses, so the failure can name it, password masked.
  if (Error invalid = ValidateHeaders(request)) {
    return {{}, Failure(request, invalid)};
  }
  return origin;
}

}  // namespace

Error ExpiryFailure(HttpRequest request) {
  try {
    const auto prepared = Prepare(request);
    if (prepared.error) return prepared.error;
    return CauseFailure(Cause::kDeadlineExceeded, RequestName(request));
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

Error OutOfMemory() {
  NoteFailedAllocation();
  return OutOfMemoryFailure();
}

Result<int> Send(const HttpClient& client, const Deadline& deadline,
                 HttpRequest request, const BodySink& sink) {
  try {
    auto first_origin = Prepare(request);
    if (first_origin.error) return {0, first_origin.error};
    Exchange exchange(client, deadline, std::move(request),
                      std::move(first_origin.value), sink);
    return exchange.Run();
  } catch (const std::bad_alloc&) {
    return {0, OutOfMemory()};
  }
}

}  // namespace varnock
