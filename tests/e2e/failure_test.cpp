// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Failed checks: every one ends with status 1, nothing on standard output and
// exactly one "Varnock check failed: " line on standard error.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/curl_words.h"
#include "tests/e2e/reserved_port.h"
#include "tests/e2e/test_server.h"

namespace varnock::e2e {
namespace {

constexpr char kValidStatus[] = R"({"ok":true,"component":"c"})";

struct StatusCase {
  int status;
  std::string body;
  bool accepted;
};

class StatusCodeTest : public testing::TestWithParam<StatusCase> {};

// Only 2xx is accepted; anything else is rejected without reading the body.
TEST_P(StatusCodeTest, OnlyTwoHundredsAreAccepted) {
  const StatusCase& c = GetParam();
  TestServer server(ReplyJson(c.body, c.status));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  if (c.accepted) {
    EXPECT_TRUE(
        Succeeded(result,
                  "{\n  \"ok\": true,\n  \"component\": \"c\",\n"
                  "  \"policy_version\": 0,\n  \"uptime_seconds\": 0\n}\n"));
  } else {
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(result.err, kRejected);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, StatusCodeTest,
                         testing::Values(StatusCase{200, kValidStatus, true},
                                         StatusCase{201, kValidStatus, true},
                                         StatusCase{299, kValidStatus, true},
                                         StatusCase{300, kValidStatus, false},
                                         StatusCase{302, kValidStatus,
                                                    false},  // no Location
                                         StatusCase{304, "", false},
                                         StatusCase{400, kValidStatus, false},
                                         StatusCase{404, kValidStatus, false},
                                         StatusCase{500, kValidStatus, false},
                                         StatusCase{503, "", false}),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                           return "Status" + std::to_string(info.param.status);
                         });

constexpr char kValidStatusPrinted[] =
    "{\n  \"ok\": true,\n  \"component\": \"c\",\n"
    "  \"policy_version\": 0,\n  \"uptime_seconds\": 0\n}\n";

std::string WithBody(std::string_view head) {
  return std::string(head) + "Content-Length: " +
         std::to_string(std::string_view(kValidStatus).size()) + "\r\n\r\n" +
         kValidStatus;
}

struct StatusLineCase {
  std::string name;
  std::string reply;    // sent as is, then the connection closes
  std::string outcome;  // "ok", "rejected", or the failure's cause
};

void PrintTo(const StatusLineCase& c, std::ostream* os) { *os << c.name; }

// Sends `c.reply` to a health check and expects its outcome.
void ExpectOutcome(const StatusLineCase& c) {
  TestServer server(SendRawThenClose(c.reply));
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  if (c.outcome == "ok") {
    EXPECT_TRUE(Succeeded(result, kValidStatusPrinted));
  } else if (c.outcome == "rejected") {
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(result.err, kRejected);
  } else {
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result),
              "GET " + server.url() + "/health: " + c.outcome);
  }
  EXPECT_LT(result.elapsed_seconds(), 2.0);
  EXPECT_EQ(server.requests().size(), 1u);
}

class StatusLineTest : public testing::TestWithParam<StatusLineCase> {};

// The status code is the HTTP library's reading of the status line, and the
// final one counts, after any interim 1xx blocks.
TEST_P(StatusLineTest, ReadsTheCodeAsTheHttpLibraryDoes) {
  ExpectOutcome(GetParam());
}

class ContentLengthTest : public testing::TestWithParam<StatusLineCase> {};

// Two lengths in one header block leave the body's end in doubt, whichever
// comes first; a repeated equal one does not, nor one of an interim block.
TEST_P(ContentLengthTest, OneLengthPerHeaderBlock) {
  ExpectOutcome(GetParam());
}

std::string WithLengths(std::string_view first, std::string_view second) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(first) +
         "\r\ncontent-length: " + std::string(second) + "\r\n\r\n" +
         kValidStatus;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ContentLengthTest,
    testing::Values(
        StatusLineCase{"SameLengthTwice", WithLengths("28", "28"), "ok"},
        StatusLineCase{"FullThenZero", WithLengths("28", "0"),
                       "conflicting Content-Length values in reply"},
        StatusLineCase{"ZeroThenFull", WithLengths("0", "28"),
                       "conflicting Content-Length values in reply"},
        StatusLineCase{"InterimBlockHasItsOwn",
                       "HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\n\r\n" +
                           WithBody("HTTP/1.1 200 OK\r\n"),
                       "ok"}),
    [](const testing::TestParamInfo<StatusLineCase>& info) {
      return info.param.name;
    });

// The client's rule for an HTTP/1 status line: "HTTP/<digit>.<digit>", one
// space, three digits, then a space or the line's end. A line either libcurl
// refuses before the client sees it reads the same.
constexpr char kBadStatusLine[] = "reply without a valid status line";

INSTANTIATE_TEST_SUITE_P(
    Lines, StatusLineTest,
    testing::Values(
        StatusLineCase{"TwoSpacesBeforeTheCode",
                       WithBody("HTTP/1.1  200 OK\r\n"), kBadStatusLine},
        StatusLineCase{"NoReasonPhrase", WithBody("HTTP/1.1 200\r\n"), "ok"},
        StatusLineCase{"EmptyReasonPhrase", WithBody("HTTP/1.1 200 \r\n"),
                       "ok"},
        StatusLineCase{"HttpOneZero", WithBody("HTTP/1.0 200 OK\r\n"), "ok"},
        StatusLineCase{"TwoSpacesBeforeARejection",
                       WithBody("HTTP/1.1  404 Not Found\r\n"), kBadStatusLine},
        StatusLineCase{
            "ContinueThenOk",
            "HTTP/1.1 100 Continue\r\n\r\n" + WithBody("HTTP/1.1 200 OK\r\n"),
            "ok"},
        StatusLineCase{"EarlyHintsThenOk",
                       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                           WithBody("HTTP/1.1 200 OK\r\n"),
                       "ok"},
        StatusLineCase{"ContinueThenRejection",
                       "HTTP/1.1 100 Continue\r\n\r\n" +
                           WithBody("HTTP/1.1 503 Unavailable\r\n"),
                       "rejected"},
        // A Location of an interim block is not the final answer's.
        StatusLineCase{"LocationOnlyInAnInterimBlock",
                       "HTTP/1.1 103 Early Hints\r\nLocation: /next\r\n\r\n"
                       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
                       "rejected"},
        StatusLineCase{"SwitchingProtocols",
                       "HTTP/1.1 101 Switching Protocols\r\n"
                       "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n" +
                           std::string(kValidStatus),
                       "reply switches protocols (status 101)"},
        StatusLineCase{"LetterAfterTheCode", WithBody("HTTP/1.1 200x OK\r\n"),
                       kBadStatusLine},
        StatusLineCase{"TwoDigitCode", WithBody("HTTP/1.1 20 OK\r\n"),
                       kBadStatusLine},
        StatusLineCase{"TwoDigitsThenTheLineEnd", WithBody("HTTP/1.1 20\r\n"),
                       kBadStatusLine},
        StatusLineCase{"CodeBelowOneHundred", WithBody("HTTP/1.1 099 X\r\n"),
                       kBadStatusLine},
        StatusLineCase{"FourDigitCode", WithBody("HTTP/1.1 2000 OK\r\n"),
                       kBadStatusLine},
        StatusLineCase{"FourDigitsThenTheLineEnd",
                       WithBody("HTTP/1.1 2000\r\n"), kBadStatusLine},
        StatusLineCase{
            "FourDigitInterimCode",
            "HTTP/1.1 1000 X\r\n\r\n" + WithBody("HTTP/1.1 200 OK\r\n"),
            kBadStatusLine},
        StatusLineCase{"FourDigitRejection",
                       WithBody("HTTP/1.1 4040 Not Found\r\n"), kBadStatusLine},
        StatusLineCase{"LettersForTheCode", WithBody("HTTP/1.1 abcd\r\n"),
                       kBadStatusLine},
        StatusLineCase{"NegativeCode", WithBody("HTTP/1.1 -200\r\n"),
                       kBadStatusLine},
        StatusLineCase{"HexadecimalCode", WithBody("HTTP/1.1 c8\r\n"),
                       kBadStatusLine},
        StatusLineCase{"LetterOInTheCode", WithBody("HTTP/1.1 2O0\r\n"),
                       kBadStatusLine},
        StatusLineCase{"TabBeforeTheCode", WithBody("HTTP/1.1\t200 OK\r\n"),
                       kBadStatusLine},
        StatusLineCase{"MinorVersionTwo", WithBody("HTTP/1.2 200 OK\r\n"),
                       kBadStatusLine},
        StatusLineCase{"InterimBlockThenNotAStatusLine",
                       "HTTP/1.1 199 Whatever\r\n\r\n" +
                           std::string(kValidStatus) + "\r\n\r\n",
                       kBadStatusLine}),
    [](const testing::TestParamInfo<StatusLineCase>& info) {
      return info.param.name;
    });

class ReplyHeadTest : public testing::TestWithParam<StatusLineCase> {};

// The head is judged by the client's rules, in its words, whichever libcurl
// read it first.
TEST_P(ReplyHeadTest, JudgedByTheClientsRules) { ExpectOutcome(GetParam()); }

constexpr char kClosedInTheHead[] =
    "connection closed before the reply's header block ended";

std::string WithTransferCoding(std::string_view codings) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + std::string(codings) +
         "\r\n\r\n" + ChunkFrame(kValidStatus) + "0\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ReplyHeadTest,
    testing::Values(
        // A close before the head ends, whatever libcurl saw before it.
        StatusLineCase{"ClosedBeforeAnyByte", "", kClosedInTheHead},
        StatusLineCase{"ClosedInTheStatusLine", "HTTP/1.1 20",
                       kClosedInTheHead},
        StatusLineCase{"ClosedAfterTheStatusLine", "HTTP/1.1 200 OK\r\n",
                       kClosedInTheHead},
        StatusLineCase{"ClosedInAField", "HTTP/1.1 200 OK\r\nContent-Ty",
                       kClosedInTheHead},
        StatusLineCase{"ClosedInAFieldAfterAContentLength",
                       "HTTP/1.1 200 OK\r\nContent-Length: 28\r\nContent-Ty",
                       kClosedInTheHead},
        StatusLineCase{"ClosedAfterAContentLength",
                       "HTTP/1.1 200 OK\r\nContent-Length: 28\r\n",
                       kClosedInTheHead},
        StatusLineCase{"ClosedAfterAnInterimBlock",
                       "HTTP/1.1 100 Continue\r\n\r\n", kClosedInTheHead},
        // Only chunked, alone, frames a body.
        StatusLineCase{"Chunked", WithTransferCoding("chunked"), "ok"},
        StatusLineCase{"ChunkedInCapitals", WithTransferCoding("CHUNKED"),
                       "ok"},
        StatusLineCase{"UnknownTransferCoding", WithTransferCoding("fugazi"),
                       "reply transfer coding \"fugazi\" not supported"},
        StatusLineCase{"GzipThenChunked", WithTransferCoding("gzip, chunked"),
                       "reply transfer coding \"gzip, chunked\" not supported"},
        StatusLineCase{
            "ChunkedTwice", WithTransferCoding("chunked, chunked"),
            "reply transfer coding \"chunked, chunked\" not supported"},
        StatusLineCase{"ChunkedOnTwoLines",
                       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" +
                           WithTransferCoding("chunked").substr(17),
                       "reply transfer coding \"chunked, chunked\" not "
                       "supported"},
        StatusLineCase{"IdentityTransferCoding",
                       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n"
                       "\r\n" +
                           std::string(kValidStatus),
                       "reply transfer coding \"identity\" not supported"},
        // Obsolete line folding, after a field and right after the status
        // line.
        StatusLineCase{"FoldedField",
                       WithBody("HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n"),
                       "reply header field folded over lines (obsolete line "
                       "folding)"},
        StatusLineCase{"FoldedFirstField",
                       WithBody("HTTP/1.1 200 OK\r\n\tX-A: a\r\n"),
                       "reply header field folded over lines (obsolete line "
                       "folding)"}),
    [](const testing::TestParamInfo<StatusLineCase>& info) {
      return info.param.name;
    });

TEST(FailureTest, EmptyTwoHundredBodiesFailAtEndOfInput) {
  for (int status : {200, 204}) {
    SCOPED_TRACE(status);
    TestServer server(Reply({.status = status}));
    ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), "incomplete JSON");
  }
}

TEST(FailureTest, RefusedConnectionNamesMethodAndUrl) {
  const ReservedPort refusing;
  const std::string port = std::to_string(refusing.port());
  const std::string url = "http://127.0.0.1:" + port;
  const std::string tls_url = "https://127.0.0.1:" + port;
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string full_url;
  };
  for (const Case& c :
       {Case{{"-endpoint", url}, "GET", url + "/health"},
        Case{{"-endpoint", url + "/", "-domain", "d"},
             "POST",
             url + "/v1/domain"},
        Case{{"-endpoint", tls_url}, "GET", tls_url + "/health"}}) {
    SCOPED_TRACE(c.full_url);
    ProgramResult result = RunClient({.args = c.args});
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_NE(result.err.find(c.method), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.full_url), std::string::npos) << result.err;
    EXPECT_LT(result.elapsed_seconds(), 2.0);
  }
}

// The endpoint's password never reaches the failure line, whatever ends the
// check.
TEST(FailureTest, PasswordInTheEndpointIsMasked) {
  TestServer server(CloseWithoutReply());
  const ReservedPort reserved;
  const std::string closed = std::to_string(reserved.port());
  const std::string open = std::to_string(server.port());
  struct Case {
    std::vector<std::string> args;
    std::string request;  // the failure text starts with it
  };
  for (const Case& c :
       {Case{{"-endpoint", "http://user:secret@127.0.0.1:" + closed + "/"},
             "GET http://user:***@127.0.0.1:" + closed + "/health: "},
        Case{{"-endpoint", "http://user:secret@127.0.0.1:" + open},
             "GET http://user:***@127.0.0.1:" + open + "/health: "},
        Case{{"-endpoint", "http://:secret@127.0.0.1:" + open, "-domain", "d"},
             "POST http://:***@127.0.0.1:" + open + "/v1/domain: "}}) {
    SCOPED_TRACE(c.args[1]);
    ProgramResult result = RunClient({.args = c.args});
    ASSERT_TRUE(FailedCheck(result));
    const std::string text = FailureText(result);
    EXPECT_TRUE(text.starts_with(c.request)) << text;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

// Endpoints that must fail before anything reaches the network.
TEST(FailureTest, UnusableEndpointsFailWithoutConnecting) {
  TestServer server(ReplyJson(kValidStatus));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string control =
      "GET: invalid URL: it contains a control character";
  struct Case {
    std::string endpoint;
    std::string text;  // the whole error text
  };
  for (const Case& c : {
           // Not parsed, so never quoted: it might hide a password.
           Case{"", "GET: unsupported URL scheme \"\" (only http and https)"},
           Case{"ftp://" + host,
                "GET: unsupported URL scheme \"ftp\" (only http and https)"},
           Case{host, "GET: unsupported URL scheme \"\" (only http and https)"},
           Case{"http://" + host + "/a\nb", control},
           Case{"http://" + host + "\n", control},
           Case{"http://" + host + "/\r\nX-Injected: 1", control},
           Case{"http://" + host + "/\x1b", control},
       }) {
    SCOPED_TRACE("endpoint \"" + c.endpoint + "\"");
    ProgramResult result = RunClient({.args = {"-endpoint", c.endpoint}});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), c.text);
  }
  EXPECT_EQ(server.connection_count(), 0);
}

// An endpoint that names no host fails before anything is sent. A lenient
// parser would read "http:/v1/domain" as host "v1" and send the request,
// service key and all, there; the proxy for other hosts would see it.
TEST(FailureTest, EndpointWithoutHostSendsNothing) {
  TestServer proxy(ReplyJson(kValidStatus));
  for (const std::string endpoint :
       {"http:", "http:/", "http://", "http:///x", "https://", "http://:8053",
        "http://u@/", "http:/127.0.0.1:1"}) {
    for (const bool domain : {false, true}) {
      SCOPED_TRACE("endpoint \"" + endpoint + "\"" +
                   (domain ? " domain" : " health"));
      std::vector<std::string> args = {"-endpoint", endpoint};
      if (domain) args.insert(args.end(), {"-domain", "example.com"});
      ProgramResult result = RunClient(
          {.args = args,
           .env = {"HTTP_PROXY=" + proxy.url(), "HTTPS_PROXY=" + proxy.url(),
                   "VARNOCK_SERVICE_KEY=topsecret"}});
      EXPECT_TRUE(FailedCheck(result));
      EXPECT_EQ(FailureText(result), std::string(domain ? "POST" : "GET") +
                                         ": invalid URL: No host part in the "
                                         "URL");
    }
  }
  EXPECT_EQ(proxy.requests().size(), 0u);
  EXPECT_EQ(proxy.connection_count(), 0);
}

// An endpoint that does not parse is not quoted: it may hold a password
// anywhere.
TEST(FailureTest, UnparsableEndpointIsNotQuoted) {
  TestServer server(ReplyJson(kValidStatus));
  const std::string port = std::to_string(server.port());
  for (const std::string& endpoint : {"http://user:pa/ss@127.0.0.1:" + port,
                                      "http://u:p@ss@127.0.0.1:" + port,
                                      std::string("http://127.0.0.1:99999")}) {
    SCOPED_TRACE(endpoint);
    ProgramResult result = RunClient({.args = {"-endpoint", endpoint}});
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_TRUE(FailureText(result).starts_with("GET: invalid URL: "))
        << result.err;
    EXPECT_EQ(result.err.find("127.0.0.1"), std::string::npos) << result.err;
  }
  EXPECT_EQ(server.connection_count(), 0);
}

// libcurl quotes some inputs whole; whatever they hold, the report stays one
// line and shows control characters as escapes.
TEST(FailureTest, ControlCharactersInInputsAreEscaped) {
  TestServer server(ReplyJson(kValidStatus));
  const std::string tls_url =
      "https://127.0.0.1:" + std::to_string(server.port());
  ProgramResult result = RunClient(
      {.args = {"-endpoint", tls_url},
       .env = {
           "SSL_CERT_FILE=/nonexistent/a\nb\r\x1b[2J\x1b]0;t\x07\x7f.pem"}});
  ASSERT_TRUE(FailedCheck(result));
  EXPECT_NE(
      result.err.find("/nonexistent/a\\nb\\r\\x1b[2J\\x1b]0;t\\x07\\x7f.pem"),
      std::string::npos)
      << result.err;

  ProgramResult proxied =
      RunClient({.args = {"-endpoint", "http://varnock.test"},
                 .env = {"HTTP_PROXY=http://proxy.test\n\x1b[31m:3128"}});
  EXPECT_TRUE(FailedCheck(proxied));
  EXPECT_EQ(proxied.err.find('\x1b'), std::string::npos) << proxied.err;
}

TEST(FailureTest, ServiceKeyWithControlCharactersIsNotSent) {
  for (const std::string& key :
       {std::string("k\r\nX-Injected: 1"), std::string("k\nX-Injected: 1"),
        std::string("k\rX-Injected: 1"),
        std::string("a\x01"
                    "b")}) {
    SCOPED_TRACE(testing::PrintToString(key));
    TestServer server(ReplyJson(R"({"decision":"allow"})"));
    ProgramResult result =
        RunClient({.args = {"-endpoint", server.url(), "-domain", "d"},
                   .env = {"VARNOCK_SERVICE_KEY=" + key}});
    EXPECT_TRUE(FailedCheck(result));
    // The request is named; the key, which may be a secret, is not shown.
    EXPECT_EQ(FailureText(result),
              "POST " + server.url() +
                  "/v1/domain: invalid value for header "
                  "X-Varnock-Service-Key: it contains a control character");
    for (const RecordedRequest& r : server.requests()) {
      EXPECT_EQ(r.HeaderCount("X-Injected"), 0) << r.raw;
    }
    EXPECT_EQ(server.requests().size(), 0u);
  }
}

// `coded` with its last `trailer` bytes (the check value, for gzip the
// length too) taken from `original`: a body changed on the way after its
// check value was taken.
std::string UnderTrailerOf(std::string coded, std::string_view original,
                           std::size_t trailer) {
  coded.replace(coded.size() - trailer, trailer,
                original.substr(original.size() - trailer));
  return coded;
}

// `bytes` without their last `count`.
std::string WithoutLast(std::string bytes, std::size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

struct BrokenReplyCase {
  std::string name;
  Handler handler;
  std::string cause;  // after "GET <url>/health: "
};

class BrokenReplyTest : public testing::TestWithParam<BrokenReplyCase> {};

TEST_P(BrokenReplyTest, Fails) {
  TestServer server(GetParam().handler);
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result),
            "GET " + server.url() + "/health: " + GetParam().cause);
  EXPECT_LT(result.elapsed_seconds(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenReplyTest,
    testing::Values(
        BrokenReplyCase{"ClosedWithoutReply", CloseWithoutReply(),
                        "connection closed before the reply's header block "
                        "ended"},
        BrokenReplyCase{"ClosedInTheHead",
                        SendRawThenClose("HTTP/1.1 200 OK\r\nContent-Le"),
                        "connection closed before the reply's header block "
                        "ended"},
        BrokenReplyCase{
            "ClosedInTheBody",
            SendRawThenClose("HTTP/1.1 200 OK\r\n"
                             "Content-Length: 100\r\n\r\n"
                             "{\"ok\":tr"),
            std::string(CurlWords(
                kCurl8_14, "transfer closed with 92 bytes remaining to read",
                "end of response with 92 bytes missing"))},
        BrokenReplyCase{"ClosedInAChunk",
                        SendRawThenClose("HTTP/1.1 200 OK\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n"
                                         "20\r\n{\"ok\":tr"),
                        "transfer closed with outstanding read data remaining"},
        BrokenReplyCase{"NotHttp", SendRawThenClose("{\"ok\":true}\r\n\r\n"),
                        "reply without a valid status line"},
        // Content codings, undone by the program itself: the same words
        // whatever libcurl it is built with, and never a failure to write.
        BrokenReplyCase{"BadGzip",
                        Reply({.headers = {{"Content-Encoding", "gzip"}},
                               .body = "{\"ok\":true}"}),
                        "reply body not valid gzip: incorrect header check"},
        BrokenReplyCase{
            "GzipCutShort",
            Reply({.headers = {{"Content-Encoding", "gzip"}},
                   .body = GzipCompress(kFullStatus).substr(0, 30)}),
            "reply body not valid gzip: the body ends inside the "
            "stream"},
        // The member in which the value ends is checked to its end; its
        // fault outranks the JSON decoder's and libcurl's.
        BrokenReplyCase{
            "GzipWrongLength",
            Reply({.headers = {{"Content-Encoding", "gzip"}},
                   .body = UnderTrailerOf(GzipCompress(kFullStatus),
                                          GzipCompress(kValidStatus), 4)}),
            "reply body not valid gzip: incorrect length check"},
        BrokenReplyCase{
            "GzipCutBeforeTheTrailer",
            Reply({.headers = {{"Content-Encoding", "gzip"}},
                   .body = WithoutLast(GzipCompress(kFullStatus), 8)}),
            "reply body not valid gzip: the body ends inside the stream"},
        BrokenReplyCase{
            "GzipCutBeforeTheTrailerThenClosed",
            SendRawThenClose("HTTP/1.1 200 OK\r\n"
                             "Content-Encoding: gzip\r\n\r\n" +
                             WithoutLast(GzipCompress(kFullStatus), 5)),
            "reply body not valid gzip: the body ends inside the stream"},
        BrokenReplyCase{
            "GzipCutBeforeTheTrailerShortOfItsLength",
            SendRawThenClose("HTTP/1.1 200 OK\r\n"
                             "Content-Encoding: gzip\r\n"
                             "Content-Length: " +
                             std::to_string(GzipCompress(kFullStatus).size()) +
                             "\r\n\r\n" +
                             WithoutLast(GzipCompress(kFullStatus), 8)),
            "reply body not valid gzip: the body ends inside the stream"},
        BrokenReplyCase{
            "GzipCutBeforeTheTrailerInAChunk",
            // The member's chunk, without its last 8 bytes and line end.
            SendRawThenClose("HTTP/1.1 200 OK\r\n"
                             "Content-Encoding: gzip\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n" +
                             WithoutLast(ChunkFrame(GzipCompress(kFullStatus)),
                                         10)),
            "reply body not valid gzip: the body ends inside the stream"},
        BrokenReplyCase{
            "DeflateCutBeforeTheAdler",
            Reply({.headers = {{"Content-Encoding", "deflate"}},
                   .body = WithoutLast(DeflateCompress(kFullStatus), 4)}),
            "reply body not valid deflate: the body ends inside the stream"},
        // Raw deflate's reading of plain JSON yields bytes the JSON decoder
        // refuses before zlib refuses the stream.
        BrokenReplyCase{"DeflateLabelOnPlainJson",
                        Reply({.headers = {{"Content-Encoding", "deflate"}},
                               .body = kFullStatus}),
                        "reply body not valid deflate: invalid distance too "
                        "far back"},
        BrokenReplyCase{"DeflateThenBytes",
                        Reply({.headers = {{"Content-Encoding", "deflate"}},
                               .body = DeflateCompress("{\"ok\":tr") + "ue}"}),
                        "reply body not valid deflate: bytes after the end of "
                        "the stream"},
        BrokenReplyCase{"RawDeflateThenBytesChunked",
                        [](Connection& c, const RecordedRequest&) {
                          c.Send(
                              "HTTP/1.1 200 OK\r\n"
                              "Content-Encoding: deflate\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n" +
                              ChunkFrame(DeflateCompress("{\"ok\":", true)) +
                              ChunkFrame("true}") + "0\r\n\r\n");
                        },
                        "reply body not valid deflate: bytes after the end of "
                        "the stream"},
        BrokenReplyCase{"Brotli",
                        Reply({.headers = {{"Content-Encoding", "br"}},
                               .body = "\x0b\x05\x80{\"ok\":true}\x03"}),
                        "reply content coding \"br\" not supported"},
        BrokenReplyCase{"GzipThenBrotli",
                        Reply({.headers = {{"Content-Encoding", "gzip"},
                                           {"Content-Encoding", "br"}},
                               .body = "{}"}),
                        "reply content coding \"br\" not supported"},
        BrokenReplyCase{"GzipTwice",
                        Reply({.headers = {{"Content-Encoding", "gzip, gzip"}},
                               .body = GzipCompress(GzipCompress("{}"))}),
                        "reply content coding \"gzip, gzip\" not supported"}),
    [](const testing::TestParamInfo<BrokenReplyCase>& info) {
      return info.param.name;
    });

// A decision changed on the way after the check value was taken: the
// program must not print it.
TEST(FailureTest, AnswerAlteredAfterItsCheckValueFails) {
  constexpr char kSent[] = R"({"decision":"deny","policy_version":3})";
  constexpr char kAltered[] = R"({"decision":"pass","policy_version":3})";
  const struct {
    std::string coding;
    std::string body;
    std::string cause;
  } cases[] = {
      {"gzip", UnderTrailerOf(GzipCompress(kAltered), GzipCompress(kSent), 8),
       "reply body not valid gzip: incorrect data check"},
      {"deflate",
       UnderTrailerOf(DeflateCompress(kAltered), DeflateCompress(kSent), 4),
       "reply body not valid deflate: incorrect data check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    TestServer server(
        Reply({.headers = {{"Content-Encoding", c.coding}}, .body = c.body}));
    ProgramResult result =
        RunClient({.args = {"-endpoint", server.url(), "-domain", "d"}});
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result),
              "POST " + server.url() + "/v1/domain: " + c.cause);
  }
}

// The one slow test: a service that accepts and never answers is given up on
// after the five-second bound.
TEST(FailureTest, SilentServiceFailsAfterFiveSeconds) {
  TestServer server(Hang());
  ProgramResult result = RunClient({.args = {"-endpoint", server.url()}});
  EXPECT_TRUE(FailedCheck(result));
  EXPECT_FALSE(result.timed_out);
  EXPECT_GE(result.elapsed_seconds(), 4.5);
  EXPECT_LE(result.elapsed_seconds(), 8.0);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The deadline is the check's one time limit, which libcurl's own timeout
// only mirrors; a hang must read the same way every time, and name the
// request as first sent even after a redirect. Many checks at once would
// make a race between two limits show.
TEST(FailureTest, HungChecksAllEndAtTheDeadlineInTheSameWords) {
  TestServer hung(Hang());
  TestServer redirected({Redirect(307, hung.url() + "/elsewhere")});
  struct Check {
    const TestServer* server;
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Check> checks = {
      {&hung,
       {"-endpoint", hung.url()},
       "GET " + hung.url() + "/health: deadline exceeded"},
      {&redirected,
       {"-endpoint", redirected.url(), "-domain", "d"},
       "POST " + redirected.url() + "/v1/domain: deadline exceeded"},
  };
  constexpr int kEach = 8;
  // Sixteen sanitized programs that end at once on two cores each run the
  // leak check as they exit, which takes them past the plain program's
  // margin.
  constexpr double kAllEndBy = VARNOCK_SANITIZED ? 7.0 : 6.0;
  std::vector<ProgramResult> results(checks.size() * kEach);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < results.size(); ++i) {
    runs.emplace_back([&, i] {
      results[i] = RunClient({.args = checks[i % checks.size()].args});
    });
  }
  for (std::thread& run : runs) run.join();

  for (std::size_t i = 0; i < results.size(); ++i) {
    const ProgramResult& result = results[i];
    ASSERT_TRUE(FailedCheck(result)) << i;
    EXPECT_EQ(FailureText(result), checks[i % checks.size()].text);
    EXPECT_GE(result.elapsed_seconds(), 4.9);
    EXPECT_LE(result.elapsed_seconds(), kAllEndBy);
  }
}

TEST(FailureTest, UnwritableStandardOutputFailsTheCheck) {
  for (bool broken_pipe : {false, true}) {
    SCOPED_TRACE(broken_pipe ? "broken pipe" : "/dev/full");
    TestServer server(ReplyJson(kValidStatus));
    ClientRun run{.args = {"-endpoint", server.url()}};
    if (broken_pipe) {
      run.stdout_broken_pipe = true;
    } else {
      run.stdout_path = "/dev/full";
    }
    ProgramResult result = RunClient(run);
    EXPECT_TRUE(FailedCheck(result));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace varnock::e2e
