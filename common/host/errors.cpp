// The host's errors (host/errors.h): one table, an errno to a row, which gives its run-time errors
// and says what the errno tells the file layer (a missing file, no room). Host layer: the host
// calls return errno, and this says what it means.
//
// Opening tells a missing directory (76) from a refusal (75), a read-only file system or a file in
// use (70), and no room to create a file (67). Binary mode comes here only after its
// write-only and read-only tries, so a refusal there is final. Transfers tell a full disk (61) from
// a refusal (75). On a device every failed transfer is a device fault (57).

#include "morv/host/errors.h"

#include <cerrno>
#include <cstdint>
#include <iterator>

#include "morv/error_numbers.h"

namespace morv::host {

namespace {

// What an errno tells of the file beyond its run-time error: the questions the file layer and the
// cache ask of it.
enum class meaning : std::uint8_t {
  other,
  missing,  // no such file: a file to be created
  not_a_directory,  // a part of the path is no directory
  no_room,  // the disk, the quota or the file-size limit: a write or reservation that found no room
  refused,  // access refused by the file's or a folder's permissions
  taken,    // an entry of that name exists
};

struct host_error_row {
  int err;               // 0: every errno not listed
  std::uint8_t binary;   // opening in binary mode
  std::uint8_t output;   // opening in output mode
  std::uint8_t transfer; // a read, write, reservation, truncation or close of a disk file
  meaning is = meaning::other;
  bool less_access_may_open = false;  // an open asking for less access may not be refused so
};

constexpr host_error_row host_errors[] = {
    {ENOENT,       path_not_found,         path_not_found,         path_file_access_error, meaning::missing},
    {ENOTDIR,      path_not_found,         path_not_found,         path_file_access_error, meaning::not_a_directory},
    {ELOOP,        path_not_found,         path_not_found,         path_file_access_error},
    {ENAMETOOLONG, path_not_found,         path_not_found,         path_file_access_error},
    {EACCES,       path_file_access_error, path_file_access_error, path_file_access_error, meaning::refused, true},
    {EPERM,        path_file_access_error, path_file_access_error, path_file_access_error, meaning::refused, true},
    {EISDIR,       path_file_access_error, path_file_access_error, path_file_access_error},
    {EEXIST,       path_file_access_error, too_many_files,         path_file_access_error, meaning::taken},
    {EBADF,        path_file_access_error, too_many_files,         path_file_access_error},
    {EROFS,        permission_denied,      permission_denied,      permission_denied, meaning::other, true},
    {ETXTBSY,      permission_denied,      permission_denied,      path_file_access_error, meaning::other, true},
    {EBUSY,        permission_denied,      permission_denied,      path_file_access_error, meaning::other, true},
    {ENOSPC,       too_many_files,         too_many_files,         disk_full,              meaning::no_room},
    {EDQUOT,       too_many_files,         too_many_files,         disk_full,              meaning::no_room},
    {EFBIG,        path_file_access_error, too_many_files,         disk_full,              meaning::no_room},
    {EMFILE,       path_file_access_error, too_many_files,         path_file_access_error},
    {ENFILE,       path_file_access_error, too_many_files,         path_file_access_error},
    {ENXIO,        device_unavailable,     device_unavailable,     path_file_access_error},
    {ENODEV,       device_unavailable,     device_unavailable,     path_file_access_error},
    {EIO,          device_io_error,        device_io_error,        device_io_error},
    {ENOMEDIUM,    disk_not_ready,         disk_not_ready,         path_file_access_error},
    {EMEDIUMTYPE,  disk_media_error,       disk_media_error,       path_file_access_error},
    {ENOMEM,       out_of_memory,          out_of_memory,          out_of_memory},
    {0,            path_file_access_error, too_many_files,         path_file_access_error},
};

const host_error_row& row_of(int err) {
  for (const host_error_row& row : host_errors)
    if (row.err == err || row.err == 0) return row;
  return host_errors[std::size(host_errors) - 1];
}

}  // namespace

int error_of(const fault& f) {
  using enum fault::doing;
  if (f.what == short_write) return f.device ? device_io_error : disk_full;
  if (f.what == transfer && f.device) return device_io_error;
  const host_error_row& row = row_of(f.err);
  return f.what == open_binary ? row.binary : f.what == open_output ? row.output : row.transfer;
}

bool out_of_room(int err) { return err != 0 && row_of(err).is == meaning::no_room; }

bool missing_file(int err) { return err != 0 && row_of(err).is == meaning::missing; }

bool no_directory(int err) {
  return err != 0 && (row_of(err).is == meaning::missing || row_of(err).is == meaning::not_a_directory);
}

bool access_refused(int err) { return err != 0 && row_of(err).is == meaning::refused; }

bool less_access_may_open(int err) { return err != 0 && row_of(err).less_access_may_open; }

bool name_taken(int err) { return err != 0 && row_of(err).is == meaning::taken; }

}  // namespace morv::host
