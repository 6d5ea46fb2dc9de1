// The host file operations (host/file.h): open with binary mode's fallbacks, read, write, reserve,
// truncate, close, identity. Host layer, the ground floor: it returns values and errno, and the
// layers above decide what they mean.
#include "morv/host/file.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "morv/host/errors.h"
#include "morv/host/retry.h"
#include "morv/host/sys.h"

namespace morv::host {

namespace {

// Reads errno itself, so a caller must run nothing between the failed call and this. On failure
// only the error is set and st is not looked at.
file_status status_from(int result, const struct stat& st) {
  file_status s;
  if (result != 0) {
    s.error = errno;
    return s;
  }
  s.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  s.directory = S_ISDIR(st.st_mode);
  s.fifo = S_ISFIFO(st.st_mode);
  // Pipes and sockets count as devices along with character devices; a block device does not.
  s.device = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (st.st_blksize > 0) s.block_size = st.st_blksize;
  s.size = st.st_size;
  return s;
}

opened_file open_path(const char* path, int flags, bool can_read, bool can_write) {
  // The umask trims 0666, and the mode matters only when flags hold O_CREAT.
  const int fd = retry_after_signal(-1, sys.open, path, flags | O_CLOEXEC, mode_t{0666});
  if (fd < 0) return {.error = errno};
  return {.handle = fd, .can_read = can_read, .can_write = can_write};
}

}  // namespace

file_status status_of(const char* path) {
  struct stat st{};
  const int r = retry_after_signal(-1, sys.stat, path, &st);
  return status_from(r, st);
}

file_status status_of(int handle) {
  struct stat st{};
  const int r = retry_after_signal(-1, sys.fstat, handle, &st);
  return status_from(r, st);
}

std::int64_t allocation_unit(int handle) {
  struct statfs fs{};
  if (retry_after_signal(-1, sys.fstatfs, handle, &fs) != 0) return 0;
  return static_cast<std::int64_t>(fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize);
}

// Answers -1 on failure, since 0 is a real answer: a full disk. f_bavail counts the blocks open to
// unprivileged users, so 1000 blocks of 4096 bytes give 4096000.
std::int64_t room_left(int handle) {
  struct statfs fs{};
  if (retry_after_signal(-1, sys.fstatfs, handle, &fs) != 0) return -1;
  const auto unit = static_cast<std::int64_t>(fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize);
  return static_cast<std::int64_t>(fs.f_bavail) * unit;
}

opened_file open_with_fallbacks(const char* path, bool fifo) {
  struct try_with {
    int flags;
    bool read, write;
  };
  static constexpr try_with tries[] = {
      {O_RDWR, true, true}, {O_WRONLY, false, true}, {O_RDONLY, true, false}};
  int first_refusal = 0;
  opened_file f;
  // A FIFO starts at the read-only try: on Linux O_RDWR would make this process a writer too, and
  // its reads would never meet the end of file.
  for (std::size_t i = fifo ? 2 : 0; i < 3; ++i) {
    f = open_path(path, tries[i].flags, tries[i].read, tries[i].write);
    // Only an error that asking for less access may cure goes on to the next try; a missing file,
    // say, ends the loop at once.
    if (f.error == 0 || !less_access_may_open(f.error)) return f;
    if (first_refusal == 0) first_refusal = f.error;
  }
  // When every try is refused, the first refusal is reported: EROFS, EROFS, then EACCES gives
  // EROFS, which maps to permission_denied.
  f.error = first_refusal;
  return f;
}

// Has neither O_CREAT nor O_TRUNC: a missing file is an error, and an existing one keeps its
// contents.
opened_file open_for_writing(const char* path) { return open_path(path, O_WRONLY, false, true); }

opened_file create_file(const char* path, bool readable) {
  // No O_EXCL: it would refuse the dangling link itself.
  return open_path(path, (readable ? O_RDWR : O_WRONLY) | O_CREAT, readable, true);
}

// With O_EXCL an existing entry, even a dangling link, fails with EEXIST, which name_taken
// recognises.
opened_file create_new_file(const char* path) {
  return open_path(path, O_RDWR | O_CREAT | O_EXCL, true, true);
}

opened_file copy_of_standard_output() {
  // A copy, not fd 1 itself: closing the listing leaves standard output open for the run's end.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) return {.error = errno};
  return {.handle = fd, .can_read = false, .can_write = true};
}

// Makes one read, so count may fall short of n, and 0 means the end of the file. A device has no
// position, so offset is ignored there.
transfer read_some(int handle, bool device, char* bytes, std::int64_t n, std::int64_t offset) {
  const auto count = static_cast<size_t>(n);
  const ssize_t r = device ? retry_after_signal(-1, sys.read, handle, bytes, count)
                           : retry_after_signal(-1, sys.pread, handle, bytes, count, offset);
  if (r < 0) return {.error = errno};
  return {.count = r};
}

// Goes on after partial writes. If 4 of 10 bytes go out and the next write fails with ENOSPC, the
// result is count 4 with that error.
transfer write_all(int handle, bool device, const char* bytes, std::int64_t n, std::int64_t offset) {
  std::int64_t done = 0;
  while (done < n) {
    const auto count = static_cast<size_t>(n - done);
    const ssize_t r = device ? retry_after_signal(-1, sys.write, handle, bytes + done, count)
                             : retry_after_signal(-1, sys.pwrite, handle, bytes + done, count, offset + done);
    if (r < 0) return {.count = done, .error = errno};
    // A write of nothing would loop forever; the caller sees a count below n and no error.
    if (r == 0) break;
    done += r;
  }
  return {.count = done};
}

// KEEP_SIZE reserves blocks without moving the end of the file, even past it.
int reserve_blocks(int handle, std::int64_t offset, std::int64_t n) {
  return retry_after_signal(-1, sys.fallocate, handle, FALLOC_FL_KEEP_SIZE, offset, n) == 0 ? 0 : errno;
}

int truncate_file(int handle, std::int64_t length) {
  return retry_after_signal(-1, sys.ftruncate, handle, length) == 0 ? 0 : errno;
}

int close_handle(int handle) {
  errno = 0;
  // An interrupted close counts as done and is not retried: Linux has already freed the
  // descriptor, and its number may by then belong to another file.
  if (sys.close(handle) == 0 || errno == EINTR) return 0;
  return errno;
}

std::int64_t file_size_limit() {
  // Asked once and kept, so a later change of the limit goes unseen. No limit, or a failed query,
  // gives LLONG_MAX.
  static const std::int64_t limit = [] {
    rlimit r{};
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::int64_t{LLONG_MAX};
    return static_cast<std::int64_t>(r.rlim_cur);
  }();
  return limit;
}

}  // namespace morv::host
