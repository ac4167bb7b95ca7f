// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace varnock {
namespace {

namespace fs = std::filesystem;

// A directory standing in for a distribution's file system.
class FakeRoot {
 public:
  FakeRoot() {
    std::string pattern = (fs::temp_directory_path() / "roots.XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~FakeRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  FakeRoot(const FakeRoot&) = delete;
  FakeRoot& operator=(const FakeRoot&) = delete;

  const std::string& path() const { return path_; }

  void Write(const std::string& file, const std::string& contents) const {
    fs::create_directories(fs::path(path_ + file).parent_path());
    std::ofstream(path_ + file) << contents;
  }
  // Links are relative, so that they stay inside the fake root.
  void Link(const std::string& file, const std::string& target) const {
    fs::create_directories(fs::path(path_ + file).parent_path());
    fs::create_symlink(target, path_ + file);
  }

 private:
  std::string path_;
};

// A layout: files ("name" → contents, or "name" → "->target" for a link).
struct Entry {
  std::string path;
  std::string contents;
};

struct LayoutCase {
  std::string name;
  std::vector<Entry> entries;
  std::string ca_file;  // as the client gives them
  std::string ca_dir;
  std::string want_file;  // relative to the root unless it is the client's
  std::string want_dir;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

constexpr char kPem[] =
    "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

const std::vector<Entry> kDebian = {
    {"/usr/share/ca-certificates/mozilla/Root.crt", kPem},
    {"/etc/ssl/certs/Root.pem",
     "->../../../usr/share/ca-certificates/mozilla/Root.crt"},
    {"/etc/ssl/certs/5ad8a5d6.0", "->Root.pem"},
    {"/etc/ssl/certs/ca-certificates.crt", kPem},
};
const std::vector<Entry> kFedora = {
    {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", kPem},
    {"/etc/pki/tls/certs/ca-bundle.crt",
     "->../../ca-trust/extracted/pem/tls-ca-bundle.pem"},
    {"/etc/ssl/certs", "->../pki/tls/certs"},
};
const std::vector<Entry> kFedoraWithHashes = {
    {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", kPem},
    {"/etc/pki/ca-trust/extracted/pem/directory-hash/Root.pem", kPem},
    {"/etc/pki/ca-trust/extracted/pem/directory-hash/5ad8a5d6.0", "->Root.pem"},
    {"/etc/pki/tls/certs/ca-bundle.crt",
     "->../../ca-trust/extracted/pem/tls-ca-bundle.pem"},
    {"/etc/ssl/certs", "->../pki/tls/certs"},
};
const std::vector<Entry> kOpenSuse = {
    {"/var/lib/ca-certificates/ca-bundle.pem", kPem},
    {"/var/lib/ca-certificates/openssl/Root.pem", kPem},
    {"/var/lib/ca-certificates/openssl/5ad8a5d6.0", "->Root.pem"},
    {"/etc/ssl/certs", "->../../var/lib/ca-certificates/openssl"},
    {"/etc/ssl/ca-bundle.pem", "->../../var/lib/ca-certificates/ca-bundle.pem"},
};
const std::vector<Entry> kOpenSuseBundleOnly = {
    {"/var/lib/ca-certificates/ca-bundle.pem", kPem},
    {"/etc/ssl/ca-bundle.pem", "->../../var/lib/ca-certificates/ca-bundle.pem"},
};
const std::vector<Entry> kAlpine = {
    {"/etc/ssl/certs/ca-certificates.crt", kPem},
    {"/etc/ssl/cert.pem", "->certs/ca-certificates.crt"},
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, FindsTheRootsWhereTheDistributionKeepsThem) {
  const LayoutCase& c = GetParam();
  const FakeRoot root;
  for (const Entry& entry : c.entries) {
    if (entry.contents.starts_with("->")) {
      root.Link(entry.path, entry.contents.substr(2));
    } else {
      root.Write(entry.path, entry.contents);
    }
  }
  const auto in_root = [&](const std::string& p) {
    return p.empty() || !p.starts_with("/") ? p : root.path() + p;
  };

  const auto found = FindTrustRoots(c.ca_file, c.ca_dir, root.path());

  ASSERT_FALSE(found.error) << found.error.text();
  EXPECT_EQ(found.value.ca_file,
            c.ca_file.empty() ? in_root(c.want_file) : c.want_file);
  EXPECT_EQ(found.value.ca_dir,
            c.ca_dir.empty() ? in_root(c.want_dir) : c.want_dir);
}

INSTANTIATE_TEST_SUITE_P(
    Distributions, LayoutTest,
    testing::Values(
        // A hashed directory alone: its roots are read only when needed.
        LayoutCase{"Debian", kDebian, "", "", "", "/etc/ssl/certs"},
        // /etc/ssl/certs leads to a directory without hashes: the bundle.
        LayoutCase{"Fedora", kFedora, "", "",
                   "/etc/pki/tls/certs/ca-bundle.crt", ""},
        LayoutCase{"FedoraWithHashes", kFedoraWithHashes, "", "", "",
                   "/etc/pki/ca-trust/extracted/pem/directory-hash"},
        LayoutCase{"OpenSuse", kOpenSuse, "", "", "", "/etc/ssl/certs"},
        LayoutCase{"OpenSuseBundleOnly", kOpenSuseBundleOnly, "", "",
                   "/etc/ssl/ca-bundle.pem", ""},
        LayoutCase{"Alpine", kAlpine, "", "",
                   "/etc/ssl/certs/ca-certificates.crt", ""},
        // The client's file replaces the system's bundle only: the system's
        // directory still counts.
        LayoutCase{"OwnFileOnDebian", kDebian, "/own/ca.pem", "", "/own/ca.pem",
                   "/etc/ssl/certs"},
        LayoutCase{"OwnFileOnAlpine", kAlpine, "/own/ca.pem", "", "/own/ca.pem",
                   ""},
        // The client's directory replaces the system's directory only.
        LayoutCase{"OwnDirOnDebian", kDebian, "", "/own/certs",
                   "/etc/ssl/certs/ca-certificates.crt", "/own/certs"},
        LayoutCase{"OwnDirOnFedora", kFedora, "", "/own/certs",
                   "/etc/pki/tls/certs/ca-bundle.crt", "/own/certs"},
        LayoutCase{"OwnFileAndDir", kDebian, "/own/ca.pem", "/own/certs",
                   "/own/ca.pem", "/own/certs"},
        // An empty bundle or a directory of unhashed files is no store.
        LayoutCase{"EmptyBundleIsSkipped",
                   {{"/etc/ssl/certs/ca-certificates.crt", ""},
                    {"/etc/pki/tls/certs/ca-bundle.crt", kPem}},
                   "",
                   "",
                   "/etc/pki/tls/certs/ca-bundle.crt",
                   ""},
        LayoutCase{"CrlHashesAreNoRoots",
                   {{"/etc/ssl/certs/5ad8a5d6.r0", kPem},
                    {"/etc/ssl/certs/5ad8a5d6.pem", kPem},
                    {"/etc/ssl/cert.pem", kPem}},
                   "",
                   "",
                   "/etc/ssl/cert.pem",
                   ""}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
      return info.param.name;
    });

TEST(FindTrustRootsTest, FailsWhenThereAreNoRootsAtAll) {
  const FakeRoot root;
  root.Write("/etc/ssl/certs/README", "nothing here\n");
  root.Write("/etc/pki/tls/certs/ca-bundle.crt", "");

  const auto found = FindTrustRoots("", "", root.path());

  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error.text(),
            "no trusted root certificates found: the system has no CA "
            "bundle or directory, and neither SSL_CERT_FILE nor SSL_CERT_DIR "
            "is set");
}

TEST(FindTrustRootsTest, RefusesAFileThatIsNotARegularFile) {
  const FakeRoot root;
  root.Write("/etc/ssl/certs/ca-certificates.crt", kPem);
  const std::string fifo = root.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = root.path() + "/etc";

  for (const std::string& file : {fifo, dir}) {
    const auto found = FindTrustRoots(file, "", root.path());
    ASSERT_TRUE(found.error) << file;
    EXPECT_EQ(found.error.text(),
              "trusted roots file " + file + " is not a regular file");
  }
}

TEST(FindTrustRootsTest, LeavesAMissingFileToBeNamedWhenRead) {
  const FakeRoot root;
  // Neither a system store nor the file: reading the file names the fault.
  const auto found = FindTrustRoots("/nonexistent/ca.pem", "", root.path());

  ASSERT_FALSE(found.error) << found.error.text();
  EXPECT_EQ(found.value.ca_file, "/nonexistent/ca.pem");
  EXPECT_EQ(found.value.ca_dir, "");
}

}  // namespace
}  // namespace varnock
