// SPDX-License-Identifier: MIT
// The matching rules of gffgene-extract written as plainly as they are
// said: cut the input into lines, parse every feature line whole into
// strings, compare every value; --children as a fixed point over all
// lines, whatever their order. What the fast path is checked against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "extract.h"

namespace gffgene::testing {

struct ReferenceLine {
  std::uint64_t offset;
  std::string line;
  std::vector<std::uint32_t> matched;
  // The names whose records the line belongs to (with --children: its own
  // and its ancestors'; without: `matched`).
  std::vector<std::uint32_t> records;
  bool operator==(const ReferenceLine&) const = default;
};

struct ReferenceResult {
  std::vector<ReferenceLine> lines;
  std::vector<bool> found;
};

namespace reference {

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces(1);
  for (const char byte : text) {
    if (byte == separator) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(byte);
    }
  }
  return pieces;
}

inline std::string decode(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() &&
        std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

inline std::string lower(std::string text) {
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return text;
}

struct Parsed {
  std::string type;
  bool gtf = false;
  // The column is one token with no tag (no '=', ';', space or quote): it
  // stands for the line's ID.
  std::optional<std::string> bare;
  std::vector<std::pair<std::string, std::string>> values;  // tag, value, in order
};

// A feature line's type and every (tag, value), or nothing for a line that
// is not one.
inline std::optional<Parsed> parse(std::string text) {
  // "\n" or "\r\n" ends a line; a '\r' with no newline after it (a
  // last line cut there) is the line's own byte.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  if (text.empty() || text[0] == '#') return std::nullopt;
  const std::vector<std::string> columns = split(text, '\t');
  if (columns.size() < 9) return std::nullopt;
  Parsed parsed;
  parsed.type = columns[2];
  const std::string& column = columns[8];
  if (!column.empty() && column.find_first_of("=; \"") == std::string::npos) {
    parsed.bare = column;
    return parsed;
  }
  std::size_t start = column.find_first_not_of(' ');
  if (start == std::string::npos) start = column.size();
  const std::size_t first_stop = column.find_first_of("=; \"", start);
  parsed.gtf =
      first_stop != std::string::npos && (column[first_stop] == ' ' || column[first_stop] == '"');
  if (!parsed.gtf) {
    for (std::string piece : split(column, ';')) {
      piece.erase(0, std::min(piece.find_first_not_of(' '), piece.size()));
      const std::size_t equals = piece.find('=');
      if (equals == std::string::npos) continue;
      for (const std::string& element : split(piece.substr(equals + 1), ',')) {
        parsed.values.emplace_back(piece.substr(0, equals), decode(element));
      }
    }
    return parsed;
  }
  // GTF: tag, spaces, then a quoted value (to its closing quote, one that
  // a backslash escapes not, the rest up to ';' dropped) or a bare one (to
  // ';', trailing spaces dropped).
  std::size_t pos = 0;
  while (pos < column.size()) {
    while (pos < column.size() && (column[pos] == ' ' || column[pos] == ';')) ++pos;
    if (pos == column.size()) break;
    std::string tag;
    while (pos < column.size() && column[pos] != ' ' && column[pos] != ';' && column[pos] != '"') {
      tag.push_back(column[pos++]);
    }
    while (pos < column.size() && column[pos] == ' ') ++pos;
    if (pos == column.size() || column[pos] == ';') continue;
    std::string value;
    if (column[pos] == '"') {
      ++pos;
      // A backslash keeps the byte after it in the value, a quote too.
      while (pos < column.size() && column[pos] != '"') {
        if (column[pos] == '\\' && pos + 1 < column.size()) value.push_back(column[pos++]);
        value.push_back(column[pos++]);
      }
      while (pos < column.size() && column[pos] != ';') ++pos;
      ++pos;
    } else {
      while (pos < column.size() && column[pos] != ';') value.push_back(column[pos++]);
      ++pos;
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    parsed.values.emplace_back(tag, value);
  }
  return parsed;
}

inline bool default_type(const std::string& type) {
  return type == "gene" || type == "pseudogene" ||
         (type.size() >= 5 && type.compare(type.size() - 5, 5, "_gene") == 0);
}

inline std::string first_value(const Parsed& parsed, const std::string& tag) {
  for (const auto& [held, value] : parsed.values) {
    if (held == tag) return value;
  }
  return {};
}

inline bool has_tag(const Parsed& parsed, const std::string& tag) {
  for (const auto& [held, value] : parsed.values) {
    if (held == tag) return true;
  }
  return false;
}

}  // namespace reference

inline ReferenceResult reference_extract(const std::string& bytes,
                                         const extract::ExtractOptions& options) {
  using namespace reference;
  std::vector<std::string> attributes = options.attributes;
  if (attributes.empty()) {
    for (const auto tag : extract::DEFAULT_ATTRIBUTES) attributes.emplace_back(tag);
  }
  if (options.synonyms) {
    for (const auto tag : extract::SYNONYM_ATTRIBUTES) attributes.emplace_back(tag);
  }
  const bool any_type =
      std::find(options.types.begin(), options.types.end(), "any") != options.types.end();
  // The lines, up to "##FASTA".
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    const std::string line = bytes.substr(at, end - at);
    if (line.rfind("##FASTA", 0) == 0) break;
    lines.emplace_back(at, line);
    at = end;
  }
  std::vector<std::optional<Parsed>> parsed;
  std::vector<std::vector<std::uint32_t>> matched(lines.size());
  ReferenceResult result;
  result.found.assign(options.names.size(), false);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    parsed.push_back(parse(lines[index].second));
    const auto& line = parsed.back();
    if (!line) continue;
    const bool type_ok =
        any_type || (options.types.empty() ? default_type(line->type)
                                           : std::find(options.types.begin(), options.types.end(),
                                                       line->type) != options.types.end());
    if (!type_ok) continue;
    std::vector<std::pair<std::string, std::string>> compared = line->values;
    for (const std::string tag : {"ID", "gene_id"}) {
      if (line->bare && std::find(attributes.begin(), attributes.end(), tag) != attributes.end()) {
        compared.emplace_back(tag, *line->bare);
      }
    }
    for (std::uint32_t name = 0; name < options.names.size(); ++name) {
      for (const auto& [tag, value] : compared) {
        if (std::find(attributes.begin(), attributes.end(), tag) == attributes.end()) continue;
        const bool equal = options.ignore_case ? lower(value) == lower(options.names[name])
                                               : value == options.names[name];
        if (equal && !(options.first && result.found[name])) {
          matched[index].push_back(name);
          break;
        }
      }
    }
    for (const std::uint32_t name : matched[index]) result.found[name] = true;
  }
  // Each line's names: its own, and with --children those of every
  // record it descends from, grown until nothing changes.
  std::vector<std::set<std::uint32_t>> names(lines.size());
  for (std::size_t index = 0; index < lines.size(); ++index) {
    names[index].insert(matched[index].begin(), matched[index].end());
  }
  if (options.children) {
    for (bool changed = true; changed;) {
      changed = false;
      // The keys of the lines in records: GFF3 IDs (and a bare token, which
      // also names a GTF gene); GTF keys of matching lines only: a gene, a
      // transcript by gene_id and transcript_id, or by transcript_id alone
      // when it has no gene_id.
      std::map<std::string, std::set<std::uint32_t>> ids, genes, transcripts, transcript_ids;
      for (std::size_t index = 0; index < lines.size(); ++index) {
        if (names[index].empty()) continue;
        const Parsed& line = *parsed[index];
        const std::set<std::uint32_t>& own = names[index];
        if (line.bare) {
          ids[*line.bare].insert(own.begin(), own.end());
          if (!matched[index].empty()) genes[*line.bare].insert(own.begin(), own.end());
        } else if (!line.gtf) {
          if (has_tag(line, "ID")) ids[first_value(line, "ID")].insert(own.begin(), own.end());
        } else if (!matched[index].empty()) {
          const bool gene = has_tag(line, "gene_id");
          const bool transcript = has_tag(line, "transcript_id");
          if (transcript && (!gene || !default_type(line.type))) {
            if (gene) {
              transcripts[first_value(line, "gene_id") + "\t" + first_value(line, "transcript_id")]
                  .insert(own.begin(), own.end());
            } else {
              transcript_ids[first_value(line, "transcript_id")].insert(own.begin(), own.end());
            }
          } else if (gene) {
            genes[first_value(line, "gene_id")].insert(own.begin(), own.end());
          }
        }
      }
      const auto take = [&](std::size_t index, const auto& keys, const std::string& key) {
        const auto found = keys.find(key);
        if (found == keys.end()) return;
        for (const std::uint32_t name : found->second) changed |= names[index].insert(name).second;
      };
      for (std::size_t index = 0; index < lines.size(); ++index) {
        if (!parsed[index]) continue;
        const Parsed& line = *parsed[index];
        if (line.bare) continue;
        if (!line.gtf) {
          for (const auto& [tag, value] : line.values) {
            if (tag == "Parent") take(index, ids, value);
          }
          continue;
        }
        const bool gene = has_tag(line, "gene_id");
        const bool transcript = has_tag(line, "transcript_id");
        if (gene) take(index, genes, first_value(line, "gene_id"));
        if (gene && transcript) {
          take(index, transcripts,
               first_value(line, "gene_id") + "\t" + first_value(line, "transcript_id"));
        }
        if (transcript) take(index, transcript_ids, first_value(line, "transcript_id"));
      }
    }
  }
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (names[index].empty()) continue;
    result.lines.push_back({lines[index].first, lines[index].second, matched[index],
                            std::vector<std::uint32_t>(names[index].begin(), names[index].end())});
  }
  return result;
}

}  // namespace gffgene::testing
