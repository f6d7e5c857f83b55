// SPDX-License-Identifier: MIT
// Which way the next block of a regular file is scanned: copied out with
// pread(), or in place in its mapping. Which costs less depends on the
// machine (copying moves 6 GB/s on one Xeon here and mapping 4 KiB pages
// beats it; on an AMD Zen 3 the copy was the floor) and on how the page
// cache holds the file, which can change along it. So the scan times both
// on alternating blocks, keeps the faster for a stretch, and looks again.
// Pure bookkeeping: the scan reads the clock and reports what each block
// cost.
#pragma once

#include <array>
#include <cstddef>

namespace gffgene {

enum class BlockWay { read = 0, in_place = 1 };

class BlockWayChooser {
 public:
  // Blocks timed of each way before a choice: the cheaper per byte of
  // each way's samples counts, so one block hit by another process's
  // burst does not decide.
  static constexpr std::size_t SAMPLES_PER_WAY = 2;
  // Blocks scanned the chosen way before the ways are timed again: at
  // 8 MiB blocks, 256 MiB, twice as many each time the same way wins again,
  // up to 1 GiB. Timing the slower way then costs about 2% of a scan where
  // one way is 1.5x the other, and less the longer the file.
  static constexpr std::size_t KEPT_BLOCKS = 32;
  static constexpr std::size_t MAX_KEPT_BLOCKS = 128;

  // The way to scan the next block.
  BlockWay next_way() const;

  // A block of `bytes` was scanned `way` in `seconds` (possibly not the
  // way asked: a block that cannot be scanned in place is read).
  void record(BlockWay way, double seconds, std::size_t bytes);

  // Keeps `way` as if it had been timed cheaper, without timing the other:
  // for a block whose cost is known without a clock.
  void keep(BlockWay way);

  // Keeps `way` from now on, whatever was kept: for a block whose way is
  // known to cost least (mapped by 2 MiB entries) while the other way was
  // kept.
  void switch_to(BlockWay way);

  // True while the ways are being timed, so that the scan reads the clock
  // only then.
  bool measuring() const { return kept_left_ == 0; }

 private:
  void choose(BlockWay cheaper);

  std::array<std::size_t, 2> samples_{};   // blocks timed of each way
  std::array<double, 2> best_per_byte_{};  // the cheaper sample of each way
  std::size_t kept_left_ = 0;              // blocks left to scan `kept_`
  std::size_t kept_length_ = 0;            // blocks of the last choice
  BlockWay kept_ = BlockWay::in_place;
};

}  // namespace gffgene
