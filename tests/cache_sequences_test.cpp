// Binary mode with its cache and without, on sequences of operations: seeded random ones and
// scripts of the patterns that matter most. Each runs both ways (both_ways.h) and is also played on
// a model of unbuffered access, which tells the files and the standard output both runs must give.
// The child's side, play(), makes each library call at one place, so that a failure at the same
// step reports the same location both ways.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "both_ways.h"
#include "compare.h"
#include "morv/errors.h"
#include "morv/files.h"
#include "morv/print.h"
#include "morv/run.h"
#include "random_source.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;
using morv::text;

namespace {

using morv::test::operator<<;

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
      case action::write:
        // As the programs write: a short text where it fits, so that the fast paths are played too.
        if (s.bytes.size() <= morv::short_text::capacity)
          morv::write_at(s.number, s.position, morv::short_text(std::string_view(s.bytes)));
        else
          morv::write_at(s.number, s.position, s.bytes);
        break;
      case action::print:
        morv::select_output(s.number);
        if (s.count != 0) {
          morv::print_line(s.bytes);
        } else {
          if (s.bytes.size() <= morv::short_text::capacity)
            morv::print_text(morv::short_text(std::string_view(s.bytes)));
          else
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

// A sequence of steps, and what unbuffered access makes of them (models.h): the expected files and
// standard output.
class sequence {
 public:
  std::vector<step> steps;
  model_files model;
  std::string out;  // expected standard output, locations masked
  int exit_status = 0;  // the error number of the ending, or 0 for end_run

  sequence(std::string data, std::optional<std::string> other, std::string list)
      : data_before(std::move(data)), other_before(std::move(other)), list_before(std::move(list)) {
    model.put({"data.bin", "alias.bin"}, data_before);
    if (other_before) model.put({"other.bin"}, *other_before);
    model.put({"list.txt"}, list_before);
  }

  preparation folder() const {
    return [this](const scratch_dir& dir) {
      write_file(dir / "data.bin", data_before);
      if (::link((dir / "data.bin").c_str(), (dir / "alias.bin").c_str()) != 0) return false;
      if (other_before) write_file(dir / "other.bin", *other_before);
      write_file(dir / "list.txt", list_before);
      return true;
    };
  }

  bool is_open(int n) const { return model.is_open(n); }
  model_files::number_state at(int n) const { return model.open_numbers().at(n); }
  std::size_t length_of(int n) const { return model.length_of(n); }

  void open_binary(int n, const std::string& name) {
    steps.push_back(make_step(action::open_binary, n, name));
    model.open_binary(n, name);
  }
  void open_output(int n) {
    steps.push_back(make_step(action::open_output, n, "list.txt"));
    model.open_output(n, "list.txt");
  }
  void close(int n) {
    steps.push_back(make_step(action::close, n));
    if (model.is_open(n)) (void)model.close(n);
  }
  void read(int n, int count) {
    step s = make_step(action::read, n);
    s.count = count;
    steps.push_back(s);
    std::string line = "r" + std::to_string(n) + ":";
    for (int i = 0; i < count; ++i) {
      const std::string byte = model.read_byte(n);
      line += byte.empty() ? ".." : hex_of(byte);
    }
    out += line + " e" + (model.at_end(n) ? "-1" : "0") + "\n";
  }
  void at_end(int n) {
    steps.push_back(make_step(action::at_end, n));
    out += "a" + std::to_string(n) + " " + (model.at_end(n) ? "-1" : "0") + "\n";
  }
  void write(int n, std::int32_t position, const std::string& bytes) {
    steps.push_back(make_step(action::write, n, "", position, bytes));
    (void)model.write_at(n, position, bytes);  // the disk has room
  }
  void print(int n, const std::string& t, bool line_end) {
    step s = make_step(action::print, n, "", 0, t);
    s.count = line_end ? 1 : 0;
    steps.push_back(s);
    (void)model.print(n, t + (line_end ? "\r\n" : ""));
  }
  void screen(const std::string& t) {
    steps.push_back(make_step(action::screen, 0, "", 0, t));
    out += t + "\r\n";
  }
  void finish(ending how, int n = 0, const std::string& name = "") {
    step s = make_step(action::finish, n, name);
    s.how = how;
    steps.push_back(s);
    static const std::map<ending, std::pair<int, std::string>> errors = {
        {ending::empty_byte_value, {5, "Illegal function call"}},
        {ending::write_closed_number, {52, "Bad file name or number"}},
        {ending::read_output, {62, "Input past end of file"}},
        {ending::at_end_output, {54, "Bad file mode"}},
        {ending::output_on_open_file, {55, "File already open"}},
        {ending::write_at_zero, {63, "Bad record number"}}};
    if (how != ending::end_run) {
      out += report_line(errors.at(how).second, "MORVTEST");
      exit_status = errors.at(how).first;
    }
    for (const auto& [number, state] : model.open_numbers()) (void)model.close(number);
  }

 private:
  // What the folder holds before the run (kept apart from the model, which moves on).
  std::string data_before;
  std::optional<std::string> other_before;
  std::string list_before;
};

void expect_as_modelled(const both_runs& r, const sequence& s) {
  expect_same_runs(r);
  EXPECT_EQ(r.cached.child.exit_code, s.exit_status);
  expect_same_bytes(s.out, mask_locations(r.cached.child.out), "standard output (model, cached)");
  expect_same_files(s.model.files(), r.cached.files, "files (model, cached)");
  expect_same_files(s.model.files(), r.unbuffered.files, "files (model, unbuffered)");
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
  for (const auto& [m, e] : s.model.open_numbers())
    if (m != n && !e.output && e.file == s.at(n).file) others.push_back(e.position);
  std::int64_t p = 1;
  const auto k = r.below(100);
  if (k < 30) p = here + 1;
  else if (k < 48) p = r.between(1, std::max<std::int64_t>(length, 1));
  else if (k < 58) p = length + 1;
  else if (k < 68) p = length + 1 + (r.chance(50) ? r.between(1, 8) : r.between(9, 70000));
  else if (k < 83) p = cache_window * r.between(1, length / cache_window + 1) + r.between(-3, 3);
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
  s.open_binary(n, names[r.below(names.size())]);
}

sequence random_sequence(unsigned seed) {
  random_source r(seed);
  sequence s(r.bytes(static_cast<std::size_t>(r.between(33 * 1024, 90 * 1024))),
             r.chance(30) ? std::nullopt
                          : std::optional<std::string>(r.bytes(static_cast<std::size_t>(r.between(0, 5000)))),
             r.bytes(static_cast<std::size_t>(r.between(0, 3000))));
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
      if (!s.is_open(6)) s.open_binary(6, "LIST.TXT");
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

const script_case scripts[] = {
    // A text longer than the whole window, written and read back through another name.
    {"TextLongerThanTheWindow",
     [](sequence& s) {
       s.open_binary(1, "DATA.BIN");
       s.write(1, 1, pattern(40000, 1));
       s.open_binary(2, "alias.bin");
       s.read(2, 40);
       s.write(1, 20, pattern(40000, 4));  // over the window that read filled
       s.read(2, 30);
       s.write(2, 32760, pattern(70000, 2));
       s.read(1, 30);
       s.write(1, 5, pattern(3, 3));
       s.read(2, 10);
       s.close(2);
       s.open_binary(2, "data.bin");
       s.read(2, 12);
       s.finish(ending::end_run);
     }},
    // The splitter's pattern with its source typed under a segment file's name: one number writes
    // on and on, the other reads just behind it, level with it, and ahead of it (past the end,
    // where at_end comes true and then false again once the writer has gone on). Texts of one to
    // four bytes, so that some reach across the end of a window.
    {"ReaderAroundAWriter",
     [](sequence& s) {
       s.open_binary(2, "DATA.BIN");
       s.open_binary(1, "data.bin");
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
       s.open_binary(1, "data.bin");
       s.open_binary(2, "alias.bin");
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
       s.open_binary(6, "LIST.TXT");
       s.read(6, 20);
       for (int i = 0; i < 40; ++i) s.print(5, "line " + std::to_string(i) + " of the listing", true);
       s.read(6, 700);
       s.write(6, 3, "##");
       s.write(6, 1500, "@@");
       s.read(6, 4);
       for (int i = 0; i < 40; ++i) s.print(5, "more " + std::to_string(i), i % 2 == 0);
       s.close(6);
       s.open_binary(6, "LIST.TXT");
       s.read(6, 1200);
       s.close(5);
       s.read(6, 600);
       s.write(6, 2990, "tail");
       s.close(6);
       s.open_output(5);  // not emptied until its first write-out
       s.open_binary(6, "list.txt");
       s.read(6, 10);
       s.close(5);
       s.read(6, 10);
       s.finish(ending::end_run);
     }},
};

class CacheScripts : public ::testing::TestWithParam<script_case> {};

TEST_P(CacheScripts, LeaveWhatUnbufferedAccessLeaves) {
  sequence s(pattern(50000, 11), std::nullopt, "old listing bytes, longer than nothing\r\n");
  GetParam().build(s);
  run_sequence(s);
}

INSTANTIATE_TEST_SUITE_P(Patterns, CacheScripts, ::testing::ValuesIn(scripts),
                         case_name<script_case>);

}  // namespace
