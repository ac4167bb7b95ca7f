// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/proxy.h"

#include <gtest/gtest.h>

#include "tests/scoped_env.h"

namespace varnock {
namespace {

TEST(UsableProxyForTest, NamesTheSourceOfAnUnparsableProxy) {
  const Origin http{"http", "varnock.test", 80};
  const Origin https{"https", "varnock.test", 443};
  ProxySettings settings;
  settings.http_proxy = "http://user:pa/ss@host:3128";
  settings.https_proxy = "proxy:3128";
  EXPECT_EQ(UsableProxyFor(settings, http).error.text(),
            "the http proxy is not a valid proxy URL");
  EXPECT_EQ(UsableProxyFor(settings, https).value, "http://proxy:3128/");
  settings.http_proxy_variable = "http_proxy";
  EXPECT_EQ(UsableProxyFor(settings, http).error.text(),
            "http_proxy is not a valid proxy URL");
  settings.https_proxy = "https://[::1";
  settings.https_proxy_variable = "HTTPS_PROXY";
  EXPECT_EQ(UsableProxyFor(settings, https).error.text(),
            "HTTPS_PROXY is not a valid proxy URL");
  // Not needed, not judged: loopback targets and bypassed ones go direct.
  EXPECT_EQ(UsableProxyFor(settings, Origin{"http", "127.0.0.1", 80}).value,
            "");
  settings.no_proxy = "varnock.test";
  EXPECT_FALSE(UsableProxyFor(settings, http).error);
}

// Targets reach the proxy choice in IDNA form, so a bypass entry written in
// Unicode must be compared in that form too.
TEST(UsableProxyForTest, ComparesInternationalNamesInOneForm) {
  ProxySettings settings;
  settings.http_proxy = "proxy:3128";
  const Origin target{"http", "xn--bcher-kva.example", 8053};
  const Origin sub{"http", "www.xn--bcher-kva.example", 80};
  for (const std::string list : {"b\xc3\xbc"
                                 "cher.example",
                                 "B\xc3\x9c"
                                 "CHER.example",
                                 "x.test, .b\xc3\xbc"
                                 "cher.example",
                                 "*.b\xc3\xbc"
                                 "cher.example:8053",
                                 "xn--bcher-kva.example"}) {
    settings.no_proxy = list;
    const auto got = UsableProxyFor(settings, target);
    ASSERT_FALSE(got.error) << list << ": " << got.error.text();
    EXPECT_EQ(got.value, "") << list;
  }
  settings.no_proxy =
      "b\xc3\xbc"
      "cher.example:1";
  EXPECT_EQ(UsableProxyFor(settings, target).value, "http://proxy:3128/");
  settings.no_proxy =
      "b\xc3\xbc"
      "cher.example";
  EXPECT_EQ(UsableProxyFor(settings, sub).value, "");
  EXPECT_EQ(UsableProxyFor(settings, {"http", "other.example", 80}).value,
            "http://proxy:3128/");

  // A name with no IDNA form fails by the variable's name, not quoted.
  settings.no_proxy =
      "ok.example, -b\xc3\xbc"
      "cher.example";
  EXPECT_EQ(UsableProxyFor(settings, target).error.text(),
            "the proxy bypass list has an invalid international host name");
  settings.no_proxy_variable = "no_proxy";
  EXPECT_EQ(UsableProxyFor(settings, target).error.text(),
            "no_proxy has an invalid international host name");
  // Not needed, not judged: no proxy for the target at all.
  EXPECT_FALSE(UsableProxyFor(settings, {"https", "x.example", 443}).error);
  EXPECT_FALSE(UsableProxyFor(settings, {"http", "127.0.0.1", 80}).error);
}

TEST(AsciiBypassListTest, ConvertsNamesAndKeepsTheRest) {
  struct Case {
    std::string list, want;
  };
  const Case cases[] = {
      {"", ""},
      {"*", "*"},
      {" a.example , ,10.0.0.0/8,[::1]:80", "a.example,10.0.0.0/8,[::1]:80"},
      {"b\xc3\xbc"
       "cher.example",
       "xn--bcher-kva.example"},
      {"*.b\xc3\xbc"
       "cher.example:8053",
       "*.xn--bcher-kva.example:8053"},
      {".stra\xc3\x9f"
       "e.de",
       ".xn--strae-oqa.de"},
  };
  for (const Case& c : cases) {
    const auto got = AsciiBypassList(c.list);
    ASSERT_FALSE(got.error) << c.list;
    EXPECT_EQ(got.value, c.want) << c.list;
  }
  EXPECT_TRUE(AsciiBypassList("-b\xc3\xbc"
                              "cher.example")
                  .error);
}

TEST(IsLoopbackHostTest, KnowsTheLoopbackNames) {
  for (std::string_view host :
       {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "localhost.",
        "svc.localhost", "a.b.LocalHost.", "[::1]", "::1",
        "[::ffff:127.0.0.1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (std::string_view host :
       {"128.0.0.1", "10.0.0.1", "[::2]", "[::ffff:10.0.0.1]",
        "localhost.example", "mylocalhost", "svc.mylocalhost", ".localhost",
        "svc.localhost.example", "varnock.test"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(BypassesProxyTest, MatchesNamesAddressesBlocksAndPorts) {
  struct Case {
    std::string_view list;
    Origin target;
    bool want;
  };
  const Origin svc{"http", "varnock.test", 8053};
  const Case cases[] = {
      {"", svc, false},
      {"*", svc, true},
      {"varnock.test", svc, true},
      {"VARNOCK.TEST", svc, true},
      {"other.test, varnock.test", svc, true},
      {".test", svc, true},
      {"test", svc, true},
      {"*.test", svc, true},
      {"nock.test", svc, false},
      {"varnock.test:8053", svc, true},
      {"varnock.test:80", svc, false},
      {"svc.varnock.test", svc, false},
      {"varnock.test", {"http", "a.varnock.test", 80}, true},
      {"varnock.test.", {"http", "varnock.test", 80}, true},
      {"10.1.2.3", {"http", "10.1.2.3", 80}, true},
      {"10.1.2.3", {"http", "10.1.2.4", 80}, false},
      {"10.0.0.0/8", {"http", "10.200.0.1", 80}, true},
      {"10.0.0.0/8", {"http", "11.0.0.1", 80}, false},
      {"10.0.0.0/8", svc, false},
      {"fd00::/8", {"http", "[fd12::1]", 80}, true},
      {"[fd12::1]:80", {"http", "[fd12::1]", 80}, true},
      {"fd12::1", {"http", "[fd12::1]", 80}, true},
      {" , ,", svc, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BypassesProxy(c.list, c.target), c.want)
        << "list \"" << c.list << "\" host " << c.target.host;
  }
}

TEST(ProxyForTest, PicksBySchemeAndNeverProxiesLoopback) {
  const ProxySettings settings{"http://hp:3128", "http://sp:3128", "skip.test"};
  EXPECT_EQ(ProxyFor(settings, {"http", "varnock.test", 80}), "http://hp:3128");
  EXPECT_EQ(ProxyFor(settings, {"https", "varnock.test", 443}),
            "http://sp:3128");
  EXPECT_EQ(ProxyFor(settings, {"http", "skip.test", 80}), "");
  EXPECT_EQ(ProxyFor(settings, {"http", "127.0.0.1", 8053}), "");
  EXPECT_EQ(ProxyFor(settings, {"http", "localhost", 8053}), "");
  EXPECT_EQ(ProxyFor(settings, {"https", "[::1]", 8053}), "");
  EXPECT_EQ(ProxyFor(ProxySettings{}, {"http", "varnock.test", 80}), "");
}

TEST(ProxySettingsTest, UpperCaseWinsAndLowerCaseIsTheFallback) {
  ScopedEnv a("HTTP_PROXY", "http://upper:1");
  ScopedEnv b("http_proxy", "http://lower:1");
  ScopedEnv c("HTTPS_PROXY", "");
  ScopedEnv d("https_proxy", "http://lower-s:1");
  ScopedEnv e("NO_PROXY", nullptr);
  ScopedEnv f("no_proxy", "x.test");
  const ProxySettings got = ProxySettings::FromEnvironment();
  EXPECT_EQ(got.http_proxy, "http://upper:1");
  EXPECT_EQ(got.https_proxy, "http://lower-s:1");
  EXPECT_EQ(got.no_proxy, "x.test");
}

}  // namespace
}  // namespace varnock
