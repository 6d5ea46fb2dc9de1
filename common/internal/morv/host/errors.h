// The host's errors: what an errno tells the file layer, and the run-time error it becomes. Every
// errno meaning is in the one table of host/errors.cpp.
#pragma once

#include <cstdint>

namespace morv::host {

// What an errno tells, from the table.
// The disk, its quota or the file-size limit had no room for a write or a reservation (ENOSPC,
// EDQUOT, EFBIG).
bool out_of_room(int err);
// The file named does not exist, and is to be created (ENOENT).
bool missing_file(int err);
// Nothing is there: the file or folder is missing, or a part of the path is no folder (ENOENT,
// ENOTDIR). A directory so is read as empty; a name so names no file.
bool no_directory(int err);
// Access refused by permissions (EACCES, EPERM): a folder so may still be searched, though not read.
bool access_refused(int err);
// An open refused that an open asking for less access may not meet: access itself, a read-only
// file system, a file in use (EACCES, EPERM, EROFS, ETXTBSY, EBUSY).
bool less_access_may_open(int err);
// An entry of that name exists (EEXIST): a file made only where none is was not made.
bool name_taken(int err);

// A host error met inside the file layer, the one way its functions fail: what was being done, the
// errno, and the number to close before the error is raised (a write that moved fewer bytes than
// it was given closes its file). The layer's edge raises error_of(f).
struct fault {
  enum class doing : std::uint8_t {
    nothing,      // no failure
    open_binary,  // opening or creating in binary mode (after its fallbacks)
    open_output,  // opening or creating in output mode
    transfer,     // a read, write, reservation, truncation or close
    short_write,  // a write that moved fewer bytes than it was given (err may be 0)
  };
  doing what = doing::nothing;
  bool device = false;  // on a device every failed transfer is a device fault
  std::uint8_t close = 0;
  int err = 0;
  explicit operator bool() const { return what != doing::nothing; }
};

// The run-time error of a fault.
int error_of(const fault& f);

}  // namespace morv::host
