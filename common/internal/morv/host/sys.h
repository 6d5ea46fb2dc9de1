// The host layer's system-call seam.
//
// The host file operations, the current directory, the directory reads and the terminal's writes
// make their system calls (all but getrlimit) through `sys`, a table that holds the host's own
// functions, so that a test can put one of its own in their place and make a call fail (EINTR,
// EIO, ENOSPC) to check what results.
// Every call but close and closedir is made again when a signal interrupts it (host/retry.h); those
// two have closed their handle by then.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>

namespace morv::host {

// The build asks for 64-bit offsets on every host (_FILE_OFFSET_BITS=64): a 32-bit off_t would cut
// the offsets of a large file short, and stat and readdir would fail on it.
static_assert(sizeof(off_t) == 8, "off_t is 64-bit");

struct system_calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*fstatfs)(int fd, struct statfs* fs);
  char* (*getcwd)(char* buf, size_t size);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // The terminal layer's writes, to the display and to standard output: apart from the file
  // layer's `write`, so that a test that fails the file layer's writes leaves them alone.
  ssize_t (*terminal_write)(int fd, const void* buf, size_t count);
};

extern system_calls sys;  // the table in force; the host's own functions until a test sets one

}  // namespace morv::host
