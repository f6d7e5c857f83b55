// SPDX-License-Identifier: MIT
#include "lines_ahead.h"

#include <algorithm>
#include <memory>

#include "member_inflate.h"
#include "work_threads.h"

namespace gffgene::index {

namespace {

constexpr unsigned MOST_THREADS = 8;
// Members a thread at least: fewer are not worth its start.
constexpr std::size_t MEMBERS_A_THREAD = 16;
// Runs a thread, so that one slow run holds up little.
constexpr std::size_t RUNS_A_THREAD = 4;

// The text of a few members in a row, each inflated whole: the lines of a
// run of members, as line_at gives them from a reader that streams them.
class MemberWindow {
 public:
  MemberWindow(int fd, const std::vector<BgzfMember>& members) : fd_(fd), members_(members) {}

  enum class Read { line, not_a_line, not_whole };

  // The line at `offset` (below `text_end`) of member `member`'s text or
  // a later one's; not_whole where a member does not inflate whole.
  Read line_at(std::uint64_t offset, std::size_t member, std::uint64_t text_end,
               std::string& line) {
    line.clear();
    if (offset >= text_end) return Read::not_a_line;
    // The byte before the line, which must be a newline, and on.
    const std::uint64_t from = offset == 0 ? 0 : offset - 1;
    if (from < start_ || from >= start_ + text_.size()) {
      const std::size_t holder = from < members_[member].text_offset ? member - 1 : member;
      start_ = members_[holder].text_offset;
      text_.clear();
      next_ = holder;
      while (from >= start_ + text_.size()) {
        if (next_ == members_.size()) return Read::not_a_line;
        if (!extend()) return Read::not_whole;
      }
    }
    if (offset > 0 && text_[static_cast<std::size_t>(from - start_)] != '\n') {
      return Read::not_a_line;
    }
    std::size_t searched = static_cast<std::size_t>(offset - start_);
    for (;;) {
      const std::size_t newline = text_.find('\n', searched);
      if (newline != std::string::npos) {
        line.assign(text_, static_cast<std::size_t>(offset - start_),
                    newline + 1 - static_cast<std::size_t>(offset - start_));
        return Read::line;
      }
      searched = text_.size();
      if (next_ == members_.size()) {
        line.assign(text_, static_cast<std::size_t>(offset - start_));
        return line.empty() ? Read::not_a_line : Read::line;
      }
      if (!extend()) return Read::not_whole;
    }
  }

 private:
  bool extend() {
    if (!inflate_member_at(fd_, members_[next_].file_offset, compressed_, member_text_)) {
      return false;
    }
    // Each member's text where the index says it starts.
    if (start_ + text_.size() != members_[next_].text_offset) return false;
    ++next_;
    if (next_ < members_.size() &&
        members_[next_ - 1].text_offset + member_text_.size() != members_[next_].text_offset) {
      return false;
    }
    text_ += member_text_;
    return true;
  }

  int fd_;
  const std::vector<BgzfMember>& members_;
  std::uint64_t start_ = 0;
  std::string text_;      // [start_, start_ + size) of the text
  std::size_t next_ = 0;  // the member after the window
  std::string compressed_;
  std::string member_text_;
};

}  // namespace

LinesAhead read_lines_ahead(int fd, const std::vector<BgzfMember>& members,
                            const std::vector<std::uint64_t>& offsets, std::uint64_t text_end,
                            std::size_t from_members) {
  LinesAhead ahead;
  if (members.empty() || offsets.empty()) return ahead;
  // Each offset's member: the last that starts at or before it.
  std::vector<std::size_t> member_of(offsets.size());
  std::size_t distinct = 0;
  for (std::size_t at = 0; at < offsets.size(); ++at) {
    const auto after = std::upper_bound(
        members.begin(), members.end(), offsets[at],
        [](std::uint64_t offset, const BgzfMember& member) { return offset < member.text_offset; });
    member_of[at] = static_cast<std::size_t>(after - members.begin()) - 1;
    distinct += at == 0 || member_of[at] != member_of[at - 1] ? 1 : 0;
  }
  if (distinct < std::max<std::size_t>(from_members, 1)) return ahead;
  const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
      distinct / MEMBERS_A_THREAD, 1, std::min(usable_cpus(), MOST_THREADS)));
  // Runs of about equal members, cut where the member changes.
  const std::size_t per_run = std::max<std::size_t>(1, distinct / (threads * RUNS_A_THREAD));
  std::vector<std::size_t> run_starts{0};
  std::size_t in_run = 1;
  for (std::size_t at = 1; at < offsets.size(); ++at) {
    if (member_of[at] == member_of[at - 1]) continue;
    if (in_run == per_run) {
      run_starts.push_back(at);
      in_run = 0;
    }
    ++in_run;
  }
  run_starts.push_back(offsets.size());
  ahead.lines.resize(offsets.size());
  std::vector<std::unique_ptr<MemberWindow>> windows(threads);
  run_in_threads(threads, run_starts.size() - 1, [&](unsigned worker, std::size_t run) {
    if (windows[worker] == nullptr) windows[worker] = std::make_unique<MemberWindow>(fd, members);
    MemberWindow& window = *windows[worker];
    std::unique_ptr<TextReader> streaming;  // once a member does not inflate whole
    for (std::size_t at = run_starts[run]; at < run_starts[run + 1]; ++at) {
      LineRead& read = ahead.lines[at];
      if (streaming == nullptr) {
        switch (window.line_at(offsets[at], member_of[at], text_end, read.line)) {
          case MemberWindow::Read::line:
            read.result = LineAt::line;
            continue;
          case MemberWindow::Read::not_a_line:
            read.result = LineAt::not_a_line;
            continue;
          case MemberWindow::Read::not_whole:
            streaming = std::make_unique<TextReader>(fd, &members);
        }
      }
      read.result = gffgene::index::line_at(*streaming, offsets[at], text_end, read.line);
    }
  });
  ahead.threads = threads;
  return ahead;
}

}  // namespace gffgene::index
