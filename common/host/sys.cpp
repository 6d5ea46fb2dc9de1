// The system-call seam (host/sys.h): the table of the host's own functions that the host file
// operations, directory reads and the terminal's writes call through. Host layer, the ground floor.
#include "morv/host/sys.h"

#include <unistd.h>

namespace morv::host {

namespace {
// open, fallocate and stat are variadic, overloaded or macros in some C libraries: wrapped, so that
// the table holds plain functions of the types above.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
}  // namespace

system_calls sys = {
    .open = real_open,
    .close = ::close,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .read = ::read,
    .write = ::write,
    .ftruncate = ::ftruncate,
    .fallocate = real_fallocate,
    .fstat = ::fstat,
    .stat = real_stat,
    .fstatfs = ::fstatfs,
    .getcwd = ::getcwd,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .terminal_write = ::write,
};

}  // namespace morv::host
