// The system calls of the file layer, and the host's errors turned into run-time error numbers.
//
// Every call goes through `sys`, a table of the real functions, so that a test can make one of them
// fail (EINTR, EIO, ENOSPC) and check the error that results.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace morv::host {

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
};

extern system_calls sys;          // the table in force
extern const system_calls real_sys;  // the host's own functions

enum class open_kind { binary, output };

// errno of a failed open, create or access fallback, as its run-time error.
int open_error(int err, open_kind kind);

// errno of a failed read, write, truncation or close, as its run-time error.
int transfer_error(int err, bool device);

}  // namespace morv::host
