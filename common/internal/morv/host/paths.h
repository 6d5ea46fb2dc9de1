// The host's directories: where the run stands, and what a directory holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morv::host {

// The host's current directory as its parts from the root, host names as they stand. Returns 0, or
// the errno when the host cannot tell (ENOENT for a directory that is no longer reachable).
int current_directory(std::vector<std::string>& parts);

// Makes `path` the current directory; 0 or the errno.
int change_directory(const char* path);

// Calls `each` with the name of every entry of the directory at `path` but "." and "..", in the
// host's order. Returns 0, or the errno of opening or reading it (the names seen until then stand).
int list_directory(const char* path, const std::function<void(std::string_view)>& each);

}  // namespace morv::host
