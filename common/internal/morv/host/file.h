// The host's files: the few operations the file layer asks of Linux.
//
// Each returns what the host gave and the errno it failed with (0 when it did not); what an errno
// means to the programs is decided above the host. Every call goes through the seam (sys.h), and a
// call that a signal interrupts is made again. A path may be absolute or relative to the current
// directory.
#pragma once

#include <cstdint>

namespace morv::host {

// A host file's identity, the same for every path and handle that reaches it.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

// What the host tells of a file, following symbolic links.
struct file_status {
  int error = 0;  // the rest holds only when this is 0
  file_identity identity;
  bool directory = false;
  bool fifo = false;
  bool device = false;  // a character device, FIFO or socket: no seek, and never to be read ahead
  std::int64_t block_size = 4096;  // the unit its file system prefers for transfers (st_blksize)
  std::int64_t size = 0;
};

file_status status_of(const char* path);
file_status status_of(int handle);

// The unit in which the file system of the handle's file gives blocks (its fragment size), or 0
// when it does not tell.
std::int64_t allocation_unit(int handle);

// The room left to an ordinary user on the handle's file system, in bytes, or -1 when it does not
// tell.
std::int64_t room_left(int handle);

struct opened_file {
  int handle = -1;
  int error = 0;
  bool can_read = false;  // the access the handle has
  bool can_write = false;
};

// An existing file for byte access, without emptying it: for reading and writing, else for writing
// only, else for reading only, each after the one before was refused so that less access may open
// it (less_access_may_open, host/errors.h); a FIFO for reading only, since holding its writing end
// too would keep its end from coming. When every try is refused, the error is the first refusal;
// any other failure ends the tries.
opened_file open_with_fallbacks(const char* path, bool fifo);

// An existing file for writing only, without emptying it.
opened_file open_for_writing(const char* path);

// A file that does not exist, created empty (0666 less the umask), for writing and, when readable,
// reading. A symbolic link that names no file is followed, as the shell's `>` does: the file is
// created where it points, and a missing folder there fails with ENOENT.
opened_file create_file(const char* path, bool readable);

// A new file for reading and writing, created empty as create_file does, but only where no entry of
// that name exists: EEXIST when one does, a symbolic link too.
opened_file create_new_file(const char* path);

// A handle of its own on standard output, for writing: the same open file, at its own place.
opened_file copy_of_standard_output();

struct transfer {
  std::int64_t count = 0;  // the bytes moved
  int error = 0;
};

// One read of up to n bytes at `offset`, or on a device at its own place; count 0 at the end.
transfer read_some(int handle, bool device, char* bytes, std::int64_t n, std::int64_t offset);

// All n bytes at `offset`, or on a device at its own place, partial writes finished. A count short
// of n with error 0 is a write that moved nothing.
transfer write_all(int handle, bool device, const char* bytes, std::int64_t n, std::int64_t offset);

// Allocates the blocks of [offset, offset + n) on the disk, leaving the file's length as it is.
// Returns 0 or the errno.
int reserve_blocks(int handle, std::int64_t offset, std::int64_t n);

// Cuts or extends the file to `length`; 0 or the errno.
int truncate_file(int handle, std::int64_t length);

// Frees the handle; 0 or the errno. An interrupted close has freed it all the same on Linux, so it
// counts as done and is not made again.
int close_handle(int handle);

// The largest length this process may give a file (RLIMIT_FSIZE), read once.
std::int64_t file_size_limit();

}  // namespace morv::host
