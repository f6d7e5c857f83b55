// SPDX-License-Identifier: MIT
#include "name_list_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_run.h"
#include "gene_field_search.h"
#include "gene_line_search.h"
#include "guarded_bytes.h"
#include "name_hash.h"
#include "name_match.h"
#include "random_name_list.h"
#include "stream_scan.h"
#include "test_io.h"

namespace gffgene {
namespace {

using namespace std::string_literals;

// Checks the name-list search against the plain rules, which try one name on one line at a time
// and serve as the reference. A typical test starts a NameListSearch for its names, wraps the
// matcher made from it in an EngineRun, feeds that run lines and asks found_line for each list
// position. found_line needs both the search, which knows what each name found, and the run's kept
// lines, so the two must stay alive and belong together. Hand-written tables come with expected
// line indexes, while the random tests compute theirs from the rules. Other tests cover undoing
// the last call, bytes that change before they are copied, and how evenly the index spreads its
// names.
const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";

// The views borrow the strings' bytes, so the vector passed in must outlive them and stay
// unchanged.
std::vector<std::string_view> views_of(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

// Adds no separators: each line brings its own newline, so a line without one belongs at the end
// of the list, or it would run into the next.
std::string joined(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line;
  return bytes;
}

// Per name of the list, the index of the first line the per-line rules
// accept for it, or -1.
std::vector<int> first_lines_by_the_rules(const std::vector<std::string>& names,
                                          const std::vector<std::string>& lines) {
  // Each name scans the lines from the start on its own, so duplicates in the list get the same
  // index. The cost is names times lines, which suits only small inputs.
  std::vector<int> first;
  for (const std::string& name : names) {
    const NamePatterns patterns = build_name_patterns(name);
    int found = -1;
    for (std::size_t i = 0; i < lines.size() && found < 0; ++i) {
      // The text keeps the line's newline but ends before a zero byte, so bytes after a zero can
      // neither make a gene line nor name a gene.
      const std::string_view text = line_text(lines[i]);
      if (is_gene_feature_line(text) && line_names_gene(text, patterns)) {
        found = static_cast<int>(i);
      }
    }
    first.push_back(found);
  }
  return first;
}

// Per name of the list, the index of the line in whose take_lines call the
// search found it, feeding one line a call, or -1.
std::vector<int> first_lines_line_by_line(const std::vector<std::string>& names,
                                          const std::vector<std::string>& lines,
                                          GeneFieldSearchFn find_gene_field) {
  // Feeding one line a call turns the call in which a name first appears into its line index. Text
  // alone could not tell two equal lines apart.
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field);
  testing::EngineRun search_run(name_list_line_matcher(search));
  std::vector<int> first(names.size(), -1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    search_run.take_as_a_reader(lines[i]);
    for (std::size_t position = 0; position < names.size(); ++position) {
      const auto line = found_line(search, search_run.kept, position);
      // found_line keeps answering in every later call once a name is found, so only the first
      // answer sets the index.
      if (first[position] < 0 && line) {
        EXPECT_EQ(*line, line_text(lines[i])) << "the line is copied as its text";
        first[position] = static_cast<int>(i);
      }
    }
  }
  return first;
}

// Per name of the list, the text found when all lines come in one call.
std::vector<std::optional<std::string>> found_in_one_call(const std::vector<std::string>& names,
                                                          const std::string& region,
                                                          GeneFieldSearchFn find_gene_field) {
  // With all lines in a single call, the search must itself go on from one matching line to the
  // next and keep the first line for each name.
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field);
  testing::EngineRun search_run(name_list_line_matcher(search));
  search_run.take_as_a_reader(region);
  std::vector<std::optional<std::string>> found;
  for (std::size_t position = 0; position < names.size(); ++position) {
    const auto line = found_line(search, search_run.kept, position);
    // The results are owned strings because they are read after the search and its run are gone.
    found.push_back(line ? std::optional<std::string>(*line) : std::nullopt);
  }
  return found;
}

// `names` and `expected` run in parallel, and an expected value indexes `lines`, not the names.
struct ListCase {
  const char* why;
  std::vector<std::string> names;
  std::vector<std::string> lines;
  std::vector<int> expected;  // per name: the index of its first line, or -1
};

// The first case shows the four accepted forms: gene=R1; then R2 between commas, R3 between an
// equals sign and a comma, and R4 after a comma at the line's end. NO1 has a comma before it but a
// semicolon after it, NO2 lacks the closing semicolon and NO3 has another tag, so all three expect
// -1.
TEST(NameListSearch, FindsEachNameOnTheLineTheRulesAccept) {
  const std::string& G = GENE;
  const std::vector<ListCase> cases = {
      {"each rule, and forms no rule accepts",
       {"R1", "R2", "R3", "R4", "NO1", "NO2", "NO3"},
       {G + "gene=R1;x\n", G + "a=x,R2,y\n", G + "a=R3,y\n", G + "a=x,R4\n", G + "a=x,NO1;b=c\n",
        G + "gene=NO2\n", G + "Name=NO3;x\n"},
       {0, 1, 2, 3, -1, -1, -1}},
      {"a tag that merely ends in gene", {"X"}, {G + "xgene=X;\n"}, {0}},
      {"gene at the very start of the line", {"X"}, {"gene=X;\tgene\t\n"}, {0}},
      {"only gene feature lines",
       {"A"},
       {"chr1\tRefSeq\tmRNA\t1\t9\t.\t+\t.\tgene=A;\n", "x\tgenes\tgene=A;\n", G + "gene=A;\n"},
       {2}},
      {"names that are prefixes of each other",
       {"ABC", "ABC1", "AB", "BC1"},
       {G + "gene=ABC1;x\n", G + "a=ABC12,ABC1x;gene=ABC;\n"},
       {1, 0, -1, -1}},
      {"names that share their first bytes",
       {"ABCDEFGHIJ1", "ABCDEFGH", "ABCDE", "ABC"},
       {G + "gene=ABCDEFGHIJ2;x=ABCDEFGHI,ABCDF,ABD,ABCDEFGHIJ\n",
        G + "x=ABCDEFGHIJ1,ABCDEFGH,ABCDE,ABC\n"},
       {1, 1, 1, 1}},
      {"the end rule with LF, CRLF and no newline",
       {"LF", "CR", "END", "EN"},
       {G + "a=x,LF\n", G + "a=x,CR\r\n", G + "a=x,END"},
       {0, 1, 2, -1}},
      {"the end rule when a CR belongs to the name",
       {"A\r", "A"},
       {G + "a=x,A\r\r\n", G + "b=y,A\r\n", G + "c=z,A\r"},
       {0, 1}},
      {"the end rule reads the text's end, not the first occurrence",
       {"ABC1"},
       {G + "a=x,ABC12,ABC1\n"},
       {0}},
      {"tabs inside names and tokens",
       {"A\tB", "A", "B"},
       {G + "a=x,A\tB;\n", G + "a=A\tB,\n"},
       {1, -1, -1}},
      {"a zero byte hides the rest of the line",
       {"A", "B", "C"},
       {G + "gene=A\0;x\n"s, "gene=B;x\0\tgene\t\n"s, G + "a=x,A\0\n"s, G + "gene=B;\0\n"s,
        G + "a=C\0,\n"s},
       {2, 3, -1}},
      {"a name on many lines: the first wins", {"A"}, {G + "gene=A;x\n", G + "gene=A;x\n"}, {0}},
      {"several names on one line", {"A", "B", "C"}, {G + "gene=A;x=B,C\n"}, {0, 0, 0}},
      {"names holding a delimiter, each rule",
       {"A,B", "A;B", "A=B", "=A", ",A", "A"},
       {G + "x=A,B,\n", G + "gene=A;B;\n", G + "x,A=B,\n", G + "x==A,\n", G + "x=,A,\n"},
       {0, 1, 2, 3, 4, 0}},
      {"names holding a delimiter, near misses",
       {"A,B", "A;B", "a=b", "B,C"},
       {G + "x=A,B;\n", G + "x=A;B;\n", G + "gene=a=b\n", G + "x=AB,C,\n"},
       {-1, -1, -1, -1}},
      {"names holding a delimiter and the end rule",
       {"A,B", "X;Y", "C=D", "C"},
       {G + "x=y,A,B\n", G + "x=y,X;Y\r\n", G + "x=y,C=D"},
       {0, 1, 2, -1}},
      {"a first piece that is also a whole name, or shared",
       {"P,Q", "P,R", "P", "Q,P"},
       {G + "x=P,R;\n", G + "x,P,Q,\n", G + "x,Q,P;\n"},
       {1, -1, 0, -1}},
      {"split names that are runs of each other's pieces",
       {"A,B", "A,B,C", "A,B;C", "A", "A,B,C,D", "A,C", "B,C"},
       {G + "x=A,B,C;\n", G + "gene=A,B;C;\n", G + "x=y,A,B,C,D\n", G + "x=A,B,X,\n",
        G + "x=y,A,C\n"},
       {0, 2, 1, 0, 2, 4, 2}},
      {"a split name ending in a delimiter",
       {"A,", "A,,", "A;"},
       {G + "x=A,;\n", G + "x=y,A,,\n", G + "gene=A;;\n"},
       {1, 1, 2}},
      {"a name that starts inside a longer run of pieces",
       {"B,C"},
       {G + "x=AB,C,\n", G + "x=A,B,C,\n"},
       {1}},
      {"the empty name", {""}, {G + "a=b;c\n", G + "a=b,\n"}, {1}},
      {"a name holding a zero byte is never found", {"A\0"s, "A"}, {G + "gene=A;\n"}, {-1, 0}},
      {"a CRLF file", {"A", "B"}, {G + "gene=A;x\r\n", G + "x=y,B\r\n"}, {0, 1}},
      {"duplicates in the list", {"A", "A", "B", "A"}, {G + "gene=A;\n"}, {0, 0, -1, 0}},
  };
  for (const ListCase& c : cases) {
    // The table is held against the rules first, and a mismatch ends the test there, so a wrong
    // expectation is not mistaken for a wrong search.
    ASSERT_EQ(first_lines_by_the_rules(c.names, c.lines), c.expected) << "the table: " << c.why;
    for (const GeneFieldSearch& search : gene_field_searches_this_cpu_runs()) {
      EXPECT_EQ(first_lines_line_by_line(c.names, c.lines, search.find), c.expected)
          << c.why << " (" << search.name << ")";
      // This compares texts only. In the case with two equal lines for A it would pass whichever
      // was taken; the line-by-line check before it settles that the first wins.
      const auto found = found_in_one_call(c.names, joined(c.lines), search.find);
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        const auto expected =
            c.expected[i] < 0 ? std::nullopt
                              : std::optional<std::string>(
                                    line_text(c.lines[static_cast<std::size_t>(c.expected[i])]));
        EXPECT_EQ(found[i], expected) << c.why << " name " << i << " in one call";
      }
    }
  }
}

// Tokens of a key's size and first bytes that are no key (GN4 beside the
// key GN1) are told by the prefilter, before any hash: only the keys, and
// tokens that share a key's size and first 8 bytes, are looked up. The
// answers are the rules' either way.
TEST(NameListSearch, ThePrefilterTellsTokensOfAKeysSizeAndFirstBytesFromTheKey) {
  struct Case {
    const char* why;
    std::vector<std::string> names;
    std::vector<std::string> lines;
    std::size_t prefiltered;
  };
  const std::string& G = GENE;
  const std::vector<Case> cases = {
      {"names that share their first bytes",
       {"GN1", "GN2", "GN3"},
       {G + "gene=GN4;\n", G + "gene=GN5;\n", G + "gene=GN2;\n", G + "gene=GN6;\n"},
       3},
      {"one line, a list of them", {"GN10", "GN20"}, {G + "x=GN11,GN12,GN20,GN21,GN10\n"}, 3},
      {"longer than 8 bytes: the first 8 and the size",
       {"ABCDEFGH1"},
       {G + "gene=ABCDEFGH2;\n", G + "gene=ABCDEFGX1;\n", G + "gene=ABCDEFGH1;\n"},
       1},
  };
  for (const Case& c : cases) {
    const std::vector<int> expected = first_lines_by_the_rules(c.names, c.lines);
    NameListSearch search = start_name_list_search(views_of(c.names), find_gene_field_memmem);
    testing::EngineRun run(name_list_line_matcher(search));
    run.take_as_a_reader(joined(c.lines));
    EXPECT_EQ(search.window_counts.tokens_prefiltered, c.prefiltered) << c.why;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto found = found_line(search, run.kept, i);
      ASSERT_EQ(found.has_value(), expected[i] >= 0) << c.why << ": " << c.names[i];
      if (found) {
        EXPECT_EQ(*found, line_text(c.lines[static_cast<std::size_t>(expected[i])])) << c.why;
      }
    }
  }
}

// take returns true once no name is left to find. The list holds two distinct names, so A's line
// satisfies positions 0 and 2 together and leaves B; the second call finds B and reports the end,
// although its last line names C.
TEST(NameListSearch, SaysWhenNoNameIsWantedAnyMore) {
  const std::vector<std::string> names = {"A", "B", "A"};
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field_memmem);
  testing::EngineRun search_run(name_list_line_matcher(search));
  EXPECT_FALSE(search_run.take(GENE + "gene=A;\n"));
  EXPECT_TRUE(search_run.take(GENE + "gene=B;\n" + GENE + "gene=C;\n"));

  // A name holding a zero byte can stand in no line's text, so it is never wanted. With nothing
  // else in the list the first call already returns true, and the name still counts as not found.
  const std::vector<std::string> unfindable = {"A\0"s};
  NameListSearch nothing_wanted =
      start_name_list_search(views_of(unfindable), find_gene_field_memmem);
  testing::EngineRun nothing_wanted_run(name_list_line_matcher(nothing_wanted));
  EXPECT_TRUE(nothing_wanted_run.take(GENE + "gene=A;\n"));
  EXPECT_FALSE(found_line(nothing_wanted, nothing_wanted_run.kept, 0));
}

// forget undoes the last take alone. A was found in the first call and is no longer wanted in the
// second, so that call adds just B's line, and forgetting it leaves one kept line.
TEST(NameListSearch, ForgetsWhatTheLastCallFound) {
  const std::vector<std::string> names = {"A", "B", "C"};
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field_memmem);
  testing::EngineRun search_run(name_list_line_matcher(search));
  const std::string first = GENE + "gene=A;1\n";
  const std::string unsound = GENE + "gene=A;2\n" + GENE + "gene=B;2\n";
  search_run.take(first);
  search_run.take(unsound);
  search_run.forget();
  EXPECT_EQ(found_line(search, search_run.kept, 0), line_text(first)) << "found before stays";
  EXPECT_FALSE(found_line(search, search_run.kept, 1)) << "found in the unsound bytes goes";
  EXPECT_EQ(search_run.kept.size(), 1U) << "its copy goes too";
  // B matches as gene=B; and C as the token after the last comma, so one line serves both names.
  // It returns true only because B became wanted again.
  const std::string later = GENE + "gene=B;3,C\n";
  EXPECT_TRUE(search_run.take(later));
  EXPECT_EQ(found_line(search, search_run.kept, 1), later) << "a forgotten name can be found again";
  EXPECT_EQ(found_line(search, search_run.kept, 2), later);
}

TEST(NameListSearch, KeepsCopiesWholeAcrossChunksAndForgetting) {
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field_memmem);
  testing::EngineRun search_run(name_list_line_matcher(search));
  // Lines longer than a chunk of copies, and short ones between them.
  const std::string long_a = GENE + "gene=A;" + std::string(1500000, 'a') + "\n";
  const std::string short_b = GENE + "gene=B;\n";
  const std::string long_c = GENE + "gene=C;" + std::string(1200000, 'c') + "\n";
  // The argument is a temporary that ends with this statement, so the lines compared at the end
  // must come from copies and not from the bytes handed in.
  search_run.take(long_a + short_b);
  search_run.take(long_c + GENE + "gene=D;x\n");
  // Takes back the lines of C and D, which the second call added, and makes both names wanted
  // again. The copies of A and B come from the first call and must stay whole while the next call
  // writes a short line and a still longer one.
  search_run.forget();
  const std::string short_c = GENE + "gene=C;x\n";
  const std::string long_d = GENE + "gene=D;" + std::string(2500000, 'd') + "\n";
  EXPECT_TRUE(search_run.take(short_c + long_d));
  EXPECT_EQ(found_line(search, search_run.kept, 0), long_a);
  EXPECT_EQ(found_line(search, search_run.kept, 1), short_b);
  EXPECT_EQ(found_line(search, search_run.kept, 2), short_c);
  EXPECT_EQ(found_line(search, search_run.kept, 3), long_d);
}

TEST(NameListIndex, NoListCanPileItsNamesIntoOneRunOfSlots) {
  // Under keys known beforehand, names whose first 8 bytes are the first
  // key zero a multiply: they all hash alike, whatever follows. Keys drawn
  // per run leave no such names to make.
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("CRAFTED!" + std::to_string(i));
  NameHashKeys known{1, 0, 3};
  // Gives the key the same eight bytes that start each of the 2000 names, as they lie in memory,
  // whatever the machine's byte order.
  std::memcpy(&known.a, "CRAFTED!", sizeof known.a);
  // A probe as long as the list means that all the names sit in one run of slots, the worst an
  // index can do.
  EXPECT_GE(longest_probe(build_name_list_index(views_of(names), known)), names.size())
      << "the names must collide under the known keys for this test to mean anything";
  for (int run = 0; run < 3; ++run) {
    // The limit is 2000 / 4 = 500 slots: loose enough for the luck of a draw, yet far below the
    // 2000 of the known keys.
    EXPECT_LT(longest_probe(build_name_list_index(views_of(names))), names.size() / 4)
        << "fresh keys spread the same names";
  }
  // Names that differ only in their last bytes, as numbered identifiers do,
  // spread under every draw of keys (the slot's bits once came from a part
  // of the product that such names leave alike for one draw in a few
  // hundred).
  std::vector<std::string> numbered;
  // The numbers run from 100000 to 101999, so the names share their length and first eleven bytes
  // and differ in the last four digits.
  for (int i = 0; i < 2000; ++i) numbered.push_back("ENSG00000" + std::to_string(100000 + i));
  for (int run = 0; run < 200; ++run) {
    // The limit here is 2000 / 16 = 125 slots. Many draws are tried because a weakness that shows
    // under few keys would slip through a handful of runs.
    ASSERT_LT(longest_probe(build_name_list_index(views_of(numbered))), numbered.size() / 16)
        << "run " << run;
  }
  // Two draws count as the same only when all three parts agree, so a chance match in one part
  // does not fail the test.
  const auto same = [](const NameHashKeys& x, const NameHashKeys& y) {
    return x.seed == y.seed && x.a == y.a && x.b == y.b;
  };
  EXPECT_FALSE(same(random_name_hash_keys(), random_name_hash_keys()));
  EXPECT_FALSE(same(build_name_list_index(views_of(names)).hash_keys,
                    build_name_list_index(views_of(names)).hash_keys))
      << "each index draws its own keys";
}

TEST(NameListSearch, ASplitNameCostsTheSameHoweverManyShareItsFirstPiece) {
  // Many names share the first piece A; a line holds A with other pieces
  // after it. Each token is looked up along the pieces that follow it, so
  // the answer is found, and only the right names.
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("A,X" + std::to_string(i));
  names.push_back("A");
  names.push_back("A,X17,Y");
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field_memmem);
  testing::EngineRun search_run(name_list_line_matcher(search));
  // Four names stand here: A, A,X4999 and A,X17, each closed by a comma, and A,X17,Y closed by the
  // line's end. A,X499 is in the list too but must not match, since its last piece is only a
  // prefix of X4999.
  const std::string line = GENE + "gene_synonym=A,X4999,A,X17,Y\n";
  search_run.take(GENE + "gene_synonym=A,Z1,A,X\n" + line);
  for (std::size_t position = 0; position < names.size(); ++position) {
    const bool named = names[position] == "A" || names[position] == "A,X4999" ||
                       names[position] == "A,X17,Y" || names[position] == "A,X17";
    EXPECT_EQ(found_line(search, search_run.kept, position).has_value(), named) << names[position];
  }
  // A is already on the line before, so it keeps that one, while the longer names that start with
  // A wait for the second line. The two positions are those of the names added last.
  EXPECT_EQ(found_line(search, search_run.kept, names.size() - 2),
            GENE + "gene_synonym=A,Z1,A,X\n");
  EXPECT_EQ(found_line(search, search_run.kept, names.size() - 1), line);
}

// The test hook of the search: changes a matched line's bytes between the
// search and the copy, as another process writing a file scanned in place
// could.
struct Rewrite {
  // `from` and `to` must have the same length: the new bytes are written over the old ones in
  // place, so a longer `to` would spill into the bytes after the match.
  std::string_view from;
  std::string_view to;
  int calls = 0;
};

// Casting the const away is allowed only because the text lies in a string that the test itself
// owns and did not declare const.
void rewrite_before_copy(std::string_view text, void* context) {
  auto& rewrite = *static_cast<Rewrite*>(context);
  // The count goes up for each matched line, even when nothing is rewritten, so the test can check
  // that the hook ran at all.
  if (++rewrite.calls > 1) return;  // the first matched line only
  const std::size_t at = text.find(rewrite.from);
  if (at != std::string_view::npos) {
    std::copy(rewrite.to.begin(), rewrite.to.end(), const_cast<char*>(text.data()) + at);
  }
}

// A name whose match does not survive in the copy must become wanted again and be found on a later
// line. `kept` says for each name whether the changed line still serves it.
TEST(NameListSearch, KeepsALineOnlyWhereTheRulesAcceptItsCopy) {
  struct Case {
    const char* why;
    std::string line;
    std::string from, to;
    std::vector<bool> kept;  // per name of {ABC1, XYZ, P,Q, ABC2}
  };
  // In the first case the copy ends in ,ABC2, which the rules accept, yet ABC2 is expected on its
  // later line: names are looked up before the copy, and the copy is then checked only for those.
  // A changed gene field or line end costs the line all its names, while a zero byte costs only
  // the names after it.
  const std::vector<Case> cases = {
      {"the name's last byte changes",
       GENE + "ID=g;gene_synonym=P1,XYZ,ABC1\n",
       "ABC1",
       "ABC2",
       {false, true, false, false}},
      {"the delimiter after the name changes",
       GENE + "gene=ABC1;x=XYZ,y\n",
       "ABC1;",
       "ABC1:",
       {false, true, false, false}},
      {"the tag before the name changes",
       GENE + "gene=ABC1;x=XYZ,y\n",
       "gene=",
       "gane=",
       {false, true, false, false}},
      {"the gene field changes",
       GENE + "gene=ABC1;x=XYZ,y\n",
       "\tgene\t",
       "\tgone\t",
       {false, false, false, false}},
      {"a newline appears inside the line",
       GENE + "gene=ABC1;x=XYZ,y\n",
       ";x=",
       "\nx=",
       {false, false, false, false}},
      {"the line's newline goes", GENE + "x=y,ABC1\n", "\n", "Z", {false, false, false, false}},
      {"a zero byte appears before the name",
       GENE + "x=XYZ,P,Q,ABC1,\n",
       "ABC1",
       "\0BC1"s,
       {false, true, true, false}},
      {"a split name's later piece changes",
       GENE + "x=ABC1,P,Q,\n",
       "P,Q",
       "P,R",
       {true, false, false, false}},
      {"bytes change where no name stands",
       GENE + "ID=abc;gene=ABC1;x=XYZ,\n",
       "ID=abc",
       "ID=xyz",
       {true, true, false, false}},
  };
  const std::vector<std::string> names = {"ABC1", "XYZ", "P,Q", "ABC2"};
  for (const Case& c : cases) {
    NameListSearch search = start_name_list_search(views_of(names), find_gene_field_memmem);
    Rewrite rewrite{c.from, c.to};
    // The hooks point at `rewrite`, whose views point into the case's strings, so all of these
    // must outlive the run.
    const CopyHooks hooks{rewrite_before_copy, nullptr, &rewrite};
    testing::EngineRun search_run(name_list_line_matcher(search), &hooks);
    // A copy that may be written to, since the hook changes these bytes while the search is going
    // over them.
    std::string block = c.line;  // the bytes the hook changes
    // One line for each name, in the order of `names`, so later[i] is where names[i] is found when
    // the first line fails it. The trailing 2 or the shorter tag keeps these lines different from
    // the changed one.
    const std::vector<std::string> later = {GENE + "gene=ABC1;2\n", GENE + "gene=XYZ;2\n",
                                            GENE + "x=P,Q,\n", GENE + "gene=ABC2;2\n"};
    for (const std::string& line : later) block += line;
    search_run.take(block);
    EXPECT_GE(rewrite.calls, 1) << c.why;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto found = found_line(search, search_run.kept, i);
      ASSERT_TRUE(found) << c.why << ": " << names[i] << " is on a later line";
      const std::string_view text = line_text(*found);
      EXPECT_TRUE(is_gene_feature_line(text) &&
                  line_names_gene(text, build_name_patterns(names[i])))
          << c.why << ": the kept line must name " << names[i];
      // A text other than the later line means the changed line was kept. When ABC1; becomes ABC1:
      // the name ABC1 falls to later[0], giving false, while XYZ stays with the first line, giving
      // true.
      EXPECT_EQ(*found != later[i], c.kept[i]) << c.why << ": " << names[i];
    }
  }
}

TEST(NameListSearch, TheMatcherSpeaksForTheSearch) {
  const std::vector<std::string> names = {"A"};
  NameListSearch search = start_name_list_search(views_of(names), find_gene_field_memmem);
  // The run is const, yet take and forget still change what is kept and what the search has found.
  // With one name in the list, a single line ends the search and forgetting it leaves nothing.
  const testing::EngineRun run(name_list_line_matcher(search));
  EXPECT_TRUE(run.take(GENE + "gene=A;\n"));
  run.forget();
  EXPECT_FALSE(found_line(search, run.kept, 0));
  EXPECT_TRUE(run.kept.empty()) << "the engine takes the line back";
}

TEST(NameListSearch, EachLineNamesWhatTheRulesAcceptOnRandomInput) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 20000; ++round) {
    const std::vector<std::string> names = testing::random_names(rng);
    // The index holds no record of what was found before, so each line is asked for all its names,
    // including those that earlier lines already had.
    const NameListIndex index = build_name_list_index(views_of(names));
    for (const std::string& line : testing::random_lines(rng, names, 1 + round % 30)) {
      std::vector<std::uint32_t> expected;
      const std::string_view text = line_text(line);
      for (std::size_t position = 0; position < names.size(); ++position) {
        // Duplicates in the list share one distinct number, so the same number can come up at
        // several positions and is added once.
        const std::uint32_t name = index.distinct_of[position];
        if (is_gene_feature_line(text) &&
            line_names_gene(text, build_name_patterns(names[position])) &&
            std::find(expected.begin(), expected.end(), name) == expected.end()) {
          expected.push_back(name);
        }
      }
      // Takes the whole line, not its text, so it must stop at a zero byte by itself. Both lists
      // are then sorted because the order of names does not matter, but a name reported twice
      // would still fail.
      std::vector<std::uint32_t> found = names_of_line(index, line);
      std::sort(expected.begin(), expected.end());
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, expected) << "round " << round << " line '" << line << "'";
    }
  }
}

TEST(NameListSearch, NamesALineLongerThanTheTokenisersStep) {
  // The delimiters are marked 1 KiB of a line at a time: names on either
  // side of each step's edge, and a delimiter on it, at every shift.
  const std::vector<std::string> names = {"ABC1", "DEF2", "GHI3"};
  const NameListIndex index = build_name_list_index(views_of(names));
  for (std::size_t shift = 0; shift < 80; ++shift) {
    // GENE is 27 bytes long, so the semicolon before gene=ABC1 stands at offset 27 + 5 + 990 =
    // 1022 for shift 0 and moves one byte a round, up to 1101. The one before gene_synonym starts
    // at 2038 and moves along with it.
    const std::string line = GENE + "note=" + std::string(990 + shift, 'x') +
                             ";gene=ABC1;note=" + std::string(1000, 'y') +
                             ";gene_synonym=DEF2,GHI3\n";
    std::vector<std::uint32_t> expected;
    for (std::size_t position = 0; position < names.size(); ++position) {
      ASSERT_TRUE(line_names_gene(line_text(line), build_name_patterns(names[position])))
          << names[position] << " shift " << shift;
      expected.push_back(index.distinct_of[position]);
    }
    std::vector<std::uint32_t> found = names_of_line(index, line);
    // Only `found` is sorted. The comparison relies on distinct numbers rising with the list
    // position, which holds here because no name repeats.
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found, expected) << "shift " << shift;
  }
}

// Unlike the check of single lines, this one also covers which line a name keeps when matches are
// spread over several calls.
TEST(NameListSearch, AgreesWithTheLineByLineRulesPerNameOnRandomInput) {
  std::mt19937 rng(20261220);
  const auto searches = gene_field_searches_this_cpu_runs();
  for (int round = 0; round < 5000; ++round) {
    const std::vector<std::string> names = testing::random_names(rng);
    const std::vector<std::string> lines = testing::random_lines(rng, names, 1 + round % 80);
    const std::string region = joined(lines);
    for (const GeneFieldSearch& search : searches) {
      // The whole region, handed over in random runs of whole lines.
      NameListSearch batch = start_name_list_search(views_of(names), search.find);
      testing::EngineRun batch_run(name_list_line_matcher(batch));
      // The run lengths come from the same generator as the names and lines, so each search gets
      // its own split of the region. The input of later rounds therefore depends on how many
      // searches this CPU runs, and a failing round may not come back on another machine.
      std::uniform_int_distribution<std::size_t> run_length(1, 4);
      for (std::size_t i = 0; i < lines.size();) {
        // The draw is cut to the lines left, and it is at least 1, so the loop neither reads past
        // the end nor stands still.
        const std::size_t count = std::min(run_length(rng), lines.size() - i);
        std::string run;
        for (std::size_t j = i; j < i + count; ++j) run += lines[j];
        batch_run.take_as_a_reader(run);
        i += count;
      }
      for (std::size_t position = 0; position < names.size(); ++position) {
        const auto expected =
            find_first_gene_line_per_line(region, build_name_patterns(names[position]));
        const auto found = found_line(batch, batch_run.kept, position);
        // Must come before the texts are compared, since both optionals are dereferenced there.
        ASSERT_EQ(found.has_value(), expected.has_value())
            << search.name << " round " << round << " name '" << names[position] << "'";
        if (expected) {
          ASSERT_EQ(*found, line_text(*expected))
              << search.name << " round " << round << " name '" << names[position] << "'";
        }
      }
      // One line a call tells which line was taken, not only its text.
      ASSERT_EQ(first_lines_line_by_line(names, lines, search.find),
                first_lines_by_the_rules(names, lines))
          << search.name << " round " << round;
    }
  }
}

// The names `tokens` joined by ',' after "gene_synonym=", with `zero_at`
// (when below their count) a zero byte before the token of that index.
// The i-th of a family of tokens that share their size and first 8 bytes,
// as the prefilter classes tokens: where one of them is a key, every one
// is looked up, and all but the keys miss.
std::string padded(const std::string& letter, std::size_t i) {
  return letter + "0000000" + std::to_string(100 + i);
}

std::string synonyms(const std::string& letter, std::size_t count, std::size_t zero_at = SIZE_MAX) {
  std::string line = GENE + "gene_synonym=";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) line += ',';
    if (i == zero_at) line += '\0';
    line += padded(letter, i);
  }
  return line + "\n";
}

struct WindowCase {
  const char* why;
  std::vector<std::string> names;
  std::vector<std::string> lines;
  std::size_t full_of_lines;    // windows its one block at least fills with lines
  std::size_t full_of_lookups;  // and with lookups
  // Lines handed to the engine to copy and confirm, where told: a line
  // whose text holds no gene field is never one.
  std::size_t lines_offered = SIZE_MAX;
};

std::vector<WindowCase> window_cases() {
  const std::string& G = GENE;
  std::vector<WindowCase> cases;
  {
    // Gene lines across three windows and a bit, with lines of other
    // features (which hold no window's place) among them; names on the
    // lines either side of the windows' edges, one named again on a later
    // line and one on an earlier line than its own, and the block's very
    // last token.
    WindowCase c{"lines either side of a window's edge", {}, {}, 3, 0};
    const auto name = [](std::size_t i) { return "N" + std::to_string(10 + i); };
    for (std::size_t i = 0; i < 3 * WINDOW_LINES + 3; ++i) {
      // A token some key's size and first bytes match, so that each gene
      // line holds a lookup.
      c.lines.push_back(G + "gene=" + name(i) + ";a=" + padded("F", i % 10) + ",\n");
      if (i % 5 == 0) {
        c.lines.push_back("chr1\tRefSeq\tmRNA\t1\t9\t.\t+\t.\tgene=" + name(i + 1) + ";\n");
      }
    }
    c.lines.insert(c.lines.begin() + 30, G + "a=x," + name(2 * WINDOW_LINES) + ",y\n");
    c.lines.push_back(G + "a=x," + name(0) + ",LAST\n");
    for (const std::size_t i : {std::size_t{0}, WINDOW_LINES - 1, WINDOW_LINES, WINDOW_LINES + 1,
                                2 * WINDOW_LINES, 3 * WINDOW_LINES + 2}) {
      c.names.push_back(name(i));
    }
    c.names.insert(c.names.end(), {"LAST", "ABSENT", padded("F", 9)});
    cases.push_back(c);
  }
  {
    // Lines with more lookups than a window holds: names either side of the
    // window's edge within the line, one named first on the line before,
    // one again on the line after, one at the line's end; a zero byte after
    // the window's edge hides the rest of its line.
    WindowCase c{"a line with more lookups than a window", {}, {}, 0, 3};
    c.lines.push_back(G + "gene=" + padded("K", WINDOW_LOOKUPS) + ";\n");
    c.lines.push_back(synonyms("K", 3 * WINDOW_LOOKUPS));
    c.lines.push_back(G + "gene=" + padded("K", WINDOW_LOOKUPS - 1) + ";\n");
    c.lines.push_back(synonyms("L", 2 * WINDOW_LOOKUPS, WINDOW_LOOKUPS + 10));
    c.lines.push_back(G + "gene=" + padded("L", WINDOW_LOOKUPS + 20) + ";\n");
    for (const std::size_t i : {std::size_t{0}, WINDOW_LOOKUPS - 2, WINDOW_LOOKUPS - 1,
                                WINDOW_LOOKUPS, WINDOW_LOOKUPS + 1, 3 * WINDOW_LOOKUPS - 1}) {
      c.names.push_back(padded("K", i));
    }
    for (const std::size_t i : {std::size_t{0}, WINDOW_LOOKUPS + 9, WINDOW_LOOKUPS + 20}) {
      c.names.push_back(padded("L", i));
    }
    // A name of two pieces whose first is looked up with the window before
    // its line's end is reached: its walk needs the line's bounds then.
    c.names.push_back(padded("K", 10) + "," + padded("K", 11));
    cases.push_back(c);
  }
  {
    // The gene field past the walk's first step, a zero byte before it
    // there (after a name) or near the line's start, and the same names on
    // later lines.
    const std::string far(2 * 1024, 'c');
    WindowCase c{"a gene field far into its line", {"FAR", "FARZ", "NEAR"}, {}, 0, 0};
    c.lines.push_back(far + "\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=FAR;\n");
    c.lines.push_back("a=FARZ," + far + "\0c\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=FARZ;\n"s);
    c.lines.push_back("c\0\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=NEAR;\n"s);
    c.lines.push_back(G + "gene=FARZ;gene=NEAR;\n");
    c.lines_offered = 2;
    cases.push_back(c);
  }
  {
    // More lookups than a window holds before a zero byte that comes
    // before the gene field: none of them may stand for the line.
    WindowCase c{"a zero byte before the gene field, after a window of lookups", {}, {}, 0, 0};
    std::string seqid;
    // All of it within the walk's first step (1 KiB), where the marks,
    // not a search of their own, find the zero byte.
    for (std::size_t i = 0; i < WINDOW_LOOKUPS + 10; ++i) seqid += "," + padded("P", i);
    c.lines.push_back("x=" + seqid + ",\0\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=Q1;\n"s);
    EXPECT_LT(c.lines.back().find("\tgene\t"), 1024U);
    c.lines.push_back(G + "gene=" + padded("P", 5) + ";a=x," + padded("P", WINDOW_LOOKUPS + 2) +
                      "\n");
    c.names = {padded("P", 0), padded("P", 5), padded("P", WINDOW_LOOKUPS + 2), "Q1"};
    c.lines_offered = 1;
    cases.push_back(c);
  }
  return cases;
}

TEST(NameListSearch, AnswersAsOneLineAtATimeAcrossItsWindows) {
  for (const WindowCase& c : window_cases()) {
    const std::vector<int> expected = first_lines_by_the_rules(c.names, c.lines);
    const std::string region = joined(c.lines);
    NameListSearch search = start_name_list_search(views_of(c.names), find_gene_field_memmem);
    testing::EngineRun run(name_list_line_matcher(search));
    run.take_as_a_reader(region);
    EXPECT_GE(search.window_counts.full_of_lines, c.full_of_lines) << c.why;
    EXPECT_GE(search.window_counts.full_of_lookups, c.full_of_lookups) << c.why;
    if (c.lines_offered != SIZE_MAX) {
      EXPECT_EQ(search.window_counts.lines_offered, c.lines_offered) << c.why;
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto found = found_line(search, run.kept, i);
      ASSERT_EQ(found.has_value(), expected[i] >= 0) << c.why << ": " << c.names[i];
      if (found) {
        EXPECT_EQ(*found, line_text(c.lines[expected[i]])) << c.why << ": " << c.names[i];
      }
    }
    // One line a call: no window fills, and the answers are the same.
    EXPECT_EQ(first_lines_line_by_line(c.names, c.lines, find_gene_field_memmem), expected)
        << c.why;
  }
}

TEST(NameListSearch, AnswersTheSameWhereReadsCutLinesAnywhere) {
  // A stream read in pieces of every size up to past a line's: the reader
  // carries each cut line into the next block, so window edges, block
  // edges and cut lines fall everywhere.
  for (const WindowCase& c : window_cases()) {
    const std::vector<int> expected = first_lines_by_the_rules(c.names, c.lines);
    const std::string region = joined(c.lines);
    for (const std::size_t piece : {1, 7, 64, 300, 1000, 4096}) {
      NameListSearch search = start_name_list_search(views_of(c.names), find_gene_field_memmem);
      testing::EngineRun run(name_list_line_matcher(search));
      ASSERT_TRUE(scan_stream(testing::read_in_pieces(region, piece), run.consumer, 4096));
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        const auto found = found_line(search, run.kept, i);
        ASSERT_EQ(found.has_value(), expected[i] >= 0)
            << c.why << ": " << c.names[i] << " piece " << piece;
        if (found) {
          EXPECT_EQ(*found, line_text(c.lines[expected[i]]))
              << c.why << ": " << c.names[i] << " piece " << piece;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gffgene
