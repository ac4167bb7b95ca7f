// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Arbitrary bytes through the JSON string writer. Its output must be valid
// UTF-8 and one JSON string that a strict parser decodes back to the input,
// with every byte that is not part of well-formed UTF-8 turned into U+FFFD;
// and nothing a script or HTML parser could trip on may go out unescaped.

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/json_escape.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void Check(bool ok, std::string_view what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %.*s\ninput (%zu bytes):",
               static_cast<int>(what.size()), what.data(), input.size());
  for (unsigned char c : input.substr(0, 256)) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The input with each byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD. Decodes the code point and judges its value
// (overlong, surrogate, beyond U+10FFFF) rather than bounding the bytes.
std::string ReplaceInvalid(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    std::size_t extra;
    std::uint32_t code;
    std::uint32_t smallest;
    if (lead < 0x80) {
      out += in[i++];
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, smallest = 0x10000;
    } else {
      extra = 0, code = 0, smallest = 1;  // never valid
    }
    bool valid = extra > 0 && i + extra < in.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    valid = valid && code >= smallest && code <= 0x10FFFF &&
            !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(in.substr(i, extra + 1));
      i += extra + 1;
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string prefix = "{\"k\":";
  std::string out = prefix;
  varnock::AppendJsonString(out, input);
  Check(out.starts_with(prefix), "what was in the output before is kept",
        input);
  const std::string_view written = std::string_view(out).substr(prefix.size());

  Check(written.size() >= 2 && written.front() == '"' && written.back() == '"',
        "one quoted string", input);
  Check(ReplaceInvalid(written) == written, "output is valid UTF-8", input);
  for (unsigned char c : written) {
    Check(c >= 0x20, "no raw control characters", input);
    Check(c != '<' && c != '>' && c != '&', "HTML characters escaped", input);
  }
  Check(written.find("\xE2\x80\xA8") == std::string_view::npos &&
            written.find("\xE2\x80\xA9") == std::string_view::npos,
        "U+2028 and U+2029 escaped", input);

  boost::json::error_code ec;
  const boost::json::value value = boost::json::parse(written, ec);
  Check(!ec, "output parses as JSON", input);
  Check(value.is_string(), "output is a JSON string", input);
  const boost::json::string& decoded = value.get_string();
  Check(
      std::string_view(decoded.data(), decoded.size()) == ReplaceInvalid(input),
      "decodes to the input with invalid bytes replaced", input);
  return 0;
}
