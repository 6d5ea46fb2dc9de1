// The host's directories (host/paths.h): the current directory's parts and one directory's entry
// names. Host layer, the ground floor: no name rules, no matching; those are above it.
#include "morv/host/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "morv/host/retry.h"
#include "morv/host/sys.h"

namespace morv::host {

int current_directory(std::vector<std::string>& parts) {
  char buffer[PATH_MAX];
  if (retry_after_signal(nullptr, sys.getcwd, buffer, sizeof buffer) == nullptr) return errno;
  if (buffer[0] != '/') return ENOENT;  // "(unreachable)/...": the directory has gone from the tree
  parts.clear();
  std::string_view rest(buffer + 1);
  while (!rest.empty()) {
    auto end = rest.find('/');
    parts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return 0;
}

int change_directory(const char* path) { return ::chdir(path) == 0 ? 0 : errno; }

int list_directory(const char* path, const std::function<void(std::string_view)>& each) {
  DIR* d = retry_after_signal(nullptr, sys.opendir, path);
  if (d == nullptr) return errno;
  int error = 0;
  for (;;) {
    // Interrupted, the read moved nothing: made again, it goes on where it was.
    const dirent* e = retry_after_signal(nullptr, sys.readdir, d);
    if (e == nullptr) {
      error = errno;  // 0 at the end
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") each(name);
  }
  sys.closedir(d);
  return error;
}

}  // namespace morv::host
