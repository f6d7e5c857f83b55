// SPDX-License-Identifier: MIT
// A matcher driven as the scan engine drives it, over blocks a test hands
// in one by one, with the lines the engine keeps for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "block_consumer.h"
#include "kept_lines.h"
#include "line_assembler.h"
#include "line_matcher.h"
#include "scan_engine.h"

namespace gffgene::testing {

struct EngineRun {
  explicit EngineRun(LineMatcher matcher_, const CopyHooks* hooks = nullptr)
      : matcher(std::move(matcher_)), engine(matcher, kept, hooks), consumer(engine.consumer()) {}
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  bool take(std::string_view lines) const { return consumer.take_lines(lines); }
  // Hands `region` as a reader would: its whole lines as one block, then a
  // last line without a newline alone.
  bool take_as_a_reader(std::string_view region) {
    const std::size_t last = region.ends_with('\n') ? region.size() : region.rfind('\n') + 1;
    if (last != 0 && take(region.substr(0, last))) return true;
    return last != region.size() && take_last_line(region.substr(last));
  }
  // Hands the input's last line, without its newline, as readers do: from
  // their own buffer, whose bytes never change.
  bool take_last_line(std::string_view line) {
    consumer.next_block_from(&reader_buffer);
    const bool done = take(line);
    consumer.next_block_from(nullptr);
    return done;
  }
  void forget() const { consumer.forget_last_lines(); }
  // The first line kept (a first-line matcher's answer), or nullopt.
  std::optional<std::string> first() const {
    if (kept.empty()) return std::nullopt;
    return std::string(kept[0].bytes);
  }

  LineMatcher matcher;
  KeptLines kept;
  LineAssembler reader_buffer;  // stands for a reader's own buffer
  LineEngine engine;
  BlockConsumer consumer;
};

}  // namespace gffgene::testing
