// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// HTTPS with the system's trusted roots, wherever a distribution keeps them:
// the static program runs alone in a root laid out like Debian, Fedora,
// openSUSE or Alpine, with a throwaway CA among that system's roots, against
// nginx serving a certificate of that CA, directly and through a plain http
// redirect. No SSL_CERT_* variable is set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"
#include "tests/peers/temp_dir.h"
#include "tests/static/static_root.h"

namespace varnock::statics {
namespace {

using peers::Certificates;
using peers::ReadFile;

// Puts a system's roots into `root`, with the CA of `ca_file` among them.
using Layout = std::function<void(const StaticRoot& root,
                                  const Certificates& certificates)>;

std::string Ca(const Certificates& c) { return ReadFile(c.ca_file()); }

void Debian(const StaticRoot& root, const Certificates& c) {
  root.Write("/usr/share/ca-certificates/test/ca.crt", Ca(c));
  root.CopyDirectory(c.ca_dir(), "/etc/ssl/certs");
  root.Write("/etc/ssl/certs/ca-certificates.crt",
             ReadFile(c.other_ca_file()) + Ca(c));
}

// RHEL 8 and older Fedora: a bundle; /etc/ssl/certs leads to a directory
// without hashes.
void Fedora(const StaticRoot& root, const Certificates& c) {
  root.Write("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", Ca(c));
  root.Link("/etc/pki/tls/certs/ca-bundle.crt",
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem");
  root.Link("/etc/pki/tls/cert.pem",
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem");
  root.Link("/etc/ssl/certs", "/etc/pki/tls/certs");
}

// Fedora 37 and later, RHEL 9: a hashed directory beside the bundle.
void FedoraWithHashes(const StaticRoot& root, const Certificates& c) {
  Fedora(root, c);
  root.CopyDirectory(c.ca_dir(),
                     "/etc/pki/ca-trust/extracted/pem/directory-hash");
}

void OpenSuse(const StaticRoot& root, const Certificates& c) {
  root.CopyDirectory(c.ca_dir(), "/var/lib/ca-certificates/openssl");
  root.Write("/var/lib/ca-certificates/ca-bundle.pem", Ca(c));
  root.Link("/etc/ssl/certs", "/var/lib/ca-certificates/openssl");
  root.Link("/etc/ssl/ca-bundle.pem", "/var/lib/ca-certificates/ca-bundle.pem");
}

void Alpine(const StaticRoot& root, const Certificates& c) {
  root.Write("/etc/ssl/certs/ca-certificates.crt", Ca(c));
  root.Link("/etc/ssl/cert.pem", "certs/ca-certificates.crt");
}

struct LayoutCase {
  std::string name;
  Layout layout;
  std::string failure;  // part of the failure text; empty: the check succeeds
  // Whether the program must reach the server: to succeed, or to fail the
  // handshake; a failure to find any roots need not.
  bool reaches_server = true;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TrustLayoutTest : public testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    if (!IsRoot()) {
      GTEST_SKIP() << "SKIPPED LOUDLY: chroot needs root; run the tests as "
                      "root to check the distributions' trust stores";
    }
  }
};

// Each layout is checked on a first hop and on a TLS hop that a plain http
// redirect leads to: there TLS starts only after a plain exchange, and the
// roots and OpenSSL's configuration must apply all the same.
TEST_P(TrustLayoutTest, VerifiesTheServerWithTheSystemsRoots) {
  const LayoutCase& c = GetParam();
  const Certificates& certificates = peers::SharedCertificates();
  const peers::TlsNginx server(
      certificates.Server(peers::ServerCertificate::kGood));
  const StaticRoot root;
  c.layout(root, certificates);
  const std::string tls_url = server.endpoint();
  const e2e::TestServer redirecting(e2e::Redirect(302, tls_url + "/health"));

  std::size_t answered = 0;
  int runs = 0;
  for (const std::string& endpoint : {tls_url, redirecting.url()}) {
    SCOPED_TRACE(endpoint);
    const auto result = root.Run({"-endpoint", endpoint});

    // What the TLS server saw, counted over both runs so far.
    const peers::Exchanges seen = server.Seen();
    ++runs;
    if (c.reaches_server) {
      EXPECT_EQ(seen.connections, runs);
    }
    if (c.failure.empty()) {
      EXPECT_TRUE(e2e::Succeeded(result, peers::kHealthPrinted));
      ++answered;
    } else {
      ASSERT_TRUE(e2e::FailedCheck(result));
      EXPECT_NE(e2e::FailureText(result).find(c.failure), std::string::npos)
          << result.err;
    }
    EXPECT_EQ(seen.requests.size(), answered);
  }
  // The second run did go through the plain hop.
  EXPECT_EQ(redirecting.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Distributions, TrustLayoutTest,
    testing::Values(
        LayoutCase{"Debian", Debian, ""}, LayoutCase{"Fedora", Fedora, ""},
        LayoutCase{"FedoraWithHashes", FedoraWithHashes, ""},
        LayoutCase{"OpenSuse", OpenSuse, ""}, LayoutCase{"Alpine", Alpine, ""},
        // With a hashed directory the bundle is not read at all: a broken
        // one does no harm.
        LayoutCase{"HashedDirectoryWithoutReadingTheBundle",
                   [](const StaticRoot& root, const Certificates& c) {
                     Debian(root, c);
                     root.Write("/etc/ssl/certs/ca-certificates.crt",
                                "not a certificate\n");
                   },
                   ""},
        // The system's OpenSSL configuration applies: this one asks for
        // keys stronger than the server's P-256 one.
        LayoutCase{"OpenSslConfigurationIsHonoured",
                   [](const StaticRoot& root, const Certificates& c) {
                     Debian(root, c);
                     root.Write("/usr/lib/ssl/openssl.cnf",
                                "openssl_conf = init\n"
                                "[init]\n"
                                "ssl_conf = ssl\n"
                                "[ssl]\n"
                                "system_default = tls\n"
                                "[tls]\n"
                                "CipherString = DEFAULT:@SECLEVEL=4\n");
                   },
                   "handshake failure"},
        LayoutCase{"DebiansOwnOpenSslConfiguration",
                   [](const StaticRoot& root, const Certificates& c) {
                     Debian(root, c);
                     root.Write("/usr/lib/ssl/openssl.cnf",
                                ReadFile("/etc/ssl/openssl.cnf"));
                   },
                   ""},
        LayoutCase{"SystemRootsWithoutTheCa",
                   [](const StaticRoot& root, const Certificates& c) {
                     root.Write("/etc/ssl/certs/ca-certificates.crt",
                                ReadFile(c.other_ca_file()));
                   },
                   "certificate problem: unable to get local issuer "
                   "certificate"},
        LayoutCase{"NoRootsAtAll",
                   [](const StaticRoot&, const Certificates&) {},
                   "no trusted root certificates found", false}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
      return info.param.name;
    });

// Opening a FIFO would block until a writer comes, past the bound; a
// directory is no bundle either. Both fail before anything is sent.
TEST(CaFileTest, NotARegularFileFailsAtOnce) {
  const peers::TempDir dir;
  const std::string fifo = dir.File("fifo.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Certificates& certificates = peers::SharedCertificates();
  const peers::TlsNginx server(
      certificates.Server(peers::ServerCertificate::kGood));

  for (const std::string& file : {fifo, dir.path()}) {
    const auto result =
        e2e::RunClient({.args = {"-endpoint", server.endpoint()},
                        .env = {"SSL_CERT_FILE=" + file}});

    ASSERT_TRUE(e2e::FailedCheck(result)) << file;
    EXPECT_EQ(e2e::FailureText(result), "GET " + server.endpoint() +
                                            "/health: trusted roots file " +
                                            file + " is not a regular file");
    EXPECT_LT(result.elapsed_seconds(), 2.0);
  }
  const peers::Exchanges seen = server.Seen();
  EXPECT_EQ(seen.requests, std::vector<std::string>{});
  EXPECT_EQ(seen.connections, 0);
}

}  // namespace
}  // namespace varnock::statics
