// Binary mode with its cache and without: the same operations must leave the same files, the same
// standard output (error reports with their locations) and the same values read. The cache keeps a
// window of each host file, shared by every number open on it, and holds writes back with their
// disk blocks reserved; none of that may show, not even when the disk fills or a size limit is met.
//
// Each scenario runs twice, unbuffered and cached, each time in a child of its own in a fresh
// folder. Every library call of a scenario is made from one place in this file, so that a failure
// at the same operation reports the same location both ways. The seeded sequences and the scripts
// are also checked against a model of unbuffered access; the programs, which are always cached,
// against a model of their output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morv/errors.h"
#include "morv/files.h"
#include "morv/host/sys.h"
#include "morv/host/terminal.h"
#include "morv/print.h"
#include "morv/run.h"
#include "support.h"

using namespace morv::test;
using namespace std::string_literals;
using morv::text;

namespace {

constexpr std::size_t block = 4096;         // a tmpfs block
constexpr std::int64_t window = 32 * 1024;  // the cache's window: writes are placed around its edges

// --- Small helpers ----------------------------------------------------------------------------

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    s += digits[u >> 4];
    s += digits[u & 15u];
  }
  return s;
}

// Bytes as readable text: printable ASCII as itself, the rest as \xNN.
std::string shown(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127 && c != '\\') s += c;
    else s += "\\x" + hex_of(std::string(1, c));
  }
  return s;
}

// Where two byte strings part, without dumping them whole.
std::string difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = i < 40 ? 0 : i - 40;
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ":\n    " + shown(a.substr(from, 100)) +
         "\n    " + shown(b.substr(from, 100));
}

void expect_same_bytes(const std::string& expected, const std::string& actual, const std::string& what) {
  if (expected != actual) ADD_FAILURE() << what << " differ: " << difference(expected, actual);
}

using folder_files = std::map<std::string, std::string>;

// The names of a table's cases, as the tests' names and in failure messages.
template <class T>
std::string case_name(const ::testing::TestParamInfo<T>& p) {
  return p.param.name;
}
template <class T>
auto operator<<(std::ostream& os, const T& c) -> decltype(c.name, os) {
  return os << c.name;
}

void expect_same_files(const folder_files& expected, const folder_files& actual, const std::string& what) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  for (const auto& [name, bytes] : actual) names.insert(name);
  for (const std::string& name : names) {
    const auto e = expected.find(name);
    const auto a = actual.find(name);
    if (e == expected.end()) ADD_FAILURE() << what << ": unexpected file " << name;
    else if (a == actual.end()) ADD_FAILURE() << what << ": missing file " << name;
    else expect_same_bytes(e->second, a->second, what + ": the bytes of " + name);
  }
}

folder_files without(folder_files files, std::initializer_list<const char*> names) {
  for (const char* name : names) files.erase(name);
  return files;
}

std::string report_line(const std::string& error, const std::string& module) {
  return "\r\n" + error + " in module " + module + " at address ####:####\r\n";
}

// Text that goes out on standard output between the library's own, in order, without being a print
// statement (which would write held writes out and so change what the cache holds).
void say(const std::string& s) { morv::host::send_to_stdout(s); }

struct random_source {
  std::mt19937 gen;
  explicit random_source(unsigned seed) : gen(seed) {}
  std::uint64_t below(std::uint64_t n) {
    const std::uint64_t high = gen();
    return (high << 32 | gen()) % n;
  }
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
  }
};

// --- Running a scenario both ways ---------------------------------------------------------------

struct run_result {
  child_result child;
  folder_files files;
};

// Makes the folder ready (false: that cannot be done here, e.g. no mounting allowed).
using preparation = std::function<bool(const scratch_dir&)>;

// One run of `scenario` in a fresh folder; the files kept are those of `folder` inside it.
std::optional<run_result> run_once(bool cache, const preparation& prepare,
                                   const std::function<void()>& scenario, const std::string& folder,
                                   bool as_nobody = false) {
  scratch_dir dir;
  if (prepare && !prepare(dir)) return std::nullopt;
  run_result r;
  r.child = run_child([&] {
    morv::set_binary_cache(cache);
    scenario();
  }, as_nobody);
  r.files = files_in(folder.empty() ? dir.path() : dir / folder);
  return r;
}

struct both_runs {
  run_result unbuffered, cached;
};

std::optional<both_runs> run_both(const preparation& prepare, const std::function<void()>& scenario,
                                  const std::string& folder = "", bool as_nobody = false) {
  auto off = run_once(false, prepare, scenario, folder, as_nobody);
  if (!off) return std::nullopt;
  auto on = run_once(true, prepare, scenario, folder, as_nobody);
  if (!on) return std::nullopt;
  return both_runs{std::move(*off), std::move(*on)};
}

void expect_same_runs(const both_runs& r) {
  EXPECT_EQ(r.unbuffered.child.signal, r.cached.child.signal);
  EXPECT_EQ(r.unbuffered.child.exit_code, r.cached.child.exit_code);
  expect_same_bytes(r.unbuffered.child.out, r.cached.child.out, "standard output (unbuffered, cached)");
  expect_same_files(r.unbuffered.files, r.cached.files, "files (unbuffered, cached)");
}

// A small tmpfs on <folder>/disk with `files` on it, filled up to its last `spare` bytes of room.
preparation small_disk_with(std::size_t size, std::size_t spare, folder_files files = {}) {
  return [=](const scratch_dir& dir) {
    if (!mount_small_disk(dir / "disk", size)) return false;
    for (const auto& [name, bytes] : files) write_file(dir / ("disk/" + name), bytes);
    fill_disk(dir / "disk", spare);
    return true;
  };
}

std::size_t free_blocks(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return 0;
  return static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize / block;
}

// =============================================================================================
// Seeded sequences and scripts, against each other and against a model of unbuffered access
// =============================================================================================

enum class action { open_binary, open_output, close, read, at_end, write, print, screen, finish };
enum class ending {
  end_run,              // the run's own end
  empty_byte_value,     // 5: the byte read at the end of a file
  write_closed_number,  // 52
  read_output,          // 62
  at_end_output,        // 54
  output_on_open_file,  // 55: output mode on a file open in binary mode
  write_at_zero,        // 63
};

struct step {
  action what = action::screen;
  int number = 0;
  std::string name;
  std::int32_t position = 0;
  std::string bytes;
  int count = 0;  // reads: how many; print statements: 1 when the line ends
  ending how = ending::end_run;
};

step make_step(action what, int number, std::string name = "", std::int32_t position = 0,
               std::string bytes = "") {
  step s;
  s.what = what;
  s.number = number;
  s.name = std::move(name);
  s.position = position;
  s.bytes = std::move(bytes);
  return s;
}

void finish(const step& s) {
  switch (s.how) {
    case ending::end_run: morv::end_run();
    case ending::empty_byte_value: (void)morv::byte_value(morv::read_byte(s.number)); break;
    case ending::write_closed_number: morv::write_at(s.number, 1, "x"); break;
    case ending::read_output: (void)morv::read_byte(s.number); break;
    case ending::at_end_output: (void)morv::at_end(s.number); break;
    case ending::output_on_open_file:
      morv::open_file(s.name, s.number, morv::no_record_length, morv::output_mode);
      break;
    case ending::write_at_zero: morv::write_at(s.number, 0, "x"); break;
  }
}

// The child's side of a sequence. Reads are told on standard output: the bytes in hex (".." for
// the empty text) and at_end after them.
void play(const std::vector<step>& steps) {
  morv::begin_run("MORVTEST");
  for (const step& s : steps) {
    switch (s.what) {
      case action::open_binary:
        morv::open_file(s.name, s.number, morv::no_record_length, morv::binary_mode);
        break;
      case action::open_output:
        morv::open_file(s.name, s.number, morv::no_record_length, morv::output_mode);
        break;
      case action::close: morv::close_file(s.number); break;
      case action::read: {
        std::string line = "r" + std::to_string(s.number) + ":";
        for (int i = 0; i < s.count; ++i) {
          const text t = morv::read_byte(s.number);
          line += t.empty() ? ".." : hex_of(t);
        }
        say(line + " e" + std::to_string(morv::at_end(s.number)) + "\n");
        break;
      }
      case action::at_end:
        say("a" + std::to_string(s.number) + " " + std::to_string(morv::at_end(s.number)) + "\n");
        break;
      case action::write: morv::write_at(s.number, s.position, s.bytes); break;
      case action::print:
        morv::select_output(s.number);
        if (s.count != 0) {
          morv::print_line(s.bytes);
        } else {
          morv::print_text(s.bytes);
          morv::end_print();
        }
        break;
      case action::screen: morv::print_line(s.bytes); break;
      case action::finish: finish(s); break;
    }
  }
}

// The host files of a sequence: data.bin (also reached through the hard link alias.bin), other.bin
// (missing at first in some seeds, and then created as OTHER.BIN) and list.txt, which file number 5
// prints to in output mode while number 6 may have it open in binary mode.
enum host_index { data_file = 0, other_file = 1, list_file = 2 };

const std::vector<std::string> typed_names[3] = {
    {"data.bin", "DATA.BIN", "alias.bin", "Alias.Bin"}, {"other.bin", "OTHER.BIN"}, {"list.txt", "LIST.TXT"}};

// Unbuffered access as the operations describe it, step by step: the expected files and output.
class sequence {
 public:
  struct host {
    std::vector<std::string> names;  // its names in the folder (a hard link has two)
    bool exists = false;
    std::string content;
  };
  struct number {
    bool open = false;
    int file = 0;
    bool output = false;
    std::int32_t position = 0;
    bool end = false;
    std::string buffer;
    bool truncate_pending = false;
    std::size_t written = 0;
  };

  std::vector<step> steps;
  host files[3];
  std::map<int, number> numbers;
  std::string out;  // expected standard output, locations masked

  sequence(std::string data, std::optional<std::string> other, std::string list) {
    files[data_file] = {{"data.bin", "alias.bin"}, true, std::move(data)};
    files[other_file] = {{other ? "other.bin" : "OTHER.BIN"}, other.has_value(), other.value_or("")};
    files[list_file] = {{"list.txt"}, true, std::move(list)};
  }

  preparation folder() const {
    return [this](const scratch_dir& dir) {
      write_file(dir / "data.bin", files_before[data_file]);
      if (::link((dir / "data.bin").c_str(), (dir / "alias.bin").c_str()) != 0) return false;
      if (other_before) write_file(dir / "other.bin", *other_before);
      write_file(dir / "list.txt", files_before[list_file]);
      return true;
    };
  }

  folder_files expected_files() const {
    folder_files f;
    for (const host& h : files)
      if (h.exists)
        for (const std::string& name : h.names) f[name] = h.content;
    return f;
  }

  bool is_open(int n) const {
    auto it = numbers.find(n);
    return it != numbers.end() && it->second.open;
  }
  const number& at(int n) const { return numbers.at(n); }
  std::size_t length_of(int n) const { return files[at(n).file].content.size(); }

  void open_binary(int n, int file, const std::string& name) {
    steps.push_back(make_step(action::open_binary, n, name));
    files[file].exists = true;
    number e;
    e.open = true;
    e.file = file;
    numbers[n] = e;
  }
  void open_output(int n) {
    steps.push_back(make_step(action::open_output, n, "list.txt"));
    number e;
    e.open = true;
    e.file = list_file;
    e.output = true;
    e.truncate_pending = true;
    numbers[n] = e;
  }
  void close(int n) {
    steps.push_back(make_step(action::close, n));
    close_number(n);
  }
  void read(int n, int count) {
    step s = make_step(action::read, n);
    s.count = count;
    steps.push_back(s);
    number& e = numbers.at(n);
    const std::string& content = files[e.file].content;
    std::string line = "r" + std::to_string(n) + ":";
    for (int i = 0; i < count; ++i) {
      if (static_cast<std::size_t>(e.position) < content.size()) {
        line += hex_of(content.substr(static_cast<std::size_t>(e.position), 1));
        ++e.position;
        e.end = false;
      } else {
        line += "..";
        e.end = true;
      }
    }
    out += line + " e" + (e.end ? "-1" : "0") + "\n";
  }
  void at_end(int n) {
    steps.push_back(make_step(action::at_end, n));
    out += "a" + std::to_string(n) + " " + (numbers.at(n).end ? "-1" : "0") + "\n";
  }
  void write(int n, std::int32_t position, const std::string& bytes) {
    steps.push_back(make_step(action::write, n, "", position, bytes));
    if (bytes.empty()) return;
    number& e = numbers.at(n);
    put_bytes(e.file, static_cast<std::size_t>(position - 1), bytes);
    e.position = position - 1 + static_cast<std::int32_t>(bytes.size());
    e.end = false;
  }
  void print(int n, const std::string& t, bool line_end) {
    step s = make_step(action::print, n, "", 0, t);
    s.count = line_end ? 1 : 0;
    steps.push_back(s);
    number& e = numbers.at(n);
    for (char c : t + (line_end ? "\r\n" : "")) {
      if (e.buffer.size() == 512) flush(e);
      e.buffer += c;
    }
  }
  void screen(const std::string& t) {
    steps.push_back(make_step(action::screen, 0, "", 0, t));
    out += t + "\r\n";
  }
  void finish(ending how, int n = 0, const std::string& name = "") {
    step s = make_step(action::finish, n, name);
    s.how = how;
    steps.push_back(s);
    static const std::map<ending, std::string> texts = {
        {ending::empty_byte_value, "Illegal function call"},
        {ending::write_closed_number, "Bad file name or number"},
        {ending::read_output, "Input past end of file"},
        {ending::at_end_output, "Bad file mode"},
        {ending::output_on_open_file, "File already open"},
        {ending::write_at_zero, "Bad record number"}};
    if (how != ending::end_run) out += report_line(texts.at(how), "MORVTEST");
    for (auto& [number_of, e] : numbers) close_number(number_of);
  }

  // What the folder holds before the run (kept apart from the model's state, which moves on).
  std::string files_before[3];
  std::optional<std::string> other_before;
  void keep_start() {
    for (int i = 0; i < 3; ++i) files_before[i] = files[i].content;
    if (files[other_file].exists) other_before = files[other_file].content;
  }

 private:
  void put_bytes(int file, std::size_t offset, const std::string& bytes) {
    std::string& c = files[file].content;
    if (c.size() < offset + bytes.size()) c.resize(offset + bytes.size(), '\0');
    c.replace(offset, bytes.size(), bytes);
  }
  void flush(number& e) {
    if (e.truncate_pending) {
      e.truncate_pending = false;
      files[e.file].content.clear();
    }
    if (e.buffer.empty()) return;
    put_bytes(e.file, e.written, e.buffer);
    e.written += e.buffer.size();
    e.buffer.clear();
  }
  void close_number(int n) {
    auto it = numbers.find(n);
    if (it == numbers.end() || !it->second.open) return;
    if (it->second.output) flush(it->second);
    it->second.open = false;
  }
};

void expect_as_modelled(const both_runs& r, const sequence& s) {
  expect_same_runs(r);
  EXPECT_EQ(r.cached.child.exit_code, 0);
  expect_same_bytes(s.out, mask_locations(r.cached.child.out), "standard output (model, cached)");
  expect_same_files(s.expected_files(), r.cached.files, "files (model, cached)");
  expect_same_files(s.expected_files(), r.unbuffered.files, "files (model, unbuffered)");
}

void run_sequence(const sequence& s) {
  auto r = run_both(s.folder(), [&] { play(s.steps); });
  ASSERT_TRUE(r.has_value());
  expect_as_modelled(*r, s);
}

// Where a write goes: on where the number stands, inside, at the end, beyond it (a gap), around a
// window edge, next to another number's place on the same file, or at the start.
std::int32_t write_position(random_source& r, const sequence& s, int n) {
  const auto length = static_cast<std::int64_t>(s.length_of(n));
  const std::int64_t here = s.at(n).position;
  std::vector<std::int64_t> others;
  for (const auto& [m, e] : s.numbers)
    if (m != n && e.open && !e.output && e.file == s.at(n).file) others.push_back(e.position);
  std::int64_t p = 1;
  const auto k = r.below(100);
  if (k < 30) p = here + 1;
  else if (k < 48) p = r.between(1, std::max<std::int64_t>(length, 1));
  else if (k < 58) p = length + 1;
  else if (k < 68) p = length + 1 + (r.chance(50) ? r.between(1, 8) : r.between(9, 70000));
  else if (k < 83) p = window * r.between(1, length / window + 1) + r.between(-3, 3);
  else if (k < 95 && !others.empty()) p = others[r.below(others.size())] + 1 + r.between(-2, 2);
  if (p < 1) p = 1;
  if (p > 300000) p = r.between(1, std::max<std::int64_t>(length, 1));
  return static_cast<std::int32_t>(p);
}

std::string write_text(random_source& r) {
  const auto k = r.below(100);
  if (k < 6) return "";
  if (k < 92) return r.bytes(static_cast<std::size_t>(r.between(1, 4)));
  return r.bytes(static_cast<std::size_t>(r.between(5, 600)));
}

int read_count(random_source& r) {
  const auto k = r.below(100);
  if (k < 70) return static_cast<int>(r.between(1, 8));
  if (k < 95) return static_cast<int>(r.between(9, 300));
  return static_cast<int>(r.between(301, 4000));
}

// Numbers 1, 2 and 4 open data.bin (under any of its names), 3 and 4 other.bin, 6 list.txt.
void open_some(random_source& r, sequence& s, int n) {
  int file = data_file;
  if (n == 3 || (n == 4 && r.chance(50))) file = other_file;
  if (n == 6) file = list_file;
  const auto& names = typed_names[file];
  s.open_binary(n, file, names[r.below(names.size())]);
}

sequence random_sequence(unsigned seed) {
  random_source r(seed);
  sequence s(r.bytes(static_cast<std::size_t>(r.between(33 * 1024, 90 * 1024))),
             r.chance(30) ? std::nullopt
                          : std::optional<std::string>(r.bytes(static_cast<std::size_t>(r.between(0, 5000)))),
             r.bytes(static_cast<std::size_t>(r.between(0, 3000))));
  s.keep_start();
  const int binary_numbers[] = {1, 2, 3, 4, 6};
  auto open_binary_number = [&]() -> int {
    std::vector<int> open;
    for (int n : binary_numbers)
      if (s.is_open(n)) open.push_back(n);
    if (!open.empty()) return open[r.below(open.size())];
    const int n = binary_numbers[r.below(3)];
    open_some(r, s, n);
    return n;
  };
  for (int i = 0; i < 300; ++i) {
    const auto k = r.below(100);
    if (k < 10) {
      const int n = binary_numbers[r.below(5)];
      if (!s.is_open(n)) open_some(r, s, n);
    } else if (k < 16) {
      s.close(static_cast<int>(r.between(1, 6)));
    } else if (k < 42) {
      s.read(open_binary_number(), read_count(r));
    } else if (k < 46) {
      s.at_end(open_binary_number());
    } else if (k < 78) {
      const int n = open_binary_number();
      s.write(n, write_position(r, s, n), write_text(r));
    } else if (k < 94) {
      if (s.is_open(5)) s.print(5, r.bytes(static_cast<std::size_t>(r.between(0, 40))), r.chance(50));
      else if (s.is_open(6)) s.close(6);
      else s.open_output(5);
    } else {
      s.screen("s" + std::to_string(i));
    }
  }
  // How the run ends, by seed.
  switch (seed % 7) {
    case 0: s.finish(ending::end_run); break;
    case 1: {
      const int n = open_binary_number();
      s.write(n, static_cast<std::int32_t>(s.length_of(n) + 1), "Z");
      s.finish(ending::empty_byte_value, n);
      break;
    }
    case 2: s.finish(ending::write_closed_number, 7); break;
    case 3:
    case 4:
      if (s.is_open(6)) s.close(6);
      if (!s.is_open(5)) {
        s.open_output(5);
        s.print(5, "last", false);
      }
      s.finish(seed % 7 == 3 ? ending::read_output : ending::at_end_output, 5);
      break;
    case 5:
      if (!s.is_open(6)) s.open_binary(6, list_file, "LIST.TXT");
      if (s.is_open(5)) s.close(5);
      s.finish(ending::output_on_open_file, 5, "list.txt");
      break;
    default: s.finish(ending::write_at_zero, 1); break;
  }
  return s;
}

class CacheSequences : public ::testing::TestWithParam<unsigned> {};

TEST_P(CacheSequences, LeaveWhatUnbufferedAccessLeaves) {
  const sequence s = random_sequence(GetParam());
  run_sequence(s);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CacheSequences,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u,
                                           15u, 16u, 17u, 18u, 19u, 20u, 21u));

// --- Scripts: the patterns that matter most, spelt out --------------------------------------------

struct script_case {
  const char* name;
  std::function<void(sequence&)> build;
};

std::string pattern(std::size_t n, unsigned salt) {
  random_source r(salt);
  return r.bytes(n);
}

const script_case scripts[] = {
    // A text longer than the whole window, written and read back through another name.
    {"TextLongerThanTheWindow",
     [](sequence& s) {
       s.open_binary(1, data_file, "DATA.BIN");
       s.write(1, 1, pattern(40000, 1));
       s.open_binary(2, data_file, "alias.bin");
       s.read(2, 40);
       s.write(1, 20, pattern(40000, 4));  // over the window that read filled
       s.read(2, 30);
       s.write(2, 32760, pattern(70000, 2));
       s.read(1, 30);
       s.write(1, 5, pattern(3, 3));
       s.read(2, 10);
       s.close(2);
       s.open_binary(2, data_file, "data.bin");
       s.read(2, 12);
       s.finish(ending::end_run);
     }},
    // The splitter's pattern with its source typed under a segment file's name: one number writes
    // on and on, the other reads just behind it, level with it, and ahead of it (past the end,
    // where at_end comes true and then false again once the writer has gone on). Texts of one to
    // four bytes, so that some reach across the end of a window.
    {"ReaderAroundAWriter",
     [](sequence& s) {
       s.open_binary(2, data_file, "DATA.BIN");
       s.open_binary(1, data_file, "data.bin");
       random_source r(7);
       const auto length = static_cast<std::int32_t>(s.length_of(1));
       for (std::int32_t p = 1, k = 1; p <= 80000; ++k) {
         const std::string t = r.bytes(static_cast<std::size_t>(k % 3 == 0 ? r.between(1, 4) : 1));
         s.write(2, p + length, t);
         p += static_cast<std::int32_t>(t.size());
         if (k % 997 == 0) s.read(1, static_cast<int>(r.between(1, 1500)));
         if (k % 10007 == 0) s.read(1, 40000);
       }
       s.read(1, 3000);
       s.finish(ending::end_run);
     }},
    // A window read ahead by one number, then changed inside by another: the reader must see it.
    {"WritesInsideAWindowReadAhead",
     [](sequence& s) {
       s.open_binary(1, data_file, "data.bin");
       s.open_binary(2, data_file, "alias.bin");
       s.read(1, 5);
       for (std::int32_t p : {7, 6, 100, 32768, 32769, 32770, 20000})
         s.write(2, p, pattern(2, static_cast<unsigned>(p)));
       s.read(1, 200);
       s.write(2, 40000, "xyz");
       s.read(2, 10);
       s.write(1, 32768 - 1, "ab");
       s.read(2, 3);
       s.at_end(2);
       s.finish(ending::end_run);
     }},
    // One host file in output mode and in binary mode at once: the binary number sees the old
    // bytes until the first write-out empties the file, then exactly what has been written out;
    // its own writes are overwritten by later write-outs.
    {"OutputAndBinaryOnOneFile",
     [](sequence& s) {
       s.open_output(5);
       s.open_binary(6, list_file, "LIST.TXT");
       s.read(6, 20);
       for (int i = 0; i < 40; ++i) s.print(5, "line " + std::to_string(i) + " of the listing", true);
       s.read(6, 700);
       s.write(6, 3, "##");
       s.write(6, 1500, "@@");
       s.read(6, 4);
       for (int i = 0; i < 40; ++i) s.print(5, "more " + std::to_string(i), i % 2 == 0);
       s.close(6);
       s.open_binary(6, list_file, "LIST.TXT");
       s.read(6, 1200);
       s.close(5);
       s.read(6, 600);
       s.write(6, 2990, "tail");
       s.close(6);
       s.open_output(5);  // not emptied until its first write-out
       s.open_binary(6, list_file, "list.txt");
       s.read(6, 10);
       s.close(5);
       s.read(6, 10);
       s.finish(ending::end_run);
     }},
};

class CacheScripts : public ::testing::TestWithParam<script_case> {};

TEST_P(CacheScripts, LeaveWhatUnbufferedAccessLeaves) {
  sequence s(pattern(50000, 11), std::nullopt, "old listing bytes, longer than nothing\r\n");
  s.keep_start();
  GetParam().build(s);
  run_sequence(s);
}

INSTANTIATE_TEST_SUITE_P(Patterns, CacheScripts, ::testing::ValuesIn(scripts),
                         case_name<script_case>);

// =============================================================================================
// A full disk and the file-size limit: the same failure at the same operation, the same files
// =============================================================================================

// Where the child stood when its run ended, told after everything else on standard output.
const char* stage = "start";
long stage_step = 0;

void tell_stage() {
  const std::string s = "stopped in " + std::string(stage) + " at " + std::to_string(stage_step) + "\n";
  if (::write(STDOUT_FILENO, s.data(), s.size()) < 0) {
  }
}

// The calls of the fault scenarios, each made at one place.
void put(int n, std::int32_t position, const text& t) {
  stage = "write";
  ++stage_step;
  morv::write_at(n, position, t);
}
text get(int n) {
  stage = "read";
  return morv::read_byte(n);
}
void list(int n, const text& t, bool line_end) {
  stage = "print";
  morv::select_output(n);
  if (line_end) {
    morv::print_line(t);
  } else {
    morv::print_text(t);
    morv::end_print();
  }
}
void open_binary(int n, const text& name) {
  stage = "open";
  morv::open_file(name, n, morv::no_record_length, morv::binary_mode);
}
void open_output(int n, const text& name) {
  stage = "open";
  morv::open_file(name, n, morv::no_record_length, morv::output_mode);
}
void shut(int n) {
  stage = "close";
  morv::close_file(n);
}
[[noreturn]] void end_here() {
  stage = "end";
  morv::end_run();
}

// Reads back through `n` and tells what came, so that a stale window would show.
void check_back(int n, int count) {
  std::string line = "back:";
  for (int i = 0; i < count; ++i) {
    const text t = get(n);
    line += t.empty() ? ".." : hex_of(t);
  }
  say(line + "\n");
}

void start_fault_run(const char* folder) {
  if (folder != nullptr && ::chdir(folder) != 0) std::_Exit(97);
  std::atexit(tell_stage);
  morv::begin_run("MORVTEST");
}

char byte_at(long i) { return static_cast<char>('A' + i % 23); }

struct fault_case {
  const char* name;
  std::size_t spare;            // bytes of room left on the disk
  folder_files files;           // put on the disk before it is filled
  std::function<void()> body;   // runs in disk/, after begin_run
  const char* stage;            // where the run must stop
  std::vector<std::string> errors;  // the reports, in order
  std::function<void(const folder_files&)> check = nullptr;  // on what the run left
};

const std::string old_bytes = pattern(3 * block + 100, 21);

const fault_case full_disk_cases[] = {
    {"SingleBytesIntoANewFile", 3 * block, {},
     [] {
       open_binary(2, "SEG.BIN");
       open_output(3, "LIST.TXT");
       open_binary(1, "seg.bin");
       for (long i = 1; i < 1000000; ++i) {
         put(2, static_cast<std::int32_t>(i), text(1, byte_at(i)));
         if (i % 61 == 0) check_back(1, 61);
         if (i % 300 == 0) list(3, "line " + std::to_string(i), true);
       }
       end_here();
     },
     "write", {"Disk full"}},
    // A text that reaches past the last block with room: a short write, its first bytes kept.
    {"TextAcrossTheLastBlock", 2 * block, {},
     [] {
       open_binary(2, "SEG.BIN");
       for (long i = 0; i < 1000000; ++i) put(2, static_cast<std::int32_t>(3 * i + 1), "abc");
       end_here();
     },
     "write", {"Disk full"},
     [](const folder_files& f) { EXPECT_EQ(f.at("SEG.BIN").size(), 2 * block); }},
    // Two files written in turn: held writes change hands at every write.
    {"TwoFilesInTurn", 5 * block, {},
     [] {
       open_binary(1, "ONE.BIN");
       open_binary(2, "TWO.BIN");
       open_binary(3, "one.bin");
       for (long i = 1; i < 1000000; ++i) {
         put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
         put(2, static_cast<std::int32_t>(i), text(1, byte_at(i + 5)));
         if (i % 1000 == 0) check_back(3, 3);
       }
       end_here();
     },
     "write", {"Disk full"}},
    // Gaps beyond the end need no room; bytes put into them later do.
    {"BytesIntoGaps", 4 * block, {},
     [] {
       open_binary(1, "GAPS.BIN");
       open_binary(2, "gaps.bin");
       for (long i = 0; i < 1000; ++i) {
         put(1, static_cast<std::int32_t>(i * 3 * 6000 + 1), "first");
         put(1, static_cast<std::int32_t>(i * 3 * 6000 + 12001), "later");
         put(1, static_cast<std::int32_t>(i * 3 * 6000 + 6001), "between");
         check_back(2, 8);
       }
       end_here();
     },
     "write", {"Disk full"}},
    // Writes inside a file already on the disk always find room; past its end they run out.
    {"InsideAFileThenPastIt", 2 * block, {{"OLD.BIN", old_bytes}},
     [] {
       open_binary(1, "old.bin");
       open_binary(2, "OLD.BIN");
       random_source r(5);
       for (int i = 0; i < 400; ++i) {
         put(1, static_cast<std::int32_t>(r.between(1, static_cast<std::int64_t>(old_bytes.size()))),
             r.bytes(static_cast<std::size_t>(r.between(1, 4))));
         if (i % 50 == 0) check_back(2, 100);
       }
       for (long i = 1; i < 1000000; ++i)
         put(2, static_cast<std::int32_t>(old_bytes.size()) + static_cast<std::int32_t>(i), "+");
       end_here();
     },
     "write", {"Disk full"}},
    // The listing's 512-byte write-out meets the full disk while binary writes are held.
    {"ListingWriteOutMidRun", 1 * block, {{"OLD.BIN", old_bytes}},
     [] {
       open_binary(1, "OLD.BIN");
       open_output(3, "LIST.TXT");
       for (long i = 0; i < 100000; ++i) {
         put(1, static_cast<std::int32_t>(i % 10000 + 1), text(1, byte_at(i)));
         list(3, "0123456789", i % 7 == 6);
       }
       end_here();
     },
     "print", {"Disk full"}},
    // Emptying an old listing at its first write-out gives its blocks back to the segment.
    {"ListingEmptiedGivesRoomBack", 1 * block, {{"LIST.TXT", pattern(2 * block, 22)}},
     [] {
       open_output(3, "LIST.TXT");
       open_binary(1, "SEG.BIN");
       for (long i = 1; i < 1000000; ++i) {
         put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
         if (i % 20 == 0) list(3, "0123456789", false);
       }
       end_here();
     },
     "write", {"Disk full"},
     [](const folder_files& f) { EXPECT_EQ(f.at("SEG.BIN").size(), 2 * block); }},
    // A file open in binary mode and in output mode at once: its blocks, reserved for binary
    // writes, are given back when the first write-out empties it, and must be found again.
    {"ReservedBlocksGivenBackByEmptying", 1 * block, {{"LIST.TXT", pattern(3 * block, 24)}},
     [] {
       open_output(3, "LIST.TXT");
       open_binary(1, "list.txt");
       open_binary(2, "SEG.BIN");
       for (std::int32_t p = 1; p <= static_cast<std::int32_t>(3 * block); p += 1000) put(1, p, "w");
       list(3, text(600, '='), false);  // empties the file, then 512 bytes
       const std::size_t room = free_blocks(".") * block;
       for (std::size_t i = 1; i <= room; ++i) put(2, static_cast<std::int32_t>(i), "s");
       say("the rest of the room is taken\n");
       put(1, 5001, "late");  // in a block the emptying gave back, and none left
       end_here();
     },
     "write", {"Disk full"},
     [](const folder_files& f) {
       EXPECT_EQ(f.at("SEG.BIN").size(), 3 * block);
       EXPECT_EQ(f.at("LIST.TXT"), std::string(600, '='));
     }},
    // The rest of the listing goes out at close_file and finds no room.
    {"ListingAtCloseFile", 2 * block, {{"OLD.BIN", old_bytes}},
     [] {
       const std::size_t room = free_blocks(".") * block;
       open_binary(1, "OLD.BIN");
       open_output(3, "LIST.TXT");
       for (std::size_t i = 0; i < (room + 100) / 10; ++i) {
         put(1, static_cast<std::int32_t>(i % 10000 + 1), text(1, byte_at(static_cast<long>(i))));
         list(3, "abcdefghij", false);
       }
       put(1, 5, "held");
       shut(3);
       end_here();
     },
     "close", {"Disk full"}},
    // The same at end_run, which closes the listing.
    {"ListingAtEndRun", 2 * block, {{"OLD.BIN", old_bytes}},
     [] {
       const std::size_t room = free_blocks(".") * block;
       open_binary(1, "OLD.BIN");
       open_output(3, "LIST.TXT");
       for (std::size_t i = 0; i < (room + 100) / 10; ++i) {
         put(1, static_cast<std::int32_t>(i % 10000 + 1), text(1, byte_at(static_cast<long>(i))));
         list(3, "abcdefghij", false);
       }
       put(1, 7, "held");
       end_here();
     },
     "end", {"Disk full"}},
    // Another error ends the run; closing the listing after its report meets the full disk.
    {"ListingAfterAnotherError", 1 * block, {{"OLD.BIN", old_bytes}},
     [] {
       const std::size_t room = free_blocks(".") * block;
       open_binary(1, "OLD.BIN");
       open_output(3, "LIST.TXT");
       for (std::size_t i = 0; i < (room + 100) / 10; ++i) {
         put(1, static_cast<std::int32_t>(i % 10000 + 1), text(1, byte_at(static_cast<long>(i))));
         list(3, "abcdefghij", false);
       }
       put(1, 9, "held");
       put(7, 1, "x");  // number 7 is not open
       end_here();
     },
     "write", {"Bad file name or number", "Disk full"}},
};

class CacheFullDisk : public ::testing::TestWithParam<fault_case> {};

TEST_P(CacheFullDisk, FailsAtTheSameWriteWithTheSameFiles) {
  const fault_case& c = GetParam();
  auto r = run_both(small_disk_with(1024 * 1024, c.spare, c.files), [&] {
    start_fault_run("disk");
    c.body();
  }, "disk");
  if (!r) GTEST_SKIP() << "no small disk can be mounted here";
  expect_same_runs(*r);
  std::string reports;
  for (const std::string& e : c.errors) reports += report_line(e, "MORVTEST");
  const std::string out = mask_locations(r->cached.child.out);
  const std::string tail = reports + "stopped in " + c.stage;
  EXPECT_NE(out.find(tail), std::string::npos)
      << "the run ended otherwise: ..." << shown(out.substr(out.size() > 300 ? out.size() - 300 : 0));
  if (c.check) c.check(r->unbuffered.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheFullDisk, ::testing::ValuesIn(full_disk_cases),
                         case_name<fault_case>);

// --- The file-size limit -------------------------------------------------------------------------

struct limit_case {
  const char* name;
  rlim_t limit;
  std::function<void()> body;
  const char* stage;
  std::function<void(const folder_files&)> check;
};

const limit_case limit_cases[] = {
    {"SingleBytesReachTheLimit", 50003,
     [] {
       open_binary(2, "SEG.BIN");
       open_binary(1, "seg.bin");
       for (long i = 1; i < 1000000; ++i) {
         put(2, static_cast<std::int32_t>(i), text(1, byte_at(i)));
         if (i % 4999 == 0) check_back(1, 40);
       }
       end_here();
     },
     "write", [](const folder_files& f) { EXPECT_EQ(f.at("SEG.BIN").size(), 50003u); }},
    // A text across the limit: its bytes below the limit are written.
    {"TextAcrossTheLimit", 50003,
     [] {
       open_binary(2, "SEG.BIN");
       for (long i = 0; i < 1000000; ++i) put(2, static_cast<std::int32_t>(7 * i + 1), "seventh");
       end_here();
     },
     "write", [](const folder_files& f) { EXPECT_EQ(f.at("SEG.BIN").size(), 50003u); }},
    // Held writes, then one far beyond the limit: the held ones are on the disk.
    {"GapBeyondTheLimit", 50003,
     [] {
       open_binary(2, "SEG.BIN");
       for (long i = 1; i <= 700; ++i) put(2, static_cast<std::int32_t>(i), text(1, byte_at(i)));
       put(2, 60000, "far");
       end_here();
     },
     "write", [](const folder_files& f) { EXPECT_EQ(f.at("SEG.BIN").size(), 700u); }},
    {"ListingWriteOutAcrossTheLimit", 5007,
     [] {
       open_binary(1, "SEG.BIN");
       open_output(3, "LIST.TXT");
       for (long i = 0; i < 100000; ++i) {
         put(1, static_cast<std::int32_t>(i % 3000 + 1), text(1, byte_at(i)));
         list(3, "0123456789", false);
       }
       end_here();
     },
     "print", [](const folder_files& f) { EXPECT_EQ(f.at("LIST.TXT").size(), 5007u); }},
    {"ListingAtCloseFileAcrossTheLimit", 5007,
     [] {
       open_binary(1, "SEG.BIN");
       open_output(3, "LIST.TXT");
       for (long i = 0; i < 510; ++i) {
         put(1, static_cast<std::int32_t>(i + 1), text(1, byte_at(i)));
         list(3, "0123456789", false);
       }
       shut(3);
       end_here();
     },
     "close", [](const folder_files& f) { EXPECT_EQ(f.at("LIST.TXT").size(), 5007u); }},
    // Writes scattered below the limit, held and moved between windows, then on across it.
    {"ScatteredThenAcross", 70001,
     [] {
       open_binary(1, "SEG.BIN");
       open_binary(2, "SEG.BIN");
       random_source r(9);
       for (int i = 0; i < 3000; ++i) {
         put(1, static_cast<std::int32_t>(r.between(1, 69990)),
             r.bytes(static_cast<std::size_t>(r.between(1, 4))));
         if (i % 300 == 0) check_back(2, 20);
       }
       for (long i = 69990; i < 1000000; i += 3) put(2, static_cast<std::int32_t>(i), "abc");
       end_here();
     },
     "write", [](const folder_files& f) { EXPECT_EQ(f.at("SEG.BIN").size(), 70001u); }},
};

class CacheSizeLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(CacheSizeLimit, FailsAtTheSameWriteWithTheSameFiles) {
  const limit_case& c = GetParam();
  auto r = run_both(nullptr, [&] {
    const rlimit limit{c.limit, c.limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(96);
    start_fault_run(nullptr);
    c.body();
  });
  ASSERT_TRUE(r.has_value());
  expect_same_runs(*r);
  const std::string out = mask_locations(r->cached.child.out);
  EXPECT_NE(out.find(report_line("Disk full", "MORVTEST") + "stopped in " + c.stage), std::string::npos)
      << shown(out.substr(out.size() > 300 ? out.size() - 300 : 0));
  c.check(r->unbuffered.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheSizeLimit, ::testing::ValuesIn(limit_cases),
                         case_name<limit_case>);

// --- A run ended by a signal -------------------------------------------------------------------

// Killed in the middle, a run leaves every byte written so far, as unbuffered access does.
TEST(CacheSignals, TerminatedRunLeavesEveryByteWritten) {
  auto r = run_both(nullptr, [] {
    start_fault_run(nullptr);
    open_binary(1, "OUT.BIN");
    open_output(3, "LIST.TXT");
    for (long i = 1; i <= 3000; ++i) put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->unbuffered.child.signal, SIGTERM);
  expect_same_runs(*r);
}

// =============================================================================================
// Devices: never read ahead
// =============================================================================================

long device_reads = 0;
long device_single_reads = 0;

ssize_t counting_read(int fd, void* bytes, size_t n) {
  ++device_reads;
  if (n == 1) ++device_single_reads;
  return ::read(fd, bytes, n);
}

TEST(CacheDevices, ZeroDeviceIsReadOneByteAtATime) {
  auto r = run_both(nullptr, [] {
    morv::host::sys.read = counting_read;
    start_fault_run(nullptr);
    open_binary(1, "/dev/zero");
    open_binary(2, "/DEV/ZERO");
    open_binary(3, "OUT.BIN");
    long zeros = 0;
    for (long i = 1; i <= 3000; ++i) {
      const text t = get(i % 2 == 0 ? 1 : 2);
      if (t == text(1, '\0')) ++zeros;
      put(3, static_cast<std::int32_t>(i), text(1, byte_at(i)));
    }
    say("zeros " + std::to_string(zeros) + " at_end " + std::to_string(morv::at_end(1)) + " reads " +
        std::to_string(device_reads) + " of one byte " + std::to_string(device_single_reads) + "\n");
    end_here();
  });
  ASSERT_TRUE(r.has_value());
  expect_same_runs(*r);
  EXPECT_NE(r->cached.child.out.find("zeros 3000 at_end 0 reads 3000 of one byte 3000\n"), std::string::npos)
      << shown(r->cached.child.out);
}

// A device that refuses writes, after writes held back for a disk file: those are on the disk.
TEST(CacheDevices, FullDeviceFailsAfterHeldWrites) {
  auto r = run_both(nullptr, [] {
    start_fault_run(nullptr);
    open_binary(1, "OUT.BIN");
    open_binary(2, "/dev/full");
    for (long i = 1; i <= 2000; ++i) put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
    put(2, 1, "x");
    end_here();
  });
  ASSERT_TRUE(r.has_value());
  expect_same_runs(*r);
  const std::string out = mask_locations(r->cached.child.out);
  EXPECT_NE(out.find(report_line("Device I/O error", "MORVTEST") + "stopped in write"), std::string::npos);
  EXPECT_EQ(r->unbuffered.files.at("OUT.BIN").size(), 2000u);
}

// --- Files that may only be read, or only be written --------------------------------------------

struct access_case {
  const char* name;
  mode_t mode;  // of the file file.bin, 50000 bytes
  std::function<void()> body;
};

const std::string access_bytes = pattern(50000, 23);

const access_case access_cases[] = {
    // Read through two numbers across windows, write elsewhere, then a write that is refused.
    {"ReadOnly", 0444,
     [] {
       open_binary(1, "file.bin");
       open_binary(2, "FILE.BIN");
       open_binary(3, "OUT.BIN");
       check_back(1, 40000);
       for (long i = 1; i <= 500; ++i) put(3, static_cast<std::int32_t>(i), text(1, byte_at(i)));
       check_back(2, 100);
       put(1, 10, "x");
       end_here();
     }},
    // Writes held for a file opened for writing only, then a read of it, which is refused.
    {"WriteOnly", 0222,
     [] {
       open_binary(1, "file.bin");
       for (long i = 1; i <= 300; ++i) put(1, static_cast<std::int32_t>(49900 + i), text(1, byte_at(i)));
       open_binary(2, "FILE.BIN");
       put(2, 49951, "ab");  // inside the held bytes: the next read's byte is in the window
       check_back(2, 1);
       end_here();
     }},
};

class CacheAccess : public ::testing::TestWithParam<access_case> {};

TEST_P(CacheAccess, RefusedTransferLeavesTheSameFiles) {
  const access_case& c = GetParam();
  auto r = run_both([&](const scratch_dir& dir) {
    write_file(dir / "file.bin", access_bytes);
    return ::chmod((dir / "file.bin").c_str(), c.mode) == 0;
  }, [&] {
    start_fault_run(nullptr);
    c.body();
  }, "", running_as_root());
  ASSERT_TRUE(r.has_value());
  expect_same_runs(*r);
  EXPECT_NE(mask_locations(r->cached.child.out).find(report_line("Path/File access error", "MORVTEST")),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheAccess, ::testing::ValuesIn(access_cases), case_name<access_case>);

// --- The cache is there at all, and holds back little ------------------------------------------

long pwrite_calls = 0, pread_calls = 0, bytes_on_disk = 0;

ssize_t counting_pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  ++pwrite_calls;
  const ssize_t r = ::pwrite(fd, bytes, n, offset);
  if (r > 0) bytes_on_disk += r;
  return r;
}

ssize_t counting_pread(int fd, void* bytes, size_t n, off_t offset) {
  ++pread_calls;
  return ::pread(fd, bytes, n, offset);
}

// Without it every transfer is a system call; with it there are few, and what is held back never
// grows beyond a window or two, however long the run.
TEST(CacheEffect, FewTransfersAndLittleHeldBack) {
  constexpr long bytes = 100000;
  std::map<bool, std::string> told;
  for (bool cache : {false, true}) {
    auto r = run_once(cache, nullptr, [] {
      morv::host::sys.pwrite = counting_pwrite;
      morv::host::sys.pread = counting_pread;
      start_fault_run(nullptr);
      open_binary(1, "SEG.BIN");
      open_binary(2, "seg.bin");
      long most_held = 0;
      for (long i = 1; i <= bytes; ++i) {
        put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
        most_held = std::max(most_held, i - bytes_on_disk);
      }
      long same = 0;
      for (long i = 1; i <= bytes; ++i) same += get(2) == text(1, byte_at(i));
      say("writes " + std::to_string(pwrite_calls) + " reads " + std::to_string(pread_calls) + " held " +
          std::to_string(most_held) + " same " + std::to_string(same) + "\n");
      end_here();
    }, "");
    ASSERT_TRUE(r.has_value());
    long writes = -1, reads = -1, held = -1, same = -1;
    ASSERT_EQ(std::sscanf(r->child.out.c_str(), "writes %ld reads %ld held %ld same %ld", &writes, &reads,
                          &held, &same),
              4)
        << shown(r->child.out);
    EXPECT_EQ(same, bytes);
    if (!cache) {
      EXPECT_EQ(writes, bytes);
      EXPECT_EQ(reads, bytes);
      EXPECT_EQ(held, 0);
    } else {
      EXPECT_LE(writes, bytes / 1000);
      EXPECT_LE(reads, bytes / 1000);
      EXPECT_LE(held, 2 * window);
    }
  }
}

// =============================================================================================
// The programs (always cached) against a model of what they write
// =============================================================================================

// The files of one folder with the room left on their disk, in blocks (none: no limit).
class disk_model {
 public:
  explicit disk_model(std::optional<std::size_t> free) : free_(free) {}
  void create(const std::string& name) { files_[name]; }
  // A file that is on the disk already, in blocks of its own.
  void put_existing(const std::string& name, const std::string& bytes) {
    files_[name] = bytes;
    for (std::size_t b = 0; b * block < bytes.size(); ++b) blocks_[name].insert(b);
  }
  const std::string& content(const std::string& name) { return files_[name]; }
  void empty(const std::string& name) {
    files_[name].clear();
    if (free_) *free_ += blocks_[name].size();
    blocks_[name].clear();
  }
  // False when the room ran out; the bytes that found room are written.
  bool write(const std::string& name, std::size_t offset, const std::string& bytes) {
    std::string& c = files_[name];
    std::set<std::size_t>& owned = blocks_[name];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t b = (offset + i) / block;
      if (owned.count(b) == 0) {
        if (free_ && *free_ == 0) return false;
        owned.insert(b);
        if (free_) --*free_;
      }
      if (c.size() < offset + i) c.resize(offset + i, '\0');
      if (c.size() == offset + i) c += bytes[i];
      else c[offset + i] = bytes[i];
    }
    return true;
  }
  const folder_files& files() const { return files_; }

 private:
  std::optional<std::size_t> free_;
  folder_files files_;
  std::map<std::string, std::set<std::size_t>> blocks_;
};

// A file in output mode: 512 bytes held, written out when a 513th comes, emptied at the first.
struct listing_model {
  std::string name;
  bool open = true;
  std::string buffer;
  std::size_t written = 0;
  bool truncate_pending = true;
  std::size_t column = 0;

  bool flush(disk_model& d) {
    if (truncate_pending) {
      truncate_pending = false;
      d.empty(name);
    }
    if (buffer.empty()) return true;
    std::string out;
    out.swap(buffer);
    const bool ok = d.write(name, written, out);
    written += out.size();
    if (!ok) open = false;  // a short write closes the file
    return ok;
  }
  bool put(disk_model& d, const std::string& s) {
    for (char c : s) {
      if (buffer.size() == 512 && !flush(d)) return false;
      buffer += c;
      if (c == '\r') column = 0;
      else if (static_cast<unsigned char>(c) >= 32) ++column;
    }
    return true;
  }
  bool close(disk_model& d) {
    open = false;
    return flush(d);
  }
};

struct program_outcome {
  folder_files files;  // what the run made
  std::string tail;    // standard output after the dialogue, locations masked
  std::string stage;   // where the first failure came: "", "write", "listing", "close"
  std::int32_t failed_position = 0;  // of a segment write that failed
};

struct run_stopped {
  int error;
};

std::string error_text_of(int error) {
  switch (error) {
    case 5: return "Illegal function call";
    case 52: return "Bad file name or number";
    default: return "Disk full";
  }
}

std::string four_digits(int address) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(address >> shift) & 15];
  return s;
}

// The record splitter, unbuffered, on `records` in the file `source`, which may also be the name of
// one of its segment files.
program_outcome model_splitter(const std::string& records, std::optional<std::size_t> free,
                               const std::string& source) {
  disk_model disk(free);
  disk.put_existing(source, records);
  program_outcome result;
  listing_model listing;
  listing.name = "BINFILES.TXT";
  disk.create(listing.name);
  std::string segment;  // the open segment file
  std::size_t at = 0;
  bool end_flag = false;
  auto read = [&]() -> std::string {
    const std::string& bytes = disk.content(source);
    if (at < bytes.size()) {
      end_flag = false;
      return bytes.substr(at++, 1);
    }
    end_flag = true;
    return "";
  };
  auto value = [](const std::string& t) {
    if (t.empty()) throw run_stopped{5};
    return static_cast<int>(static_cast<unsigned char>(t[0]));
  };
  auto print = [&](const std::string& s) {
    if (!listing.put(disk, s)) {
      result.stage = "listing";
      throw run_stopped{61};
    }
  };
  auto zone = [&] { print(std::string(14 - listing.column % 14, ' ')); };
  auto count = [&](std::int32_t n) {
    print(" " + std::to_string(n) + " ");
    zone();
  };
  auto write = [&](std::int32_t position, const std::string& t) {
    if (segment.empty()) throw run_stopped{52};
    if (t.empty()) return;
    if (!disk.write(segment, static_cast<std::size_t>(position - 1), t)) {
      segment.clear();
      result.stage = "write";
      result.failed_position = position;
      throw run_stopped{61};
    }
  };
  try {
    print("Start Addr");
    zone();
    print("  # Of Bytes Long\r\n");
    int record_length = 1, previous_length = 0, previous_address = 0;
    bool end_reached = false, segment_open = false;
    std::int32_t byte_count = 0;
    std::string last, previous_digits;
    for (;;) {
      const int length = value(read());
      if (length == 0) {
        end_reached = true;
        write(byte_count + 1, last);
        break;
      }
      if (value(read()) != length) {
        record_length = 0;
        break;
      }
      record_length = length;
      const int high = value(read());
      const int address = high * 256 + value(read());
      if (2 * address != 2 * previous_address + previous_length - 4) {  // in half words
        segment.clear();
        if (segment_open) {
          count(byte_count);
          print("bytes\r\n");
        }
        const std::string digits = four_digits(address);
        segment = digits + (digits == previous_digits ? "H2.BIN" : "H.BIN");
        disk.create(segment);
        print(segment);
        zone();
        previous_digits = digits;
        segment_open = true;
        byte_count = 0;
      }
      for (int i = 1; i <= record_length - 4; ++i) {
        ++byte_count;
        last = read();
        write(byte_count, last);
      }
      if (end_flag) {
        end_reached = true;
        break;
      }
      previous_length = record_length;
      previous_address = address;
    }
    if (record_length == 0) result.tail += "\r\nRecord Size Error\r\n\r\n";
    if (end_reached) result.tail += "\r\nEnd of File Reached\r\n\r\n";
    segment.clear();
    count(byte_count);
    print("bytes\r\n");
    if (!listing.close(disk)) {
      result.stage = "close";
      throw run_stopped{61};
    }
  } catch (const run_stopped& s) {
    result.tail += report_line(error_text_of(s.error), "MORVBIN ");
    if (listing.open && !listing.close(disk)) result.tail += report_line("Disk full", "MORVBIN ");
  }
  result.files = disk.files();
  return result;
}

// The hex lister, unbuffered, on `records` in the file `source`, typed as rec.bin.
program_outcome model_hex_lister(const std::string& records, std::optional<std::size_t> free,
                                 const std::string& source) {
  disk_model disk(free);
  disk.put_existing(source, records);
  program_outcome result;
  listing_model listing;
  listing.name = "RECHEX.HEX";
  disk.create(listing.name);
  std::size_t at = 0;
  auto value = [&]() {
    if (at >= records.size()) throw run_stopped{5};
    return static_cast<int>(static_cast<unsigned char>(records[at++]));
  };
  auto print = [&](const std::string& s) {
    if (!listing.put(disk, s)) {
      result.stage = "listing";
      throw run_stopped{61};
    }
  };
  auto pair = [](int b) { return four_digits(b).substr(2); };
  try {
    bool started = false;
    for (;;) {
      const int length = value();
      if (length == 0) break;
      if (started) print("\r\n");
      started = true;
      print(pair(length));
      for (int i = 1; i <= length - 1; ++i) print(pair(value()));
    }
    print("00\r\n");
    result.tail += "\r\nEnd of File Reached\r\n\r\n";
    if (!listing.close(disk)) {
      result.stage = "close";
      throw run_stopped{61};
    }
  } catch (const run_stopped& s) {
    result.tail += report_line(error_text_of(s.error), "MORVHEX ");
    if (listing.open && !listing.close(disk)) result.tail += report_line("Disk full", "MORVHEX ");
  }
  result.files = disk.files();
  return result;
}

// A record file of about `size` bytes: mostly records that go on without a gap, jumps to other
// addresses, odd data counts, records without data, segments that start again at the address of
// the one before (H2 names) or of an earlier one (a file written again from its start).
std::string make_records(unsigned seed, std::size_t size, int jump_percent = 12, bool odd_counts = true) {
  random_source r(seed);
  std::string f;
  std::int64_t expected_half_words = -4;
  std::int64_t segment_start = r.between(0, 65535);
  std::vector<std::int64_t> starts;
  while (f.size() < size) {
    const auto k = odd_counts ? r.below(100) : 99;
    int length = 4 + 2 * static_cast<int>(r.between(1, 125));
    if (k < 10) length = 5 + 2 * static_cast<int>(r.between(0, 125));
    else if (k < 15) length = 4;
    else if (k < 18) length = 255;
    std::int64_t address = expected_half_words / 2;
    const auto j = r.below(100);
    if (expected_half_words % 2 != 0 || address > 65535 || address < 0 ||
        j < static_cast<std::uint64_t>(jump_percent)) {
      address = r.between(0, 65535);
      if (!starts.empty() && r.chance(20)) address = starts[r.below(starts.size())];
      else if (r.chance(15)) address = segment_start;
      segment_start = address;
      starts.push_back(address);
    }
    f += static_cast<char>(length);
    f += static_cast<char>(length);
    f += static_cast<char>(address >> 8);
    f += static_cast<char>(address & 0xFF);
    f += r.bytes(static_cast<std::size_t>(length - 4));
    expected_half_words = 2 * address + length - 4;
  }
  return f + '\0';
}

// Records without data, each at the next word address: a segment each, so only the listing grows.
std::string empty_segments(int count) {
  std::string f;
  for (int i = 0; i < count; ++i) {
    const int address = 0x1000 + i;
    f += std::string{4, 4, static_cast<char>(address >> 8), static_cast<char>(address & 0xFF)};
  }
  return f + '\0';
}

using model_fn = program_outcome (*)(const std::string&, std::optional<std::size_t>, const std::string&);

// What a program writes on standard output before its end: the banner, the prompt and the echo of
// the typed name, taken from a run on a small record file whose end is known.
std::string dialogue(const std::string& program, model_fn model, const std::string& typed = "rec.bin",
                     const std::string& source = "rec.bin") {
  scratch_dir dir;
  const std::string records = bytes_of_hex("08 08 01 00 11 22 33 44 06 06 20 00 AA BB 00");
  write_file(dir / source, records);
  const child_result r = run_program(program, typed + "\n", dir.path());
  const std::string tail = model(records, std::nullopt, source).tail;
  EXPECT_TRUE(r.out.size() >= tail.size() &&
              r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
      << shown(r.out);
  return r.out.substr(0, r.out.size() - std::min(tail.size(), r.out.size()));
}

void expect_program_as_modelled(const child_result& r, const folder_files& files,
                                const std::string& dialogue_text, const program_outcome& expected) {
  EXPECT_EQ(r.exit_code, 0);
  expect_same_bytes(dialogue_text + expected.tail, mask_locations(r.out), "standard output (model, program)");
  expect_same_files(expected.files, without(files, {".filler"}), "files (model, program)");
}

struct program_case {
  const char* name;
  const char* program;
  model_fn model;
  std::function<std::string()> records;
  bool source_is_first_segment = false;  // the source named as the first segment's file
};

const program_case big_inputs[] = {
    {"SplitterManySegments", "morvbin", model_splitter, [] { return make_records(31, 300 * 1024); }},
    {"SplitterLongSegments", "morvbin", model_splitter, [] { return make_records(32, 200 * 1024, 1); }},
    // Two numbers on one host file in the real program: the segment is written into the source
    // that is being read, behind the reader, and later segments of that name start it again.
    {"SplitterWritingIntoItsSource", "morvbin", model_splitter,
     [] { return make_records(34, 200 * 1024, 5); }, true},
    {"HexListerLongFile", "morvhex", model_hex_lister, [] { return make_records(33, 300 * 1024); }},
};

class CachePrograms : public ::testing::TestWithParam<program_case> {};

TEST_P(CachePrograms, WriteWhatTheModelWrites) {
  const program_case& c = GetParam();
  const std::string records = c.records();
  std::string source = "rec.bin", typed = "rec.bin";
  if (c.source_is_first_segment) {
    const int first_address =
        static_cast<unsigned char>(records[2]) * 256 + static_cast<unsigned char>(records[3]);
    source = four_digits(first_address) + "H.BIN";
    typed = "./" + source.substr(0, 4) + "h.Bin";
  }
  const std::string dialogue_text = dialogue(c.program, c.model, typed, source);
  const program_outcome expected = c.model(records, std::nullopt, source);
  ASSERT_EQ(expected.stage, "");
  if (c.source_is_first_segment) {
    ASSERT_NE(expected.files.at(source), records) << "the source is not written";
  }
  scratch_dir dir;
  write_file(dir / source, records);
  const child_result r = run_program(c.program, typed + "\n", dir.path());
  expect_program_as_modelled(r, files_in(dir.path()), dialogue_text, expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CachePrograms, ::testing::ValuesIn(big_inputs),
                         case_name<program_case>);

// The programs on a small disk. The room is chosen, by asking the model, so that the first failure
// comes at `stage`: in the middle of a segment's data, at a write-out of the listing in the middle
// of the run, or when the listing is closed at the end.
struct small_disk_case {
  const char* name;
  const char* program;
  model_fn model;
  std::function<std::string()> records;
  const char* stage;
  std::size_t fewest_blocks;  // so that the failure comes after a good part of the run
};

const small_disk_case small_disk_inputs[] = {
    {"SplitterInTheMiddleOfASegment", "morvbin", model_splitter,
     [] { return make_records(41, 120 * 1024, 1, false); }, "write", 5},
    {"SplitterWritingOutTheListing", "morvbin", model_splitter, [] { return empty_segments(900); }, "listing",
     4},
    {"SplitterClosingTheListing", "morvbin", model_splitter, [] { return empty_segments(117); }, "close", 1},
    {"HexListerWritingOutTheListing", "morvhex", model_hex_lister, [] { return make_records(42, 60 * 1024); },
     "listing", 5},
};

class CacheProgramsOnASmallDisk : public ::testing::TestWithParam<small_disk_case> {};

TEST_P(CacheProgramsOnASmallDisk, FailWhereTheModelFails) {
  const small_disk_case& c = GetParam();
  const std::string records = c.records();
  std::optional<std::size_t> room;
  program_outcome expected;
  for (std::size_t blocks = c.fewest_blocks; blocks < 200 && !room; ++blocks) {
    expected = c.model(records, blocks, "rec.bin");
    // A segment write fails at the first byte of a block; past the segment's first block, it is
    // in the middle of the segment.
    if (expected.stage == c.stage && (expected.stage != "write" || expected.failed_position > 1))
      room = blocks;
  }
  ASSERT_TRUE(room.has_value()) << "no room makes the model fail at " << c.stage;
  const std::string dialogue_text = dialogue(c.program, c.model);

  scratch_dir dir;
  if (!small_disk_with(4 * 1024 * 1024, *room * block, {{"rec.bin", records}})(dir))
    GTEST_SKIP() << "no small disk can be mounted here";
  ASSERT_EQ(free_blocks(dir / "disk"), *room);
  const child_result r = run_program(c.program, "rec.bin\n", dir / "disk");
  expect_program_as_modelled(r, files_in(dir / "disk"), dialogue_text, expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CacheProgramsOnASmallDisk, ::testing::ValuesIn(small_disk_inputs),
                         case_name<small_disk_case>);

// --- A FIFO as the source ----------------------------------------------------------------------

// Writes `bytes` into the FIFO `path` a little at a time; `last` goes in one piece at the end. The
// FIFO is kept open for writing until the writer is destroyed when `keep_open`, so that what the
// reader left stays in it.
class slow_writer {
 public:
  slow_writer(std::string path, std::string bytes, std::string last, bool keep_open)
      : path_(std::move(path)), thread_([this, bytes = std::move(bytes), last = std::move(last), keep_open] {
          const int fd = ::open(path_.c_str(), O_WRONLY);
          if (fd < 0) return;
          for (std::size_t i = 0; i < bytes.size(); i += 173) {
            const std::string piece = bytes.substr(i, 173);
            if (::write(fd, piece.data(), piece.size()) < 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
          }
          if (!last.empty() && ::write(fd, last.data(), last.size()) < 0) {
          }
          written_ = true;
          while (keep_open && !release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ::close(fd);
        }) {}
  ~slow_writer() {
    // A reader of our own, so that a writer still waiting for one (the program never opened the
    // FIFO) goes on and ends.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    release_ = true;
    thread_.join();
    if (reader >= 0) ::close(reader);
  }
  bool written() const { return written_; }

 private:
  std::string path_;
  std::atomic<bool> written_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// What is left in the FIFO for another reader.
std::string rest_of_fifo(const std::string& path, const slow_writer& writer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "(cannot open)";
  for (int i = 0; i < 2000 && !writer.written(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string rest;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    rest.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return rest;
}

TEST(CacheDevices, SplitterReadsAFifoWithoutReadingAhead) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away early must not end the test
  const std::string dialogue_text = dialogue("morvbin", model_splitter);
  std::string records = make_records(51, 20 * 1024);
  records.pop_back();  // the end record goes with the trailer, in one piece
  const std::string trailer = "\0bytes behind the end record"s;
  scratch_dir dir;
  ASSERT_EQ(::mkfifo((dir / "rec.bin").c_str(), 0666), 0);
  std::string rest;
  child_result r;
  {
    slow_writer writer(dir / "rec.bin", records, trailer, true);
    r = run_program("morvbin", "rec.bin\n", dir.path());
    rest = rest_of_fifo(dir / "rec.bin", writer);
  }
  program_outcome expected = model_splitter(records + trailer, std::nullopt, "rec.bin");
  expected.files.erase("rec.bin");  // the FIFO is no file of the folder
  expect_program_as_modelled(r, files_in(dir.path()), dialogue_text, expected);
  EXPECT_EQ(shown(rest), shown(trailer.substr(1)));
}

// The writer goes away in the middle of a record's data: the end of the file, as on a disk.
TEST(CacheDevices, SplitterMeetsTheEndOfAFifoInsideARecord) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string dialogue_text = dialogue("morvbin", model_splitter);
  const std::string records = make_records(52, 10 * 1024);
  const std::string cut = records.substr(0, records.size() - 30);
  scratch_dir dir;
  ASSERT_EQ(::mkfifo((dir / "rec.bin").c_str(), 0666), 0);
  child_result r;
  {
    slow_writer writer(dir / "rec.bin", cut, "", false);
    r = run_program("morvbin", "rec.bin\n", dir.path());
  }
  program_outcome expected = model_splitter(cut, std::nullopt, "rec.bin");
  expected.files.erase("rec.bin");
  ASSERT_NE(expected.tail.find("End of File Reached"), std::string::npos) << "the cut is not inside data";
  expect_program_as_modelled(r, files_in(dir.path()), dialogue_text, expected);
}

}  // namespace
