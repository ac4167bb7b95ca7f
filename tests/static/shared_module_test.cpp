// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// OpenSSL's configuration asking for a shared module: a provider, by name or
// by path, or an engine through the dynamic engine. The static program can
// never load one (it would bring the system's shared C and TLS libraries
// into a static process, which died of SIGFPE at once), so the check fails
// in one line naming the module, before any request is sent; the providers
// built into the program stay usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/client_program.h"
#include "tests/peers/certificates.h"
#include "tests/peers/nginx.h"
#include "tests/peers/temp_dir.h"

namespace varnock::statics {
namespace {

using peers::Certificates;
using peers::TempDir;

// `name` in `dir`: a link to the machine's own module of that kind where it
// has one, which is what a process that loads it would run; else a file that
// is no module.
std::string Module(const TempDir& dir, const std::string& name,
                   const std::string& kind_dir) {
  namespace fs = std::filesystem;
  const std::string path = dir.File(name);
  for (const fs::directory_entry& lib : fs::directory_iterator("/usr/lib")) {
    const fs::path system = lib.path() / kind_dir / name;
    if (fs::exists(system)) {
      fs::create_symlink(system, path);
      return path;
    }
  }
  return dir.Write(name, "not a module\n");
}

// Section names of their own: "default" would be the file's unnamed one.
constexpr char kProviders[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "providers = provider_sect\n"
    "[provider_sect]\n"
    "default = default_sect\n";

struct ModuleCase {
  std::string name;
  // The configuration, with what it needs in `dir`; the environment it adds;
  // the module the check names, or "" when it succeeds.
  std::function<void(const TempDir& dir, std::string& conf,
                     std::vector<std::string>& env, std::string& module)>
      make;
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class SharedModuleTest : public testing::TestWithParam<ModuleCase> {};

TEST_P(SharedModuleTest, IsRefusedAndNamed) {
  const Certificates& certificates = peers::SharedCertificates();
  const TempDir dir;
  std::string conf;
  std::vector<std::string> env = {"SSL_CERT_FILE=" + certificates.ca_file()};
  std::string module;
  GetParam().make(dir, conf, env, module);
  env.push_back("OPENSSL_CONF=" + dir.Write("openssl.cnf", conf));
  const peers::TlsNginx server(
      certificates.Server(peers::ServerCertificate::kGood));
  const std::string endpoint = server.endpoint();

  const e2e::ProgramResult result =
      e2e::RunClient({.args = {"-endpoint", endpoint}, .env = env});

  if (module.empty()) {
    EXPECT_TRUE(e2e::Succeeded(result, peers::kHealthPrinted));
    return;
  }
  ASSERT_TRUE(e2e::FailedCheck(result));
  EXPECT_EQ(e2e::FailureText(result),
            "GET " + endpoint +
                "/health: OpenSSL configuration asks to load the shared "
                "module " +
                module + ", which the static program cannot load");
  EXPECT_LT(result.elapsed_seconds(), 2.0);
  EXPECT_EQ(server.Seen().requests, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, SharedModuleTest,
    testing::Values(
        // The usual recipe for the legacy provider, found in the module
        // directory (OPENSSL_MODULES here, so that the test knows its path).
        ModuleCase{"LegacyProviderByName",
                   [](const TempDir& dir, std::string& conf,
                      std::vector<std::string>& env, std::string& module) {
                     module = Module(dir, "legacy.so", "ossl-modules");
                     env.push_back("OPENSSL_MODULES=" + dir.path());
                     conf = std::string(kProviders) +
                            "legacy = legacy_sect\n"
                            "[default_sect]\n"
                            "activate = 1\n"
                            "[legacy_sect]\n"
                            "activate = 1\n";
                   }},
        ModuleCase{"ProviderByPath",
                   [](const TempDir& dir, std::string& conf,
                      std::vector<std::string>&, std::string& module) {
                     module = Module(dir, "legacy.so", "ossl-modules");
                     conf = std::string(kProviders) +
                            "vendor = vendor_sect\n"
                            "[default_sect]\n"
                            "activate = 1\n"
                            "[vendor_sect]\n"
                            "module = " +
                            module +
                            "\n"
                            "activate = 1\n";
                   }},
        ModuleCase{"DynamicEngine",
                   [](const TempDir& dir, std::string& conf,
                      std::vector<std::string>&, std::string& module) {
                     module = Module(dir, "padlock.so", "engines-3");
                     conf =
                         "openssl_conf = openssl_init\n"
                         "[openssl_init]\n"
                         "engines = engine_sect\n"
                         "[engine_sect]\n"
                         "vendor = vendor_sect\n"
                         "[vendor_sect]\n"
                         "dynamic_path = " +
                         module +
                         "\n"
                         "init = 1\n";
                   }},
        // Built into the program: nothing to load.
        ModuleCase{"BuiltInProviders",
                   [](const TempDir&, std::string& conf,
                      std::vector<std::string>&, std::string&) {
                     conf = std::string(kProviders) +
                            "base = base_sect\n"
                            "[default_sect]\n"
                            "activate = 1\n"
                            "[base_sect]\n"
                            "activate = 1\n";
                   }}),
    [](const testing::TestParamInfo<ModuleCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace varnock::statics
