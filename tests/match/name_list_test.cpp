// SPDX-License-Identifier: MIT
#include "name_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gffgene {
namespace {

using namespace std::string_literals;

TEST(ParseNameList, OneNameALineEachByteForByte) {
  struct Case {
    const char* why;
    // A std::string carries its own length, so a case can hold zero bytes. Such literals need the
    // s suffix, since a plain char pointer would end the text at the first zero.
    std::string bytes;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"an empty list", "", {}},
      {"newline ends each line", "ABC1\nTP53\n", {"ABC1", "TP53"}},
      {"the last line needs no newline", "ABC1\nTP53", {"ABC1", "TP53"}},
      {"CRLF ends a line too", "ABC1\r\nTP53\r\n", {"ABC1", "TP53"}},
      {"mixed line ends", "ABC1\r\nTP53\nBRCA1", {"ABC1", "TP53", "BRCA1"}},
      {"order and duplicates kept", "B\nA\nB\nB\n", {"B", "A", "B", "B"}},
      {"empty lines skipped", "\n\nA\n\n\r\nB\n\n", {"A", "B"}},
      {"only the final CR of a CRLF goes", "A\r\r\nB\rC\n", {"A\r", "B\rC"}},
      {"a CR without a newline after it is the name's", "A\nB\r", {"A", "B\r"}},
      {"a lone CR is a name", "\r\r\n", {"\r"}},
      {"tabs, spaces and delimiters are the name's",
       "\tA\t\n a b \n=,;\ngene=X;\n",
       {"\tA\t", " a b ", "=,;", "gene=X;"}},
      {"a zero byte is the name's", "A\0B\n\0\n"s, {"A\0B"s, "\0"s}},
  };
  for (const Case& c : cases) {
    // c.bytes outlives names within each pass, so views that point into it are still valid when
    // the next line reads them.
    const std::vector<std::string_view> names = parse_name_list(c.bytes);
    // Copying the views into strings gives both sides one type. Vector equality then checks count,
    // order and every byte of each name.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names) << c.why;
  }
}

}  // namespace
}  // namespace gffgene
