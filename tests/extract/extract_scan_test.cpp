// SPDX-License-Identifier: MIT
// The fast path against the plain reference: random files of every layout
// and every option, handed over in blocks of every size (blocks taken back
// and handed again, as a scan in place does), through the stream reader in
// pieces of every size, and through the real readers from a file, a pipe,
// gzip and BGZF.
#include "extract_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "engine_run.h"
#include "extract.h"
#include "gzip_fixtures.h"
#include "line_assembler.h"
#include "random_annotation.h"
#include "reference_extract.h"
#include "stream_scan.h"
#include "test_io.h"

namespace {

using gffgene::extract::ExtractedLine;
using gffgene::extract::ExtractOptions;
using gffgene::extract::LineAction;
using gffgene::testing::ReferenceLine;
using gffgene::testing::ReferenceResult;

struct Collected {
  ReferenceResult result;
  gffgene::extract::LineCallback callback() {
    return [this](const ExtractedLine& line) {
      result.lines.push_back(
          {line.offset, std::string(line.line),
           std::vector<std::uint32_t>(line.matched.begin(), line.matched.end()),
           std::vector<std::uint32_t>(line.records.begin(), line.records.end())});
      return LineAction::go_on;
    };
  }
};

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Hands `bytes` over `per_block` lines at a time; every `take_back`-th
// block is taken back once and handed again. Runs the passes --children
// asks for, as extract_fd does for a regular file.
// What the passes were: how many, and whether a settling pass kept every
// link.
struct Passes {
  int count = 0;
  bool settled_whole = true;
  std::size_t stops = 0;         // where the block search stopped, in every pass
  std::size_t lines_passed = 0;  // lines the names' filter passed by, in every pass
  std::size_t quick_walks = 0;   // lines it read by their delimiters alone
};

// The small sizes run_in_blocks can give the filters and the links.
struct Bounds {
  unsigned bloom_block_bits = 2;
  std::size_t links = gffgene::extract::FORWARD_LINKS_BOUND;
};

ReferenceResult run_in_blocks(const std::string& bytes, const ExtractOptions& options,
                              std::size_t per_block, std::size_t take_back,
                              Passes* passes = nullptr, Bounds bounds = {}) {
  const gffgene::extract::Selection selection = gffgene::extract::make_selection(options);
  Collected collected;
  const auto callback = collected.callback();
  gffgene::extract::ExtractScan scan;
  // A small filter: quick, and it takes keys for references now and then,
  // which costs a pass and must change nothing.
  scan.records.bloom_block_bits = bounds.bloom_block_bits;
  scan.forward.seen_block_bits = bounds.bloom_block_bits;
  scan.forward.bound = bounds.links;
  EXPECT_TRUE(gffgene::extract::start_scan(scan, selection, options, callback));
  const std::vector<std::string> lines = split_lines(bytes);
  gffgene::KeptLines kept;
  gffgene::LineAssembler reader_buffer;  // stands for a reader's own buffer
  Passes counted;
  for (;;) {
    const bool gathering = scan.gathering;
    const gffgene::LineMatcher matcher = gffgene::extract::extract_line_matcher(scan);
    gffgene::LineEngine engine(matcher, kept);
    const gffgene::BlockConsumer consumer = engine.consumer();
    std::size_t block_index = 0;
    for (std::size_t first = 0; first < lines.size(); first += per_block, ++block_index) {
      std::string block;
      for (std::size_t i = first; i < std::min(lines.size(), first + per_block); ++i)
        block += lines[i];
      // A last line without a newline comes alone, as readers hand it.
      if (!block.ends_with('\n') && block.find('\n') != std::string::npos) {
        const std::size_t last = block.rfind('\n') + 1;
        if (consumer.take_lines(block.substr(0, last))) break;
        block.erase(0, last);
      }
      // The input's last line, without its newline, comes from a reader's
      // own buffer, whose bytes never change.
      const bool last_line = !block.ends_with('\n');
      consumer.next_block_from(last_line ? &reader_buffer : nullptr);
      bool done = consumer.take_lines(block);
      if (take_back != 0 && block_index % take_back == 0) {
        consumer.forget_last_lines();
        done = consumer.take_lines(block);
      }
      if (done) break;
    }
    ++counted.count;
    if (gathering) {
      counted.settled_whole = gffgene::extract::end_gathering(scan) && counted.settled_whole;
    }
    if (!options.children || (!gathering && !scan.records.child_before_parent)) break;
    if (counted.count == 40) {
      ADD_FAILURE() << "records still grow after 40 passes";
      break;
    }
    EXPECT_TRUE(gffgene::extract::restart_scan(scan, kept));
    if (!gathering && counted.settled_whole) {
      EXPECT_TRUE(gffgene::extract::start_gathering(scan));
    }
  }
  counted.stops = scan.stops;
  counted.lines_passed = scan.lines_passed;
  counted.quick_walks = scan.quick_walks;
  if (passes != nullptr) *passes = counted;
  gffgene::extract::hand_out_kept(scan, kept);
  collected.result.found = scan.found;
  return collected.result;
}

std::string describe(const std::string& bytes, const ExtractOptions& options) {
  std::string text = "input: ";
  for (const char byte : bytes) {
    if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\0') {
      text += "\\0";
    } else {
      text += byte;
    }
  }
  text += "\nnames:";
  for (const auto& name : options.names) text += " [" + name + "]";
  text += "\nattributes:";
  for (const auto& tag : options.attributes) text += " " + tag;
  text += "\ntypes:";
  for (const auto& type : options.types) text += " " + type;
  text += "\nsynonyms " + std::to_string(options.synonyms) + " ignore_case " +
          std::to_string(options.ignore_case) + " first " + std::to_string(options.first) +
          " children " + std::to_string(options.children);
  return text;
}

void expect_same(const ReferenceResult& got, const ReferenceResult& want, const std::string& how,
                 const std::string& context) {
  ASSERT_EQ(got.found, want.found) << how << "\n" << context;
  ASSERT_EQ(got.lines.size(), want.lines.size()) << how << "\n" << context;
  for (std::size_t i = 0; i < want.lines.size(); ++i) {
    ASSERT_EQ(got.lines[i], want.lines[i]) << how << " line " << i << "\n" << context;
  }
}

TEST(ExtractScan, EveryBlockSizeAndTakeBackGivesTheReferenceOnRandomFiles) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 2000; ++round) {
    const std::string bytes = gffgene::testing::random_annotation(rng);
    const ExtractOptions options = gffgene::testing::random_options(rng);
    const ReferenceResult want = gffgene::testing::reference_extract(bytes, options);
    const std::string context = describe(bytes, options);
    for (const std::size_t per_block : {1, 2, 3, 100}) {
      for (const std::size_t take_back : {0, 1, 3}) {
        expect_same(
            run_in_blocks(bytes, options, per_block, take_back), want,
            "blocks of " + std::to_string(per_block) + ", take back " + std::to_string(take_back),
            context);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A list too long to search for name by name goes through the names'
// table, and a line none of whose values can be a name is passed by in the
// block, uncopied (with --children, one that links to no record too):
// random files and options with the random names among many that no line
// holds, against the reference at every block size, and lines passed by
// counted (the filter is reached, and turns most away).
TEST(ExtractScan, LongListsPassByLinesWhoseValuesCanBeNoName) {
  std::mt19937 rng(20270105);
  const std::vector<std::string> pool = {"A",  "B",  "AB", "a",  "A,B", "g1",
                                         "t1", "T1", "b",  "e1", "A B"};
  std::size_t passed = 0;
  std::size_t quick = 0;
  std::size_t kept = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string bytes = gffgene::testing::random_annotation(rng);
    ExtractOptions options = gffgene::testing::random_options(rng);
    options.names.clear();
    const int picks = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < picks; ++i) options.names.push_back(gffgene::testing::pick(rng, pool));
    for (int i = 0; i < 40; ++i) options.names.push_back("n" + std::to_string(i));
    const ReferenceResult want = gffgene::testing::reference_extract(bytes, options);
    const std::string context = describe(bytes, options);
    for (const std::size_t per_block : {1, 3, 100}) {
      for (const std::size_t take_back : {0, 1}) {
        Passes passes;
        expect_same(
            run_in_blocks(bytes, options, per_block, take_back, &passes), want,
            "blocks of " + std::to_string(per_block) + ", take back " + std::to_string(take_back),
            context);
        if (HasFatalFailure()) return;
        passed += passes.lines_passed;
        quick += passes.quick_walks;
      }
    }
    kept += want.lines.size();
  }
  EXPECT_GT(kept, 200U);
  EXPECT_GT(passed, 12 * kept) << kept << " lines kept";
  EXPECT_GT(quick, passed / 6) << passed << " lines passed by";
}

// The quick walk over a GFF3 column at its edges, each file against the
// reference at every block size: lists, an '=' inside a value (more of them
// than the walk holds open), a tab inside the ninth column, escapes, spaces
// before a tag, an empty value, CRLF, no final newline, GTF and bare
// tokens left to the rule's walk. The walk is reached in each.
TEST(ExtractScan, TheQuickWalkGivesTheRulesAnswerAtItsEdges) {
  const auto line = [](const std::string& attributes, const std::string& end = "\n") {
    return "c1\tsrc\tgene\t1\t9\t.\t+\t.\t" + attributes + end;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a list", line("ID=g1;Name=X,A,Y") + line("ID=g2;Name=X,Y") + line("Name=X,AB")},
      {"an '=' inside a value", line("Name=a=b") + line("Note=A;Name=Z=A") + line("Name=A=Z")},
      {"more '=' than the walk holds",
       line("Name=x=y=z=w=v;ID=g1") + line("Name=x=y=z=w") + line("Note=a=b=c=d=e=f;Name=A")},
      {"a tab inside the ninth column", line("Name=X\tName=A") + line("Name=A\textra")},
      {"escapes", line("Name=%41;ID=g1") + line("Note=%2C;Name=A") + line("Name=B%2CA")},
      {"spaces before a tag, an empty value",
       line("ID=g1; Name=A") + line("ID=;Name=,A,") + line("Name=;;=A")},
      {"CRLF, no final newline", line("Name=A", "\r\n") + line("Name=X;ID=A", "")},
      {"GTF and a bare token", line("gene_id \"A\"; Name \"B\";") + line("A") + line("g1")},
      {"a type not selected", "c1\tsrc\tmRNA\t1\t9\t.\t+\t.\tName=A\n" + line("Name=A")},
  };
  ExtractOptions options;
  options.names = {"A", "x=y=z=w=v", "Z=A"};
  for (int i = 0; i < 40; ++i) options.names.push_back("n" + std::to_string(i));
  for (const auto& [what, lines] : cases) {
    // A plain line first, which the walk reads whatever the others are.
    const std::string bytes = line("Name=Q") + lines;
    const ReferenceResult want = gffgene::testing::reference_extract(bytes, options);
    for (const std::size_t per_block : {1, 2, 100}) {
      Passes passes;
      expect_same(run_in_blocks(bytes, options, per_block, 0, &passes), want,
                  std::string(what) + ", blocks of " + std::to_string(per_block),
                  describe(bytes, options));
      if (HasFatalFailure()) return;
      EXPECT_GT(passes.quick_walks, 0U) << what;
    }
  }
}

// Lines that share their parent with the line before are passed by in the
// block search itself, however the value ends, once it is noted as outside
// the records; a value that only starts with it, or a key added between,
// stops the search again. Each file against the reference, and the stops
// counted: a search that stopped at every Parent= would stop at least once
// a line.
TEST(ExtractScan, LinesRepeatingAParentOutsideTheRecordsAreNotStoppedAt) {
  const auto line = [](const std::string& type, const std::string& attributes,
                       const std::string& end = "\n") {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + end;
  };
  const auto repeated = [&](const std::string& attributes, int count, const std::string& end) {
    std::string lines;
    for (int index = 0; index < count; ++index) lines += line("exon", attributes, end);
    return lines;
  };
  // A record whose mRNA is t20, then a gene outside it whose transcript t2
  // is a prefix of t20.
  const std::string records = line("gene", "ID=g1;Name=A") + line("mRNA", "ID=t20;Parent=g1") +
                              line("gene", "ID=g2;Name=B") + line("mRNA", "ID=t2;Parent=g2");
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t most_stops;
  };
  const std::vector<Case> cases = {
      {"';' ends the value", records + repeated("Parent=t2;Note=x", 30, "\n"), 12},
      {"the line ends it", records + repeated("Parent=t2", 30, "\n"), 12},
      {"\\r\\n ends it", records + repeated("Parent=t2", 30, "\r\n"), 12},
      {"a longer value stops",
       records + repeated("Parent=t2", 10, "\n") + line("exon", "ID=e1;Parent=t20") +
           repeated("Parent=t2", 10, "\n"),
       16},
      {"a shorter value stops",
       records + repeated("Parent=t2", 10, "\n") + line("exon", "Parent=t") +
           repeated("Parent=t2", 10, "\n"),
       14},
      {"a '\\r' inside the value stops",
       records + repeated("Parent=t2", 10, "\n") + line("exon", "Parent=t2\r;Note=x") +
           line("exon", "Parent=t2\r") + repeated("Parent=t2", 10, "\n"),
       16},
      {"a child before its parent",
       line("exon", "Parent=t3") + records + repeated("Parent=t2", 10, "\n") +
           line("mRNA", "ID=t3;Parent=g1") + repeated("Parent=t3", 10, "\r\n"),
       40},
      {"a record's parent between",
       records + repeated("Parent=t2", 10, "\n") + repeated("Parent=t20", 10, "\n") +
           repeated("Parent=t2", 10, "\n"),
       30},
      // A parent noted is the decoded value: bytes that spell it as they
      // stand may still be a list, an escape or a shorter value.
      {"an escaped comma noted, then the list it spells",
       records + line("exon", "Parent=t2%2Ct20") + line("exon", "ID=e1;Parent=t2,t20") +
           line("exon", "Parent=e1"),
       16},
      {"an escaped '%' noted, then the escape it spells",
       records + line("exon", "Parent=t%25320") + line("exon", "Parent=t%320"), 16},
      {"an escaped ';' noted, then the shorter value it spells",
       records + line("exon", "Parent=t20%3Bx") + line("exon", "Parent=t20;x"), 16},
      // A GTF gene_id outside the records is no GFF3 ID, and no GFF3
      // parent outside them is a GTF gene.
      {"a GTF gene_id noted, then a GFF3 parent of the same bytes",
       records + line("exon", "gene_id \"t20\"; transcript_id \"q\";") + line("exon", "Parent=t20"),
       16},
      {"a GFF3 parent noted, then a GTF gene_id of the same bytes",
       records + line("gene", "gene_id \"G9\"; gene_name \"A\";") + line("exon", "Parent=G9") +
           line("exon", "gene_id \"G9\"; transcript_id \"q\";"),
       16},
  };
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  for (const Case& each : cases) {
    const ReferenceResult want = gffgene::testing::reference_extract(each.bytes, options);
    for (const std::size_t per_block : {1, 2, 3, 100}) {
      Passes passes;
      expect_same(run_in_blocks(each.bytes, options, per_block, 0, &passes), want,
                  std::string(each.what) + ", blocks of " + std::to_string(per_block),
                  describe(each.bytes, options));
      if (HasFatalFailure()) return;
      if (per_block == 100) {
        EXPECT_LE(passes.stops, each.most_stops * static_cast<std::size_t>(passes.count))
            << each.what;
      }
    }
  }
}

// A '%' whose escape cannot spell a byte of a name is passed by inside the
// block search (NCBI's "%2C" in notes); one that may spell one, the name's
// first byte or another, in either case with -i, stops it. Each file
// against the reference at every block size, the stops counted.
TEST(ExtractScan, EscapesThatSpellNoByteOfANameAreNotStoppedAt) {
  const auto line = [](const std::string& attributes, const std::string& end = "\n") {
    return "c1\tsrc\tgene\t1\t9\t.\t+\t.\t" + attributes + end;
  };
  std::string notes;
  for (int index = 0; index < 40; ++index) notes += "a%2Cb%3B%3d%20";
  struct Case {
    const char* what;
    std::string bytes;
    bool ignore_case;
    std::size_t most_stops;
  };
  const std::vector<Case> cases = {
      {"notes", line("ID=g1;Name=X;Note=" + notes) + line("ID=g2;Note=" + notes), false, 4},
      {"the first byte escaped",
       line("ID=g1;Note=" + notes) + line("ID=g2;Name=%47N5;Note=" + notes), false, 6},
      {"the last byte escaped, lower-case hex",
       line("ID=g1;Note=" + notes) + line("ID=g2;Name=GN%35") + line("ID=g3;Name=GN%3"), false, 8},
      {"-i: either case escaped",
       line("ID=g1;Name=%67n5") + line("ID=g2;Name=%47%4e5") +
           line("ID=g3;Name=%47%6E%35;Note=" + notes),
       true, 12},
      {"an escape that ends the input", line("ID=g1;Note=" + notes) + line("ID=g2;Name=GN%35", ""),
       false, 6},
      {"an escape cut by the input's end", line("ID=g1;Name=GN5") + line("ID=g2;Name=GN%3", ""),
       false, 6},
  };
  for (const Case& each : cases) {
    ExtractOptions options;
    options.names = {each.ignore_case ? "gn5" : "GN5"};
    options.ignore_case = each.ignore_case;
    const ReferenceResult want = gffgene::testing::reference_extract(each.bytes, options);
    for (const std::size_t per_block : {1, 2, 100}) {
      Passes passes;
      expect_same(run_in_blocks(each.bytes, options, per_block, 0, &passes), want,
                  std::string(each.what) + ", blocks of " + std::to_string(per_block),
                  describe(each.bytes, options));
      if (HasFatalFailure()) return;
      EXPECT_LE(passes.stops, each.most_stops) << each.what << ", blocks of " << per_block;
    }
  }
}

// A forest of features in a random order: each with an ID, one to three
// parents among the others (a cycle now and then), a name on a few.
std::string random_forest(std::mt19937& rng, int nodes) {
  std::vector<std::string> lines;
  for (int node = 0; node < nodes; ++node) {
    std::string attributes = "ID=n" + std::to_string(node);
    const int parents = node == 0 ? 0 : std::uniform_int_distribution<int>(0, 3)(rng);
    for (int parent = 0; parent < parents; ++parent) {
      attributes += (parent == 0 ? ";Parent=" : ",") + std::string("n") +
                    std::to_string(std::uniform_int_distribution<int>(0, nodes - 1)(rng));
    }
    if (gffgene::testing::chance(rng, 10)) {
      attributes += ";Name=" + gffgene::testing::pick(rng, {"A", "B", "C"});
    }
    lines.push_back("c1\tsrc\tgene\t1\t9\t.\t+\t.\t" + attributes + "\n");
    if (gffgene::testing::chance(rng, 20)) {
      lines.push_back("c1\tsrc\texon\t1\t9\t.\t+\t.\tParent=n" + std::to_string(node) + "\n");
    }
  }
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string bytes;
  for (const std::string& line : lines) bytes += line;
  return bytes;
}

TEST(ExtractScan, RecordsInAnyOrderCostAtMostThreePasses) {
  std::mt19937 rng(31);
  ExtractOptions options;
  options.names = {"A", "B", "C"};
  options.children = true;
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = random_forest(rng, 2 + round % 60);
    const ReferenceResult want = gffgene::testing::reference_extract(bytes, options);
    for (const std::size_t per_block : {1, 7, 1000}) {
      Passes passes;
      expect_same(run_in_blocks(bytes, options, per_block, 0, &passes, {.bloom_block_bits = 10}),
                  want, "blocks of " + std::to_string(per_block), describe(bytes, options));
      if (HasFatalFailure()) return;
      ASSERT_LE(passes.count, 3) << describe(bytes, options);
      ASSERT_TRUE(passes.settled_whole);
    }
    // Links past their bound: the records grow a pass at a time, to the
    // same answer.
    Passes passes;
    expect_same(run_in_blocks(bytes, options, 5, 0, &passes, {.links = 200}), want, "links bounded",
                describe(bytes, options));
    if (HasFatalFailure()) return;
  }
  // A chain of children before parents longer than the links' bound: the
  // settling pass gives up, and the passes after it find a level each.
  std::string chain;
  std::string wanted;
  for (int level = 20; level >= 1; --level) {
    chain += "c1\tsrc\tmRNA\t1\t9\t.\t+\t.\tID=n" + std::to_string(level) + ";Parent=n" +
             std::to_string(level - 1) + "\n";
  }
  chain += "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=n0;Name=A\n";
  Passes passes;
  expect_same(run_in_blocks(chain, options, 3, 0, &passes, {.links = 500}),
              gffgene::testing::reference_extract(chain, options), "a bounded chain", chain);
  EXPECT_FALSE(passes.settled_whole);
  EXPECT_GT(passes.count, 3);
  expect_same(run_in_blocks(chain, options, 3, 0, &passes, {.bloom_block_bits = 10}),
              gffgene::testing::reference_extract(chain, options), "an unbounded chain", chain);
  EXPECT_TRUE(passes.settled_whole);
  EXPECT_EQ(passes.count, 3);
}

// With a long list and --children, the settling pass still reads the
// lines the names' filter would pass by: unread, each gene outside the
// records would make its transcripts links, past the bound, and the
// records would grow a pass at a time.
TEST(ExtractScan, ASettlingPassReadsTheLinesALongListPassesBy) {
  const auto line = [](const std::string& type, const std::string& attributes) {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\n";
  };
  std::string bytes =
      line("exon", "Parent=t1") + line("gene", "ID=g1;Name=A") + line("mRNA", "ID=t1;Parent=g1");
  for (int gene = 2; gene < 40; ++gene) {
    const std::string number = std::to_string(gene);
    bytes += line("gene", "ID=g" + number + ";Name=X" + number) +
             line("mRNA", "ID=t" + number + ";Parent=g" + number);
  }
  ExtractOptions options;
  options.names = {"A"};
  for (int i = 0; i < 40; ++i) options.names.push_back("n" + std::to_string(i));
  options.children = true;
  Passes passes;
  expect_same(run_in_blocks(bytes, options, 4, 0, &passes, {.links = 1000}),
              gffgene::testing::reference_extract(bytes, options), "a long list", bytes);
  EXPECT_TRUE(passes.settled_whole);
  EXPECT_EQ(passes.count, 3);
  EXPECT_GT(passes.lines_passed, 0U);
}

TEST(ExtractScan, ANameThatStartsWithAHashStopsAtFastaAsAnyOther) {
  // The search stops at a comment line's '#' and, for such a name, at the
  // name there too: the line is still a comment, and "##FASTA" still ends
  // the annotation.
  const std::string gene = "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g1;Name=#1\n";
  const std::string after = "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g2;Name=#1;Note=##FASTA\n";
  for (const std::string name : {"#", "#1", "##FASTA", "##"}) {
    for (const bool children : {false, true}) {
      ExtractOptions options;
      options.names = {name, "#1"};
      options.children = children;
      const std::string input = gene + "##FASTA\n" + after;
      const ReferenceResult got = run_in_blocks(input, options, 100, 0);
      ASSERT_EQ(got.lines.size(), 1u) << name << " children " << children;
      EXPECT_EQ(got.lines[0].line, gene) << name;
      const gffgene::testing::TempFile file(input, "fasta");
      Collected collected;
      const auto result = gffgene::extract::extract_path(file.path, options, collected.callback());
      EXPECT_EQ(result.failure, gffgene::extract::FailureKind::none);
      ASSERT_EQ(collected.result.lines.size(), 1u) << name << " children " << children;
    }
  }
}

// A pipe cannot be read again: --children there gives the reference, or
// says that a parent came after its child.
TEST(ExtractScan, StreamsCutAtEverySizeGiveTheReferenceOrSayTheyCannot) {
  std::mt19937 rng(77);
  for (int round = 0; round < 250; ++round) {
    const std::string bytes = gffgene::testing::random_annotation(rng);
    const ExtractOptions options = gffgene::testing::random_options(rng);
    const ReferenceResult want = gffgene::testing::reference_extract(bytes, options);
    const gffgene::extract::Selection selection = gffgene::extract::make_selection(options);
    for (std::size_t piece = 1; piece <= std::min<std::size_t>(bytes.size() + 1, 80); ++piece) {
      Collected collected;
      const auto callback = collected.callback();
      gffgene::extract::ExtractScan scan;
      scan.records.bloom_block_bits = 8;
      ASSERT_TRUE(gffgene::extract::start_scan(scan, selection, options, callback));
      gffgene::testing::EngineRun run(gffgene::extract::extract_line_matcher(scan));
      ASSERT_TRUE(gffgene::scan_stream(gffgene::testing::read_in_pieces(bytes, piece), run.consumer,
                                       1 + piece % 7));
      gffgene::extract::hand_out_kept(scan, run.kept);
      collected.result.found = scan.found;
      if (options.children && scan.records.child_before_parent) continue;
      expect_same(collected.result, want, "pieces of " + std::to_string(piece),
                  describe(bytes, options));
      if (HasFatalFailure()) return;
    }
  }
}

ReferenceResult run_fd(int fd, const ExtractOptions& options,
                       gffgene::extract::FailureKind& failure) {
  Collected collected;
  const auto result = gffgene::extract::extract_fd(fd, options, collected.callback());
  failure = result.failure;
  collected.result.found = result.found;
  return collected.result;
}

TEST(ExtractScan, TheReadersGiveTheReferenceFromFilesPipesGzipAndBgzf) {
  signal(SIGPIPE, SIG_IGN);  // the writer may outlive a run that stopped early
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::string bytes;
    // Long enough to span several reads and BGZF members now and then.
    const int copies = round % 15 == 0 ? 1000 : 1;
    const std::string piece = gffgene::testing::random_annotation(rng);
    for (int i = 0; i < copies; ++i)
      bytes += piece + (piece.empty() || piece.back() == '\n' ? "" : "\n");
    const ExtractOptions options = gffgene::testing::random_options(rng);
    const ReferenceResult want = gffgene::testing::reference_extract(bytes, options);
    const std::string context = describe(piece, options);
    for (const auto& [label, stored] : {std::pair<std::string, std::string>{"plain", bytes},
                                        {"gzip", gffgene::testing::gzip_member(bytes)},
                                        {"bgzf", gffgene::testing::bgzf_file(bytes, 4000)}}) {
      const gffgene::testing::TempFile file(stored, label);
      gffgene::extract::FailureKind failure{};
      Collected collected;
      const auto result = gffgene::extract::extract_path(file.path, options, collected.callback());
      collected.result.found = result.found;
      ASSERT_EQ(result.failure, gffgene::extract::FailureKind::none) << label << "\n" << context;
      expect_same(collected.result, want, label + " file", context);
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      std::thread writer([&, fd = pipe_ends[1]] {
        for (std::size_t at = 0; at < stored.size();) {
          const ssize_t wrote =
              write(fd, stored.data() + at, std::min<std::size_t>(stored.size() - at, 1000));
          if (wrote <= 0) break;
          at += static_cast<std::size_t>(wrote);
        }
        close(fd);
      });
      const ReferenceResult piped = run_fd(pipe_ends[0], options, failure);
      close(pipe_ends[0]);  // a run that stopped early must not leave the writer blocked
      writer.join();
      if (failure == gffgene::extract::FailureKind::children_before_parent) continue;
      ASSERT_EQ(failure, gffgene::extract::FailureKind::none) << label << "\n" << context;
      expect_same(piped, want, label + " pipe", context);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
