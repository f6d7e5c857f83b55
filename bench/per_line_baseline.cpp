// SPDX-License-Identifier: MIT
// The obvious lookup, kept as the benchmark's baseline: getline, then the
// same per-line rules on every line.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "name_match.h"

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  std::FILE* input = std::fopen(argv[2], "r");
  if (input == nullptr) return 1;
  const gffgene::NamePatterns patterns = gffgene::build_name_patterns(argv[1]);
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, input)) != -1) {
    const std::string_view text = gffgene::line_text({line, static_cast<std::size_t>(length)});
    if (gffgene::is_gene_feature_line(text) && gffgene::line_names_gene(text, patterns)) {
      std::printf("%s\t%.*s", argv[1], static_cast<int>(text.size()), text.data());
      std::fclose(input);
      std::free(line);
      return 0;
    }
  }
  return 255;
}
