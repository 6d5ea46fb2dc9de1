// Typed names matched onto the host's file system.
//
// Each typed part is looked up in its host directory: the entry of exactly that name, else the
// entries whose own names give that part under the name rules (rec.bin for REC.BIN), the first in
// byte order. A directory is read at most once per run; what was learned, and every file the run
// creates, is kept, so that a run making tens of thousands of files stays linear.
#pragma once

#include <string>
#include <vector>

#include "morv/names.h"

namespace morv::host {

// The host's current directory, as its parts from the root; false when the host cannot tell.
bool current_directory(std::vector<text>& parts);

struct host_path {
  std::string path;       // the whole host path
  std::string directory;  // the directory that holds the last part
  std::string name;       // the last part as it stands on the host, or as typed when missing
};

host_path match_path(const std::vector<name_part>& parts);

// A file the run has created under `name` in `directory`.
void remember_created(const std::string& directory, const std::string& name);

// Forgets every directory read so far (for tests that change directories behind the run's back).
void forget_directories();

}  // namespace morv::host
