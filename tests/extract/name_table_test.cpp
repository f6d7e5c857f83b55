// SPDX-License-Identifier: MIT
// The extractor's table of names: filled at exactly each size where its
// slots double, every name is found with all its positions and values that
// are no name are not (a lookup on a table with no empty slot must end);
// it is never more than half full; its keys are drawn per run, so that a
// list made to collide under keys known beforehand spreads under them.
#include "name_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract.h"
#include "line_selection.h"

namespace {

using gffgene::NameHashKeys;
using gffgene::extract::find_name;
using gffgene::extract::make_name_table;
using gffgene::extract::NameTable;

std::size_t occupied(const NameTable& table) {
  std::size_t count = 0;
  for (const NameTable::Slot& slot : table.slots) count += slot.entry != 0;
  return count;
}

// The longest run of occupied slots, wrapping round: what a miss costs at
// worst.
std::size_t longest_run(const NameTable& table) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t pass = 0; pass < 2 * table.slots.size(); ++pass) {
    run = table.slots[pass % table.slots.size()].entry != 0 ? run + 1 : 0;
    longest = std::max(longest, std::min(run, table.slots.size()));
  }
  return longest;
}

TEST(NameTable, FilledAtEachDoublingEveryNameIsFoundAndNoOtherValue) {
  const NameHashKeys keys = gffgene::random_name_hash_keys();
  for (std::size_t count = 8; count <= 4096; count *= 2) {
    for (const std::size_t distinct : {count - 1, count, count + 1}) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < distinct; ++i) names.push_back("n" + std::to_string(i));
      names.push_back("n0");  // a duplicate keeps both positions
      for (const bool fold : {false, true}) {
        const NameTable table = make_name_table(names, fold, keys);
        ASSERT_EQ(table.entries.size(), distinct);
        ASSERT_GE(table.slots.size(), 2 * distinct) << distinct << " names";
        ASSERT_EQ(occupied(table), distinct);
        for (std::size_t i = 0; i < distinct; ++i) {
          const NameTable::Entry* entry = find_name(table, names[i]);
          ASSERT_NE(entry, nullptr) << names[i];
          const std::vector<std::uint32_t> positions =
              i == 0 ? std::vector<std::uint32_t>{0, static_cast<std::uint32_t>(distinct)}
                     : std::vector<std::uint32_t>{static_cast<std::uint32_t>(i)};
          ASSERT_EQ(entry->positions, positions) << names[i];
        }
        // Values of the names' sizes that are no name: each lookup walks
        // a run of slots to an empty one.
        for (std::size_t i = 0; i < 2 * distinct + 64; ++i) {
          for (const std::string& value :
               {"x" + std::to_string(i), "n" + std::to_string(i + distinct),
                std::to_string(i) + "n"}) {
            ASSERT_EQ(find_name(table, value), nullptr) << value;
          }
        }
      }
    }
  }
}

// The filter in front of the table says yes to every name, in any case
// when the table folds, and no to most values that are no name, at every
// size of list.
TEST(NameTable, TheFilterPassesEveryNameAndTurnsMostOtherValuesAway) {
  const NameHashKeys keys = gffgene::random_name_hash_keys();
  for (const std::size_t count : {1, 7, 100, 10000}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      // Every size from 1 to 20 bytes, numbered as gene names are.
      names.push_back(std::string(i % 20, 'G').append(std::to_string(i)).substr(0, 1 + i % 20));
    }
    for (const bool fold : {false, true}) {
      const NameTable table = make_name_table(names, fold, keys);
      for (const std::string& name : names) {
        ASSERT_TRUE(gffgene::extract::may_be_name(table, name)) << name;
        if (fold) {
          std::string lower = name;
          for (char& byte : lower) byte = gffgene::extract::fold_case(byte);
          ASSERT_TRUE(gffgene::extract::may_be_name(table, lower)) << lower;
        }
      }
      std::size_t passed = 0;
      const std::size_t probes = 20000;
      for (std::size_t i = 0; i < probes; ++i) {
        const std::string value = "x" + std::to_string(i * 7919 + count);
        ASSERT_EQ(find_name(table, value), nullptr);
        passed += gffgene::extract::may_be_name(table, value);
      }
      EXPECT_LT(passed, probes / 20) << count << " names, fold " << fold;
    }
  }
}

TEST(NameTable, ALookupOnATableWithNoEmptySlotEnds) {
  // Never made so by make_name_table (at most half full), but a lookup must
  // not depend on it to end.
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("n" + std::to_string(i));
  NameTable table = make_name_table(names, false, gffgene::random_name_hash_keys());
  NameTable full = table;
  full.slots.resize(16);
  std::size_t entry = 0;
  for (NameTable::Slot& slot : full.slots) slot = {0, static_cast<std::uint32_t>(++entry)};
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(find_name(full, "x" + std::to_string(i)), nullptr);
  }
}

TEST(NameTable, FoldedTablesHoldFoldedNames) {
  const NameTable table = make_name_table({"TP53", "tp53", "Brca1"}, true, {1, 2, 3});
  ASSERT_EQ(table.entries.size(), 2u);
  ASSERT_NE(find_name(table, "tp53"), nullptr);
  EXPECT_EQ(find_name(table, "tp53")->positions, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_NE(find_name(table, "brca1"), nullptr);
  EXPECT_EQ(find_name(table, "Brca1"), nullptr) << "the caller folds the value";
}

TEST(NameTable, NoListCanPileItsNamesIntoOneRunOfSlots) {
  // Under keys known beforehand, names whose first 8 bytes are the first
  // key zero a multiply and all hash alike; the keys of each run are drawn
  // afresh, and spread the same names.
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("CRAFTED!" + std::to_string(i));
  NameHashKeys known{1, 0, 3};
  std::memcpy(&known.a, "CRAFTED!", sizeof known.a);
  EXPECT_GE(longest_run(make_name_table(names, false, known)), names.size())
      << "the names must collide under the known keys for this test to mean anything";
  gffgene::extract::ExtractOptions options;
  options.names = names;
  const gffgene::extract::Selection one = gffgene::extract::make_selection(options);
  const gffgene::extract::Selection two = gffgene::extract::make_selection(options);
  EXPECT_LT(longest_run(one.names), names.size() / 16);
  EXPECT_LT(longest_run(two.names), names.size() / 16);
  const NameHashKeys& a = one.names.keys;
  const NameHashKeys& b = two.names.keys;
  EXPECT_FALSE(a.seed == b.seed && a.a == b.a && a.b == b.b) << "each run draws its own keys";
}

TEST(NameTable, NumberedNamesSpreadUnderEveryKeyDraw) {
  std::vector<std::string> numbered;
  for (int i = 0; i < 2000; ++i) numbered.push_back("ENSG00000" + std::to_string(100000 + i));
  std::uint64_t state = 7;
  const auto next = [&] {
    std::uint64_t x = (state += 0x9e3779b97f4a7c15U);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9U;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebU;
    return x ^ (x >> 31);
  };
  for (int draw = 0; draw < 300; ++draw) {
    const NameHashKeys keys{next(), next(), next()};
    ASSERT_LT(longest_run(make_name_table(numbered, false, keys)), numbered.size() / 16)
        << "draw " << draw;
  }
}

}  // namespace
