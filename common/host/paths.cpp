#include "morv/host/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <unordered_map>

namespace morv::host {

namespace {

// What one host directory holds, by normalised part: the host's own name of the entry that the
// part finds, or an empty string when that name is the part itself.
using directory_index = std::unordered_map<text, text>;

std::unordered_map<std::string, std::unique_ptr<directory_index>>& directories() {
  static std::unordered_map<std::string, std::unique_ptr<directory_index>> known;
  return known;
}

std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

directory_index& index_of(const std::string& directory) {
  auto& known = directories();
  auto found = known.find(directory);
  if (found != known.end()) return *found->second;
  auto index = std::make_unique<directory_index>();
  if (DIR* d = ::opendir(directory.c_str())) {
    text part;
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (normalise_part(name, part) != 0) continue;  // also skips "." and ".."
      auto [slot, added] = index->try_emplace(part, name == part ? text() : text(name));
      if (added) continue;
      // An exact match wins; among the others, the first in byte order.
      const text& held = slot->second.empty() ? slot->first : slot->second;
      if (held != part && (name == part || name < held)) slot->second = name == part ? text() : text(name);
    }
    ::closedir(d);
  }
  return *known.emplace(directory, std::move(index)).first->second;
}

}  // namespace

bool current_directory(std::vector<text>& parts) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr || buffer[0] != '/') return false;
  parts.clear();
  std::string_view rest(buffer + 1);
  while (!rest.empty()) {
    auto end = rest.find('/');
    parts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return true;
}

host_path match_path(const std::vector<name_part>& parts) {
  host_path result{"/", ""};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const name_part& part = parts[i];
    std::string name = part.name;
    if (!part.host && !name.empty()) {
      const directory_index& index = index_of(result.path);
      auto found = index.find(name);
      if (found != index.end() && !found->second.empty()) name = found->second;
    }
    result.name = name;
    if (!name.empty()) result.path = join(result.path, name);
  }
  return result;
}

void forget_directories() { directories().clear(); }

}  // namespace morv::host
