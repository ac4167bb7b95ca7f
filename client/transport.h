// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// One HTTP exchange over libcurl: the request with its headers, redirects by
// our own rules, the proxy choice per hop, the deadline, TLS trust, content
// codings, and the bounds on how much of a reply body is read. Why a hop
// failed is decided from the evidence it gathered (verdict.h), worded by the
// cause table.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnock/deadline.h"
#include "varnock/error.h"
#include "varnock/http_client.h"

namespace varnock {

// At most this much of a reply body (after gzip decoding) is ever read.
inline constexpr std::size_t kMaxReplyBodyBytes = 65536;

// At most this much of a reply body as it comes, before its content coding is
// undone. Four times the decoded bound: a body that fits that bound passes
// however it was sensibly encoded: stored blocks (5 bytes each per 65,535),
// fixed Huffman codes at their worst (9 bits a byte, 72 KiB), a flush after
// every few hundred bytes, a gzip header with a file name, a comment and even
// the largest extra field (64 KiB). A stream that decodes to nothing is
// stopped here rather than by the deadline, after a fraction of a
// millisecond's work.
inline constexpr std::size_t kMaxEncodedReplyBodyBytes = 4 * kMaxReplyBodyBytes;

struct HttpHeader {
  std::string name;
  std::string value;
  // Sent only to the origin of the first request, never after a redirect
  // to another one: for secrets.
  bool first_origin_only = false;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  std::vector<HttpHeader> headers;
};

// Receives successive pieces of a 2xx reply body, together no more than
// kMaxReplyBodyBytes; returns true when it needs no more.
using BodySink = std::function<bool(std::string_view)>;

// Sends `request`, following redirects, and returns the final status code.
// Only a 2xx body reaches `sink`; other bodies are not read. Failures name the
// method, the URL (password masked) and the cause; a deadline's failure names
// the request as first sent, whatever redirects followed.
//
// The deadline is looked at between libcurl's steps and ends its waits; a
// call that blocks (a file the TLS library opens, a system call) is not
// interrupted.
Result<int> Send(const HttpClient& client, const Deadline& deadline,
                 HttpRequest request, const BodySink& sink);

// The failure Send() returns for `request` when its deadline expires, made
// without sending anything; Send()'s own failure when the request cannot be
// sent at all.
Error ExpiryFailure(HttpRequest request);

// The failure of an exchange that could not get memory even to name its
// request. Notes the failed allocation; allocates nothing itself.
Error OutOfMemory();

}  // namespace varnock
