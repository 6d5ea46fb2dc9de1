// Typed names matched onto the host's file system.
//
// Each typed part is looked up in its host directory: the entry of exactly that name, else the
// entries whose own names give that part under the name rules (rec.bin for REC.BIN), the first in
// byte order. A directory is read at most once per run and what was learned is kept, so that a run
// making tens of thousands of files stays linear. A part that finds no entry stands for itself: that
// is also the name under which a missing file is created, so the run's own creations need no entry.
// A directory that exists but cannot be read (no memory, no access) finds nothing: its errno is
// the answer, never a missing entry. One whose listing alone is refused (it may be searched) still
// shows the entry of exactly that name, as the host finds it without a listing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morv/names.h"

namespace morv {

struct host_path {
  std::string path;       // the whole host path
  std::string name;       // the last part as it stands on the host, or as typed when missing
  // What the host is given: for a relative name the path from the current directory, so that a
  // long current directory never takes it past PATH_MAX; else the whole path.
  std::string open_path;
  int read_error = 0;     // the errno of a directory of the path that could not be read, or 0
  // The last part found no entry in its directory's listing (or its directory is missing): no file
  // of that name was there when the listing was read.
  bool unlisted = false;
};

host_path match_path(const normalised_name& name);

// Exact host names first: a typed name that names an existing file as a Linux path, exactly as it
// stands ("/" separates, case kept, from the current directory or the root), is that file,
// whatever the rules would make of it (firmware_v2.bin, a+b.rec). Never a name that
// may_be_host_name (names.h) refuses. True, with `where` set, when the name is taken so.
bool exact_host_path(const text& name, host_path& where);

// The current directory's parts as the host gives them; none when it cannot. Asked once a run, as
// the run never changes its directory.
const std::optional<std::vector<text>>& current_directory();

// Forgets the current directory, to be asked for again.
void forget_current_directory();

// Forgets every directory read so far, the current one too (for tests that change directories
// behind the run's back).
void forget_directories();

}  // namespace morv
