// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// HTTP/2 and gzip with a real server: over TLS the program and nginx settle
// on HTTP/2 through ALPN, over plain http they speak HTTP/1.1, and gzip
// replies are decoded either way. nginx's access log shows what was used.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/reserved_port.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"

namespace varnock::peers {
namespace {

using e2e::ProgramResult;
using e2e::RunClient;
using e2e::Succeeded;

constexpr char kDomainBody[] =
    R"({"domain":"ads.example","journey_alias":"j7.peer"})";

struct ExchangeCase {
  std::string name;
  bool tls = true;
  bool gzip = false;
  std::vector<std::string> args;  // after -endpoint
  std::string health_reply = kHealthReply;
  std::string printed;
  std::string logged;  // nginx's access log line for the one request
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeTest : public testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, UsesTheProtocolAndCodingAndPrintsTheRecord) {
  const ExchangeCase& c = GetParam();
  const Certificates& certificates = SharedCertificates();
  const e2e::ReservedPort port;
  Site site{.listen = {"127.0.0.1", port.port()},
            .gzip = c.gzip,
            .health_reply = c.health_reply};
  if (c.tls) site.tls = certificates.Server(ServerCertificate::kGood);
  const Nginx server({site});
  std::vector<std::string> args = {
      "-endpoint", std::string(c.tls ? "https" : "http") +
                       "://127.0.0.1:" + std::to_string(site.listen.port)};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProgramResult result =
      RunClient({.args = args,
                 .env = {"SSL_CERT_FILE=" + certificates.ca_file(),
                         "VARNOCK_SERVICE_KEY=pk"}});

  EXPECT_TRUE(Succeeded(result, c.printed));
  EXPECT_EQ(server.Seen().requests, std::vector<std::string>{c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeTest,
    testing::Values(
        ExchangeCase{
            .name = "HealthOverHttp2",
            .printed = kHealthPrinted,
            .logged = R"(HTTP/2.0 "GET /health HTTP/2.0" 200 "-" "-" "-")"},
        ExchangeCase{
            .name = "GzipOverHttp2",
            .gzip = true,
            .printed = kHealthPrinted,
            .logged = R"(HTTP/2.0 "GET /health HTTP/2.0" 200 "gzip" "-" "-")"},
        ExchangeCase{
            .name = "DomainCheckOverHttp2",
            .gzip = true,
            .args = {"-domain", "ads.example", "-alias", "j7.peer"},
            .printed = kDomainPrinted,
            .logged =
                R"(HTTP/2.0 "POST /v1/domain HTTP/2.0" 200 "gzip" "pk" ")" +
                std::to_string(sizeof kDomainBody - 1) + "\""},
        // The reply goes on after the first JSON value; the program stops
        // reading there and ends the HTTP/2 stream itself.
        ExchangeCase{
            .name = "TextAfterTheValueOverHttp2",
            .health_reply = std::string(kHealthReply) + " and then " +
                            std::string(3000, 'x'),
            .printed = kHealthPrinted,
            .logged = R"(HTTP/2.0 "GET /health HTTP/2.0" 200 "-" "-" "-")"},
        ExchangeCase{
            .name = "GzipOverPlainHttp11",
            .tls = false,
            .gzip = true,
            .printed = kHealthPrinted,
            .logged = R"(HTTP/1.1 "GET /health HTTP/1.1" 200 "gzip" "-" "-")"}),
    [](const testing::TestParamInfo<ExchangeCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::peers
