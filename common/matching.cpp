// Typed names matched onto host files (matching.h). Internal, above the host: one host directory's
// listing (host/paths.h) read through the name rules (names.h); files.cpp uses it.
#include "morv/matching.h"

#include <memory>
#include <unordered_map>

#include "morv/host/file.h"
#include "morv/host/paths.h"
#include "morv/host/errors.h"

namespace morv {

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

void append(std::string& relative_path, const std::string& name) {
  if (!relative_path.empty()) relative_path += '/';
  relative_path += name;
}

// The index of the directory whose whole path is `directory`, read from the host through `open_path`
// the first time it is asked for; null, with the errno in `error`, when it cannot be read. A
// directory that does not exist holds nothing: its parts then stand for themselves, and opening them
// tells that it is missing.
const directory_index* index_of(const std::string& directory, const std::string& open_path, int& error) {
  auto& known = directories();
  auto found = known.find(directory);
  if (found != known.end()) return found->second.get();
  auto index = std::make_unique<directory_index>();
  text part;
  error = host::list_directory(open_path.c_str(), [&](std::string_view name) {
    if (normalise_part(name, part) != 0) return;
    auto [slot, added] = index->try_emplace(part, name == part ? text() : text(name));
    if (added) return;
    // An exact match wins; among the others, the first in byte order.
    const text& held = slot->second.empty() ? slot->first : slot->second;
    if (held != part && (name == part || name < held)) slot->second = name == part ? text() : text(name);
  });
  if (host::no_directory(error)) error = 0;
  if (error != 0) return nullptr;
  return known.emplace(directory, std::move(index)).first->second.get();
}

std::optional<std::vector<text>>& known_current_directory() {
  static std::optional<std::vector<text>> known;
  return known;
}

}  // namespace

const std::optional<std::vector<text>>& current_directory() {
  auto& known = known_current_directory();
  if (!known) {
    std::vector<text> parts;
    if (host::current_directory(parts) == 0) known = std::move(parts);
  }
  return known;
}

host_path match_path(const normalised_name& n) {
  host_path result{"/", "", ""};
  // A relative name's parts of the current directory come first; the rest goes from there.
  std::string from_here;
  for (std::size_t i = 0; i < n.climbed; ++i) append(from_here, "..");
  for (const name_part& part : n.parts) {
    std::string name = part.name;
    result.unlisted = false;
    if (!part.host && !name.empty()) {
      const std::string& here = n.relative ? (from_here.empty() ? "." : from_here) : result.path;
      if (const directory_index* index = index_of(result.path, here, result.read_error)) {
        auto found = index->find(name);
        result.unlisted = found == index->end();
        if (!result.unlisted && !found->second.empty()) name = found->second;
      } else if (host::access_refused(result.read_error) &&
                 host::status_of(join(here, name).c_str()).error == 0) {
        result.read_error = 0;  // a folder that may be searched but not read still shows this entry
      } else {
        return result;
      }
    }
    result.name = name;
    if (name.empty()) continue;
    result.path = join(result.path, name);
    if (!part.host) append(from_here, name);
  }
  result.open_path = !n.relative ? result.path : from_here.empty() ? "." : from_here;
  return result;
}

bool exact_host_path(const text& name, host_path& where) {
  if (name.empty() || !may_be_host_name(name)) return false;
  // A name the rules keep needs no look of its own: the matching takes the same file.
  if (kept_by_the_rules(name) || host::status_of(name.c_str()).error != 0) return false;
  where.open_path = name;
  where.name = name.substr(name.rfind('/') + 1);  // all of it when there is no "/"
  where.path = name;
  if (name.front() != '/') {
    if (const auto& here = current_directory()) {
      where.path = "/";
      for (const text& part : *here) where.path = join(where.path, part);
      where.path = join(where.path, name);
    }
  }
  return true;
}

void forget_current_directory() { known_current_directory().reset(); }

void forget_directories() {
  directories().clear();
  forget_current_directory();
}

}  // namespace morv
