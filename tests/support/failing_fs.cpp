// SPDX-License-Identifier: MIT
// A tiny FUSE filesystem for the fault tests, with two files:
//   /data  the bytes of SOURCE, except that any read touching
//          [FAIL_BEGIN, FAIL_END) fails with EIO, as a bad disk range does;
//   /out   takes every write, and fails the close (flush) with EIO, as a
//          full network filesystem does.
// Usage: failing_fs MOUNTPOINT SOURCE FAIL_BEGIN FAIL_END
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Served {
  int source = -1;
  off_t size = 0;
  off_t fail_begin = 0;
  off_t fail_end = 0;
};

Served& served() { return *static_cast<Served*>(fuse_get_context()->private_data); }

int get_attributes(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  std::memset(status, 0, sizeof *status);
  if (std::strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
  } else if (std::strcmp(path, "/data") == 0) {
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = served().size;
  } else if (std::strcmp(path, "/out") == 0) {
    status->st_mode = S_IFREG | 0666;
    status->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

int open_file(const char* path, fuse_file_info* /*file*/) {
  return std::strcmp(path, "/data") == 0 || std::strcmp(path, "/out") == 0 ? 0 : -ENOENT;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, "/data") != 0) return -EIO;
  const Served& data = served();
  if (offset < data.fail_end && offset + static_cast<off_t>(size) > data.fail_begin) return -EIO;
  const ssize_t got = pread(data.source, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int write_file(const char* path, const char* /*buffer*/, size_t size, off_t, fuse_file_info*) {
  return std::strcmp(path, "/out") == 0 ? static_cast<int>(size) : -EACCES;
}

int truncate_file(const char* path, off_t, fuse_file_info*) {
  return std::strcmp(path, "/out") == 0 ? 0 : -EACCES;
}

int flush_file(const char* path, fuse_file_info*) {
  return std::strcmp(path, "/out") == 0 ? -EIO : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Served data;
  data.source = open(argv[2], O_RDONLY);
  struct stat status {};
  if (data.source < 0 || fstat(data.source, &status) != 0) return 2;
  data.size = status.st_size;
  data.fail_begin = std::strtoll(argv[3], nullptr, 10);
  data.fail_end = std::strtoll(argv[4], nullptr, 10);
  fuse_operations operations{};
  operations.getattr = get_attributes;
  operations.open = open_file;
  operations.read = read_file;
  operations.write = write_file;
  operations.truncate = truncate_file;
  operations.flush = flush_file;
  std::string mountpoint = argv[1];
  char program[] = "failing_fs";
  char foreground[] = "-f";
  char single_thread[] = "-s";
  char* fuse_argv[] = {program, foreground, single_thread, mountpoint.data(), nullptr};
  return fuse_main(4, fuse_argv, &operations, &data);
}
