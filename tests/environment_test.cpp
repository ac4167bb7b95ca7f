// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The one rule by which the library reads the environment, seen through the
// settings built from it.
#include "client/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "varnock/http_client.h"

namespace varnock {
namespace {

// Sets (or, for nullopt, unsets) variables for one scope and restores them.
class ScopedEnvironment {
 public:
  ScopedEnvironment(
      std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back(
          {name, old ? std::optional<std::string>(old) : std::nullopt});
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const std::string& name,
                  const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct EitherCaseCase {
  std::optional<std::string> upper;
  std::optional<std::string> lower;
  std::string want;
};

TEST(EnvironmentTest, UpperCaseWinsWhenItHasAValue) {
  const EitherCaseCase cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
      {"http://up", std::nullopt, "http://up"},
      {std::nullopt, "http://low", "http://low"},
      {"http://up", "http://low", "http://up"},
      // Empty is the same as unset, so the lower-case form is used.
      {"", "http://low", "http://low"},
      {"http://up", "", "http://up"},
  };
  for (const EitherCaseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.upper) + " / " +
                 testing::PrintToString(c.lower));
    const ScopedEnvironment env({{"HTTPS_PROXY", c.upper},
                                 {"https_proxy", c.lower},
                                 {"HTTP_PROXY", c.upper},
                                 {"http_proxy", c.lower},
                                 {"NO_PROXY", c.upper},
                                 {"no_proxy", c.lower}});
    EXPECT_EQ(EnvironmentValueEitherCase("HTTPS_PROXY"), c.want);
    const ProxySettings proxies = ProxySettings::FromEnvironment();
    EXPECT_EQ(proxies.http_proxy, c.want);
    EXPECT_EQ(proxies.https_proxy, c.want);
    EXPECT_EQ(proxies.no_proxy, c.want);
  }
}

TEST(EnvironmentTest, DefaultHttpClientReadsTheTrustStoreByTheSameRule) {
  {
    const ScopedEnvironment env(
        {{"SSL_CERT_FILE", "/etc/ca.pem"}, {"SSL_CERT_DIR", "/etc/certs"}});
    const HttpClient http = HttpClient::Default();
    EXPECT_EQ(http.ca_file, "/etc/ca.pem");
    EXPECT_EQ(http.ca_dir, "/etc/certs");
  }
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const ScopedEnvironment env(
        {{"SSL_CERT_FILE", none}, {"SSL_CERT_DIR", none}});
    const HttpClient http = HttpClient::Default();
    EXPECT_EQ(http.ca_file, "");
    EXPECT_EQ(http.ca_dir, "");
    EXPECT_EQ(EnvironmentValue("SSL_CERT_FILE"), "");
  }
}

}  // namespace
}  // namespace varnock
