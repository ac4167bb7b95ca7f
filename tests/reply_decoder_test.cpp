// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/reply_decoder.h"

#include "client/transport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/error.hpp>

#include "varnock/error.h"
#include "varnock/records.h"

namespace varnock {
namespace {

using namespace std::string_literals;

auto Tie(const Status& s) {
  return std::tie(s.OK, s.Component, s.PolicyVersion, s.UptimeSeconds);
}
auto Tie(const DomainResult& r) {
  return std::tie(r.Decision, r.Category, r.PolicyVersion);
}

// Feeds the pieces in order, stopping as the transport does once Feed says
// decoding has ended.
template <class R>
Result<R> Decode(const std::vector<std::string_view>& pieces) {
  Result<R> result;
  ReplyDecoder decoder(result.value);
  for (std::string_view piece : pieces) {
    if (decoder.Feed(piece)) break;
  }
  result.error = decoder.Finish();
  return result;
}

template <class R>
Result<R> DecodeWhole(std::string_view body) {
  return Decode<R>({body});
}

template <class R>
Result<R> DecodeSplitAt(std::string_view body, std::size_t at) {
  return Decode<R>({body.substr(0, at), body.substr(at)});
}

template <class R>
Result<R> DecodeInChunks(std::string_view body, std::size_t size) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < body.size(); at += size) {
    pieces.push_back(body.substr(at, size));
  }
  return Decode<R>(pieces);
}

std::string BoostText(boost::json::error e) {
  return boost::json::make_error_code(e).message();
}

// What decoding `body` must give: the record as far as it was filled, and
// the error text ("" for success).
template <class R>
struct Case {
  std::string body;
  R want;
  std::string error;
};

template <class R>
void ExpectOutcome(const Case<R>& c, const Result<R>& got,
                   const std::string& how) {
  SCOPED_TRACE("body: " + c.body + " fed " + how);
  EXPECT_EQ(got.error.ok(), c.error.empty());
  EXPECT_EQ(got.error.kind(),
            c.error.empty() ? ErrorKind::kNone : ErrorKind::kDecode);
  EXPECT_EQ(got.error.text(), c.error);
  EXPECT_EQ(Tie(got.value), Tie(c.want));
}

// Every case also runs split at each byte position and fed byte by byte, so
// keys, strings and numbers get cut everywhere.
template <class R>
void RunCases(const std::vector<Case<R>>& cases) {
  for (const Case<R>& c : cases) {
    ExpectOutcome(c, DecodeWhole<R>(c.body), "whole");
    ExpectOutcome(c, DecodeInChunks<R>(c.body, 1), "byte by byte");
    for (std::size_t at = 0; at <= c.body.size(); ++at) {
      ExpectOutcome(c, DecodeSplitAt<R>(c.body, at),
                    "split at " + std::to_string(at));
    }
  }
}

// Records in field order, for the tables below.
Status MakeStatus(bool ok, std::string component, std::uint64_t policy_version,
                  std::int64_t uptime_seconds) {
  return {ok, std::move(component), policy_version, uptime_seconds};
}
DomainResult MakeResult(std::string decision, std::string category,
                        std::uint64_t policy_version) {
  return {std::move(decision), std::move(category), policy_version};
}

constexpr std::uint64_t kUint64Max = 18446744073709551615u;
constexpr std::int64_t kInt64Max = 9223372036854775807;
constexpr std::int64_t kInt64Min = -kInt64Max - 1;

TEST(ReplyDecoderTest, StatusCases) {
  const std::string incomplete = BoostText(boost::json::error::incomplete);
  const std::string syntax = BoostText(boost::json::error::syntax);
  RunCases<Status>({
      // Whole records, zero records.
      {R"({"ok":true,"component":"policy-engine","policy_version":42,)"
       R"("uptime_seconds":3600})",
       MakeStatus(true, "policy-engine", 42, 3600), ""},
      {"{}", {}, ""},
      {" \r\n\t{ } ", {}, ""},
      {"null", {}, ""},
      {R"({"ok":null,"component":null,"policy_version":null,)"
       R"("uptime_seconds":null})",
       {},
       ""},
      {R"({"ok":false,"component":"","policy_version":0,"uptime_seconds":0})",
       {},
       ""},
      // Keys in another letter case.
      {R"({"OK":true,"Component":"c","POLICY_VERSION":7,"Uptime_Seconds":-5})",
       MakeStatus(true, "c", 7, -5), ""},
      {R"({"policy_versioN":7,"policy-version":8,"policy_version ":9})",
       MakeStatus(false, "", 7, 0), ""},
      // Escaped keys are compared decoded.
      {R"({"\u006fk":true,"\u0050olicy_version":3})",
       MakeStatus(true, "", 3, 0), ""},
      // The later of two members counts, whatever their spelling.
      {R"({"policy_version":1,"policy_version":2})",
       MakeStatus(false, "", 2, 0), ""},
      {R"({"policy_version":1,"POLICY_VERSION":2})",
       MakeStatus(false, "", 2, 0), ""},
      {R"({"POLICY_VERSION":2,"policy_version":1})",
       MakeStatus(false, "", 1, 0), ""},
      {R"({"component":"a","component":"b"})", MakeStatus(false, "b", 0, 0),
       ""},
      // A later null leaves the earlier value in place.
      {R"({"ok":true,"ok":null})", MakeStatus(true, "", 0, 0), ""},
      // Unknown members are skipped however deep, and the known keys inside
      // them fill nothing.
      {R"({"ok":true,"extra":{"ok":false,"component":"inner",)"
       R"("deep":[1,{"policy_version":9},[[["x"]]],null,true]},)"
       R"("list":[{"component":"no"},"uptime_seconds",-1.5e3],)"
       R"("component":"outer","n":-0,"f":1.5,"s":"\u0000"})",
       MakeStatus(true, "outer", 0, 0), ""},
      // Strings are stored decoded.
      {R"({"component":"a\"b\\c\/d\n\t\u00e9\u0000z\ud83d\ude00"})",
       MakeStatus(false, "a\"b\\c/d\n\t\xc3\xa9\0z\xf0\x9f\x98\x80"s, 0, 0),
       ""},
      {"{\"component\":\"\xe6\x97\xa5\xe6\x9c\xac\"}",
       MakeStatus(false, "\xe6\x97\xa5\xe6\x9c\xac", 0, 0), ""},
      // Invalid UTF-8 in a reply string is kept; the output replaces it.
      {"{\"component\":\"a\xff\xc3(\"}", MakeStatus(false, "a\xff\xc3(", 0, 0),
       ""},
      // Unknown members may hold what the JSON grammar allows, however
      // strange: lone surrogate escapes, exponents beyond any float.
      {R"({"x":"\ud800","y":"\udc00x\ud800","ok":true})",
       MakeStatus(true, "", 0, 0), ""},
      {R"({"x":1e99999999999,"y":-1.5E+2147483648,"ok":true})",
       MakeStatus(true, "", 0, 0), ""},
      {R"({"x":[0.1e-99999999999999999999],"\ud800":{"y":1E0000000000001}})",
       {},
       ""},
      // A lone surrogate in text becomes U+FFFD; pairs stay pairs.
      {R"({"component":"a\ud800b"})",
       MakeStatus(false,
                  "a\xef\xbf\xbd"
                  "b",
                  0, 0),
       ""},
      {R"({"component":"\udc00\ud800\ud800\udc00\uD83D"})",
       MakeStatus(false, "\xef\xbf\xbd\xef\xbf\xbd\xf0\x90\x80\x80\xef\xbf\xbd",
                  0, 0),
       ""},
      {R"({"component":"\ud800\u0041\ud800\n\ud800\\\ud800\ud801\udc01"})",
       MakeStatus(false,
                  "\xef\xbf\xbd"
                  "A\xef\xbf\xbd\n\xef\xbf\xbd\\\xef\xbf\xbd"
                  "\xf0\x90\x90\x81",
                  0, 0),
       ""},
      {R"({"component":"\ud800\u12x"})",
       {},
       BoostText(boost::json::error::expected_hex_digit)},
      {R"({"component":"\ud800\x"})", {}, syntax},
      {R"({"component":"\ud800)", {}, incomplete},
      // ... and such a number is still no integer, nor any other kind.
      {R"({"policy_version":1e99999999999})",
       {},
       R"(cannot decode number 1e99999999999 into "policy_version" of type )"
       R"(uint64)"},
      {R"({"uptime_seconds":-2E-00000000000000000001,"ok":true})",
       {},
       R"(cannot decode number -2E-00000000000000000001 into )"
       R"("uptime_seconds" of type int64)"},
      {R"({"ok":1e99999999999})",
       {},
       R"(cannot decode number into "ok" of type bool)"},
      {"1e99999999999", {}, "cannot decode number into Status"},
      {R"({"x":1e99999999999)", {}, incomplete},
      {R"({"x":1e99999999999x})", {}, syntax},
      // Integer limits.
      {R"({"policy_version":18446744073709551615})",
       MakeStatus(false, "", kUint64Max, 0), ""},
      {R"({"uptime_seconds":9223372036854775807})",
       MakeStatus(false, "", 0, kInt64Max), ""},
      {R"({"uptime_seconds":-9223372036854775808})",
       MakeStatus(false, "", 0, kInt64Min), ""},
      {R"({"uptime_seconds":-0})", {}, ""},
      {R"({"policy_version":0})", {}, ""},
      // Wrong JSON kinds for a field, named by the key as the reply spelt it.
      {R"({"ok":"true"})",
       {},
       R"(cannot decode string into "ok" of type bool)"},
      {R"({"OK":"true"})",
       {},
       R"(cannot decode string into "OK" of type bool)"},
      {R"({"ok":1})", {}, R"(cannot decode number into "ok" of type bool)"},
      {R"({"ok":{}})", {}, R"(cannot decode object into "ok" of type bool)"},
      {R"({"ok":[true]})", {}, R"(cannot decode array into "ok" of type bool)"},
      {R"({"component":5})",
       {},
       R"(cannot decode number into "component" of type string)"},
      {R"({"component":false})",
       {},
       R"(cannot decode bool into "component" of type string)"},
      {R"({"component":{"a":"b"}})",
       {},
       R"(cannot decode object into "component" of type string)"},
      {R"({"policy_version":"7"})",
       {},
       R"(cannot decode string into "policy_version" of type uint64)"},
      {R"({"policy_version":true})",
       {},
       R"(cannot decode bool into "policy_version" of type uint64)"},
      {R"({"policy_version":[]})",
       {},
       R"(cannot decode array into "policy_version" of type uint64)"},
      {R"({"uptime_seconds":"1"})",
       {},
       R"(cannot decode string into "uptime_seconds" of type int64)"},
      {R"({"uptime_seconds":{}})",
       {},
       R"(cannot decode object into "uptime_seconds" of type int64)"},
      // Numbers that are not integers, or do not fit.
      {R"({"policy_version":1.5})",
       {},
       R"(cannot decode number 1.5 into "policy_version" of type uint64)"},
      {R"({"policy_version":1.0})",
       {},
       R"(cannot decode number 1.0 into "policy_version" of type uint64)"},
      {R"({"policy_version":1e3})",
       {},
       R"(cannot decode number 1e3 into "policy_version" of type uint64)"},
      {R"({"policy_version":0E0})",
       {},
       R"(cannot decode number 0E0 into "policy_version" of type uint64)"},
      {R"({"policy_version":-1})",
       {},
       R"(cannot decode number -1 into "policy_version" of type uint64 )"
       R"((out of range))"},
      {R"({"policy_version":-0})",
       {},
       R"(cannot decode number -0 into "policy_version" of type uint64 )"
       R"((out of range))"},
      {R"({"policy_version":18446744073709551616})",
       {},
       R"(cannot decode number 18446744073709551616 into "policy_version" )"
       R"(of type uint64 (out of range))"},
      {R"({"Policy_Version":-18446744073709551616})",
       {},
       R"(cannot decode number -18446744073709551616 into "Policy_Version" )"
       R"(of type uint64 (out of range))"},
      {R"({"uptime_seconds":9223372036854775808})",
       {},
       R"(cannot decode number 9223372036854775808 into "uptime_seconds" )"
       R"(of type int64 (out of range))"},
      {R"({"uptime_seconds":-9223372036854775809})",
       {},
       R"(cannot decode number -9223372036854775809 into "uptime_seconds" )"
       R"(of type int64 (out of range))"},
      {R"({"uptime_seconds":2.0})",
       {},
       R"(cannot decode number 2.0 into "uptime_seconds" of type int64)"},
      {R"({"uptime_seconds":-1e2})",
       {},
       R"(cannot decode number -1e2 into "uptime_seconds" of type int64)"},
      // A long number is cut short in the message.
      {R"({"policy_version":1234567890123456789012345678901234567890})",
       {},
       R"(cannot decode number 12345678901234567890123456789012... into )"
       R"("policy_version" of type uint64 (out of range))"},
      // A failure stops decoding: what came before stays, nothing after.
      {R"({"ok":true,"policy_version":"x","component":"late"})",
       MakeStatus(true, "", 0, 0),
       R"(cannot decode string into "policy_version" of type uint64)"},
      // Top-level values other than an object or null.
      {"[]", {}, "cannot decode array into Status"},
      {R"([{"ok":true}])", {}, "cannot decode array into Status"},
      {R"("ok")", {}, "cannot decode string into Status"},
      {"5", {}, "cannot decode number into Status"},
      {"-1.5e3 ", {}, "cannot decode number into Status"},
      {"true", {}, "cannot decode bool into Status"},
      {"false", {}, "cannot decode bool into Status"},
      // Only the first value is read.
      {R"({"ok":true} {"ok":false})", MakeStatus(true, "", 0, 0), ""},
      {R"({"ok":true}garbage)", MakeStatus(true, "", 0, 0), ""},
      {R"({"ok":true}}}]]" \)", MakeStatus(true, "", 0, 0), ""},
      {"null{\"ok\":true}", {}, ""},
      // Empty, blank and unfinished bodies.
      {"", {}, incomplete},
      {" \n\t ", {}, incomplete},
      {"{", {}, incomplete},
      {R"({"ok":true)", MakeStatus(true, "", 0, 0), incomplete},
      {R"({"ok":true,"component":"unfinish)", MakeStatus(true, "", 0, 0),
       incomplete},
      // The number ends with the input, so it is stored before the failure.
      {R"({"ok":true,"policy_version":12)", MakeStatus(true, "", 12, 0),
       incomplete},
      {"nul", {}, incomplete},
      // Malformed JSON keeps the parser's own text.
      {"{,}", {}, syntax},
      {R"({"ok":true,})", MakeStatus(true, "", 0, 0), syntax},
      {R"({'ok':true})", {}, syntax},
      {"// note\n{}", {}, syntax},
      {"{\"ok\":true\"component\":\"x\"}", MakeStatus(true, "", 0, 0), syntax},
      // A value of the wrong kind fails only once it is complete, so that a
      // syntax error inside it gives the same text wherever the body is cut
      // (found by fuzz/reply_decoder_fuzz).
      {"\"u#ok\x1f\"", {}, syntax},
      {"{\"ok\":\"a\x01\"}", {}, syntax},
      {R"({"component":12.})", {}, syntax},
      {R"({"ok":"tru)", {}, incomplete},
  });
}

TEST(ReplyDecoderTest, DomainResultCases) {
  const std::string incomplete = BoostText(boost::json::error::incomplete);
  RunCases<DomainResult>({
      {R"({"decision":"block","category":"gambling","policy_version":17})",
       MakeResult("block", "gambling", 17), ""},
      {"{}", {}, ""},
      {"null", {}, ""},
      {R"({"DECISION":"allow","Category":"news","policy_VERSION":1})",
       MakeResult("allow", "news", 1), ""},
      // Members of the other record are unknown here.
      {R"({"ok":"not a bool","decision":"allow","uptime_seconds":[1]})",
       MakeResult("allow", "", 0), ""},
      {R"({"decision":null,"category":"c","category":"d"})",
       MakeResult("", "d", 0), ""},
      {R"({"decision":true})",
       {},
       R"(cannot decode bool into "decision" of type string)"},
      {R"({"decision":"allow","Category":["x"]})", MakeResult("allow", "", 0),
       R"(cannot decode array into "Category" of type string)"},
      {R"({"policy_version":-0})",
       {},
       R"(cannot decode number -0 into "policy_version" of type uint64 )"
       R"((out of range))"},
      {R"({"policy_version":2.5e1})",
       {},
       R"(cannot decode number 2.5e1 into "policy_version" of type uint64)"},
      {"[]", {}, "cannot decode array into DomainResult"},
      {R"("allow")", {}, "cannot decode string into DomainResult"},
      {"17", {}, "cannot decode number into DomainResult"},
      {"true", {}, "cannot decode bool into DomainResult"},
      {R"({"decision":"allow"}trailing)", MakeResult("allow", "", 0), ""},
      {"", {}, incomplete},
      {R"({"decision":"allow")", MakeResult("allow", "", 0), incomplete},
  });
}

TEST(ReplyDecoderTest, ExactKeyBeatsOtherLetterCase) {
  bool lower = false;
  bool upper = false;
  auto decode = [&](std::string_view body) {
    lower = upper = false;
    ReplyDecoder decoder("Pair", {{"ok", &lower}, {"OK", &upper}});
    decoder.Feed(body);
    return decoder.Finish();
  };

  EXPECT_FALSE(decode(R"({"OK":true})"));
  EXPECT_FALSE(lower);
  EXPECT_TRUE(upper);

  EXPECT_FALSE(decode(R"({"ok":true})"));
  EXPECT_TRUE(lower);
  EXPECT_FALSE(upper);

  // No exact match: the first field in table order that matches in any case.
  EXPECT_FALSE(decode(R"({"Ok":true})"));
  EXPECT_TRUE(lower);
  EXPECT_FALSE(upper);

  EXPECT_EQ(decode("[]").text(), "cannot decode array into Pair");
}

TEST(ReplyDecoderTest, FeedSaysDoneAtTheClosingBrace) {
  Status status;
  ReplyDecoder decoder(status);
  EXPECT_FALSE(decoder.Feed(R"({"ok":tr)"));
  EXPECT_FALSE(decoder.Feed(R"(ue,"policy_version":5)"));
  EXPECT_FALSE(decoder.Feed(" "));
  EXPECT_TRUE(decoder.Feed("}"));
  // Whatever follows is not looked at, not even when it is fed.
  EXPECT_TRUE(decoder.Feed(R"({"ok":false} garbage [)"));
  const Error error = decoder.Finish();
  EXPECT_FALSE(error) << error.text();
  EXPECT_TRUE(status.OK);
  EXPECT_EQ(status.PolicyVersion, 5u);
}

TEST(ReplyDecoderTest, FeedSaysDoneMidPiece) {
  Status status;
  ReplyDecoder decoder(status);
  EXPECT_TRUE(decoder.Feed(R"({"component":"x"}{"component":"y")"));
  EXPECT_FALSE(decoder.Finish());
  EXPECT_EQ(status.Component, "x");
}

TEST(ReplyDecoderTest, FeedSaysDoneOnFailure) {
  Status status;
  ReplyDecoder decoder(status);
  EXPECT_FALSE(decoder.Feed(R"({"ok":true,)"));
  EXPECT_TRUE(decoder.Feed(R"("component":false,"policy_version":3})"));
  EXPECT_TRUE(decoder.Feed("}"));
  EXPECT_EQ(decoder.Finish().text(),
            R"(cannot decode bool into "component" of type string)");
  EXPECT_TRUE(status.OK);
  EXPECT_EQ(status.PolicyVersion, 0u);
}

TEST(ReplyDecoderTest, FeedWaitsWhileTheValueIsOpen) {
  Status status;
  ReplyDecoder decoder(status);
  EXPECT_FALSE(decoder.Feed("   "));
  EXPECT_FALSE(decoder.Feed(""));
  EXPECT_FALSE(decoder.Feed("{"));
  // A number may go on in the next piece.
  EXPECT_FALSE(decoder.Feed(R"("policy_version":12)"));
  EXPECT_FALSE(decoder.Feed("3"));
  EXPECT_TRUE(decoder.Feed("}"));
  EXPECT_FALSE(decoder.Finish());
  EXPECT_EQ(status.PolicyVersion, 123u);
}

TEST(ReplyDecoderTest, LargeSkippedMemberInTransportSizedPieces) {
  const std::string filler(60000, 'x');
  const std::string body = R"({"ignored":")" + filler +
                           R"(","component":"engine"})" +
                           std::string(10000, ' ');
  const Result<Status> result = DecodeInChunks<Status>(body, 4096);
  EXPECT_FALSE(result.error) << result.error.text();
  EXPECT_EQ(result.value.Component, "engine");

  // The same member, known this time, is stored whole.
  const std::string known = R"({"component":")" + filler + R"("})";
  const Result<Status> stored = DecodeInChunks<Status>(known, 4096);
  EXPECT_FALSE(stored.error) << stored.error.text();
  EXPECT_EQ(stored.value.Component, filler);
}

// Only the JSON syntax of an unknown member counts, however deep it nests:
// the part below the parser's own depth is checked without it, and must come
// to the parser's verdict on the same text at a shallow depth.
TEST(ReplyDecoderTest, DeepNestingIsCheckedForSyntaxOnly) {
  const std::vector<std::string> tails = {
      // Well-formed.
      "]",
      " [ 1 , { \"k\" : [ true , false , null , -0.5e-3 , 0 , 12E+3 ] } ] ]",
      "{\"a\":{\"b\":[{}]},\"c\":\"s\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"}]",
      "\"\\ud800\",\"\\udc00\\ud800x\"]",
      "1e99999999999,-0.1E-99999999999]",
      "\"\xff\x80\x7f\"]",
      // Malformed.
      "1.]",
      "01]",
      "-]",
      "-a]",
      "1e]",
      "1e+]",
      "1.e1]",
      "tru]",
      "truex]",
      "nul",
      "[",
      "[1,]]",
      "[,1]]",
      "[1 2]]",
      "{\"a\"}]",
      "{\"a\":}]",
      "{,}]",
      "{\"a\":1,}]",
      "{\"a\" 1}]",
      "{1:2}]",
      "}",
      "[}]",
      "{]",
      "\"a\x01\"]",
      "\"\\q\"]",
      "\"\\u12g4\"]",
      "\"\\u\"]",
      "\xff]",
      "\"open",
      "\"\\",
      "'a']",
      "[1]x",
  };
  for (const std::string& tail : tails) {
    SCOPED_TRACE("tail: " + tail);
    const std::string shallow = R"({"extra":[)" + tail + R"(,"ok":true})";
    const Result<Status> want = DecodeWhole<Status>(shallow);
    for (std::size_t depth : {40u, 65000u}) {
      const std::string deep = R"({"extra":)" + std::string(depth, '[') + tail +
                               std::string(depth - 1, ']') + R"(,"ok":true})";
      const Result<Status> got = DecodeWhole<Status>(deep);
      EXPECT_EQ(got.error.text(), want.error.text()) << depth;
      EXPECT_EQ(got.value.OK, want.value.OK) << depth;
      if (depth < 100) {
        const Result<Status> bytewise = DecodeInChunks<Status>(deep, 1);
        EXPECT_EQ(bytewise.error.text(), want.error.text());
        EXPECT_EQ(bytewise.value.OK, want.value.OK);
      }
    }
  }
}

TEST(ReplyDecoderTest, NestingAsDeepAsTheReadBound) {
  // Objects and arrays in turn, then the known member after them; the
  // decoder's stack must not grow with the depth.
  std::string open;
  std::string close;
  while (open.size() + 16 < kMaxReplyBodyBytes / 2) {
    open += R"({"a":[)";
    close = "]}" + close;
  }
  const std::string body = R"({"x":)" + open + close + R"(,"ok":true})";
  const Result<Status> result = DecodeInChunks<Status>(body, 4096);
  EXPECT_FALSE(result.error) << result.error.text();
  EXPECT_TRUE(result.value.OK);

  // The read bound full of openings: incomplete, not a crash.
  const Result<Status> unfinished = DecodeInChunks<Status>(
      R"({"x":)" + std::string(kMaxReplyBodyBytes - 5, '['), 4096);
  EXPECT_EQ(unfinished.error.text(), BoostText(boost::json::error::incomplete));
}

TEST(ReplyDecoderTest, FinishTwiceGivesTheSameOutcome) {
  Status status;
  ReplyDecoder decoder(status);
  decoder.Feed(R"({"ok":"x"})");
  const Error first = decoder.Finish();
  const Error second = decoder.Finish();
  EXPECT_TRUE(first);
  EXPECT_EQ(first.text(), second.text());
}

}  // namespace
}  // namespace varnock
