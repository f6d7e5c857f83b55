// SPDX-License-Identifier: MIT
// The index's parts: the text at an offset against the plain text, for
// BGZF members of every size; the builder's blocks taken back; the keys a
// line holds; the key hash fixed by the format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bgzf_members.h"
#include "gzip_fixtures.h"
#include "index_builder.h"
#include "index_file.h"
#include "key_table.h"
#include "line_keys.h"
#include "member_inflate.h"
#include "test_io.h"
#include "text_reader.h"

namespace {

using gffgene::index::KeyDomain;

std::string file_bytes(const std::string& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The reference: the line that starts at `offset`, or nothing when none does.
std::optional<std::string> line_starting_at(const std::string& text, std::size_t offset) {
  if (offset >= text.size() || (offset > 0 && text[offset - 1] != '\n')) return std::nullopt;
  const std::size_t newline = text.find('\n', offset);
  return text.substr(offset,
                     newline == std::string::npos ? std::string::npos : newline + 1 - offset);
}

TEST(TextReader, EveryOffsetOfPlainAndBgzfTextGivesTheReferencesLine) {
  std::mt19937 rng(7);
  std::string text;
  for (int line = 0; line < 60; ++line) {
    text += std::string(rng() % 90, 'a' + static_cast<char>(line % 26)) + "\n";
  }
  text += "last line without newline";
  for (const std::size_t member_size : {0, 1, 2, 3, 7, 64, 100, 1000, 100000}) {
    SCOPED_TRACE(member_size);
    const gffgene::testing::TempFile file(
        member_size == 0 ? text : gffgene::testing::bgzf_file(text, member_size));
    const int fd = open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<gffgene::index::BgzfMember> members;
    if (member_size > 0) {
      std::string problem;
      ASSERT_EQ(gffgene::index::walk_bgzf_members(fd, std::filesystem::file_size(file.path),
                                                  members, problem),
                gffgene::index::MemberWalk::bgzf);
      ASSERT_EQ(members.size(), (text.size() + member_size - 1) / member_size);
    }
    gffgene::index::TextReader reader(fd, members);
    // Forward, as a lookup reads, then backward, then in random order.
    std::vector<std::size_t> offsets(text.size() + 1);
    for (std::size_t at = 0; at < offsets.size(); ++at) offsets[at] = at;
    std::vector<std::size_t> order = offsets;
    order.insert(order.end(), offsets.rbegin(), offsets.rend());
    std::shuffle(offsets.begin(), offsets.end(), rng);
    order.insert(order.end(), offsets.begin(), offsets.end());
    std::string line;
    for (const std::size_t at : order) {
      const auto want = line_starting_at(text, at);
      const auto got = gffgene::index::line_at(reader, at, text.size(), line);
      if (want) {
        ASSERT_EQ(got, gffgene::index::LineAt::line) << at;
        ASSERT_EQ(line, *want) << at;
      } else {
        ASSERT_EQ(got, gffgene::index::LineAt::not_a_line) << at;
      }
    }
    close(fd);
  }
}

TEST(BgzfMembers, ZeroPaddingEndsTheWalkAndOtherBytesDoNot) {
  const std::string text = "c1\ts\tgene\t1\t2\t.\t+\t.\tID=a\n";
  std::vector<gffgene::index::BgzfMember> members;
  std::string problem;
  for (const auto& [tail, bgzf] : std::vector<std::pair<std::string, bool>>{
           {std::string(3000, '\0'), true}, {std::string("\0\0x", 3), false}, {"", true}}) {
    const gffgene::testing::TempFile file(gffgene::testing::bgzf_file(text, 10) + tail);
    const int fd = open(file.path.c_str(), O_RDONLY);
    const auto walked = gffgene::index::walk_bgzf_members(fd, std::filesystem::file_size(file.path),
                                                          members, problem);
    EXPECT_EQ(walked == gffgene::index::MemberWalk::bgzf, bgzf) << tail.size();
    close(fd);
  }
}

// The index of `text` handed in blocks of `per_block` lines, each block
// taken back once when asked and handed again, built with `threads`.
std::string index_bytes(const std::string& text, std::size_t per_block, bool take_back,
                        unsigned threads = 1) {
  gffgene::index::IndexBuilder builder(threads);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  std::uint64_t offset = 0;
  for (std::size_t first = 0; first < lines.size(); first += per_block) {
    std::string block;
    for (std::size_t i = first; i < std::min(lines.size(), first + per_block); ++i)
      block += lines[i];
    bool more = builder.add_block(block, offset);
    if (take_back) {
      builder.forget_block();
      more = builder.add_block(block, offset);
    }
    offset += block.size();
    if (!more) break;
  }
  builder.finish_pass();
  const gffgene::testing::TempFile out("");
  const int fd = open(out.path.c_str(), O_WRONLY);
  EXPECT_TRUE(builder.write(fd, {}, gffgene::index::SourceForm::plain, {}));
  close(fd);
  return file_bytes(out.path);
}

TEST(IndexBuilder, BlocksTakenBackCountOnceAndFastaEndsTheText) {
  std::string text;
  for (int line = 0; line < 500; ++line) {
    text += "c1\ts\tgene\t1\t2\t.\t+\t.\tID=g" + std::to_string(line % 37) + ";Name=N" +
            std::to_string(line) + ";Parent=p" + std::to_string(line / 10) + "\n";
    if (line % 50 == 0) text += "# a comment\n";
  }
  const std::string fasta_text = text + "##FASTA\n>c1\nc1\ts\tgene\t1\t2\t.\t+\t.\tID=late\n";
  const std::string want = index_bytes(text, 1000, false);
  for (const std::size_t per_block : {1, 3, 64}) {
    EXPECT_EQ(index_bytes(text, per_block, true), want) << per_block;
  }
  // The lines after "##FASTA" are not annotation.
  const std::string with_fasta = index_bytes(fasta_text, 7, true);
  gffgene::index::IndexFile index;
  std::string problem;
  ASSERT_EQ(index.open_bytes(reinterpret_cast<const unsigned char*>(with_fasta.data()),
                             with_fasta.size(), problem),
            gffgene::index::IndexFile::OpenResult::opened)
      << problem;
  EXPECT_EQ(index.text_size(), text.size());
  EXPECT_EQ(index.line_count(), 500u);
  EXPECT_EQ(index.postings(KeyDomain::name, "late")->size(), 0u);
  // g5 is the ID of lines 5, 42, 79, ...: each one's offset, ascending.
  const auto g5 = index.postings(KeyDomain::name, "g5");
  ASSERT_TRUE(g5);
  std::vector<std::uint64_t> want_g5;
  for (std::size_t at = 0; (at = text.find("ID=g5;", at)) != std::string::npos; ++at) {
    want_g5.push_back(text.rfind('\n', at) + 1);
  }
  EXPECT_EQ(*g5, want_g5);
  EXPECT_EQ(index.postings(KeyDomain::gff3_parent, "p3")->size(), 10u);
  EXPECT_EQ(index.postings(KeyDomain::name, "p3")->size(), 0u);
  EXPECT_GT(index.blocks_checked(), 0u);
}

// Parsed by workers and taken into the shares by threads of their own,
// blocks taken back while workers parse them: the same bytes as one
// thread's.
TEST(IndexBuilder, EveryThreadCountWritesTheSameBytes) {
  std::mt19937 rng(11);
  std::string text;
  for (int line = 0; line < 20000; ++line) {
    text += "c1\ts\tgene\t1\t2\t.\t+\t.\tID=g" + std::to_string(rng() % 5000) + ";Name=N" +
            std::to_string(line) + ";Parent=p" + std::to_string(line / 7) + "\n";
  }
  const std::string fasta_text = text + "##FASTA\n>c1\nc1\ts\tgene\t1\t2\t.\t+\t.\tID=late\n";
  for (const std::string* input : std::vector<const std::string*>{&text, &fasta_text}) {
    const std::string want = index_bytes(*input, 100000, false, 1);
    for (const unsigned threads : {2u, 3u, 8u}) {
      for (const std::size_t per_block : {1, 7, 500}) {
        ASSERT_EQ(index_bytes(*input, per_block, per_block == 7, threads), want)
            << threads << " threads, blocks of " << per_block;
      }
    }
  }
}

// Keys whose probes run past the table's end and round to its start come
// out in hash order with the rest.
TEST(KeyTable, KeysCarriedRoundTheEndSortWithTheRest) {
  for (const unsigned prefix_bits : {0u, 4u}) {
    gffgene::index::KeyTable table(prefix_bits);
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> hashes;
    // Crowded at the last slots (of a table of 4096), and spread.
    for (int key = 0; key < 1500; ++key) {
      // The share's top bits the same for every key; below them, a third
      // of the keys with the 12 bits that place them all ones.
      std::uint64_t hash = rng() >> prefix_bits;
      if (prefix_bits != 0) hash |= std::uint64_t{5} << (64 - prefix_bits);
      if (key % 3 == 0) hash |= std::uint64_t{0xfff} << (52 - prefix_bits);
      hashes.push_back(hash);
    }
    std::uint64_t offset = 0;
    for (const std::uint64_t hash : hashes) table.add(hash, offset++);
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    std::vector<std::uint64_t> got;
    for (const auto& key : table.sorted_keys()) got.push_back(key.hash);
    EXPECT_EQ(got, hashes) << prefix_bits;
  }
}

TEST(LineKeys, TheExtractorsValuesFoldedAndTheLinksExactly) {
  struct Case {
    std::string line;
    std::vector<std::pair<KeyDomain, std::string>> keys;
  };
  const std::vector<Case> cases = {
      {"c\ts\tgene\t1\t2\t.\t+\t.\tID=Ab;Name=X%2CY,Z;Note=n;Parent=P%41,q\n",
       {{KeyDomain::name, "ab"},
        {KeyDomain::name, "x,y"},
        {KeyDomain::name, "z"},
        {KeyDomain::gff3_parent, "PA"},
        {KeyDomain::gff3_parent, "q"}}},
      {"c\ts\texon\t1\t2\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T\"; gene_name \"Nm\";\r\n",
       {{KeyDomain::gtf_gene_id, "G1"},
        {KeyDomain::name, "g1"},
        {KeyDomain::gtf_transcript_id, "T"},
        {KeyDomain::name, "nm"}}},
      {"c\ts\tgene\t1\t2\t.\t+\t.\tAlias=a1;gene_synonym=s1;locus_tag=L;gene=g;ID=",
       {{KeyDomain::name, "a1"},
        {KeyDomain::name, "s1"},
        {KeyDomain::name, "l"},
        {KeyDomain::name, "g"}}},
      {"c\ts\tgene\t1\t2\t.\t+\t.\tG%41\n", {{KeyDomain::name, "g%41"}}},  // a bare token
      {"# c\ts\tgene\t1\t2\t.\t+\t.\tID=a\n", {}},
      {"c\ts\tgene\t1\t2\n", {}},
  };
  gffgene::index::LineKeysScratch scratch;
  for (const Case& c : cases) {
    std::vector<std::pair<KeyDomain, std::string>> got;
    gffgene::index::for_each_line_key(c.line, scratch,
                                      [&](KeyDomain domain, std::string_view value) {
                                        got.emplace_back(domain, std::string(value));
                                      });
    EXPECT_EQ(got, c.keys) << c.line;
  }
}

// The hash as docs/index-format.md spells it, word by padded word.
std::uint64_t reference_hash(KeyDomain domain, std::string_view value) {
  std::uint64_t hash = 0x9e3779b97f4a7c15;
  const auto step = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0x9fb21c651e98df25;
    hash ^= hash >> 29;
  };
  step(static_cast<std::uint64_t>(domain));
  for (std::size_t pos = 0; pos < value.size(); pos += 8) {
    std::uint64_t word = 0;
    for (std::size_t byte = 0; byte < 8 && pos + byte < value.size(); ++byte) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(value[pos + byte]))
              << (8 * byte);
    }
    step(word);
  }
  step(value.size());
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111eb;
  return hash ^ (hash >> 31);
}

TEST(KeyHash, EveryLengthAsTheFormatSpellsIt) {
  std::mt19937 rng(3);
  std::string bytes(80, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng());
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; start + size <= bytes.size(); ++size) {
      const std::string_view value(bytes.data() + start, size);
      ASSERT_EQ(gffgene::index::key_hash(KeyDomain::gff3_parent, value),
                reference_hash(KeyDomain::gff3_parent, value))
          << start << " " << size;
    }
  }
}

// Folded eight bytes at a time: every byte value, at every place of a
// word and in the tail, as the extractor folds one.
TEST(LineKeys, FoldingIsTheExtractorsByteByByte) {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  bytes += bytes.substr(3) + "AZaz@[`{";
  std::string folded;
  for (std::size_t start = 0; start < 9; ++start) {
    const std::string_view value = std::string_view(bytes).substr(start);
    gffgene::index::fold_into(value, folded);
    ASSERT_EQ(folded.size(), value.size());
    for (std::size_t pos = 0; pos < value.size(); ++pos) {
      ASSERT_EQ(folded[pos], gffgene::extract::fold_case(value[pos])) << start << " " << pos;
    }
  }
}

TEST(KeyHash, FixedByTheFormat) {
  // Written into every index: a change here makes every index unreadable.
  EXPECT_EQ(gffgene::index::key_hash(KeyDomain::name, ""), 0xd33bfc8a99bb4f98u);
  EXPECT_EQ(gffgene::index::key_hash(KeyDomain::name, "gn1"), 0x043626703ed7a2b6u);
  EXPECT_NE(gffgene::index::key_hash(KeyDomain::name, "gn1"),
            gffgene::index::key_hash(KeyDomain::gff3_parent, "gn1"));
  // Shapes that once met: a padded word against a longer value, and a
  // domain's bits against a value's top byte.
  EXPECT_NE(gffgene::index::key_hash(KeyDomain::name, "b"),
            gffgene::index::key_hash(KeyDomain::name, std::string_view("a\0", 2)));
  EXPECT_NE(gffgene::index::key_hash(KeyDomain::gff3_parent, "id234703"),
            gffgene::index::key_hash(KeyDomain::name, "id234700"));
  EXPECT_NE(gffgene::index::key_hash(KeyDomain::name, "abcdefgh"),
            gffgene::index::key_hash(KeyDomain::name, std::string_view("abcdefgh\0", 9)));
}

}  // namespace

namespace {

// The index written by another process while a lookup reads it: what was
// read is no longer what was checked.
TEST(IndexFile, AWriteOrACutAfterTheChecksIsSeen) {
  // A few blocks read, and the many of a large lookup (taken again in
  // threads, with the faster CRC).
  for (const int lines : {3000, 60000}) {
    std::string text;
    for (int line = 0; line < lines; ++line) {
      text += "c1\ts\tgene\t1\t2\t.\t+\t.\tID=g" + std::to_string(line) + "\n";
    }
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(cut ? "cut" : "written");
      const gffgene::testing::TempFile out("");
      {
        gffgene::index::IndexBuilder builder;
        builder.add_block(text, 0);
        builder.finish_pass();
        const int fd = open(out.path.c_str(), O_WRONLY);
        ASSERT_TRUE(builder.write(fd, {}, gffgene::index::SourceForm::plain, {}));
        close(fd);
      }
      gffgene::index::IndexFile index;
      std::string problem;
      ASSERT_EQ(index.open(out.path, problem), gffgene::index::IndexFile::OpenResult::opened);
      const int asked = lines == 3000 ? 1 : lines;
      for (int line = 0; line < asked; line += 1) {
        ASSERT_EQ(
            index.postings(KeyDomain::name, "g" + std::to_string(line == 0 ? 7 : line))->size(),
            1u);
      }
      EXPECT_TRUE(index.still_as_checked());
      EXPECT_EQ(index.rechecked_in_threads(), lines != 3000) << index.blocks_checked();
      const auto size = std::filesystem::file_size(out.path);
      if (cut) {
        std::filesystem::resize_file(out.path, gffgene::index::HEADER_SIZE);
      } else {
        // Every byte of the body changed, whichever block was read.
        const int fd = open(out.path.c_str(), O_WRONLY);
        const std::string ones(size - gffgene::index::HEADER_SIZE, '\x01');
        ASSERT_EQ(pwrite(fd, ones.data(), ones.size(), gffgene::index::HEADER_SIZE),
                  static_cast<ssize_t>(ones.size()));
        close(fd);
      }
      EXPECT_FALSE(index.still_as_checked());
    }
  }
}

TEST(BulkCrc, TheGzipCrcAtEverySize) {
  std::mt19937 rng(9);
  std::string bytes(5000, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng());
  for (std::size_t size = 0; size <= bytes.size(); size += 1 + size / 16) {
    ASSERT_EQ(gffgene::index::bulk_crc32(bytes.data(), size),
              gffgene::index::crc32_of(bytes.data(), size))
        << size;
  }
}

}  // namespace
