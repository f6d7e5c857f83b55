// SPDX-License-Identifier: MIT
/* Puts a file's pages in the page cache in a chosen shape, and reports the
   shape they are in, for the benchmark's two page-cache cases.
     page_cache_shape write-small SOURCE TARGET
         TARGET becomes a copy of SOURCE written in 4 KiB writes: a buffered
         write of 4 KiB fills a 4 KiB folio, so the copy sits in the page
         cache as 4 KiB pages.
     page_cache_shape read-back FILE
         Writes FILE's dirty pages, drops its pages, and reads it back in
         order with read(): readahead then fills large folios where the
         kernel and the filesystem give them.
     page_cache_shape drop FILE
         Writes FILE's dirty pages and drops its pages.
     page_cache_shape report FILE
         Prints "resident_kib=R rss_kib=S pmd_mapped_kib=P large_folio_kib=L
         large_folios=N size_kib=Z fs=F": R what mincore counts in the page
         cache; S and P the Rss and FilePmdMapped of a private mapping of
         the whole file once each of those pages is touched (and no other:
         that would read it in); L the KiB of them held in folios larger
         than a page, and N how many (-1 when /proc/kpageflags is closed to
         us); F the filesystem. Reading pages never splits a folio, nor
         does unmapping them, so the report leaves the shape as it was.
     page_cache_shape hold FILE [SOURCE]
         Reports as above and keeps the mapping until standard input ends.
         A cold-page reclaimer that takes only unmapped pages (DAMON's, on
         some virtual machines) then leaves the file alone. With SOURCE, a
         file of the same bytes, first writes each page missing from the
         page cache back in one 4 KiB write, to keep a 4 KiB-page copy whole.
   Status 0, or 1 with a message on any failure. */
#include <fcntl.h>
#include <linux/magic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

enum { SMALL_WRITE = 4096, READ_BACK_BLOCK = 1 << 20, PMD_SIZE = 2 << 20 };

static int fail(const char* what, const char* path) {
  fprintf(stderr, "page_cache_shape: %s %s: ", what, path);
  perror(NULL);
  return 1;
}

static int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) return -1;
    data += written;
    size -= (size_t)written;
  }
  return 0;
}

static int write_small(const char* source, const char* target) {
  int in = open(source, O_RDONLY);
  if (in < 0) return fail("open", source);
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return fail("create", target);
  static char block[READ_BACK_BLOCK];
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0) return fail("read", source);
    if (got == 0) break;
    for (ssize_t at = 0; at < got; at += SMALL_WRITE) {
      size_t piece = (size_t)(got - at) < SMALL_WRITE ? (size_t)(got - at) : SMALL_WRITE;
      if (write_all(out, block + at, piece) != 0) return fail("write", target);
    }
  }
  /* Written back, so that nothing later writes or drops these pages. */
  if (fsync(out) != 0) return fail("fsync", target);
  close(in);
  if (close(out) != 0) return fail("close", target);
  return 0;
}

static int drop(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return fail("open", path);
  /* Dirty pages stay in the page cache through POSIX_FADV_DONTNEED. */
  if (fsync(fd) != 0) return fail("fsync", path);
  int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (error != 0) return fail("posix_fadvise", path);
  close(fd);
  return 0;
}

static int read_back(const char* path) {
  if (drop(path) != 0) return 1;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return fail("open", path);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  static char block[READ_BACK_BLOCK];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) {
  }
  if (got < 0) return fail("read", path);
  close(fd);
  return 0;
}

static const char* filesystem_name(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return "unknown";
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
      return "ext4";
    case TMPFS_MAGIC:
      return "tmpfs";
    case XFS_SUPER_MAGIC:
      return "xfs";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    default:
      return "other";
  }
}

/* Rss and FilePmdMapped, in KiB, of the mapping that starts at START. */
static int mapping_usage(uintptr_t start, long* rss_kib, long* pmd_kib) {
  FILE* smaps = fopen("/proc/self/smaps", "r");
  if (smaps == NULL) return -1;
  char line[512];
  int inside = 0;
  *rss_kib = *pmd_kib = -1;
  while (fgets(line, sizeof line, smaps) != NULL) {
    uintptr_t low, high;
    if (sscanf(line, "%lx-%lx ", &low, &high) == 2) { /* a mapping's first line */
      inside = low == start;
      continue;
    }
    if (!inside) continue;
    sscanf(line, "Rss: %ld kB", rss_kib);
    sscanf(line, "FilePmdMapped: %ld kB", pmd_kib);
  }
  fclose(smaps);
  return *rss_kib < 0 || *pmd_kib < 0 ? -1 : 0;
}

/* KiB of the mapping's pages that are part of a large folio, and how many
   such folios, from /proc/self/pagemap and /proc/kpageflags. Needs root for
   the page frame numbers; -1 without them. */
static int large_folio_usage(const char* view, size_t size, size_t page, long* kib, long* folios) {
  enum { KPF_COMPOUND_HEAD = 15, KPF_COMPOUND_TAIL = 16 };
  int pagemap = open("/proc/self/pagemap", O_RDONLY);
  int flags = open("/proc/kpageflags", O_RDONLY);
  if (pagemap < 0 || flags < 0) return -1;
  size_t pages = (size + page - 1) / page;
  uint64_t* entries = malloc(pages * sizeof *entries);
  if (entries == NULL) return -1;
  off_t first = (off_t)((uintptr_t)view / page * sizeof *entries);
  if (pread(pagemap, entries, pages * sizeof *entries, first) != (ssize_t)(pages * sizeof *entries))
    return -1;
  uint64_t in_large = 0, heads = 0;
  for (size_t i = 0; i < pages; ++i) {
    if (!(entries[i] >> 63)) continue; /* not in the page cache: not touched */
    uint64_t frame = entries[i] & ((UINT64_C(1) << 55) - 1);
    if (frame == 0) return -1; /* hidden from us */
    uint64_t bits;
    if (pread(flags, &bits, sizeof bits, (off_t)(frame * sizeof bits)) != sizeof bits) return -1;
    in_large += (bits >> KPF_COMPOUND_HEAD & 1) | (bits >> KPF_COMPOUND_TAIL & 1);
    heads += bits >> KPF_COMPOUND_HEAD & 1;
  }
  free(entries);
  close(pagemap);
  close(flags);
  *kib = (long)(in_large * (page / 1024));
  *folios = (long)heads;
  return 0;
}

/* A private mapping of a whole file at a 2 MiB-aligned address, so that
   what the report finds depends on the page cache alone and not on where
   the kernel would have put the mapping. */
struct file_view {
  int fd;
  char* view;
  size_t size;
  size_t page;
};

static int map_file(const char* path, int flags, struct file_view* file) {
  file->fd = open(path, flags);
  if (file->fd < 0) return fail("open", path);
  struct stat status;
  if (fstat(file->fd, &status) != 0) return fail("stat", path);
  file->size = (size_t)status.st_size;
  file->page = (size_t)sysconf(_SC_PAGESIZE);
  file->view = NULL;
  if (file->size == 0) return 0;
  char* reserved = mmap(NULL, file->size + PMD_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return fail("reserve", path);
  char* aligned = (char*)(((uintptr_t)reserved + PMD_SIZE - 1) & ~(uintptr_t)(PMD_SIZE - 1));
  file->view = mmap(aligned, file->size, PROT_READ, MAP_PRIVATE | MAP_FIXED, file->fd, 0);
  if (file->view == MAP_FAILED) return fail("mmap", path);
  return 0;
}

/* Maps every page of FILE that is in the page cache and nothing else: a
   touch of a missing page would read it in, in a shape of the kernel's
   choosing. With SOURCE (a file of the same bytes), first writes each
   missing page back in one 4 KiB write. Returns the pages resident, or -1. */
static long touch_resident(const struct file_view* file, int source) {
  size_t pages = (file->size + file->page - 1) / file->page;
  unsigned char* in_core = malloc(pages);
  if (in_core == NULL || mincore(file->view, file->size, in_core) != 0) return -1;
  if (source >= 0) {
    static char block[SMALL_WRITE];
    int filled = 0;
    for (size_t i = 0; i < pages; ++i) {
      if (in_core[i] & 1) continue;
      off_t at = (off_t)(i * file->page);
      ssize_t got = pread(source, block, SMALL_WRITE, at);
      if (got < 0 || pwrite(file->fd, block, (size_t)got, at) != got) return -1;
      filled = 1;
    }
    if (filled && (fdatasync(file->fd) != 0 || mincore(file->view, file->size, in_core) != 0))
      return -1;
  }
  long resident = 0;
  volatile unsigned char sink = 0;
  for (size_t i = 0; i < pages; ++i) {
    if (!(in_core[i] & 1)) continue;
    sink ^= (unsigned char)file->view[i * file->page];
    ++resident;
  }
  (void)sink;
  free(in_core);
  return resident;
}

static int print_report(const char* path, const struct file_view* file, long resident) {
  long rss_kib = 0, pmd_kib = 0, large_folio_kib = 0, large_folios = 0;
  if (file->size > 0) {
    if (large_folio_usage(file->view, file->size, file->page, &large_folio_kib, &large_folios) !=
        0) {
      large_folio_kib = large_folios = -1;
    }
    if (mapping_usage((uintptr_t)file->view, &rss_kib, &pmd_kib) != 0) {
      return fail("smaps for", path);
    }
  }
  printf(
      "resident_kib=%ld rss_kib=%ld pmd_mapped_kib=%ld large_folio_kib=%ld large_folios=%ld "
      "size_kib=%zu fs=%s\n",
      resident * (long)(file->page / 1024), rss_kib, pmd_kib, large_folio_kib, large_folios,
      (file->size + 1023) / 1024, filesystem_name(path));
  return fflush(stdout) == 0 ? 0 : 1;
}

static int report(const char* path, const char* source_path) {
  struct file_view file;
  if (map_file(path, source_path != NULL ? O_RDWR : O_RDONLY, &file) != 0) return 1;
  int source = -1;
  if (source_path != NULL && (source = open(source_path, O_RDONLY)) < 0) {
    return fail("open", source_path);
  }
  long resident = file.size == 0 ? 0 : touch_resident(&file, source);
  if (resident < 0) return fail("touch", path);
  return print_report(path, &file, resident);
}

static int hold(const char* path, const char* source_path) {
  if (report(path, source_path) != 0) return 1;
  /* The mapping stays until standard input ends. */
  char ignored[64];
  while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "write-small") == 0) return write_small(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "read-back") == 0) return read_back(argv[2]);
  if (argc == 3 && strcmp(argv[1], "drop") == 0) return drop(argv[2]);
  if (argc == 3 && strcmp(argv[1], "report") == 0) return report(argv[2], NULL);
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "hold") == 0) {
    return hold(argv[2], argc == 4 ? argv[3] : NULL);
  }
  fprintf(stderr,
          "usage: page_cache_shape write-small SOURCE TARGET | read-back FILE | drop FILE | "
          "report FILE | hold FILE [SOURCE]\n");
  return 1;
}
