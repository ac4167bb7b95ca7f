// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// HTTPS against a real TLS server: the roots the program trusts come from
// SSL_CERT_FILE and SSL_CERT_DIR, and every certificate fault ends the check
// in one failure line that names the URL and the cause, before any request
// reaches the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/curl_words.h"
#include "tests/e2e/test_server.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {
namespace {

using e2e::FailedCheck;
using e2e::FailureText;
using e2e::ProgramResult;
using e2e::RunClient;
using e2e::Succeeded;

using EnvFor = std::function<std::vector<std::string>(const Certificates&)>;

std::vector<std::string> CaFile(const Certificates& c) {
  return {"SSL_CERT_FILE=" + c.ca_file()};
}

struct TrustCase {
  std::string name;
  std::string host;  // in the endpoint URL; the server listens on 127.0.0.1
  EnvFor env;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(TrustTest, AcceptsTheServerAndPrintsItsReply) {
  const TrustCase& c = GetParam();
  const Certificates& certificates = SharedCertificates();
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));

  const ProgramResult result =
      RunClient({.args = {"-endpoint", "https://" + c.host + ":" +
                                           std::to_string(server.port())},
                 .env = c.env(certificates)});

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  const Exchanges seen = server.Seen();
  EXPECT_EQ(seen.requests,
            std::vector<std::string>{
                R"(HTTP/2.0 "GET /health HTTP/2.0" 200 "-" "-" "-")"});
  EXPECT_EQ(seen.connections, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, TrustTest,
    testing::Values(TrustCase{"CaFile", "127.0.0.1", CaFile},
                    TrustCase{"CaFileForLocalhost", "localhost", CaFile},
                    TrustCase{"HashedCaDir", "127.0.0.1",
                              [](const Certificates& c) {
                                return std::vector<std::string>{
                                    "SSL_CERT_DIR=" + c.ca_dir()};
                              }},
                    // Each variable adds its own roots: the file trusts another
                    // CA, the directory trusts the server's.
                    TrustCase{"HashedCaDirBesideTheFileOfAnotherCa",
                              "127.0.0.1",
                              [](const Certificates& c) {
                                return std::vector<std::string>{
                                    "SSL_CERT_FILE=" + c.other_ca_file(),
                                    "SSL_CERT_DIR=" + c.ca_dir()};
                              }},
                    TrustCase{"ListOfCaDirs", "127.0.0.1",
                              [](const Certificates& c) {
                                return std::vector<std::string>{
                                    "SSL_CERT_DIR=/nonexistent:" + c.ca_dir()};
                              }}),
    [](const testing::TestParamInfo<TrustCase>& info) {
      return info.param.name;
    });

struct RejectCase {
  std::string name;
  ServerCertificate certificate;
  std::string host;
  EnvFor env;
  std::string cause;  // libcurl's words for it (OpenSSL 3)
  // The server's certificate is the fault, so the program must have reached
  // the server; a trust store that cannot be read need not.
  bool reaches_server = true;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectTest, FailsInOneLineNamingTheUrlAndTheCause) {
  const RejectCase& c = GetParam();
  const Certificates& certificates = SharedCertificates();
  const TlsNginx server(certificates.Server(c.certificate));
  const std::string endpoint =
      "https://" + c.host + ":" + std::to_string(server.port());

  const ProgramResult result =
      RunClient({.args = {"-endpoint", endpoint, "-domain", "ads.example"},
                 .env = c.env(certificates)});

  EXPECT_TRUE(FailedCheck(result));
  const std::string text = FailureText(result);
  EXPECT_TRUE(text.starts_with("POST " + endpoint + "/v1/domain: ")) << text;
  EXPECT_NE(text.find(c.cause), std::string::npos) << text;
  const Exchanges seen = server.Seen();
  EXPECT_EQ(seen.requests, std::vector<std::string>{});
  if (c.reaches_server) {
    EXPECT_EQ(seen.connections, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RejectTest,
    testing::Values(
        RejectCase{"CaOfTheFileDidNotSignIt", ServerCertificate::kGood,
                   "127.0.0.1",
                   [](const Certificates& c) {
                     return std::vector<std::string>{"SSL_CERT_FILE=" +
                                                     c.other_ca_file()};
                   },
                   "certificate problem: unable to get local issuer "
                   "certificate"},
        RejectCase{
            "SystemRootsDoNotKnowTheCa", ServerCertificate::kGood, "127.0.0.1",
            [](const Certificates&) { return std::vector<std::string>{}; },
            "certificate problem: unable to get local issuer "
            "certificate"},
        RejectCase{"Expired", ServerCertificate::kExpired, "127.0.0.1", CaFile,
                   "certificate problem: certificate has expired"},
        RejectCase{
            "ExpiredWithTheCaDir", ServerCertificate::kExpired, "127.0.0.1",
            [](const Certificates& c) {
              return std::vector<std::string>{"SSL_CERT_DIR=" + c.ca_dir()};
            },
            "certificate problem: certificate has expired"},
        // libcurl 8.14 names the kind of target, an address or a name.
        RejectCase{"ForAnotherAddress", ServerCertificate::kOtherName,
                   "127.0.0.1", CaFile,
                   std::string(e2e::CurlWords(
                       e2e::kCurl8_14,
                       "no alternative certificate subject name matches "
                       "target host name '127.0.0.1'",
                       "no alternative certificate subject name matches "
                       "target ipv4 address '127.0.0.1'"))},
        RejectCase{"ForAnotherName", ServerCertificate::kOtherName, "localhost",
                   CaFile,
                   std::string(e2e::CurlWords(
                       e2e::kCurl8_14,
                       "no alternative certificate subject name matches "
                       "target host name 'localhost'",
                       "no alternative certificate subject name matches "
                       "target hostname 'localhost'"))},
        // A trust store that cannot be read fails closed.
        RejectCase{"MissingCaFile", ServerCertificate::kGood, "127.0.0.1",
                   [](const Certificates& c) {
                     return std::vector<std::string>{
                         "SSL_CERT_FILE=" + c.ca_dir() + "/missing.pem",
                         "SSL_CERT_DIR=" + c.ca_dir()};
                   },
                   "error setting certificate file: ", false},
        RejectCase{"SelfSigned", ServerCertificate::kSelfSigned, "127.0.0.1",
                   CaFile, "certificate problem: self-signed certificate"}),
    [](const testing::TestParamInfo<RejectCase>& info) {
      return info.param.name;
    });

// http and https on the same host are different origins: the service key
// sent over http does not follow a redirect to https. nginx decrypts, so its
// log shows what the https request carried.
TEST(RedirectToHttpsTest, ServiceKeyStaysBehindOnTheSameHost) {
  const Certificates& certificates = SharedCertificates();
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  e2e::TestServer plain(e2e::Redirect(307, server.endpoint() + "/v1/domain"));

  const ProgramResult result =
      RunClient({.args = {"-endpoint", plain.url(), "-domain", "ads.example"},
                 .env = {"SSL_CERT_FILE=" + certificates.ca_file(),
                         "VARNOCK_SERVICE_KEY=key-1"}});

  EXPECT_TRUE(Succeeded(result, kDomainPrinted));
  const std::vector<e2e::RecordedRequest> first = plain.requests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].HeaderValue("X-Varnock-Service-Key"), "key-1");
  const std::string body =
      R"({"domain":"ads.example","journey_alias":"j1.local-check"})";
  EXPECT_EQ(server.Seen().requests,
            std::vector<std::string>{
                R"(HTTP/2.0 "POST /v1/domain HTTP/2.0" 200 "-" "-" ")" +
                std::to_string(body.size()) + "\""});
}

// What the TLS library logs to SSLKEYLOGFILE tells the protocol version:
// TLS 1.3 logs its traffic secrets, TLS 1.2 its master secret.
constexpr char kTls13Secret[] = "CLIENT_TRAFFIC_SECRET_0 ";
constexpr char kTls12Secret[] = "CLIENT_RANDOM ";

class KeyLogTest : public testing::Test {
 protected:
  KeyLogTest()
      : server_(SharedCertificates().Server(ServerCertificate::kGood)) {}

  ProgramResult Run(std::vector<std::string> env) const {
    env.push_back("SSL_CERT_FILE=" + SharedCertificates().ca_file());
    return RunClient({.args = {"-endpoint", server_.endpoint()}, .env = env});
  }

  static mode_t Mode(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  const TempDir dir_;
  const TlsNginx server_;
};

// The TLS secrets go to a file only its owner may read, whatever the umask
// (which the program must not change: a library caller's threads share it);
// a file that is already there keeps its mode and is appended to.
TEST_F(KeyLogTest, NewFileIsTheOwnersAlone) {
  for (const mode_t mask : {0000, 0022, 0277, 0777}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    const std::string created =
        dir_.File("keys-" + std::to_string(mask) + ".log");
    const mode_t umask_before = ::umask(mask);
    const ProgramResult result = Run({"SSLKEYLOGFILE=" + created});
    ::umask(umask_before);

    EXPECT_TRUE(Succeeded(result, kHealthPrinted));
    EXPECT_EQ(Mode(created), 0600u);
    EXPECT_NE(ReadFile(created).find(kTls13Secret), std::string::npos);
  }
  const std::string existing = dir_.Write("shared.log", "kept\n");
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);

  const ProgramResult result = Run({"SSLKEYLOGFILE=" + existing});

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  EXPECT_EQ(Mode(existing), 0644u);
  const std::string appended = ReadFile(existing);
  EXPECT_TRUE(appended.starts_with("kept\n")) << appended;
  EXPECT_NE(appended.find(kTls13Secret), std::string::npos);
}

// Only the file itself is never a link: links among the directories on the
// way are the caller's choice (/var/run is one on Debian).
TEST_F(KeyLogTest, LinksAmongTheDirectoriesAreFollowed) {
  ASSERT_EQ(::mkdir(dir_.File("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", dir_.File("via").c_str()), 0);

  const ProgramResult result =
      Run({"SSLKEYLOGFILE=" + dir_.File("via/keys.log")});

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  EXPECT_NE(ReadFile(dir_.File("real/keys.log")).find(kTls13Secret),
            std::string::npos);
}

// Every entry under `root`: its path, its kind, and its size or the target
// of the link, so that any file made, written or followed shows.
std::vector<std::string> Listing(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> listing;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(root)) {
    std::string line = entry.path().string();
    if (entry.is_symlink()) {
      line += " -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      line += " file " + std::to_string(entry.file_size()) + " " +
              ReadFile(entry.path().string());
    } else {
      line += entry.is_directory() ? " directory" : " other";
    }
    listing.push_back(line);
  }
  std::sort(listing.begin(), listing.end());
  return listing;
}

// A key log path that is no regular file of the effective user's alone gives
// no key log, and the check goes on: the link is not followed, whether its
// target is there or not, and nothing is written or made.
struct KeyLogPathCase {
  std::string name;
  // Makes SSLKEYLOGFILE's path in `dir`.
  std::function<void(const TempDir& dir, const std::string& path)> make;
  bool needs_root = false;  // to give a file to another user
};

void PrintTo(const KeyLogPathCase& c, std::ostream* os) { *os << c.name; }

class KeyLogPathTest : public KeyLogTest,
                       public testing::WithParamInterface<KeyLogPathCase> {};

TEST_P(KeyLogPathTest, GetsNoKeysAndTheCheckGoesOn) {
  if (GetParam().needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "SKIPPED LOUDLY: only root may give a file to another "
                    "user; run the tests as root";
  }
  const std::string keys = dir_.File("keys.log");
  GetParam().make(dir_, keys);
  const std::vector<std::string> before = Listing(dir_.path());

  const ProgramResult result = Run({"SSLKEYLOGFILE=" + keys});

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  EXPECT_EQ(Listing(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, KeyLogPathTest,
    testing::Values(
        // Planted in a shared directory, it would choose where the secrets
        // are written, and create that file readable by all.
        KeyLogPathCase{"DanglingLink",
                       [](const TempDir&, const std::string& path) {
                         ASSERT_EQ(::symlink("elsewhere.log", path.c_str()), 0);
                       }},
        KeyLogPathCase{"LinkToAFile",
                       [](const TempDir& dir, const std::string& path) {
                         dir.Write("target.log", "kept\n");
                         ASSERT_EQ(::symlink("target.log", path.c_str()), 0);
                       }},
        KeyLogPathCase{"Directory",
                       [](const TempDir&, const std::string& path) {
                         ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
                       }},
        // Left in a world-writable directory by another user, who would read
        // root's secrets. No sticky bit, so that the kernel's
        // protected_regular, which refuses some such opens, does not decide.
        KeyLogPathCase{"AnotherUsersFileInAWorldWritableDirectory",
                       [](const TempDir& dir, const std::string& path) {
                         ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
                         dir.Write("keys.log", "");
                         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                       },
                       /*needs_root=*/true},
        // A second name for someone's file, made where hard links are not
        // protected: the secrets would be appended to that file.
        KeyLogPathCase{"SecondLinkToAFile",
                       [](const TempDir& dir, const std::string& path) {
                         const std::string precious =
                             dir.Write("precious.log", "kept\n");
                         ASSERT_EQ(::link(precious.c_str(), path.c_str()), 0);
                       }}),
    [](const testing::TestParamInfo<KeyLogPathCase>& info) {
      return info.param.name;
    });

// The key log is made by the first TLS handshake: a check that speaks none
// leaves no file behind.
TEST_F(KeyLogTest, PlainHttpMakesNone) {
  const std::string keys = dir_.File("keys.log");
  e2e::TestServer plain(e2e::ReplyJson(kHealthReply));

  const ProgramResult result = RunClient(
      {.args = {"-endpoint", plain.url()}, .env = {"SSLKEYLOGFILE=" + keys}});

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{});
}

// OpenSSL's configuration bounds the protocol versions both ways: libcurl
// would lift its highest to TLS 1.3, which the server offers.
TEST_F(KeyLogTest, MaxProtocolOfTheOpenSslConfigurationHolds) {
  const std::string conf = dir_.Write("openssl.cnf",
                                      "openssl_conf = init\n"
                                      "[init]\n"
                                      "ssl_conf = ssl\n"
                                      "[ssl]\n"
                                      "system_default = defaults\n"
                                      "[defaults]\n"
                                      "MaxProtocol = TLSv1.2\n");
  const std::string keys = dir_.File("keys.log");

  const ProgramResult result =
      Run({"OPENSSL_CONF=" + conf, "SSLKEYLOGFILE=" + keys});

  EXPECT_TRUE(Succeeded(result, kHealthPrinted));
  const std::string logged = ReadFile(keys);
  EXPECT_NE(logged.find(kTls12Secret), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kTls13Secret), std::string::npos) << logged;
}

}  // namespace
}  // namespace varnock::peers
