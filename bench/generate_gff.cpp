// SPDX-License-Identifier: MIT
// Writes a large, realistic GFF3 annotation file for the benchmark: genes
// with their mRNA, exon and CDS lines, gene= on every line of a gene,
// Dbxref lists, and gene_synonym lists that often end the gene line.
//   generate_gff OUTPUT SIZE_BYTES [SEED]
// Prints the first and last gene names, one per line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string gene_name(unsigned long index) { return "GN" + std::to_string(index); }

// The lengths of GRCh38's 24 chromosomes, taken in turn by the sequences
// the genes are laid on: every coordinate stays below 249 Mb, as in a real
// assembly, however large the file.
constexpr unsigned long SEQUENCE_LENGTHS[] = {
    248956422, 242193529, 198295559, 190214555, 181538259, 170805979, 159345973, 145138636,
    138394717, 133797422, 135086622, 133275309, 114364328, 107043718, 101991189, 90338345,
    83257441,  80373285,  58617616,  64444167,  46709983,  50818468,  156040895, 57227415};
constexpr unsigned long SEQUENCE_COUNT = sizeof SEQUENCE_LENGTHS / sizeof SEQUENCE_LENGTHS[0];
constexpr unsigned long FIRST_GENE_START = 10000;
// The longest gene the generator draws, so that a gene that starts on a
// sequence also ends on it.
constexpr unsigned long LONGEST_GENE = 82000;

std::string sequence_name(unsigned long index) {
  std::string number = std::to_string(index + 1);
  return "NC_" + std::string(6 - std::min<std::size_t>(6, number.size()), '0') + number + ".1";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: generate_gff OUTPUT SIZE_BYTES [SEED]\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  const unsigned long long target = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  auto roll = [&](unsigned long n) { return static_cast<unsigned long>(rng() % n); };

  unsigned long long written = 0;
  auto put = [&](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    written += line.size();
  };
  put("##gff-version 3\n#!genome-build GRCh38.p14\n");
  unsigned long gene = 0;
  unsigned long sequence = 0;
  unsigned long position = FIRST_GENE_START;
  auto put_region = [&] {
    const std::string length = std::to_string(SEQUENCE_LENGTHS[sequence % SEQUENCE_COUNT]);
    put(sequence_name(sequence) + "\tRefSeq\tregion\t1\t" + length +
        "\t.\t+\t.\tID=" + sequence_name(sequence) + ":1.." + length +
        ";Dbxref=taxon:9606;gbkey=Src;genome=chromosome;mol_type=genomic DNA\n");
  };
  put_region();
  while (written < target) {
    if (position + LONGEST_GENE > SEQUENCE_LENGTHS[sequence % SEQUENCE_COUNT]) {
      ++sequence;
      position = FIRST_GENE_START;
      put_region();
    }
    ++gene;
    const std::string name = gene_name(gene);
    const std::string chrom = sequence_name(sequence);
    const std::string strand = roll(2) ? "+" : "-";
    const unsigned long start = position;
    const unsigned long end = start + 2000 + roll(LONGEST_GENE - 2000);
    position = end + 1000 + roll(20000);
    const std::string xref = "GeneID:" + std::to_string(100000 + gene) +
                             ",HGNC:HGNC:" + std::to_string(gene % 60000) +
                             ",MIM:" + std::to_string(600000 + gene);
    const std::string cols = chrom + "\tBestRefSeq\t";
    const std::string span =
        "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t.\t" + strand + "\t";
    std::string gene_line = cols + "gene" + span + ".\tID=gene-" + name + ";Dbxref=" + xref +
                            ";Name=" + name + ";description=protein " + name +
                            " of the benchmark;gbkey=Gene;gene=" + name +
                            ";gene_biotype=protein_coding";
    if (roll(3) != 0) {
      gene_line += ";gene_synonym=";
      const unsigned long synonyms = 1 + roll(5);
      for (unsigned long s = 0; s < synonyms; ++s) {
        gene_line +=
            (s ? "," : "") + std::string("SY") + std::to_string(gene) + "x" + std::to_string(s);
      }
    }
    put(gene_line + "\n");
    const unsigned long transcripts = 1 + roll(3);
    for (unsigned long t = 1; t <= transcripts; ++t) {
      const std::string rna = "NM_" + std::to_string(gene * 10 + t) + ".1";
      const std::string tail = ";gbkey=mRNA;gene=" + name + ";product=protein " + name +
                               ", transcript variant " + std::to_string(t) +
                               ";transcript_id=" + rna + "\n";
      put(cols + "mRNA" + span + ".\tID=rna-" + rna + ";Parent=gene-" + name + ";Dbxref=" + xref +
          ",GenBank:" + rna + tail);
      const unsigned long exons = 3 + roll(12);
      for (unsigned long e = 1; e <= exons; ++e) {
        put(cols + "exon" + span + ".\tID=exon-" + rna + "-" + std::to_string(e) + ";Parent=rna-" +
            rna + ";Dbxref=" + xref + ",GenBank:" + rna + tail);
        put(cols + "CDS" + span + std::to_string(e % 3) + "\tID=cds-NP_" +
            std::to_string(gene * 10 + t) + ".1;Parent=rna-" + rna + ";Dbxref=CCDS:CCDS" +
            std::to_string(gene) + ".1," + xref + ";Name=NP_" + std::to_string(gene * 10 + t) +
            ".1;gbkey=CDS;gene=" + name + ";product=protein " + name + ";protein_id=NP_" +
            std::to_string(gene * 10 + t) + ".1\n");
      }
    }
  }
  if (std::fclose(out) != 0) return 1;
  std::printf("%s\n%s\n", gene_name(1).c_str(), gene_name(gene).c_str());
  return 0;
}
