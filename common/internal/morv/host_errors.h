// The host's errors as run-time errors, and what they tell the file layer. Every errno meaning is
// in the one table of host_errors.cpp.
#pragma once

namespace morv {

enum class open_kind { binary, output };

// errno of a failed open or create, or of a binary-mode open whose fallbacks were all refused, as
// its run-time error.
int open_error(int err, open_kind kind);

// errno of a failed read, write, reservation, truncation or close, as its run-time error.
int transfer_error(int err, bool device);

// What the errno tells, from the same table: the disk, its quota or the file-size limit had no room
// for a write or a reservation (ENOSPC, EDQUOT, EFBIG).
bool out_of_room(int err);
// The file named does not exist, and is to be created (ENOENT).
bool missing_file(int err);
// Nothing is there: the file or folder is missing, or a part of the path is no folder (ENOENT,
// ENOTDIR). A directory so is read as empty; a name so names no file.
bool no_directory(int err);

// Access refused by permissions (EACCES, EPERM): a folder so may still be searched, though not read.
bool access_refused(int err);

// An entry of that name exists (EEXIST): a file made only where none is was not made.
bool name_taken(int err);

// A write that moved fewer bytes than it was given, as its run-time error.
int short_write_error(bool device);

}  // namespace morv
