// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// A check short of descriptors or memory, or with an OpenSSL configuration
// that leaves TLS unusable, names that cause, in one line: never a service
// that is down, a peer's fault or an abort. And the trusted roots note
// belongs to a verification failure alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"
#include "tests/peers/temp_dir.h"
#include "tests/peers/tls_frontend.h"

namespace varnock::peers {
namespace {

using e2e::FailedCheck;
using e2e::FailureText;
using e2e::ProgramResult;
using e2e::RunClient;

// What a run under a limit may end with: the answer, or one failure line
// whose text is `request` and `cause`. A run that wrote nothing at all
// ended before the program began (the loader mapping it), which is outside.
// The lines a library's constructor writes before the program begins: the
// system's libcurl brings GnuTLS (through LDAP), which says so when it cannot
// start. Outside the program, as the loader is.
constexpr std::string_view kBeforeMain = "Error in GnuTLS initialization: ";

ProgramResult WithoutWritesBeforeMain(ProgramResult result) {
  while (result.err.starts_with(kBeforeMain)) {
    const std::size_t end = result.err.find('\n');
    result.err.erase(0, end == std::string::npos ? end : end + 1);
  }
  return result;
}

testing::AssertionResult AnsweredOrFailedWith(const ProgramResult& run,
                                              const std::string& printed,
                                              const std::string& request,
                                              const std::string& cause) {
  const ProgramResult result = WithoutWritesBeforeMain(run);
  if (result.out.empty() && result.err.empty()) {
    return testing::AssertionSuccess() << "wrote nothing";
  }
  // The loader's own refusal, before the program runs ("error while loading
  // shared libraries", or a bare "out of memory"): the program never ends
  // with 127.
  if (result.exited && result.exit_status == 127 && result.out.empty() &&
      !result.err.starts_with(e2e::kFailurePrefix)) {
    return testing::AssertionSuccess();
  }
  if (e2e::Succeeded(result, printed)) {
    return testing::AssertionSuccess();
  }
  if (!FailedCheck(result)) {
    return testing::AssertionFailure() << "neither answer nor failure line: "
                                       << testing::PrintToString(result);
  }
  const std::string text = FailureText(result);
  if (text == request + ": " + cause || text == cause) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "another cause: " << text;
}

std::string Limit(const char* name, long value) {
  return std::string("--") + name + "=" + std::to_string(value);
}

// From three descriptors (the standard ones alone) up: the socket, libcurl's
// wake-up pair and OpenSSL's files each may be the one refused.
TEST(DescriptorLimitTest, EveryRunAnswersOrSaysTooManyOpenFiles) {
  // Their runtime opens descriptors of its own (a pipe to test memory before
  // it reads it), and without them reports faults that are not there.
  if (VARNOCK_SANITIZED) GTEST_SKIP() << "the sanitizers need descriptors";
  e2e::TestServer server(e2e::ReplyJson(e2e::kFullStatus));
  bool answered = false;
  for (long files = 3; files <= 8; ++files) {
    SCOPED_TRACE(files);
    const ProgramResult result =
        RunClient({.args = {"-endpoint", server.url()},
                   .limits = {Limit("nofile", files)}});
    EXPECT_TRUE(AnsweredOrFailedWith(result, e2e::kFullStatusPrinted,
                                     "GET " + server.url() + "/health",
                                     "Too many open files"));
    answered = answered || result.exit_status == 0;
  }
  // The climb reached a limit the check needs no more than.
  EXPECT_TRUE(answered);
}

// Over TLS the trusted roots are opened inside the handshake, from a bundle
// or file by file from a hashed directory: a descriptor refused there is the
// shortage, never an untrusted certificate.
TEST(DescriptorLimitTest, HttpsRunsAnswerOrSayTooManyOpenFiles) {
  if (VARNOCK_SANITIZED) GTEST_SKIP() << "the sanitizers need descriptors";
  const Certificates& certificates = SharedCertificates();
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  for (const std::string& roots : {"SSL_CERT_DIR=" + certificates.ca_dir(),
                                   "SSL_CERT_FILE=" + certificates.ca_file()}) {
    SCOPED_TRACE(roots);
    bool answered = false;
    for (long files = 3; files <= 12; ++files) {
      SCOPED_TRACE(files);
      const ProgramResult result =
          RunClient({.args = {"-endpoint", server.endpoint()},
                     .env = {roots},
                     .limits = {Limit("nofile", files)}});
      EXPECT_TRUE(AnsweredOrFailedWith(result, kHealthPrinted,
                                       "GET " + server.endpoint() + "/health",
                                       "Too many open files"));
      answered = answered || result.exit_status == 0;
    }
    EXPECT_TRUE(answered);
  }
}

// Climbs the address space from where the program cannot start to where it
// answers: coarsely to find the answer, then finely in the two MiB below it
// (the program starts within one MiB of where it answers), where each
// step leaves a different allocation the one to fail.
void ClimbAddressSpace(const std::vector<std::string>& args,
                       const std::vector<std::string>& env,
                       const std::string& printed, const std::string& request) {
  if (VARNOCK_SANITIZED) GTEST_SKIP() << "the sanitizers reserve far more";
  constexpr long kMiB = 1024 * 1024;
  long answers_at = 0;
  for (long bytes = 4 * kMiB; bytes <= 256 * kMiB; bytes += kMiB) {
    const ProgramResult result =
        RunClient({.args = args, .env = env, .limits = {Limit("as", bytes)}});
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(
        AnsweredOrFailedWith(result, printed, request, "out of memory"));
    if (result.exited && result.exit_status == 0) {
      answers_at = bytes;
      break;
    }
  }
  ASSERT_NE(answers_at, 0) << "never answered";
  for (long bytes = std::max(answers_at - 2 * kMiB, kMiB); bytes < answers_at;
       bytes += 32 * 1024) {
    const ProgramResult result =
        RunClient({.args = args, .env = env, .limits = {Limit("as", bytes)}});
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(
        AnsweredOrFailedWith(result, printed, request, "out of memory"));
  }
}

TEST(MemoryLimitTest, PlainChecksAnswerOrSayMemoryRanOut) {
  e2e::TestServer server(e2e::ReplyJson(e2e::kFullStatus));
  ClimbAddressSpace({"-endpoint", server.url()}, {}, e2e::kFullStatusPrinted,
                    "GET " + server.url() + "/health");
}

TEST(MemoryLimitTest, HttpsChecksAnswerOrSayMemoryRanOut) {
  const Certificates& certificates = SharedCertificates();
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  ClimbAddressSpace({"-endpoint", server.endpoint()},
                    {"SSL_CERT_FILE=" + certificates.ca_file()}, kHealthPrinted,
                    "GET " + server.endpoint() + "/health");
}

// Only the base provider: no random generator, digest or cipher for TLS.
TEST(OpenSslConfigurationTest, ThatLeavesNoAlgorithmsIsNamedWithItsFile) {
  const Certificates& certificates = SharedCertificates();
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  TempDir dir;
  const std::string conf = dir.Write("base-only.cnf",
                                     "openssl_conf = init\n"
                                     "[init]\n"
                                     "providers = providers\n"
                                     "[providers]\n"
                                     "base = base\n"
                                     "[base]\n"
                                     "activate = 1\n");
  const ProgramResult result =
      RunClient({.args = {"-endpoint", server.endpoint()},
                 .env = {"SSL_CERT_FILE=" + certificates.ca_file(),
                         "OPENSSL_CONF=" + conf}});
  ASSERT_TRUE(FailedCheck(result)) << testing::PrintToString(result);
  EXPECT_EQ(FailureText(result), "GET " + server.endpoint() +
                                     "/health: OpenSSL configuration " + conf +
                                     " leaves no usable TLS algorithms");
}

// A refused roots directory entry is no part of a failure after a handshake
// that a good directory verified.
TEST(RootsNoteTest, StaysOffAFailureAfterAVerifiedHandshake) {
  const Certificates& certificates = SharedCertificates();
  e2e::TestServer backend(e2e::SendRawThenClose(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":"));
  const TlsFrontend server(certificates.Server(ServerCertificate::kGood),
                           backend.port());
  const ProgramResult result =
      RunClient({.args = {"-endpoint", server.url()},
                 .env = {"SSL_CERT_DIR=" + certificates.ca_file() + ":" +
                         certificates.ca_dir()}});
  ASSERT_TRUE(FailedCheck(result)) << testing::PrintToString(result);
  EXPECT_EQ(FailureText(result).find("trusted roots"), std::string::npos)
      << FailureText(result);
}

}  // namespace
}  // namespace varnock::peers
