// Writes a large, realistic GFF3 annotation file for the benchmark: genes
// with their mRNA, exon and CDS lines, gene= on every line of a gene,
// Dbxref lists, and gene_synonym lists that often end the gene line.
//   generate_gff OUTPUT SIZE_BYTES [SEED]
// Prints the first and last gene names, one per line.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string gene_name(unsigned long index) { return "GN" + std::to_string(index); }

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
  unsigned long position = 10000;
  while (written < target) {
    ++gene;
    const std::string name = gene_name(gene);
    const std::string chrom = "NC_0000" + std::to_string(10 + gene / 40000 % 14) + ".11";
    const std::string strand = roll(2) ? "+" : "-";
    const unsigned long start = position;
    const unsigned long end = start + 2000 + roll(80000);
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
  std::fclose(out);
  std::printf("%s\n%s\n", gene_name(1).c_str(), gene_name(gene).c_str());
  return 0;
}
