// The name rules and the matching of typed names onto host files, in a scratch folder.
//
// An input is lines: every line but the last is a host entry made in the scratch folder before the
// name is looked up ("name" a file, "dir/" a folder, "dir/name" a file in a folder); the last line
// is the typed name. Checked against a small model written here from the rules:
// - normalise_part of every line: the same result or refusal as the model, idempotent, and its
//   result in the eight-plus-three form with no refused byte and no lower-case letter;
// - normalise_name of the typed name: the model's parts, or the model's run-time error (52, 64, 68;
//   the 129-character limit included), which ends the process and so runs in a child of its own;
// - match_path of those parts: the model's host path, found by reading the folders here;
// - exact_host_path of the typed name: taken as it stands exactly when it names an existing entry,
//   holds nothing that keeps a name from it and is not one the rules keep as it is (the matching
//   finds that file anyway), and then its whole path reaches that same entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "morv/host/paths.h"
#include "morv/matching.h"
#include "morv/names.h"

namespace {

// --- The library, called from here only ---------------------------------------------------------

struct part {
  std::string name;
  bool host = false;
  bool operator==(const part&) const = default;
};

struct name_result {
  bool device = false;
  std::string device_name;
  std::vector<part> parts;
};

int library_part(std::string_view raw, std::string& result) { return morv::normalise_part(raw, result); }

// Raises (and so ends the process) where the rules refuse the name.
name_result library_name(const std::string& typed) {
  std::vector<morv::text> cwd;
  std::optional<std::vector<morv::text>> current;
  if (morv::host::current_directory(cwd) == 0) current = std::move(cwd);
  const morv::normalised_name n = morv::normalise_name(typed, current);
  name_result r{n.device, n.device_name, {}};
  for (const morv::name_part& p : n.parts) r.parts.push_back({p.name, p.host});
  return r;
}

void library_forget() { morv::forget_directories(); }

std::pair<std::string, std::string> library_match(const std::vector<part>& parts) {
  morv::normalised_name n;  // from the root: the host is given the whole path
  for (const part& p : parts) n.parts.push_back({p.name, p.host});
  const morv::host_path h = morv::match_path(n);
  return {h.path, h.name};
}

// --- The model ----------------------------------------------------------------------------------

constexpr std::size_t longest_path = 129;
constexpr int bad_file_name_or_number = 52, bad_file_name = 64, device_unavailable = 68;

const char* error_text(int number) {
  switch (number) {
    case bad_file_name_or_number: return "Bad file name or number";
    case bad_file_name: return "Bad file name";
    case device_unavailable: return "Device unavailable";
    default: return "?";
  }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool refused(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

bool separator(char c) { return c == '\\' || c == '/'; }

// One part: upper case, eight characters and an extension of three; 0 or the refusal.
int model_part(std::string_view raw, std::string& out) {
  out.clear();
  if (raw.empty() || raw[0] == '.') return bad_file_name;
  bool extension = false;
  std::size_t base = 0, ext = 0;
  for (char c : raw) {
    if (refused(c)) return bad_file_name;
    if (c == '.') {
      if (extension) return bad_file_name;
      extension = true;
      out += '.';
      continue;
    }
    if (!extension && base == 8) {
      extension = true;
      out += '.';
    }
    if (extension && ext == 3) continue;
    (extension ? ext : base) += 1;
    out += upper(c);
  }
  if (out.back() == '.') out.pop_back();
  return 0;
}

bool eight_plus_three(const std::string& p) {
  if (p.empty() || p[0] == '.' || p.back() == '.') return false;
  const std::size_t dot = p.find('.');
  if (dot != std::string::npos && p.find('.', dot + 1) != std::string::npos) return false;
  const std::size_t base = dot == std::string::npos ? p.size() : dot;
  const std::size_t ext = dot == std::string::npos ? 0 : p.size() - dot - 1;
  if (base > 8 || ext > 3) return false;
  for (char c : p)
    if (refused(c) || (c >= 'a' && c <= 'z')) return false;
  return true;
}

struct model_name {
  int error = 0;
  name_result result;
};

model_name model_normalise(const std::string& typed, const std::vector<std::string>& cwd) {
  model_name m;
  if (typed.empty()) return {bad_file_name_or_number, {}};
  if (typed.size() >= 5 && typed[4] == ':') {
    std::string four;
    for (int i = 0; i < 4; ++i) four += upper(typed[static_cast<std::size_t>(i)]);
    for (const char* d : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"})
      if (four == d) return {0, {true, four, {}}};
  }
  std::string_view rest = typed;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (upper(rest[0]) != 'C') return {device_unavailable, {}};
    rest.remove_prefix(2);
  }
  std::vector<part>& parts = m.result.parts;
  if (rest.empty() || !separator(rest[0]))
    for (const std::string& c : cwd) parts.push_back({c, true});
  // The typed parts from the root, "C:\" counting for the current directory.
  auto length = [&] {
    std::size_t n = 3, typed_parts = 0;
    for (const part& p : parts)
      if (!p.host) n += p.name.size(), ++typed_parts;
    return n + (typed_parts > 1 ? typed_parts - 1 : 0);
  };
  bool trailing = rest.empty();
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::string_view raw = rest.substr(i, end - i);
    trailing = end < rest.size();
    i = end + 1;
    if (raw.empty()) continue;
    for (char c : raw)
      if (refused(c)) return {bad_file_name, {}};
    if (raw == ".") continue;
    if (raw == "..") {
      if (parts.empty()) return {bad_file_name, {}};
      parts.pop_back();
      continue;
    }
    std::string p;
    if (model_part(raw, p) != 0) return {bad_file_name, {}};
    parts.push_back({p, false});
    if (length() > longest_path) return {bad_file_name, {}};
  }
  if (trailing || parts.empty()) parts.push_back({"", false});
  for (const part& p : parts)
    if (!p.host && p.name.find_first_of("*?") != std::string::npos) return {bad_file_name, {}};
  return m;
}

std::string scratch;  // the folders above the current one are ours too, up to here

bool ours(const std::string& path) { return path == scratch || path.rfind(scratch + "/", 0) == 0; }

std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// Each typed part found in its folder: the entry of that very name, else the first in byte order of
// those whose own names give that part. False when a folder read is not ours (it may change).
bool model_match(const std::vector<part>& parts, std::string& path, std::string& name) {
  path = "/";
  name.clear();
  for (const part& p : parts) {
    name = p.name;
    if (!p.host && !name.empty()) {
      if (!ours(path)) return false;
      std::string best;
      bool exact = false;
      if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d)) {
          const std::string entry = e->d_name;
          std::string normal;
          if (model_part(entry, normal) != 0 || normal != name) continue;
          if (entry == name) exact = true;
          else if (best.empty() || entry < best) best = entry;
        }
        ::closedir(d);
      }
      if (!exact && !best.empty()) name = best;
    }
    if (!name.empty()) path = join(path, name);
  }
  return true;
}

// --- The scratch folder --------------------------------------------------------------------------

std::string work;                 // the current directory while an input runs: scratch/a/b/c/work
std::vector<std::string> cwd_parts;
int fuzzer_directory = -1;        // the fuzzer's own, which it reads its inputs relative to

void back_to_fuzzer_directory() {
  if (fuzzer_directory >= 0 && ::fchdir(fuzzer_directory) != 0) std::abort();
}

void remove_tree(const std::string& dir, bool self) {
  if (DIR* d = ::opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) {
      const std::string p = dir + "/" + n;
      if (::unlink(p.c_str()) != 0) remove_tree(p, true);
    }
  }
  if (self) ::rmdir(dir.c_str());
}

bool usable_entry_name(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.size() <= 64 && n.find('\0') == std::string_view::npos;
}

void make_entry(std::string_view line) {
  const std::size_t slash = line.find('/');
  if (slash == std::string_view::npos) {
    if (!usable_entry_name(line)) return;
    const std::string p = work + "/" + std::string(line);
    if (FILE* f = std::fopen(p.c_str(), "wx")) std::fclose(f);
    return;
  }
  const std::string_view dir = line.substr(0, slash), file = line.substr(slash + 1);
  if (!usable_entry_name(dir)) return;
  const std::string d = work + "/" + std::string(dir);
  ::mkdir(d.c_str(), 0755);
  if (!usable_entry_name(file) || file.find('/') != std::string_view::npos) return;
  const std::string p = d + "/" + std::string(file);
  if (FILE* f = std::fopen(p.c_str(), "wx")) std::fclose(f);
}

[[noreturn]] void fail(const char* what, const std::string& typed) {
  std::fprintf(stderr, "names_fuzz: %s; typed name (%zu bytes):", what, typed.size());
  for (char c : typed) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  back_to_fuzzer_directory();  // where the failing input is to be written
  std::abort();
}

void check_part(std::string_view raw) {
  std::string got, want;
  const int got_error = library_part(raw, got);
  const int want_error = model_part(raw, want);
  if (got_error != want_error || (got_error == 0 && got != want)) fail("normalise_part differs from the model", std::string(raw));
  if (got_error != 0) return;
  if (!eight_plus_three(got)) fail("normalise_part gives no eight-plus-three part", std::string(raw));
  std::string again;
  if (library_part(got, again) != 0 || again != got) fail("normalise_part is not idempotent", std::string(raw));
}

// A name the model refuses: normalise_name must end the run with that error's report.
void check_refused(const std::string& typed, int error) {
  const std::string report = morv::test::run_child(
                                 [&typed] {
                                   // The report is out when the library calls exit: leave at once,
                                   // before the fuzzer's own handler takes the exit for a crash of
                                   // the target.
                                   std::atexit([] { ::_exit(0); });
                                   (void)library_name(typed);
                                   std::fputs("returned", stdout);
                                 },
                                 {})
                                 .out;
  const std::string want = std::string("\r\n") + error_text(error) + " in module ";
  if (report.rfind(want, 0) != 0)
    fail(("refused name not reported as error " + std::to_string(error) + " but as \"" + report + "\"").c_str(), typed);
}

void init() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morv-names-fuzz-XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) std::abort();
  scratch = base;
  std::string dir = scratch;
  for (const char* sub : {"a", "b", "c", "work"}) {
    dir += "/";
    dir += sub;
    ::mkdir(dir.c_str(), 0755);
  }
  work = dir;
  fuzzer_directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fuzzer_directory < 0 || ::chdir(work.c_str()) != 0) std::abort();
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) std::abort();
  work = scratch = cwd;  // as the host spells it (a /tmp that is a link)
  scratch.resize(scratch.size() - std::strlen("/a/b/c/work"));
  for (std::string_view rest = cwd + 1; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    cwd_parts.emplace_back(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  static const pid_t owner = ::getpid();
  std::atexit([] {
    if (::getpid() != owner) return;  // not in the children that end by a report
    back_to_fuzzer_directory();
    remove_tree(scratch, true);
  });
}

}  // namespace

namespace {

// What keeps a typed name from being taken as it stands: a "\", a drive colon, a device name,
// "*", "?" or a byte below 32.
bool kept_from_the_host(const std::string& typed) {
  if (model_normalise(typed, {}).result.device) return true;
  if (typed.size() >= 2 && typed[1] == ':') return true;
  for (char c : typed)
    if (c == '\\' || c == '*' || c == '?' || static_cast<unsigned char>(c) < 32) return true;
  return false;
}

// A name whose every "/"-separated part the part rules leave as it is: the matching finds the file
// of exactly that name first, so the name needs no look as it stands.
bool kept_by_the_rules(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  for (std::string part;;) {
    const std::size_t end = name.find('/');
    const std::string_view raw = name.substr(0, end);
    if (raw == "." || raw == ".." || model_part(raw, part) != 0 || part != raw) return false;
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

void check_exact(const std::string& typed) {
  morv::host_path where;
  const bool exact = morv::exact_host_path(typed, where);
  struct stat as_typed {};
  const bool exists = !typed.empty() && ::stat(typed.c_str(), &as_typed) == 0;
  if (exact != (exists && !kept_from_the_host(typed) && !kept_by_the_rules(typed)))
    fail(exact ? "taken as a host name" : "not taken as a host name", typed);
  if (!exact) return;
  struct stat by_path {};
  if (where.open_path != typed) fail("a host name opened under another path", typed);
  if (::stat(where.path.c_str(), &by_path) != 0 || by_path.st_dev != as_typed.st_dev ||
      by_path.st_ino != as_typed.st_ino)
    fail(("the host name's path " + where.path + " reaches another file").c_str(), typed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (init(), true);
  (void)ready;
  if (::chdir(work.c_str()) != 0) std::abort();
  struct leave_work {
    ~leave_work() { back_to_fuzzer_directory(); }
  } at_return;
  std::vector<std::string_view> lines;
  for (std::string_view rest(reinterpret_cast<const char*>(data), size);;) {
    const std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::string typed(lines.back());
  lines.pop_back();
  if (lines.size() > 16) lines.resize(16);

  for (std::string_view line : lines) check_part(line);
  check_part(typed);

  remove_tree(work, false);
  for (std::string_view line : lines) make_entry(line);
  library_forget();
  check_exact(typed);

  const model_name want = model_normalise(typed, cwd_parts);
  if (want.error != 0) {
    check_refused(typed, want.error);
    return 0;
  }
  const name_result got = library_name(typed);
  if (got.device != want.result.device || got.device_name != want.result.device_name || got.parts != want.result.parts)
    fail("normalise_name differs from the model", typed);
  if (got.device) return 0;

  std::string path, name;
  if (!model_match(got.parts, path, name)) return 0;
  const auto [got_path, got_name] = library_match(got.parts);
  if (got_path != path || got_name != name) fail(("matched " + got_path + ", the model " + path).c_str(), typed);
  return 0;
}
