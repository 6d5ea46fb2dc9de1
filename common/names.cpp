// The name rules (names.h): from a typed name to a normalised path. Internal, part of the file
// layer; it knows no host: the current directory's parts are handed in.
#include "morv/names.h"

#include <array>
#include <numeric>

#include "morv/errors.h"

namespace morv {

namespace {

// Each entry is four upper-case letters without the colon; device_name compares exactly four
// characters, so a name of another length here would not match.
constexpr std::array<std::string_view, 9> device_names = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                          "LPT1", "LPT2", "LPT3", "PIPE"};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The parameter is unsigned so that bytes from 128 up do not count as below 32. "*" and "?" pass
// here; try_normalise_name turns them away at its end.
bool refused(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<': case '=': case '>': case '[':
    case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Only the first five characters count: "lpt1:xyz" gives LPT1. `device` is written only on a
// match.
bool device_name(const text& name, text& device) {
  if (name.size() < 5 || name[4] != ':') return false;
  text four;
  for (int i = 0; i < 4; ++i) four += upper(name[static_cast<std::size_t>(i)]);
  for (auto d : device_names)
    if (four == d) {
      device = four;
      return true;
    }
  return false;
}

}  // namespace

text upper_case(std::string_view s) {
  text u(s);
  for (char& c : u) c = upper(c);
  return u;
}

// "longfilename" gives LONGFILE.NAM, but "longfilename.txt" is refused, because its dot comes
// after the ninth character has already begun an extension. On refusal `result` may hold a partial
// name.
int normalise_part(std::string_view raw, text& result) {
  result.clear();
  if (raw.empty() || raw.front() == '.') return bad_file_name;
  bool in_extension = false;
  std::size_t base_length = 0, extension_length = 0;
  for (char c : raw) {
    if (refused(static_cast<unsigned char>(c))) return bad_file_name;
    if (c == '.') {
      if (in_extension) return bad_file_name;
      in_extension = true;
      result += '.';
      continue;
    }
    if (!in_extension && base_length == 8) {  // a ninth character begins the extension
      in_extension = true;
      result += '.';
    }
    if (in_extension) {
      // The refusal tests run before this, so a bad character fails the name even where it would
      // be dropped: "A.TXT+" is refused.
      if (extension_length == 3) continue;  // characters beyond the third are dropped
      ++extension_length;
    } else {
      ++base_length;
    }
    result += upper(c);
  }
  // `result` is not empty here, since the first character was neither a dot nor refused.
  if (result.back() == '.') result.pop_back();  // an empty extension is no extension
  return 0;
}

// On an error `n` may be left partly filled, so only a return of 0 makes it usable.
int try_normalise_name(const text& name, const std::optional<std::vector<text>>& current_directory,
                       normalised_name& n) {
  n = normalised_name{};
  if (name.empty()) return bad_file_name_or_number;
  if (device_name(name, n.device_name)) {
    n.device = true;
    return 0;
  }
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (upper(rest[0]) != 'C') return device_unavailable;  // C: is the only drive
    rest.remove_prefix(2);
  }
  // "C:REC" and "C:" alone are relative, "C:\REC" is not.
  n.relative = rest.empty() || !is_separator(rest.front());
  if (n.relative) {
    if (!current_directory) return device_unavailable;
    for (const text& part : *current_directory) n.parts.push_back({part, true});
  }

  // The length counts the drive, the root and the typed parts; the host's current directory
  // counts as the root alone, so a long current directory never makes a short name fail.
  std::vector<std::size_t> typed_lengths;
  // DATA and REC.BIN give 3 + 11 + 1 = 15, the length of C:\DATA\REC.BIN.
  auto check_length = [&] {
    std::size_t length = 3 + std::accumulate(typed_lengths.begin(), typed_lengths.end(), 0ul);
    if (typed_lengths.size() > 1) length += typed_lengths.size() - 1;
    return length <= max_path_length;
  };

  bool ends_with_separator = rest.empty();
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view raw = rest.substr(0, end);
    ends_with_separator = end < rest.size();
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (raw.empty()) {
      if (!ends_with_separator) break;
      continue;  // a doubled separator
    }
    for (char c : raw)
      if (refused(static_cast<unsigned char>(c))) return bad_file_name;
    if (raw == ".") continue;
    if (raw == "..") {
      // Host parts all stand before typed ones, so `typed_lengths` has an entry for each typed
      // part still in `n.parts`. From A/B, "..\X" leaves A and X with `climbed` at 1.
      if (n.parts.empty()) return bad_file_name;  // above the root
      if (n.parts.back().host) ++n.climbed;
      else typed_lengths.pop_back();
      n.parts.pop_back();
      continue;
    }
    text part;
    if (normalise_part(raw, part) != 0) return bad_file_name;
    typed_lengths.push_back(part.size());
    // Tested after each part, so a path that grows too long fails even if a later ".." would
    // shorten it.
    if (!check_length()) return bad_file_name;
    n.parts.push_back({std::move(part), false});
  }
  // The second case is a path whose ".." parts took everything off, such as "\A\..": it names the
  // root.
  if (ends_with_separator || n.parts.empty()) n.parts.push_back({text(), false});

  // Tested on what is left, so "A*\..\B" passes; host parts may hold these characters.
  for (const auto& part : n.parts)
    if (!part.host && part.name.find_first_of("*?") != text::npos) return bad_file_name;
  return 0;
}

normalised_name normalise_name(const text& name, const std::optional<std::vector<text>>& current_directory,
                               call_site at) {
  normalised_name n;
  if (const int error = try_normalise_name(name, current_directory, n)) runtime_error(error, at);
  return n;
}

// A colon elsewhere, as in "AB:C", does not stop a name here, though the part rules refuse it.
bool may_be_host_name(const text& name) {
  text device;
  if (device_name(name, device)) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive
  for (const char c : name)
    if (c == '\\' || c == '*' || c == '?' || static_cast<unsigned char>(c) < 32) return false;
  return true;
}

// Lower case, a doubled or trailing "/" and an empty name all give false, the last three through
// normalise_part's refusal of an empty part.
bool kept_by_the_rules(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  text part;
  for (;;) {
    const std::size_t end = name.find('/');
    const std::string_view raw = name.substr(0, end);
    if (raw == "." || raw == ".." || normalise_part(raw, part) != 0 || part != raw) return false;
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

}  // namespace morv
