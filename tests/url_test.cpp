// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/url.h"

#include <gtest/gtest.h>

namespace varnock {
namespace {

TEST(JoinURLTest, DropsOneTrailingSlashOnly) {
  struct Case {
    std::string_view base, path, want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8053", "/health", "http://127.0.0.1:8053/health"},
      {"http://127.0.0.1:8053/", "/health", "http://127.0.0.1:8053/health"},
      {"http://127.0.0.1:8053//", "/health", "http://127.0.0.1:8053//health"},
      {"http://h/base/", "/v1/domain", "http://h/base/v1/domain"},
      {"http://h/a/../", "/health", "http://h/a/../health"},
      {"http://h/?q=1", "/health", "http://h/?q=1/health"},
      {"http://h#frag", "/health", "http://h#frag/health"},
      {"", "/health", "/health"},
      {"/", "/health", "/health"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinURL(c.base, c.path), c.want) << c.base;
  }
}

TEST(SchemeOfTest, ReadsOnlyAWellFormedScheme) {
  EXPECT_EQ(SchemeOf("HTTP://x"), "http");
  EXPECT_EQ(SchemeOf("https://x"), "https");
  EXPECT_EQ(SchemeOf("svn+ssh://x"), "svn+ssh");
  EXPECT_EQ(SchemeOf(""), "");
  EXPECT_EQ(SchemeOf("/health"), "");
  EXPECT_EQ(SchemeOf("127.0.0.1:8053/health"), "");
  EXPECT_EQ(SchemeOf(":8053"), "");
}

TEST(MaskPasswordTest, HidesOnlyThePassword) {
  struct Case {
    std::string_view url, want;
  };
  const Case cases[] = {
      {"http://user:secret@h:1/p", "http://user:***@h:1/p"},
      {"http://user:secret@h", "http://user:***@h"},
      {"http://user@h/p", "http://user@h/p"},
      {"http://h/p?x=a:b@c", "http://h/p?x=a:b@c"},
      {"http://u:p@ss@h/", "http://u:***@h/"},
      {"http://h:8053/", "http://h:8053/"},
      {"user:pw@proxy:3128", "user:***@proxy:3128"},
      {"proxy:3128", "proxy:3128"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPassword(c.url), c.want);
}

TEST(RedactPasswordsTest, RemovesEveryCopyOfEachPassword) {
  EXPECT_EQ(
      RedactPasswords("Unsupported proxy syntax in 'http://u:s3cret@p:99999'",
                      {"http://h/", "http://u:s3cret@p:99999"}),
      "Unsupported proxy syntax in 'http://u:***@p:99999'");
  EXPECT_EQ(
      RedactPasswords("u:pw@h, again u:pw@h; pw alone", {"http://u:pw@h"}),
      "u:***@h, again u:***@h; pw alone");
  EXPECT_EQ(RedactPasswords("no secrets", {"http://h/", ""}), "no secrets");
}

TEST(OriginOfTest, NormalisesSchemeHostAndDefaultPort) {
  struct Case {
    std::string url;
    Origin want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8053/health", {"http", "127.0.0.1", 8053}},
      {"HTTP://Example.COM/x", {"http", "example.com", 80}},
      {"https://example.com", {"https", "example.com", 443}},
      {"http://[::1]:9/", {"http", "[::1]", 9}},
      {"http://u:p@h:7/", {"http", "h", 7}},
  };
  for (const Case& c : cases) {
    const auto got = OriginOf(c.url);
    ASSERT_FALSE(got.error) << c.url << ": " << got.error.text();
    EXPECT_EQ(got.value, c.want) << c.url;
  }
}

TEST(OriginOfTest, RejectsOtherSchemesAndMissingOnes) {
  for (const std::string url : {"", "/health", "ftp://h/", "file:///etc/passwd",
                                "127.0.0.1:8053/health"}) {
    const auto got = OriginOf(url);
    ASSERT_TRUE(got.error) << url;
    EXPECT_NE(got.error.text().find("unsupported URL scheme"),
              std::string::npos)
        << got.error.text();
  }
  EXPECT_TRUE(OriginOf("http://").error);
}

// libcurl reads "http:/v1/domain" as host "v1": a request to a host nobody
// named, with the service key on it.
TEST(OriginOfTest, RefusesURLsThatNameNoHost) {
  for (const std::string url :
       {"http:", "http:/", "http://", "http:///x", "https://", "http:/health",
        "http:/v1/domain", "http:///health", "HTTP:/x", "http://:8053",
        "http://:8053/health", "http://u@/", "http://u:p@:1/x", "http://[]/",
        "http:////h/", "http:\\\\h/", "http://?q", "http://#f"}) {
    const auto got = OriginOf(url);
    ASSERT_TRUE(got.error) << url;
    EXPECT_EQ(got.error.text(), "invalid URL: No host part in the URL") << url;
  }
  for (const std::string url : {"http://h", "http://u@h/", "http://[::1]/",
                                "http://h:1?q", "http://h#f"}) {
    EXPECT_FALSE(OriginOf(url).error) << url;
  }
}

// A base URL is checked before the path is joined to it, so text without an
// http scheme passes here and meets the scheme check later.
TEST(RequireHostTest, ChecksOnlyHttpURLsAndNetworkPaths) {
  for (const std::string url : {"http://", "HTTPS:", "http:/", "//", "//u@/"}) {
    EXPECT_TRUE(RequireHost(url)) << url;
  }
  for (const std::string url :
       {"", "/health", "127.0.0.1:8053", "ftp:", "http://h", "//h/x"}) {
    EXPECT_FALSE(RequireHost(url)) << url;
  }
}

TEST(PrepareURLTest, PutsInternationalHostNamesInAsciiForm) {
  struct Case {
    std::string url, want_url, want_host;
  };
  const Case cases[] = {
      {"http://b\xc3\xbc"
       "cher.example:8053/health",
       "http://xn--bcher-kva.example:8053/health", "xn--bcher-kva.example"},
      // Mapped as browsers do: upper case folded, "ß" kept.
      {"https://B\xc3\x9c"
       "CHER.example/x?q=\xc3\xbc",
       "https://xn--bcher-kva.example/x?q=\xc3\xbc", "xn--bcher-kva.example"},
      {"http://stra\xc3\x9f"
       "e.de/",
       "http://xn--strae-oqa.de/", "xn--strae-oqa.de"},
      {"http://b%C3%BCcher.example/", "http://xn--bcher-kva.example/",
       "xn--bcher-kva.example"},
      // ASCII names, punycode already among them, are left as written.
      {"http://Example.COM//a/../b", "http://Example.COM//a/../b",
       "example.com"},
      {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/",
       "xn--bcher-kva.example"},
  };
  for (const Case& c : cases) {
    std::string url = c.url;
    const auto got = PrepareURL(url);
    ASSERT_FALSE(got.error) << c.url << ": " << got.error.text();
    EXPECT_EQ(url, c.want_url);
    EXPECT_EQ(got.value.host, c.want_host);
  }

  std::string bad =
      "http://-b\xc3\xbc"
      "cher.example/";
  EXPECT_EQ(PrepareURL(bad).error.text(),
            "invalid international host name \"-b\xc3\xbc"
            "cher.example\": "
            "string start/ends with forbidden hyphen");
  std::string unparsable = "http://user:pa/ss@host:3128/";
  const auto failed = PrepareURL(unparsable);
  EXPECT_TRUE(failed.error.text().starts_with("invalid URL: "));
  EXPECT_EQ(failed.error.text().find("pa/ss"), std::string::npos);
}

TEST(ParseProxyURLTest, ParsesOrFailsWithoutQuoting) {
  EXPECT_EQ(ParseProxyURL("proxy:3128").value, "http://proxy:3128/");
  EXPECT_EQ(ParseProxyURL("http://u:pw@proxy:3128").value,
            "http://u:pw@proxy:3128/");
  EXPECT_EQ(ParseProxyURL("socks5h://proxy:1080").value,
            "socks5h://proxy:1080/");
  EXPECT_EQ(ParseProxyURL("http://b\xc3\xbc"
                          "cher.example:3128")
                .value,
            "http://xn--bcher-kva.example:3128/");
  for (const std::string proxy :
       {"http://user:pa/ss@host:3128", "http://proxy:99999", "http://pr oxy:1",
        "http://proxy\n:1",
        "http://-b\xc3\xbc"
        "cher.example:1"}) {
    const Error failed = ParseProxyURL(proxy).error;
    EXPECT_EQ(failed.cause(), Cause::kInvalidProxy) << proxy;
    EXPECT_EQ(failed.text(), "the proxy is not a valid proxy URL") << proxy;
  }
}

TEST(ResolveReferenceTest, ResolvesRelativeAndAbsoluteTargets) {
  struct Case {
    std::string base, reference, want;
  };
  const Case cases[] = {
      {"http://h:1/a/b", "/c", "http://h:1/c"},
      {"http://h:1/a/b", "c", "http://h:1/a/c"},
      {"http://h:1/a/b", "//other:2/x", "http://other:2/x"},
      {"http://h:1/a/b", "https://x/y", "https://x/y"},
      {"http://h:1/a/b", "?q=1", "http://h:1/a/b?q=1"},
      {"http://h:1/a/b",
       "//\xc3\xb1"
       "and\xc3\xba.example/x",
       "http://xn--and-6ma2c.example/x"},
  };
  for (const Case& c : cases) {
    const auto got = ResolveReference(c.base, c.reference);
    ASSERT_FALSE(got.error) << c.reference << ": " << got.error.text();
    EXPECT_EQ(got.value, c.want) << c.reference;
  }
}

TEST(ResolveReferenceTest, RefusesTargetsThatNameNoHost) {
  for (const std::string reference :
       {"http:/evil", "http:///evil", "https:/evil/x", "http://:80/", "///evil",
        "//u@/x", "//:1/"}) {
    const auto got = ResolveReference("http://h:1/a/b", reference);
    ASSERT_TRUE(got.error) << reference << " gave " << got.value;
    EXPECT_EQ(got.error.text(), "invalid URL: No host part in the URL")
        << reference;
  }
}

TEST(HasControlCharacterTest, FindsCrLfAndOtherControls) {
  EXPECT_FALSE(HasControlCharacter("plain-key_1.2~", false));
  EXPECT_TRUE(HasControlCharacter("a\r\nX-Injected: 1", false));
  EXPECT_TRUE(HasControlCharacter(std::string_view("a\0b", 3), true));
  EXPECT_TRUE(HasControlCharacter("a\x7f", true));
  EXPECT_TRUE(HasControlCharacter("a\tb", false));
  EXPECT_FALSE(HasControlCharacter("a\tb", true));
  EXPECT_FALSE(HasControlCharacter("caf\xc3\xa9", false));
}

}  // namespace
}  // namespace varnock
