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

enum class action { open_binary, open_output, close, read, at_end, write, print, screen, copy, hex, finish };
enum class ending {
  end_run,              // the run's own end
  empty_byte_value,     // 5: the byte read at the end of a file
  write_closed_number,  // 52
  read_output,          // 62
  at_end_output,        // 54
  output_on_open_file,  // 55: output mode on a file open in binary mode
  write_at_zero,        // 63
  // A record's move that fails, after the reads and writes its loop makes first.
  copy_onto_closed,     // 52, after a byte read
  copy_from_output,     // 62
  copy_at_zero,         // 63, after a byte read
  hex_onto_binary,      // 54, after a byte read
  hex_past_the_end,     // 5, after every byte the file holds
};

struct step {
  action what = action::screen;
  int number = 0;
  std::string name;
  std::int32_t position = 0;
  std::string bytes;
  int count = 0;  // reads: how many; print statements: 1 when the line ends
  ending how = ending::end_run;
  int to = 0;           // a record's move: the number written or printed to
  morv::real limit = 0;  // and its loop's limit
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
    case ending::copy_onto_closed:
    case ending::copy_from_output:
    case ending::copy_at_zero: {
      std::int32_t position = s.how == ending::copy_at_zero ? -1 : 0;
      morv::short_text last;
      morv::copy_bytes(s.number, s.to, position, s.limit, last);
      break;
    }
    case ending::hex_onto_binary:
    case ending::hex_past_the_end: {
      morv::real last = 0;
      morv::print_hex_bytes(s.number, s.to, s.limit, last);
      break;
    }
  }
}

// A record's move, told on standard output: where the copy's position ended and its last byte
// (".." for the empty text, "?" for none read), or the listing's last byte (300 for none).
void move_record(const step& s) {
  if (s.what == action::copy) {
    std::int32_t position = s.position;
    morv::short_text last('?');
    morv::copy_bytes(s.number, s.to, position, s.limit, last);
    say("c" + std::to_string(position) + " " + (last.empty() ? ".." : last == "?" ? "?" : hex_of(text(last))) +
        "\n");
  } else {
    morv::real last = 300;
    morv::print_hex_bytes(s.number, s.to, s.limit, last);
    say("h" + std::to_string(static_cast<int>(last)) + "\n");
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
        if (s.count == 2) {  // the statement left open
          morv::print_text(s.bytes);
        } else if (s.count != 0) {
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
      case action::copy:
      case action::hex: move_record(s); break;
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
  // A print statement's first item, the statement left open.
  void begin_print(int n, const std::string& t) {
    step s = make_step(action::print, n, "", 0, t);
    s.count = 2;
    steps.push_back(s);
    (void)model.print(n, t);
  }
  void screen(const std::string& t) {
    steps.push_back(make_step(action::screen, 0, "", 0, t));
    out += t + "\r\n";
  }
  // copy_bytes from `from` onto `to` after `position`, as its loop does it byte by byte.
  void copy(int from, int to, std::int32_t position, morv::real limit) {
    step s = make_step(action::copy, from, "", position);
    s.to = to;
    s.limit = limit;
    steps.push_back(s);
    std::string last = "?";
    for (morv::real counter = 1; counter <= limit; counter = counter + 1) {
      ++position;
      last = model.read_byte(from);
      (void)model.write_at(to, position, last);
    }
    out += "c" + std::to_string(position) + " " + (last.empty() ? ".." : last == "?" ? "?" : hex_of(last)) + "\n";
  }
  // print_hex_bytes from `from` to `to`, as its loop does it byte by byte; a byte past the end of
  // the file ends the run (the finish of the sequence).
  void hex(int from, int to, morv::real limit) {
    step s = make_step(action::hex, from);
    s.to = to;
    s.limit = limit;
    steps.push_back(s);
    int last = 300;
    for (morv::real counter = 1; counter <= limit; counter = counter + 1) {
      const std::string byte = model.read_byte(from);
      if (byte.empty()) {
        steps.pop_back();
        finish(ending::hex_past_the_end, from, "", to, limit);
        return;
      }
      last = static_cast<unsigned char>(byte[0]);
      (void)model.print(to, hex_of(byte));
    }
    out += "h" + std::to_string(last) + "\n";
  }
  void finish(ending how, int n = 0, const std::string& name = "", int to = 0, morv::real limit = 0) {
    step s = make_step(action::finish, n, name);
    s.how = how;
    s.to = to;
    s.limit = limit;
    steps.push_back(s);
    if (how == ending::copy_onto_closed || how == ending::copy_at_zero || how == ending::hex_onto_binary)
      (void)model.read_byte(n);
    static const std::map<ending, std::pair<int, std::string>> errors = {
        {ending::empty_byte_value, {5, "Illegal function call"}},
        {ending::write_closed_number, {52, "Bad file name or number"}},
        {ending::read_output, {62, "Input past end of file"}},
        {ending::at_end_output, {54, "Bad file mode"}},
        {ending::output_on_open_file, {55, "File already open"}},
        {ending::write_at_zero, {63, "Bad record number"}},
        {ending::copy_onto_closed, {52, "Bad file name or number"}},
        {ending::copy_from_output, {62, "Input past end of file"}},
        {ending::copy_at_zero, {63, "Bad record number"}},
        {ending::hex_onto_binary, {54, "Bad file mode"}},
        {ending::hex_past_the_end, {5, "Illegal function call"}}};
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

// With moves, a record's move now and then among the other steps: a copy between any two binary
// numbers (one host file or two) to where a write may go, or pairs of a data file listed on 5.
sequence random_sequence(unsigned seed, bool moves = false) {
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
    if (moves && r.chance(20)) {
      const int from = open_binary_number();
      // Not from list.txt, which the listing's first write-out empties under the reader.
      const std::int64_t left = static_cast<std::int64_t>(s.length_of(from)) - s.at(from).position;
      if (s.is_open(5) && from != 6 && left > 0 && r.chance(40)) {
        s.hex(from, 5, static_cast<morv::real>(r.between(1, std::min<std::int64_t>(left, 3000))));
      } else {
        const int to = open_binary_number();
        s.copy(from, to, write_position(r, s, to) - 1, static_cast<morv::real>(read_count(r)));
      }
      continue;
    }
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

class CacheSequencesWithMoves : public ::testing::TestWithParam<unsigned> {};

TEST_P(CacheSequencesWithMoves, LeaveWhatUnbufferedAccessLeaves) {
  const sequence s = random_sequence(GetParam(), true);
  run_sequence(s);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CacheSequencesWithMoves,
                         ::testing::Values(101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u,
                                           112u, 113u, 114u));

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


// --- A record's bytes moved at once ----------------------------------------------------------------
//
// copy_bytes and print_hex_bytes take what both cursors allow at once and the rest byte by byte
// through the ordinary operations: each script puts a move across one of the places where it must
// fall back, and the model plays the loop they stand for.

namespace moves {

constexpr std::int32_t data_length = 100000;
constexpr auto window = static_cast<std::int32_t>(cache_window);

// Numbers 1 and 2 on data.bin under two names, 3 on other.bin, 4 reading other.bin back.
void open_three(sequence& s) {
  s.open_binary(1, "data.bin");
  s.open_binary(2, "alias.bin");
  s.open_binary(3, "other.bin");
}

const script_case scripts[] = {
    // From a read already under way, across both windows' edges and the writer's stop, onto a new
    // file and then onto what it held (every cursor in the middle of a window).
    {"CopyAcrossWindowEdges",
     [](sequence& s) {
       open_three(s);
       s.read(1, 1000);
       s.copy(1, 3, 0, 246);
       s.copy(1, 3, 246, 3 * window + 17);
       s.copy(1, 3, 246 + 3 * window + 17, 246);
       s.open_binary(4, "OTHER.BIN");
       s.read(4, 50);
       s.copy(4, 1, 5, 2 * window);  // back onto data.bin, over what its window read
       s.read(1, 20);
       s.finish(ending::end_run);
     }},
    // Written away from the writer's cursor: behind it, over the file's middle, past its end (a
    // gap), and at the last position before and after a window edge.
    {"CopyAwayFromTheCursor",
     [](sequence& s) {
       open_three(s);
       s.copy(1, 3, 0, 5000);
       s.copy(1, 3, 100, 300);
       s.copy(1, 3, 12000, 400);
       s.copy(1, 3, 12400, 500);
       s.copy(1, 3, window - 3, 9);
       s.copy(2, 3, 2 * window - 1, 2);
       s.finish(ending::end_run);
     }},
    // Both numbers on one host file: every read sees the byte written just before it, ahead of the
    // read (a repeating run), behind it, and by one number doing both.
    {"CopyWithinOneHostFile",
     [](sequence& s) {
       open_three(s);
       s.read(1, 10);
       s.copy(1, 2, 12, 5000);
       s.copy(1, 2, 3, 3000);
       s.copy(2, 2, window - 40, 100);
       s.copy(1, 1, 70000, 5);
       s.finish(ending::end_run);
     }},
    // The source runs out inside a move: the empty text from there on, at_end true until another
    // number writes past the end, when the next move reads on.
    {"CopyPastTheEnd",
     [](sequence& s) {
       open_three(s);
       s.copy(1, 3, 0, data_length - 10);
       s.copy(1, 3, data_length - 10, 40);
       s.at_end(1);
       s.write(2, data_length + 1, "xyz");
       s.copy(1, 3, data_length + 30, 5);
       s.at_end(1);
       s.finish(ending::end_run);
     }},
    // Loops that run no time keep the last byte and the position; a real limit counts whole steps.
    {"CopyOfNoBytes",
     [](sequence& s) {
       open_three(s);
       for (morv::real limit : {0.0f, -4.0f, 0.5f, 1.5f, 2.0f}) s.copy(1, 3, 7, limit);
       s.finish(ending::end_run);
     }},
    // Pairs put from an odd place in the buffer, so that one in every buffer is split by its
    // write-out, across the read window's edges; then a line and a record of 255.
    {"HexAcrossTheBuffer",
     [](sequence& s) {
       s.open_binary(1, "data.bin");
       s.open_output(5);
       s.print(5, "x", false);
       s.read(1, 3);
       s.hex(1, 5, 2 * window + 1001);
       s.print(5, "", true);
       s.hex(1, 5, 255);
       for (morv::real limit : {0.0f, -1.0f, 1.0f}) s.hex(1, 5, limit);
       // Each of the loop's statements ends: what follows goes to the screen.
       s.open_binary(7, "other.bin");
       s.read(7, 1);
       s.hex(7, 5, 40);
       s.begin_print(5, "open");
       s.hex(7, 5, 5);  // at once, as the cursor and the buffer allow it
       s.screen("on the screen");
       s.close(5);
       s.finish(ending::end_run);
     }},
    // The listing is the source: its own write-outs empty the file and then fill it under the
    // reader.
    {"HexOfTheListing",
     [](sequence& s) {
       s.open_output(5);
       s.open_binary(6, "LIST.TXT");
       s.hex(6, 5, 10);
       for (int i = 0; i < 80; ++i) s.print(5, "line " + std::to_string(i), true);
       s.hex(6, 5, 1000);
       s.close(5);
       s.finish(ending::end_run);
     }},
    // The source ends inside a record: error 5, with what was listed before written out.
    {"HexPastTheEnd",
     [](sequence& s) {
       s.open_binary(1, "data.bin");
       s.open_output(5);
       s.hex(1, 5, data_length - 300);
       s.hex(1, 5, 400);
     }},
    // Moves that fail at their first byte, after the loop's first read.
    {"CopyOntoAClosedNumber",
     [](sequence& s) {
       open_three(s);
       s.copy(1, 3, 0, 700);
       s.finish(ending::copy_onto_closed, 1, "", 7, 5);
     }},
    {"CopyFromAnOutputNumber",
     [](sequence& s) {
       open_three(s);
       s.open_output(5);
       s.finish(ending::copy_from_output, 5, "", 3, 5);
     }},
    {"CopyAtPositionZero",
     [](sequence& s) {
       open_three(s);
       s.read(1, 4);
       s.finish(ending::copy_at_zero, 1, "", 3, 5);
     }},
    {"HexOntoABinaryNumber",
     [](sequence& s) {
       open_three(s);
       s.read(1, 4);
       s.finish(ending::hex_onto_binary, 1, "", 3, 5);
     }},
};

}  // namespace moves

class RecordMoves : public ::testing::TestWithParam<script_case> {};

TEST_P(RecordMoves, LeaveWhatTheirLoopLeaves) {
  sequence s(pattern(moves::data_length, 13), pattern(40000, 14), "an old listing\r\n");
  GetParam().build(s);
  run_sequence(s);
}

INSTANTIATE_TEST_SUITE_P(Places, RecordMoves, ::testing::ValuesIn(moves::scripts), case_name<script_case>);

}  // namespace
