#include "faulty_host.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <optional>

#include "morv/host/sys.h"

namespace morv::test {

namespace {

using morv::host::sys;

morv::host::system_calls real;
std::optional<host_failure> armed;
long passed_before_failing = 0;  // of the armed kind's calls

// Counts from the last enumerator, 13 + 1 = 14 today; one added behind closedir would index past
// both arrays.
constexpr std::size_t call_kinds = static_cast<std::size_t>(host_call::closedir) + 1;
unsigned long attempts[call_kinds];
long reached[call_kinds];

std::size_t index_of(host_call call) { return static_cast<std::size_t>(call); }

bool failing(host_call call) {
  if (!armed || armed->call != call) return false;
  if (passed_before_failing < armed->after) {
    ++passed_before_failing;
    return false;
  }
  return true;
}

// Every other attempt of a call that the library makes again after a signal.
bool interrupted(host_call call) { return attempts[index_of(call)]++ % 2 == 0; }

template <class R>
R fail_with(int error, R result) {
  errno = error;
  return result;
}

// Every other transfer that reaches the host moves half of what it was given.
std::size_t shortened(host_call call, std::size_t n) {
  // Counts only transfers that get this far: with n = 10 the first moves 5 and the next 10. A
  // single byte is never halved, as 0 would look like the end of the file.
  const long k = reached[index_of(call)]++;
  return n >= 2 && k % 2 == 0 ? n / 2 : n;
}

// A read or write: interrupted, failing, or made with a count that may come short.
template <class Transfer>
ssize_t transfer(host_call call, std::size_t n, Transfer made) {
  // Interruption is tested first, so even an armed call gives EINTR on its first attempt and the
  // armed error on its second.
  if (interrupted(call)) return fail_with(EINTR, ssize_t{-1});
  if (failing(call)) return armed->error == 0 ? 0 : fail_with(armed->error, ssize_t{-1});
  return made(shortened(call, n));
}

int noisy_open(const char* path, int flags, mode_t mode) {
  if (interrupted(host_call::open)) return fail_with(EINTR, -1);
  if (failing(host_call::open)) {
    // The mask drops flags such as O_CREAT, leaving the access mode alone to compare.
    const bool read_only = (flags & O_ACCMODE) == O_RDONLY;
    return fail_with(read_only && armed->read_only_error != 0 ? armed->read_only_error : armed->error, -1);
  }
  ++reached[index_of(host_call::open)];
  return real.open(path, flags, mode);
}

int noisy_close(int fd) {
  // The handle is gone whatever close reports, on Linux: it is closed first.
  const int r = real.close(fd);
  // Counted before the result is looked at, so closes that then report an error are in real_calls
  // too.
  ++reached[index_of(host_call::close)];
  if (r != 0) return r;
  // Tested before interrupted, so an armed close reports its error every time, with no EINTR in
  // between.
  if (failing(host_call::close)) return fail_with(armed->error, -1);
  return interrupted(host_call::close) ? fail_with(EINTR, -1) : 0;
}

ssize_t noisy_read(int fd, void* bytes, size_t n) {
  return transfer(host_call::read, n, [&](size_t m) { return real.read(fd, bytes, m); });
}

ssize_t noisy_pread(int fd, void* bytes, size_t n, off_t offset) {
  return transfer(host_call::pread, n, [&](size_t m) { return real.pread(fd, bytes, m, offset); });
}

ssize_t noisy_write(int fd, const void* bytes, size_t n) {
  return transfer(host_call::write, n, [&](size_t m) { return real.write(fd, bytes, m); });
}

ssize_t noisy_pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  return transfer(host_call::pwrite, n, [&](size_t m) { return real.pwrite(fd, bytes, m, offset); });
}

int noisy_fallocate(int fd, int mode, off_t offset, off_t length) {
  if (interrupted(host_call::fallocate)) return fail_with(EINTR, -1);
  if (failing(host_call::fallocate)) {
    if (armed->made_first) (void)real.fallocate(fd, mode, offset, length);
    return fail_with(armed->error, -1);
  }
  ++reached[index_of(host_call::fallocate)];
  return real.fallocate(fd, mode, offset, length);
}

int noisy_ftruncate(int fd, off_t length) {
  if (interrupted(host_call::ftruncate)) return fail_with(EINTR, -1);
  if (failing(host_call::ftruncate)) return fail_with(armed->error, -1);
  ++reached[index_of(host_call::ftruncate)];
  return real.ftruncate(fd, length);
}

// A status, the current directory, a folder's reads: interrupted too, as a slow or remote file
// system may interrupt them; each is made again.
int noisy_fstat(int fd, struct stat* st) {
  if (interrupted(host_call::fstat)) return fail_with(EINTR, -1);
  if (failing(host_call::fstat)) return fail_with(armed->error, -1);
  ++reached[index_of(host_call::fstat)];
  return real.fstat(fd, st);
}

int noisy_stat(const char* path, struct stat* st) {
  if (interrupted(host_call::stat)) return fail_with(EINTR, -1);
  if (failing(host_call::stat)) return fail_with(armed->error, -1);
  ++reached[index_of(host_call::stat)];
  return real.stat(path, st);
}

// Never made to fail: its answer only sizes the blocks counted.
int noisy_fstatfs(int fd, struct statfs* fs) {
  if (interrupted(host_call::fstatfs)) return fail_with(EINTR, -1);
  ++reached[index_of(host_call::fstatfs)];
  return real.fstatfs(fd, fs);
}

char* noisy_getcwd(char* buffer, size_t size) {
  if (interrupted(host_call::getcwd)) return fail_with(EINTR, static_cast<char*>(nullptr));
  if (failing(host_call::getcwd)) return fail_with(armed->error, static_cast<char*>(nullptr));
  ++reached[index_of(host_call::getcwd)];
  return real.getcwd(buffer, size);
}

DIR* noisy_opendir(const char* path) {
  if (interrupted(host_call::opendir)) return fail_with(EINTR, static_cast<DIR*>(nullptr));
  if (failing(host_call::opendir)) return fail_with(armed->error, static_cast<DIR*>(nullptr));
  ++reached[index_of(host_call::opendir)];
  return real.opendir(path);
}

// Before the real read: an interrupted read of a folder moves nothing.
dirent* noisy_readdir(DIR* dir) {
  if (interrupted(host_call::readdir)) return fail_with(EINTR, static_cast<dirent*>(nullptr));
  if (failing(host_call::readdir)) return fail_with(armed->error, static_cast<dirent*>(nullptr));
  ++reached[index_of(host_call::readdir)];
  return real.readdir(dir);
}

int noisy_closedir(DIR* dir) {
  const int r = real.closedir(dir);
  ++reached[index_of(host_call::closedir)];
  if (r != 0) return r;
  return failing(host_call::closedir) ? fail_with(armed->error, -1) : 0;
}

// The terminal's writes are never made to fail, and count with none of the file layer's calls:
// only interrupted and cut short, every other one, which must change nothing that a run shows.
unsigned long terminal_writes = 0;

ssize_t noisy_terminal_write(int fd, const void* bytes, size_t n) {
  const unsigned long k = terminal_writes++;
  if (k % 4 == 0) return fail_with(EINTR, ssize_t{-1});
  return real.terminal_write(fd, bytes, n >= 2 && k % 4 == 1 ? n / 2 : n);
}

}  // namespace

void install_noisy_host() {
  real = sys;
  sys = {
      .open = noisy_open,
      .close = noisy_close,
      .pread = noisy_pread,
      .pwrite = noisy_pwrite,
      .read = noisy_read,
      .write = noisy_write,
      .ftruncate = noisy_ftruncate,
      .fallocate = noisy_fallocate,
      .fstat = noisy_fstat,
      .stat = noisy_stat,
      .fstatfs = noisy_fstatfs,
      .getcwd = noisy_getcwd,
      .opendir = noisy_opendir,
      .readdir = noisy_readdir,
      .closedir = noisy_closedir,
      .terminal_write = noisy_terminal_write,
  };
}

void arm(const host_failure& failure) {
  armed = failure;
  passed_before_failing = 0;
}

long real_calls(host_call call) { return reached[index_of(call)]; }

}  // namespace morv::test
