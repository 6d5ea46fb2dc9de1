// From a typed name to a path: the name rules of the file layer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "morv/text.h"

namespace morv {

// One part of a path. A part of the host's current directory is a host name and is used as it is;
// a typed part has been through the name rules and is matched onto the host's entries.
struct name_part {
  text name;
  bool host = false;
};

struct normalised_name {
  bool device = false;  // a device name such as LPT1:; nothing else below is set then
  text device_name;     // its four letters, upper case
  // From the root down. The last part is the file; it is empty when the name ends with a separator
  // (or is a drive alone), which names the directory itself.
  std::vector<name_part> parts;
  // A relative name starts with the parts of the current directory that its ".." parts left;
  // `climbed` counts the ones they took off.
  bool relative = false;
  std::size_t climbed = 0;
};

// The typed name as a path. A relative name starts from current_directory, the host's current
// directory as its parts from the root (nullopt when the host cannot tell). Raises 52 (empty), 64
// (refused by the rules) or 68 (no such drive, or a relative name without a current directory).
normalised_name normalise_name(const text& name, const std::optional<std::vector<text>>& current_directory,
                               call_site at = call_site::current());

// The same, returning the error number (0 when the name passes) instead of raising it.
int try_normalise_name(const text& name, const std::optional<std::vector<text>>& current_directory,
                       normalised_name& n);

// Whether a typed name may be taken as a Linux path as it stands, before the rules: never when it
// holds a "\", a drive colon, a device name, "*", "?" or a byte below 32.
bool may_be_host_name(const text& name);

// Whether the rules leave every "/"-separated part of the name as it stands (0100H.BIN,
// DATA/REC.BIN): the matching then finds the file of exactly that name first anyway.
bool kept_by_the_rules(std::string_view name);

// One name part through the part rules (upper case, refused characters, the eight-plus-three form).
// Returns 0, or 64 when the rules refuse it. "." and ".." are the caller's to handle.
int normalise_part(std::string_view raw, text& result);

// The text with a-z as A-Z and every other byte as it is.
text upper_case(std::string_view s);

// The longest path the rules allow, in characters: drive, directory and name.
inline constexpr std::size_t max_path_length = 129;

}  // namespace morv
