// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// The README and the man page carry the table of failure causes; these keep
// them to the one in the code, row for row.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "client/cause_table.h"

namespace varnock {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MarkdownRow(const CauseRow& row) {
  return "| `" + std::string(row.text) + "` | " + std::string(row.remedy) +
         " |\n";
}

// A minus sign, not a hyphen, as the words are typed; a quotation mark
// that cannot end a quoted argument.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"') {
      out += "\\(dq";
      continue;
    }
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

std::string ManEntry(const CauseRow& row) {
  return ".TP\n.B \"" + Roff(row.text) + "\"\n" + Roff(row.remedy) + "\n";
}

// On failure the whole block is printed, ready to be pasted in.
TEST(CauseDocumentsTest, ReadmeAndManPageHoldTheTable) {
  const std::string readme = Read(VARNOCK_SOURCE_DIR "/README.md");
  const std::string man = Read(VARNOCK_SOURCE_DIR "/doc/varnock-client.1.in");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  std::string rows, entries;
  for (const CauseRow& row : CauseTable()) {
    rows += MarkdownRow(row);
    entries += ManEntry(row);
  }
  EXPECT_NE(readme.find(rows), std::string::npos) << rows;
  EXPECT_NE(man.find(entries), std::string::npos) << entries;
}

}  // namespace
}  // namespace varnock
