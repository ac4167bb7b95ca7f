// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Files the environment names that would block or flood a reader: FIFOs,
// kernel interfaces, huge bundles, a bundle swapped for a FIFO while the
// program runs. The program refuses what it reads itself at once, and ends
// at the deadline, in one line, whatever its libraries block on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/e2e/test_server.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"
#include "tests/peers/temp_dir.h"

namespace varnock::peers {
namespace {

using e2e::FailedCheck;
using e2e::FailureText;
using e2e::ProgramResult;

constexpr std::size_t kMaxTrustFileBytes = 512 * 1024;

std::string MakeFifo(const TempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  if (::mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + path);
  }
  return path;
}

// The name OpenSSL looks the trusted CA up by in a hashed directory.
std::string CaHashName(const Certificates& certificates) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(
      opendir(certificates.ca_dir().c_str()), closedir);
  while (const dirent* entry = dir ? readdir(dir.get()) : nullptr) {
    const std::string name = entry->d_name;
    if (name.size() == 10 && name.ends_with(".0")) return name;
  }
  throw std::runtime_error("no hashed name in " + certificates.ca_dir());
}

// Exactly `size` bytes: lines of text that a PEM reader skips, then `pem`.
// Only a reader that takes in the whole file finds the certificate.
std::string PaddedTo(const std::string& pem, std::size_t size) {
  const std::string line(63, 'x');
  std::string out;
  while (out.size() + line.size() + 1 + pem.size() <= size) {
    out += line + '\n';
  }
  out += std::string(size - pem.size() - out.size() - 1, 'x') + '\n';
  return out + pem;
}

struct Setting {
  std::vector<std::string> env;
  std::string cause;  // after "GET <url>/health: "
  bool at_deadline = false;
  bool plain_http = false;
  bool answers = false;  // the check succeeds
  // Blocked while libcurl starts, before any request exists: the line names
  // none.
  bool before_any_request = false;
  // What the case guards against is open to root only: for anyone else the
  // open itself fails first.
  bool needs_root = false;
};

struct HostileCase {
  std::string name;
  std::function<Setting(const TempDir&, const Certificates&)> setting;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileFileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, EndsInOneLineWithinTheBound) {
  const Certificates& certificates = SharedCertificates();
  const TempDir dir;
  const Setting setting = GetParam().setting(dir, certificates);
  if (setting.needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "SKIPPED LOUDLY: only root may open what this case names;"
                    " run the tests as root";
  }
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  std::optional<e2e::TestServer> plain;
  if (setting.plain_http) plain.emplace(e2e::ReplyJson(kHealthReply));
  const std::string endpoint = plain ? plain->url() : server.endpoint();

  const ProgramResult result =
      e2e::RunClient({.args = {"-endpoint", endpoint}, .env = setting.env});

  if (setting.answers) {
    EXPECT_TRUE(e2e::Succeeded(result, kHealthPrinted));
    EXPECT_LT(result.elapsed_seconds(), 2.0);
    return;
  }
  ASSERT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result),
            setting.before_any_request
                ? setting.cause
                : "GET " + endpoint + "/health: " + setting.cause);
  if (setting.at_deadline) {
    EXPECT_GE(result.elapsed_seconds(), 4.9);
    EXPECT_LE(result.elapsed_seconds(), 6.0);
  } else {
    EXPECT_LT(result.elapsed_seconds(), 2.0);
  }
  EXPECT_EQ(server.Seen().requests, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    testing::Values(
        // OpenSSL opens the directory's files itself; ours are read without
        // blocking, and the refusal is named beside the handshake's failure.
        HostileCase{"FifoAtTheCaHashInCaDir",
                    [](const TempDir& dir, const Certificates& c) {
                      const std::string fifo = MakeFifo(dir, CaHashName(c));
                      return Setting{
                          {"SSL_CERT_DIR=" + dir.path(),
                           "SSL_CERT_FILE=" + c.other_ca_file()},
                          "SSL certificate problem: unable to get local "
                          "issuer certificate (trusted roots file " +
                              fifo + " is not a regular file)"};
                    }},
        // Read as root, it would wait for, and consume, the kernel's log.
        HostileCase{"KernelLogAsCaFile",
                    [](const TempDir&, const Certificates&) {
                      Setting setting{{"SSL_CERT_FILE=/proc/kmsg"},
                                      "trusted roots file /proc/kmsg is not on "
                                      "an ordinary file system"};
                      setting.needs_root = true;
                      return setting;
                    }},
        HostileCase{"ProcfsFileAsCaFile",
                    [](const TempDir&, const Certificates&) {
                      return Setting{{"SSL_CERT_FILE=/proc/self/status"},
                                     "trusted roots file /proc/self/status is "
                                     "not on an ordinary file system"};
                    }},
        HostileCase{"BundleOverTheSizeLimit",
                    [](const TempDir& dir, const Certificates& c) {
                      const std::string file = dir.Write(
                          "big.pem", PaddedTo(ReadFile(c.ca_file()),
                                              kMaxTrustFileBytes + 1));
                      return Setting{{"SSL_CERT_FILE=" + file},
                                     "trusted roots file " + file +
                                         " is larger than 524288 bytes"};
                    }},
        // The libraries open these themselves and block; the deadline ends
        // the program. Where OpenSSL starts only for a TLS hop, a plain
        // http check never opens its configuration at all; where it starts
        // with libcurl, it blocks before any request is made.
        HostileCase{"FifoAsOpenSslConfForPlainHttp",
                    [](const TempDir& dir, const Certificates&) {
                      Setting setting{
                          {"OPENSSL_CONF=" + MakeFifo(dir, "openssl.cnf")},
                          e2e::kLazyTls ? "" : "deadline exceeded"};
                      setting.at_deadline = !e2e::kLazyTls;
                      setting.plain_http = true;
                      setting.answers = e2e::kLazyTls;
                      setting.before_any_request = !e2e::kLazyTls;
                      return setting;
                    }},
        HostileCase{"FifoAsOpenSslConfForHttps",
                    [](const TempDir& dir, const Certificates& c) {
                      Setting setting{
                          {"OPENSSL_CONF=" + MakeFifo(dir, "openssl.cnf"),
                           "SSL_CERT_FILE=" + c.ca_file()},
                          "deadline exceeded"};
                      setting.at_deadline = true;
                      setting.before_any_request = !e2e::kLazyTls;
                      return setting;
                    }},
        // The key log is opened by the program alone, without blocking; a
        // FIFO is no regular file, so there is none, and the check goes on.
        HostileCase{"FifoAsKeyLogFile",
                    [](const TempDir& dir, const Certificates& c) {
                      Setting setting{
                          {"SSLKEYLOGFILE=" + MakeFifo(dir, "keys.log"),
                           "SSL_CERT_FILE=" + c.ca_file()},
                          ""};
                      setting.answers = true;
                      return setting;
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) {
      return info.param.name;
    });

// A bundle of exactly the largest size allowed is taken in whole: its one
// root is its last bytes. How long the most costly bundle of this size takes
// is a measurement, not a test.
TEST(TrustFileSizeTest, BundleAtTheLimitIsRead) {
  const Certificates& certificates = SharedCertificates();
  const TempDir dir;
  const std::string bundle =
      PaddedTo(ReadFile(certificates.ca_file()), kMaxTrustFileBytes);
  ASSERT_EQ(bundle.size(), kMaxTrustFileBytes);
  const std::string file = dir.Write("limit.pem", bundle);
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));

  const ProgramResult result =
      e2e::RunClient({.args = {"-endpoint", server.endpoint()},
                      .env = {"SSL_CERT_FILE=" + file}});

  EXPECT_TRUE(e2e::Succeeded(result, kHealthPrinted));
}

// The bundle's path turns from a file into a FIFO and back while checks
// run: whichever each one opens, it ends at once, never blocked.
TEST(TrustFileSwapTest, FileSwappedWithAFifoNeverBlocks) {
  const Certificates& certificates = SharedCertificates();
  const TempDir dir;
  const std::string fifo = MakeFifo(dir, "fifo");
  const std::string bundle = certificates.ca_file();
  const std::string path = dir.File("swapped.pem");
  const std::string next = dir.File("next");
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  const std::string endpoint = server.endpoint();

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool to_fifo = false; !stop; to_fifo = !to_fifo) {
      ::unlink(next.c_str());
      if (::symlink((to_fifo ? fifo : bundle).c_str(), next.c_str()) == 0) {
        ::rename(next.c_str(), path.c_str());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  constexpr int kRounds = 6;
  constexpr int kParallel = 8;
  std::vector<ProgramResult> results(kRounds * kParallel);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> runs;
    for (int i = 0; i < kParallel; ++i) {
      runs.emplace_back([&, slot = round * kParallel + i] {
        results[slot] =
            e2e::RunProgram({.path = e2e::ClientPath(),
                             .argv = {"varnock-client", "-endpoint", endpoint},
                             .env = {"SSL_CERT_FILE=" + path},
                             .timeout = std::chrono::seconds(8)});
      });
    }
    for (std::thread& run : runs) run.join();
  }
  stop = true;
  swapper.join();

  const std::string refused = "GET " + endpoint +
                              "/health: trusted roots file " + path +
                              " is not a regular file";
  for (const ProgramResult& result : results) {
    EXPECT_LT(result.elapsed_seconds(), 3.0) << testing::PrintToString(result);
    if (result.exit_status == 0) {
      EXPECT_TRUE(e2e::Succeeded(result, kHealthPrinted));
    } else {
      ASSERT_TRUE(FailedCheck(result));
      EXPECT_EQ(FailureText(result), refused);
    }
  }
}

// Runs the program as nobody, to whom a file mode can refuse what root may
// always read; an ordinary user running the tests is refused alike, and may
// not change users.
ProgramResult RunAsNobody(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  if (::geteuid() != 0) return e2e::RunClient({.args = args, .env = env});
  e2e::ProgramRun run{.path = "/usr/bin/setpriv",
                      .argv = {"setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", e2e::ClientPath()},
                      .env = env};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  return e2e::RunProgram(run);
}

constexpr char kMalformedPem[] =
    "-----BEGIN CERTIFICATE-----\nMIIB!!!!\n-----END CERTIFICATE-----\n";

// A hashed directory whose "<hash>.0" is refused, unreadable or no PEM, and
// whose "<hash>.1" is the trusted CA, as real stores chain roots of one
// subject: the bad entry is skipped for the next one, and is named beside
// the handshake's failure when no root is found.
struct BadEntryCase {
  std::string name;
  // Puts the bad entry at dir.File(name); the reason the program gives for
  // it.
  std::function<std::string(const TempDir& dir, const std::string& name,
                            const Certificates&)>
      make;
  bool as_nobody = false;
};

void PrintTo(const BadEntryCase& c, std::ostream* os) { *os << c.name; }

class BadHashedEntryTest : public testing::TestWithParam<BadEntryCase> {};

TEST_P(BadHashedEntryTest, IsSkippedForTheNextRootOfTheSubject) {
  const BadEntryCase& c = GetParam();
  const Certificates& certificates = SharedCertificates();
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string hashed = dir.File("certs");
  ASSERT_EQ(::mkdir(hashed.c_str(), 0755), 0);
  const std::string hash = CaHashName(certificates).substr(0, 8);
  const std::string why = c.make(dir, "certs/" + hash + ".0", certificates);
  const std::string next =
      dir.Write("certs/" + hash + ".1", ReadFile(certificates.ca_file()));
  const std::string other =
      dir.Write("other-ca.pem", ReadFile(certificates.other_ca_file()));
  for (const std::string& file : {next, other}) {
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  const std::string endpoint = server.endpoint();
  const std::vector<std::string> args = {"-endpoint", endpoint};
  const std::vector<std::string> env = {"SSL_CERT_DIR=" + hashed,
                                        "SSL_CERT_FILE=" + other};
  const auto run = [&] {
    return c.as_nobody ? RunAsNobody(args, env)
                       : e2e::RunClient({.args = args, .env = env});
  };

  EXPECT_TRUE(e2e::Succeeded(run(), kHealthPrinted));

  ASSERT_EQ(::unlink(next.c_str()), 0);
  const ProgramResult alone = run();
  ASSERT_TRUE(FailedCheck(alone));
  EXPECT_EQ(FailureText(alone),
            "GET " + endpoint +
                "/health: SSL certificate problem: unable to get local issuer "
                "certificate (" +
                why + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BadHashedEntryTest,
    testing::Values(
        BadEntryCase{"Directory",
                     [](const TempDir& dir, const std::string& name,
                        const Certificates&) {
                       const std::string path = dir.File(name);
                       if (::mkdir(path.c_str(), 0755) != 0) {
                         throw std::runtime_error("mkdir " + path);
                       }
                       return "trusted roots file " + path +
                              " is not a regular file";
                     }},
        BadEntryCase{"Fifo",
                     [](const TempDir& dir, const std::string& name,
                        const Certificates&) {
                       const std::string path = dir.File(name);
                       if (::mkfifo(path.c_str(), 0644) != 0) {
                         throw std::runtime_error("mkfifo " + path);
                       }
                       return "trusted roots file " + path +
                              " is not a regular file";
                     }},
        BadEntryCase{"OverTheSizeLimit",
                     [](const TempDir& dir, const std::string& name,
                        const Certificates& c) {
                       const std::string path =
                           dir.Write(name, PaddedTo(ReadFile(c.ca_file()),
                                                    kMaxTrustFileBytes + 1));
                       return "trusted roots file " + path +
                              " is larger than 524288 bytes";
                     }},
        BadEntryCase{"LinkIntoProc",
                     [](const TempDir& dir, const std::string& name,
                        const Certificates&) {
                       const std::string path = dir.File(name);
                       if (::symlink("/proc/self/status", path.c_str()) != 0) {
                         throw std::runtime_error("symlink " + path);
                       }
                       return "trusted roots file " + path +
                              " is not on an ordinary file system";
                     }},
        BadEntryCase{"NotPem",
                     [](const TempDir& dir, const std::string& name,
                        const Certificates&) {
                       const std::string path = dir.Write(name, kMalformedPem);
                       return "trusted roots file " + path +
                              " holds no valid PEM certificate";
                     }},
        // The right CA, but not for this user: as root it would be read.
        BadEntryCase{"Unreadable",
                     [](const TempDir& dir, const std::string& name,
                        const Certificates& c) {
                       const std::string path =
                           dir.Write(name, ReadFile(c.ca_file()));
                       if (::chmod(path.c_str(), 0) != 0) {
                         throw std::runtime_error("chmod " + path);
                       }
                       return "error setting certificate file: " + path +
                              ": Permission denied";
                     },
                     /*as_nobody=*/true}),
    [](const testing::TestParamInfo<BadEntryCase>& info) {
      return info.param.name;
    });

// SSL_CERT_DIR naming something that is no directory, or one that cannot be
// searched: it is looked at once and adds no roots, so the directory after
// it in the list still serves; alone, it is named beside the handshake's
// failure, at once rather than at the deadline.
struct UnsearchableDirCase {
  std::string name;
  // Puts the unsearchable directory in `dir`; its path and the reason the
  // program gives for it.
  std::function<std::pair<std::string, std::string>(const TempDir& dir)> make;
  bool as_nobody = false;
};

void PrintTo(const UnsearchableDirCase& c, std::ostream* os) { *os << c.name; }

class UnsearchableCaDirTest
    : public testing::TestWithParam<UnsearchableDirCase> {};

TEST_P(UnsearchableCaDirTest, AddsNoRootsAndIsNamed) {
  const UnsearchableDirCase& c = GetParam();
  const Certificates& certificates = SharedCertificates();
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto [unsearchable, why] = c.make(dir);
  const std::string hashed = dir.File("certs");
  ASSERT_EQ(::mkdir(hashed.c_str(), 0755), 0);
  const std::string root = dir.Write("certs/" + CaHashName(certificates),
                                     ReadFile(certificates.ca_file()));
  const std::string other =
      dir.Write("other-ca.pem", ReadFile(certificates.other_ca_file()));
  for (const std::string& file : {root, other}) {
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  const TlsNginx server(certificates.Server(ServerCertificate::kGood));
  const std::string endpoint = server.endpoint();
  const auto run = [&](const std::string& ca_dir) {
    const std::vector<std::string> args = {"-endpoint", endpoint};
    const std::vector<std::string> env = {"SSL_CERT_DIR=" + ca_dir,
                                          "SSL_CERT_FILE=" + other};
    return c.as_nobody ? RunAsNobody(args, env)
                       : e2e::RunClient({.args = args, .env = env});
  };

  const ProgramResult before_good = run(unsearchable + ":" + hashed);
  EXPECT_TRUE(e2e::Succeeded(before_good, kHealthPrinted));
  EXPECT_LT(before_good.elapsed_seconds(), 2.0);

  const ProgramResult alone = run(unsearchable);
  ASSERT_TRUE(FailedCheck(alone));
  EXPECT_EQ(FailureText(alone),
            "GET " + endpoint +
                "/health: SSL certificate problem: unable to get local issuer "
                "certificate (trusted roots directory " +
                unsearchable + " " + why + ")");
  EXPECT_LT(alone.elapsed_seconds(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, UnsearchableCaDirTest,
    testing::Values(
        // Easily taken for a bundle.
        UnsearchableDirCase{"RegularFile",
                            [](const TempDir& dir) {
                              return std::pair{
                                  dir.Write("bundle.pem", kMalformedPem),
                                  std::string("is not a directory")};
                            }},
        UnsearchableDirCase{"LinkLoop",
                            [](const TempDir& dir) {
                              const std::string path = dir.File("loop");
                              if (::symlink("loop", path.c_str()) != 0) {
                                throw std::runtime_error("symlink " + path);
                              }
                              return std::pair{
                                  path, std::string("cannot be searched: Too "
                                                    "many levels of symbolic "
                                                    "links")};
                            }},
        UnsearchableDirCase{"NameTooLong",
                            [](const TempDir& dir) {
                              return std::pair{
                                  dir.File(std::string(300, 'd')),
                                  std::string("cannot be searched: File name "
                                              "too long")};
                            }},
        // Root may search any directory; nobody may not search this one.
        UnsearchableDirCase{"NoSearchPermission",
                            [](const TempDir& dir) {
                              const std::string path = dir.File("closed");
                              if (::mkdir(path.c_str(), 0) != 0) {
                                throw std::runtime_error("mkdir " + path);
                              }
                              return std::pair{
                                  path, std::string("cannot be searched: "
                                                    "Permission denied")};
                            },
                            /*as_nobody=*/true}),
    [](const testing::TestParamInfo<UnsearchableDirCase>& info) {
      return info.param.name;
    });

// A root file that does not parse, in the first of two hashed directories,
// leaves the handshake's own failure to be named: the second directory's
// CA verifies the server's certificate, which has expired.
TEST(MalformedRootTest, LeavesTheHandshakesFailureToBeNamed) {
  const Certificates& certificates = SharedCertificates();
  const TempDir dir;
  const std::string first = dir.File("first");
  ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
  const std::string malformed =
      dir.Write("first/" + CaHashName(certificates), kMalformedPem);
  const TlsNginx server(certificates.Server(ServerCertificate::kExpired));
  const std::string endpoint = server.endpoint();

  const ProgramResult result = e2e::RunClient(
      {.args = {"-endpoint", endpoint},
       .env = {"SSL_CERT_DIR=" + first + ":" + certificates.ca_dir(),
               "SSL_CERT_FILE=" + certificates.other_ca_file()}});

  ASSERT_TRUE(FailedCheck(result));
  EXPECT_EQ(FailureText(result),
            "GET " + endpoint +
                "/health: SSL certificate problem: certificate has expired "
                "(trusted roots file " +
                malformed + " holds no valid PEM certificate)");
}

}  // namespace
}  // namespace varnock::peers
