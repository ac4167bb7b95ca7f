#include "client/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "client/ascii.h"
#include "client/proxy.h"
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
// from another thread takes effect promptly. Expiry itself is also bound
// exactly through the transfer's timeout.
constexpr int kDeadlinePollMs = 50;

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What one request of the exchange saw, filled in by libcurl's callbacks.
struct Hop {
  const BodySink* sink = nullptr;
  int status = 0;  // of the header block being read
  bool headers_done = false;
  std::string location;
  std::size_t header_bytes = 0;
  std::size_t body_bytes = 0;
  bool stopped = false;  // we ended the transfer on purpose
  std::string failure;   // why we ended it, when that is a failure
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count,
                     void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  hop.header_bytes += length;
  if (hop.header_bytes > kMaxHeaderBytes) {
    hop.failure = "reply header block larger than " +
                  std::to_string(kMaxHeaderBytes) + " bytes";
    return 0;
  }
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    hop.status = space == std::string_view::npos
                     ? 0
                     : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    hop.headers_done = false;
    hop.location.clear();
  } else if (TrimAsciiWhitespace(line).empty()) {
    // Interim 1xx blocks are followed by the real one.
    if (hop.status >= 200) {
      hop.headers_done = true;
      if (!IsSuccess(hop.status)) {
        // The body of a rejection or redirect is never read.
        hop.stopped = true;
        return 0;
      }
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
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count,
                   void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  if (!IsSuccess(hop.status)) {
    hop.stopped = true;
    return 0;
  }
  const std::size_t take =
      std::min(length, kMaxReplyBodyBytes - hop.body_bytes);
  hop.body_bytes += take;
  const bool enough = (*hop.sink)(std::string_view(data, take));
  if (enough || hop.body_bytes >= kMaxReplyBodyBytes) {
    hop.stopped = true;
    return 0;
  }
  return length;
}

// Runs one transfer to its end, or until the deadline is done.
CURLcode Perform(CURLM* multi, CURL* curl, const Deadline& deadline) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &queued);
      result = message != nullptr && message->msg == CURLMSG_DONE
                   ? message->data.result
                   : CURLE_RECV_ERROR;
      break;
    }
    if (deadline.done()) break;
    curl_multi_poll(multi, nullptr, 0, kDeadlinePollMs, nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

Error Failure(const HttpRequest& request, std::string_view cause,
              std::string_view proxy = {},
              ErrorKind kind = ErrorKind::kTransport) {
  return Error(kind,
               request.method + " " + MaskPassword(request.url) + ": " +
                   RedactPasswords(std::string(cause), {request.url, proxy}));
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

HeaderList BuildHeaders(const HttpRequest& request, bool first_origin) {
  // Empty "Name:" lines remove headers libcurl would add on its own.
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  list = curl_slist_append(list, "Expect:");
  for (const HttpHeader& header : request.headers) {
    if (header.first_origin_only && !first_origin) continue;
    // libcurl sends "Name;" as a header with an empty value.
    const std::string line = header.value.empty()
                                 ? header.name + ";"
                                 : header.name + ": " + header.value;
    list = curl_slist_append(list, line.c_str());
  }
  return HeaderList(list);
}

void Configure(CURL* curl, const HttpClient& client, const HttpRequest& request,
               const std::string& proxy, curl_slist* headers, long timeout_ms,
               Hop& hop, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "varnock-client");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!client.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, client.ca_file.c_str());
  }
  if (!client.ca_dir.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, client.ca_dir.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
    }
    if (request.method != "POST" || !request.body) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
}

// Turns `request` into the one a redirect answer asks for: the resolved
// target, an http or https URL only; POST becomes a GET without body after
// 301, 302 and 303.
Error Redirect(HttpRequest& request, Origin& origin, const Hop& hop) {
  auto next = ResolveReference(request.url, hop.location);
  if (next.error) {
    return Failure(request, "bad redirect location: " + next.error.text());
  }
  if (HasControlCharacter(next.value, /*allow_tab=*/false)) {
    return Failure(request, "bad redirect location");
  }
  auto next_origin = OriginOf(next.value);
  if (next_origin.error) {
    return Failure(request, "redirect to " + MaskPassword(next.value) + ": " +
                                next_origin.error.text());
  }
  if (hop.status <= 303 && request.method == "POST") {
    request.method = "GET";
    request.body.reset();
  }
  request.url = std::move(next.value);
  origin = std::move(next_origin.value);
  return Error();
}

}  // namespace

Result<int> Send(const HttpClient& client, const Deadline& deadline,
                 HttpRequest request, const BodySink& sink) {
  if (Error invalid = Validate(request)) return {0, invalid};
  auto first_origin = OriginOf(request.url);
  if (first_origin.error) return {0, Failure(request, first_origin.error.text())};

  EasyHandle curl(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!curl || !multi) {
    return {0, Failure(request, "cannot create an HTTP handle")};
  }
  const auto budget_end = Deadline::Clock::now() + client.timeout;
  Origin origin = first_origin.value;

  for (int sent = 1;; ++sent) {
    const auto end = std::min(budget_end, deadline.expiry());
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - Deadline::Clock::now());
    if (deadline.done()) {
      return {0, Failure(request, deadline.reason(), {}, ErrorKind::kDeadline)};
    }
    if (remaining.count() <= 0) {
      return {0, Failure(request, "timed out after " +
                                      std::to_string(client.timeout.count()) +
                                      " ms")};
    }

    Hop hop;
    hop.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const HeaderList headers =
        BuildHeaders(request, origin == first_origin.value);
    curl_easy_reset(curl.get());
    const std::string proxy = ProxyFor(client.proxies, origin);
    Configure(curl.get(), client, request, proxy, headers.get(),
              static_cast<long>(remaining.count()), hop, error_buffer);
    const CURLcode code = Perform(multi.get(), curl.get(), deadline);

    if (!hop.failure.empty()) return {0, Failure(request, hop.failure)};
    const bool finished = code == CURLE_OK || (hop.stopped && hop.headers_done);
    if (!finished) {
      std::string cause = std::string(deadline.reason());
      const ErrorKind kind =
          cause.empty() ? ErrorKind::kTransport : ErrorKind::kDeadline;
      if (cause.empty()) {
        cause = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
      }
      // libcurl reports a header line beyond its own limit as a lack of
      // memory, which would send an operator looking in the wrong place.
      if (code == CURLE_OUT_OF_MEMORY && !hop.headers_done) {
        cause = "reply header line too long (" + cause + ")";
      }
      return {0, Failure(request, cause, proxy, kind)};
    }
    // libcurl takes a close inside the header block for its end.
    if (!hop.headers_done) {
      return {0, Failure(request,
                         "connection closed inside the reply header block")};
    }
    // A redirect without a target is the final answer.
    if (!IsRedirect(hop.status) || hop.location.empty()) {
      return {hop.status, Error()};
    }
    if (sent >= client.max_requests) {
      return {0, Failure(request, "too many redirects (" +
                                      std::to_string(sent) +
                                      " requests sent)")};
    }
    if (Error bad = Redirect(request, origin, hop)) return {0, bad};
  }
}

}  // namespace varnock
