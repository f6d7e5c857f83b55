// SPDX-License-Identifier: MIT
#include "scan_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "gzip_reader.h"
#include "line_assembler.h"
#include "stream_scan.h"

namespace gffgene {

LineEngine::LineEngine(const LineMatcher& matcher, KeptLines& kept, const CopyHooks* hooks,
                       StopCheck stop)
    : matcher_(matcher), kept_(kept), keeper_(kept, hooks), stop_(std::move(stop)) {}

bool LineEngine::stop_asked() {
  if (!stopped_ && stop_ && stop_()) stopped_ = true;
  return stopped_;
}

bool LineEngine::take(std::string_view lines) {
  // A block refused unseen is taken back as nothing: the mark stays where
  // the kept lines end.
  if (stop_asked() || keeper_.out_of_memory()) {
    mark_ = kept_.mark();
    last_size_ = 0;
    return true;
  }
  if (!first_block_ && matcher_.lines_certain) matcher_.lines_certain(kept_);
  first_block_ = false;
  mark_ = kept_.mark();
  keeper_.begin_block(lines, offset_, source_ != nullptr, source_ != nullptr ? take_over : nullptr,
                      this);
  last_size_ = lines.size();
  offset_ += lines.size();
  const bool done = matcher_.take_lines(lines, keeper_);
  return done || keeper_.out_of_memory();
}

void LineEngine::forget() {
  kept_.rewind(mark_);
  offset_ -= last_size_;
  last_size_ = 0;
  if (matcher_.forget_last_lines) matcher_.forget_last_lines();
}

bool LineEngine::take_over(void* context, std::string_view line, std::uint64_t offset,
                           const LineNames& names) {
  auto& engine = *static_cast<LineEngine*>(context);
  LineAssembler& buffer = *engine.source_;
  if (line.data() < buffer.data || line.data() + line.size() > buffer.data + buffer.capacity) {
    return false;
  }
  char* mapping = nullptr;
  std::size_t mapping_size = 0;
  if (!give_away_buffer(buffer, mapping, mapping_size)) return false;
  engine.kept_.keep_in_mapping(mapping, mapping_size, line, offset, names.names, names.own);
  return true;
}

BlockConsumer LineEngine::consumer() {
  return {[this](std::string_view lines) { return take(lines); }, [this] { forget(); },
          [this](LineAssembler* buffer) { source_ = buffer; }};
}

namespace {

// Enough for every magic number; a FASTA header and a line of its sequence
// are looked for in the first FASTA_BYTES, read only where the input's
// first byte is '>'.
constexpr std::size_t FIRST_BYTES = 6;
constexpr std::size_t FASTA_BYTES = 4096;

struct OtherFormat {
  std::string_view magic;
  const char* format;
  const char* reader;
};

// Compressed formats told by their first bytes (gzip is read).
constexpr OtherFormat OTHER_FORMATS[] = {
    {{"\xFD"
      "7zXZ\0",
      6},
     "xz",
     "xz -dc"},
    {"\x28\xB5\x2F\xFD", "zstd", "zstd -dc"},
};

// The format `first` (the input's first bytes) plainly is, when it is one
// the scan does not read; null otherwise.
const OtherFormat* other_format(std::string_view first) {
  for (const OtherFormat& other : OTHER_FORMATS) {
    if (first.starts_with(other.magic)) return &other;
  }
  static constexpr OtherFormat BZIP2{"BZh", "bzip2", "bzip2 -dc"};
  if (first.size() >= 4 && first.starts_with(BZIP2.magic) && first[3] >= '1' && first[3] <= '9') {
    return &BZIP2;
  }
  return nullptr;
}

// Sequences, not annotation (a GFF3 file's sequences come after "##FASTA",
// never first): a first line that starts with '>', then a line of sequence
// letters.
bool is_fasta(std::string_view first) {
  if (!first.starts_with('>')) return false;
  const std::size_t header_end = first.find('\n');
  if (header_end == std::string_view::npos) return false;
  std::string_view sequence = first.substr(header_end + 1);
  const std::size_t sequence_end = sequence.find('\n');
  if (sequence_end == std::string_view::npos) return false;
  sequence = sequence.substr(0, sequence_end);
  if (sequence.ends_with('\r')) sequence.remove_suffix(1);
  if (sequence.empty()) return false;
  for (const char byte : sequence) {
    const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (!letter && byte != '*' && byte != '-') return false;
  }
  return true;
}

constexpr OtherFormat FASTA{">", "FASTA", "a sequence tool (samtools faidx, seqkit)"};

bool refused(std::string_view first, const ScanOptions& options, ScanEnd& end) {
  if (!options.refuse_other_formats) return false;
  const OtherFormat* other = is_fasta(first) ? &FASTA : other_format(first);
  if (other == nullptr) return false;
  end.failed = true;
  end.failure = {ReadFailure::Kind::other_format, 0, 0, other->format, other->reader};
  return true;
}

ScanEnd scan_regular_file(int fd, LineEngine& engine, const ScanOptions& options) {
  ScanEnd end;
  char first[FASTA_BYTES];
  const auto read_head = [&](std::size_t count) {
    ssize_t got;
    do {
      got = pread(fd, first, count, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  };
  ssize_t got = read_head(FIRST_BYTES);
  if (got > 0 && first[0] == '>' && options.refuse_other_formats) got = read_head(FASTA_BYTES);
  if (got < 0) {
    end.failed = true;
    note_failure(&end.failure, ReadFailure::Kind::read_error, errno, 0);
    return end;
  }
  const std::string_view head(first, static_cast<std::size_t>(got));
  if (refused(head, options, end)) return end;
  const BlockConsumer consumer = engine.consumer();
  // Compressed files stream: inflating, not moving bytes, sets their pace.
  // pread left the descriptor's offset where it was.
  if (has_gzip_magic(head)) {
    if (lseek(fd, 0, SEEK_SET) < 0) {
      end.failed = true;
      note_failure(&end.failure, ReadFailure::Kind::read_error, errno, 0);
      return end;
    }
    end.failed = !scan_stream(read_gzip(read_from_fd(fd, &end.failure), &end.failure), consumer,
                              STREAM_BLOCK_SIZE, &end.failure);
    return end;
  }
  end.failed = !scan_file(fd, consumer, options.file, &end.failure);
  return end;
}

ScanEnd scan_pipe(int fd, LineEngine& engine, const ScanOptions& options) {
  ScanEnd end;
  // A pipe that stays silent never reaches the next block: its read asks.
  const InterruptedFn interrupted = [&engine] { return engine.stop_asked(); };
  const ReadFn from_fd = read_from_fd(fd, &end.failure, options.stop ? &interrupted : nullptr);
  auto first = read_first_bytes(from_fd, FIRST_BYTES);
  if (first && first->starts_with('>') && options.refuse_other_formats) {
    const auto more = read_first_bytes(from_fd, FASTA_BYTES - first->size());
    if (more) {
      *first += *more;
    } else {
      first.reset();
    }
  }
  if (!first) {
    end.failed = !engine.stopped();
    return end;
  }
  if (refused(*first, options, end)) return end;
  const bool compressed = has_gzip_magic(*first);
  ReadFn source = read_after_prefix(*first, from_fd);
  if (compressed) source = read_gzip(std::move(source), &end.failure);
  end.failed = !scan_stream(source, engine.consumer(), STREAM_BLOCK_SIZE, &end.failure);
  // A pipe knows no offset: the failed read came after the lines handed
  // out.
  if (end.failed && !compressed && end.failure.kind == ReadFailure::Kind::read_error &&
      end.failure.offset < 0) {
    end.failure.offset = static_cast<std::int64_t>(engine.offset());
  }
  return end;
}

}  // namespace

ScanEnd scan_input(int fd, const LineMatcher& matcher, KeptLines& kept,
                   const ScanOptions& options) {
  LineEngine engine(matcher, kept, options.hooks, options.stop);
  struct stat status {};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ScanEnd end = regular ? scan_regular_file(fd, engine, options) : scan_pipe(fd, engine, options);
  end.stopped = engine.stopped();
  // An interrupted read of a silent pipe ends the reading without a
  // failure: that is a stop, not a fault.
  if (end.stopped && end.failure.kind == ReadFailure::Kind::none) end.failed = false;
  if (engine.out_of_memory()) {
    end.failed = true;
    note_failure(&end.failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
  }
  return end;
}

}  // namespace gffgene
