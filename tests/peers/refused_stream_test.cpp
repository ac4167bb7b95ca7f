// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Requests an HTTP/2 server refuses (RST_STREAM REFUSED_STREAM, or GOAWAY
// with last stream 0), which libcurl resends by itself: every resend counts
// towards the ten requests of a check, goes only where the refused request
// went, and the failure says how many were sent. The server is a script of
// Python's h2 (tests/peers/refusing_peer.py), as nginx cannot refuse on cue.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/curl_words.h"
#include "tests/e2e/reserved_port.h"
#include "tests/peers/certificates.h"
#include "tests/peers/daemon.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {
namespace {

using e2e::FailedCheck;
using e2e::FailureText;
using e2e::ProgramResult;
using e2e::RunClient;
using e2e::Succeeded;

constexpr char kPrinted[] =
    "{\n"
    "  \"decision\": \"allow\",\n"
    "  \"category\": \"\",\n"
    "  \"policy_version\": 0\n"
    "}\n";

// "{A}" and "{B}" in `text` replaced by the two peer ports.
std::string WithPorts(std::string text, int a, int b) {
  for (const auto& [mark, port] : {std::pair{"{A}", a}, std::pair{"{B}", b}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, 3, std::to_string(port));
    }
  }
  return text;
}

// The refusing server on two origins, 127.0.0.1 on two ports, started before
// the program runs; its log has one line per request it received.
class RefusingPeer {
 public:
  RefusingPeer(const std::string& how, const std::string& routes)
      : server_(
            {InstalledProgram("python3", "python3"),
             VARNOCK_SOURCE_DIR "/tests/peers/refusing_peer.py",
             SharedCertificates().Server(ServerCertificate::kGood).certificate,
             SharedCertificates().Server(ServerCertificate::kGood).key,
             dir_.File("requests.log"),
             WithPorts(R"({"ports": [{A}, {B}], "how": ")" + how +
                           R"(", "routes": {)" + routes + "}}",
                       a_.port(), b_.port())},
            {"PYTHONDONTWRITEBYTECODE=1"}, dir_.File("server.log"),
            {{"127.0.0.1", a_.port()}, {"127.0.0.1", b_.port()}}) {}

  int a() const { return a_.port(); }
  int b() const { return b_.port(); }

  std::vector<std::string> Requests() const {
    std::istringstream log(ReadFile(dir_.File("requests.log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
  e2e::ReservedPort a_;
  e2e::ReservedPort b_;
  Daemon server_;
};

struct RefusalCase {
  std::string name;
  std::string how;      // "rst" or "goaway"
  std::string routes;   // refusing_peer.py's, "{A}" and "{B}" the ports
  std::string failure;  // the failure text, or "" for the record printed
  // What the server saw: "<count>*<line>" for a run of equal lines.
  std::vector<std::string> seen;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Expand(const std::vector<std::string>& runs, int a,
                                int b) {
  std::vector<std::string> lines;
  for (const std::string& run : runs) {
    const std::size_t star = run.find('*');
    const int count = std::stoi(run.substr(0, star));
    for (int i = 0; i < count; ++i) {
      lines.push_back(WithPorts(run.substr(star + 1), a, b));
    }
  }
  return lines;
}

// A GOAWAY that leaves the request unprocessed (last stream 0): libcurl
// 8.14 takes the stream for refused and resends it like one; 7.88 fails the
// transfer at once, in words of its own.
RefusalCase GoneAwayEveryTime() {
  RefusalCase c{.name = "GoneAwayEveryTime", .how = "goaway"};
  if (e2e::kCurlVersion >= e2e::kCurl8_14) {
    c.failure =
        "POST https://127.0.0.1:{A}/v1/domain: the server refused the "
        "request 6 times in a row (6 requests sent)";
    c.seen = {"6*{A} POST /v1/domain key=key-1 goaway"};
  } else {
    c.failure =
        "POST https://127.0.0.1:{A}/v1/domain: Error in the HTTP2 framing "
        "layer";
    c.seen = {"1*{A} POST /v1/domain key=key-1 goaway"};
  }
  return c;
}

class RefusedStreamTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedStreamTest, EveryRequestSentCountsAndTheKeyStaysHome) {
  const RefusalCase& c = GetParam();
  const RefusingPeer peer(c.how, c.routes);
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(peer.a());

  const ProgramResult result =
      RunClient({.args = {"-endpoint", endpoint, "-domain", "d"},
                 .env = {"SSL_CERT_FILE=" + SharedCertificates().ca_file(),
                         "VARNOCK_SERVICE_KEY=key-1"}});

  if (c.failure.empty()) {
    EXPECT_TRUE(Succeeded(result, kPrinted));
  } else {
    ASSERT_TRUE(FailedCheck(result));
    EXPECT_EQ(FailureText(result), WithPorts(c.failure, peer.a(), peer.b()));
  }
  EXPECT_EQ(peer.Requests(), Expand(c.seen, peer.a(), peer.b()));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedStreamTest,
    testing::Values(
        // libcurl gives up after its five resends, in words that blame a
        // connection; the failure says what the server did instead.
        RefusalCase{.name = "RefusedEveryTime",
                    .how = "rst",
                    .failure = "POST https://127.0.0.1:{A}/v1/domain: the "
                               "server refused the request 6 times in a row "
                               "(6 requests sent)",
                    .seen = {"6*{A} POST /v1/domain key=key-1 refused"}},
        GoneAwayEveryTime(),
        RefusalCase{.name = "AnsweredAfterFourRefusals",
                    .how = "rst",
                    .routes = R"("/v1/domain": {"refuse": 4, "status": 200,)"
                              R"( "body": "{\"decision\": \"allow\"}"})",
                    .seen = {"4*{A} POST /v1/domain key=key-1 refused",
                             "1*{A} POST /v1/domain key=key-1 200"}},
        // Five requests a hop: the tenth is answered with a redirect that
        // is not followed, and the key never reaches the other origin.
        RefusalCase{
            .name = "FourRefusalsPerHopAcrossOrigins",
            .how = "rst",
            .routes = R"("/v1/domain": {"refuse": 4, "status": 307,)"
                      R"( "location": "https://127.0.0.1:{B}/b1"},)"
                      R"( "/b1": {"refuse": 4, "status": 307,)"
                      R"( "location": "https://127.0.0.1:{A}/a2"},)"
                      R"( "/a2": {"refuse": 0, "status": 200, "body": "{}"})",
            .failure = "POST https://127.0.0.1:{B}/b1: too many requests, "
                       "resends of refused requests included (10 requests "
                       "sent)",
            .seen = {"4*{A} POST /v1/domain key=key-1 refused",
                     "1*{A} POST /v1/domain key=key-1 307",
                     "4*{B} POST /b1 key=- refused",
                     "1*{B} POST /b1 key=- 307"}},
        // The eleventh request would be a resend: it is not sent.
        RefusalCase{
            .name = "TheEleventhIsAResendNotSent",
            .how = "rst",
            .routes = R"("/v1/domain": {"refuse": 2, "status": 307,)"
                      R"( "location": "https://127.0.0.1:{B}/b1"},)"
                      R"( "/b1": {"refuse": 2, "status": 307,)"
                      R"( "location": "https://127.0.0.1:{A}/a2"})",
            .failure = "POST https://127.0.0.1:{A}/a2: too many requests, "
                       "resends of refused requests included (10 requests "
                       "sent)",
            .seen = {"2*{A} POST /v1/domain key=key-1 refused",
                     "1*{A} POST /v1/domain key=key-1 307",
                     "2*{B} POST /b1 key=- refused", "1*{B} POST /b1 key=- 307",
                     "4*{A} POST /a2 key=key-1 refused"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::peers
