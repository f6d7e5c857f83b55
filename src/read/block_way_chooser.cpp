// SPDX-License-Identifier: MIT
#include "block_way_chooser.h"

#include <algorithm>

namespace gffgene {

// Picks the way with fewer samples while no choice is kept, and the kept way otherwise. record
// gathers samples until both ways have enough, choose then starts a stretch, and further record
// calls only count it down until sampling resumes. Ties go to in_place, so blocks scanned as asked
// alternate from there.
BlockWay BlockWayChooser::next_way() const {
  if (kept_left_ > 0) return kept_;
  // In place first: it is the way that pays where the cache holds large
  // folios, and both get their samples in turn.
  return samples_[static_cast<std::size_t>(BlockWay::in_place)] <=
                 samples_[static_cast<std::size_t>(BlockWay::read)]
             ? BlockWay::in_place
             : BlockWay::read;
}

void BlockWayChooser::record(BlockWay way, double seconds, std::size_t bytes) {
  if (kept_left_ > 0) {
    --kept_left_;
    return;
  }
  if (bytes == 0) return;
  const auto index = static_cast<std::size_t>(way);
  const double per_byte = seconds / static_cast<double>(bytes);
  // At count zero the old best is ignored, so choose need only reset the counts.
  if (samples_[index] == 0 || per_byte < best_per_byte_[index]) best_per_byte_[index] = per_byte;
  ++samples_[index];
  const auto read = static_cast<std::size_t>(BlockWay::read);
  const auto in_place = static_cast<std::size_t>(BlockWay::in_place);
  if (samples_[read] >= SAMPLES_PER_WAY && samples_[in_place] >= SAMPLES_PER_WAY) {
    choose(best_per_byte_[in_place] <= best_per_byte_[read] ? BlockWay::in_place : BlockWay::read);
  }
}

void BlockWayChooser::keep(BlockWay way) {
  if (kept_left_ == 0) choose(way);
}

void BlockWayChooser::switch_to(BlockWay way) {
  if (kept_left_ > 0 && kept_ == way) return;
  // Zero makes choose start again at KEPT_BLOCKS, even for the way that won last.
  kept_length_ = 0;
  choose(way);
}

void BlockWayChooser::choose(BlockWay cheaper) {
  // The same way winning repeatedly is kept for 32, 64, 128, then 128 blocks; a change falls back
  // to 32.
  kept_length_ = kept_length_ != 0 && cheaper == kept_ ? std::min(2 * kept_length_, MAX_KEPT_BLOCKS)
                                                       : KEPT_BLOCKS;
  kept_ = cheaper;
  kept_left_ = kept_length_;
  samples_ = {};
}

}  // namespace gffgene
