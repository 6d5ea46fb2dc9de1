#include "morv/host/sys.h"

#include <cerrno>
#include <unistd.h>

#include "morv/errors.h"

namespace morv::host {

namespace {
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
}  // namespace

const system_calls real_sys = {real_open, ::close,     ::pread,         ::pwrite, ::read,
                               ::write,   ::ftruncate, real_fallocate,  ::fstat,  real_stat};
system_calls sys = real_sys;

int open_error(int err, open_kind kind) {
  const bool binary = kind == open_kind::binary;
  switch (err) {
    case ENOENT: case ENOTDIR: case ELOOP: case ENAMETOOLONG: return path_not_found;
    case EACCES: case EPERM: case EISDIR: return path_file_access_error;
    case EROFS: case ETXTBSY: case EBUSY: return permission_denied;
    case ENOSPC: case EDQUOT: return too_many_files;
    case EMFILE: case ENFILE: return binary ? path_file_access_error : too_many_files;
    case ENXIO: case ENODEV: return device_unavailable;
    case EIO: return device_io_error;
    case ENOMEDIUM: return disk_not_ready;
    case EMEDIUMTYPE: return disk_media_error;
    default: return binary ? path_file_access_error : too_many_files;
  }
}

int transfer_error(int err, bool device) {
  if (device) return device_io_error;
  switch (err) {
    case ENOSPC: case EDQUOT: case EFBIG: return disk_full;
    case EIO: return device_io_error;
    case EROFS: return permission_denied;
    default: return path_file_access_error;  // EBADF, EACCES, EPERM and the rest
  }
}

}  // namespace morv::host
