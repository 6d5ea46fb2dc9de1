// Out of memory. A failed allocation anywhere in a run is run-time error 7, "Out of memory",
// reported and closed like every other error: what was printed and written is in the files, the
// key wait comes at the console, and nothing aborts. Before the run has started it is the start-up
// failure, "Out of memory" alone. The failures are real: an address-space limit, or a malloc
// preloaded into the program that fails the allocation asked of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "both_ways.h"
#include "morv/host/sys.h"
#include "compare.h"
#include "models.h"
#include "pane.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer maps memory of its own: no address-space limit leaves it room, and a preloaded
// malloc would stand in front of its own.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

#define SKIP_WHEN_SANITIZED()                                                          \
  if (sanitized)                                                                       \
  GTEST_SKIP() << "by design: the sanitizers manage memory of their own, which an "    \
                  "address-space limit or a preloaded malloc would break"

// The programs' binary-mode windows are the allocations made to fail; an unbuffered build has none.
#define SKIP_WITHOUT_WINDOWS() \
  if (MORV_UNBUFFERED_BUILD) GTEST_SKIP() << "by design: an unbuffered build allocates no window"

const std::string out_of_memory_report = report_line("Out of memory", "MORVBIN ");

// --- In a run made by a scenario, both ways -------------------------------------------------------

// A listing printed, bytes held back for OUT.BIN, then an allocation fails: the report, and the
// files as unbuffered access would leave them, the listing holding every character printed.
void expect_ended_by_out_of_memory(const std::optional<both_runs>& r) {
  ASSERT_TRUE(r.has_value());
  expect_same_runs(*r);
  const child_result& c = r->cached.child;
  EXPECT_EQ(c.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(c.exit_code, 7);
  EXPECT_NE(mask_locations(c.out).find(report_line("Out of memory", "MORVTEST")), std::string::npos) << shown(c.out);
  EXPECT_EQ(r->cached.files.at("LIST.TXT"), "first line\r\nsecond");
  EXPECT_EQ(r->cached.files.at("OUT.BIN").size(), 3000u);
}

void listing_and_held_writes() {
  start_scenario(nullptr);
  open_output(3, "LIST.TXT");
  list(3, "first line", true);
  list(3, "second", false);
  open_binary(1, "OUT.BIN");
  for (long i = 1; i <= 3000; ++i) put(1, static_cast<std::int32_t>(i), morv::text(1, byte_at(i)));
}

// What operator new does when it finds no memory: it asks the new handler.
TEST(OutOfMemoryInARun, NewHandlerEndsTheRunWithError7) {
  expect_ended_by_out_of_memory(run_both(nullptr, [] {
    listing_and_held_writes();
    std::get_new_handler()();
    say("went on\n");
    end_here();
  }));
}

// Memory that runs out again while the run ends, after error 7's report (here at the first close of
// the ending): what is held and what was printed still go out, and the report is not made again.
TEST(OutOfMemoryInARun, RefusedAgainWhileTheRunEndsReportsOnce) {
  const auto r = run_both(nullptr, [] {
    listing_and_held_writes();
    morv::host::sys.close = [](int fd) {
      static bool refused = false;
      if (!refused) {
        refused = true;
        std::get_new_handler()();
      }
      return ::close(fd);
    };
    std::get_new_handler()();
  });
  expect_ended_by_out_of_memory(r);
  ASSERT_TRUE(r.has_value());
  const std::string out = mask_locations(r->cached.child.out);
  const std::string report = report_line("Out of memory", "MORVTEST");
  EXPECT_EQ(out.find(report, out.find(report) + 1), std::string::npos) << "reported twice: " << shown(out);
}

std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Every block malloc could still hand out, of every size, large ones first (malloc asks no new
// handler): whatever the ending needs must come from the reserve.
void* volatile taken;  // so that no call is optimised away

bool took(std::size_t size) {
  void* block = std::malloc(size);
  taken = block;
  return block != nullptr;
}

void take_every_free_block() {
  for (std::size_t size = 1 << 20; size >= 16; size /= 2)
    while (took(size)) {
    }
  for (std::size_t size = 16; size <= 2048; size += 16)
    while (took(size)) {
    }
}

// The address space runs out for real, all of it taken: only the reserve, given back, makes room
// for the report and the ending.
TEST(OutOfMemoryInARun, AddressSpaceRunsOut) {
  SKIP_WHEN_SANITIZED();
  expect_ended_by_out_of_memory(run_both(nullptr, [] {
    listing_and_held_writes();
    const std::size_t limit = address_space_in_use() + 512 * 1024;
    const rlimit as{limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
    take_every_free_block();
    // operator new called for itself, its block kept where the compiler cannot see it unused: the
    // allocation of a new-expression or of a vector may be left out, and then nothing runs out.
    taken = ::operator new(64);
    say("went on\n");
    end_here();
  }));
}

// --- The programs --------------------------------------------------------------------------------

struct limits {
  std::size_t address_space = 0;  // bytes; 0: none
  std::string failing_malloc;     // MORV_FAIL_MALLOC for the preloaded malloc; "": the real one
};

// A built program in `dir`, `input` on standard input, standard output captured, no terminal.
child_result run_limited(const std::string& program, const std::string& input, const std::string& dir,
                         const limits& l) {
  return run_program(program, input, dir, false, [&l] {
    if (!l.failing_malloc.empty()) {
      ::setenv("LD_PRELOAD", MORV_FAILING_MALLOC, 1);
      ::setenv("MORV_FAIL_MALLOC", l.failing_malloc.c_str(), 1);
    }
    if (l.address_space > 0) {
      const rlimit as{l.address_space, l.address_space};
      if (::setrlimit(RLIMIT_AS, &as) != 0) _exit(95);
    }
  });
}

// The listing holds what was printed when the run ended: the heading and the lines of the
// segments before the last one whole, and of the last one begun its name, in its print zone.
void expect_listing_as_printed(const std::string& listing, const std::string& modelled, std::size_t segments) {
  std::size_t end = modelled.find("\r\n") + 2;  // the heading
  for (std::size_t k = 1; k < segments; ++k) end = modelled.find("\r\n", end) + 2;
  if (segments > 0) end += 14;
  expect_same_bytes(modelled.substr(0, end), listing, "the listing (what was printed, the program's)");
}

// Forty segments of 300 bytes at addresses of their own, so that no file is written twice.
std::string forty_segments() {
  std::string records;
  for (int k = 1; k <= 40; ++k)
    for (int r = 0; r < 3; ++r) {
      const int address = 0x100 * k + 50 * r;
      records += std::string{'\x68', '\x68', static_cast<char>(address >> 8), static_cast<char>(address & 0xFF)};
      for (int i = 0; i < 100; ++i) records += static_cast<char>((k * 31 + r * 7 + i) % 251);
    }
  return records + '\0';
}

struct window_case {
  std::string name;
  int failing;               // which allocation of a binary-mode window fails
  std::size_t segments_begun;
  long refused = 1;          // how many window allocations are refused from there on; -1: every
                             // allocation from there on, also of the report's text
  bool listing = false;      // the failing one is the listing's, at its first write-out
  bool old_listing = false;  // BINFILES.TXT of an earlier run, longer than anything printed, is there
};

void PrintTo(const window_case& c, std::ostream* os) { *os << c.name; }

class WindowNotAllocated : public ::testing::TestWithParam<window_case> {};

// The record file's window is the first (no segment begun yet), then one for each segment file,
// at its first write: the segment's file stays empty. The listing's comes at its first write-out,
// while the fourteenth segment's count is printed: what it holds then, its first 512 bytes, is
// written at the closing, also when every window asked for after it is refused as well. With every
// allocation refused from there on, the report made at the start and the listing's buffer still go
// out.
TEST_P(WindowNotAllocated, EndsTheRunWithTheFilesAsPrinted) {
  SKIP_WHEN_SANITIZED();
  SKIP_WITHOUT_WINDOWS();
  const window_case& c = GetParam();
  const std::string records = forty_segments();
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  if (c.old_listing) write_file(dir / "BINFILES.TXT", std::string(2100, 'x'));
  const child_result r = run_limited(
      "morvbin", "rec.bin\n", dir.path(),
      {0, std::to_string(cache_window_allocation) + " " + std::to_string(c.failing) + " " + std::to_string(c.refused)});
  EXPECT_EQ(r.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(r.exit_code, 7);
  expect_same_bytes(dialogue_output("rec.bin") + out_of_memory_report, mask_locations(r.out), "standard output");
  const program_outcome modelled = model_splitter(records, std::nullopt, "rec.bin");
  folder_files expected = {{"rec.bin", records}};
  for (std::size_t k = 1; k <= c.segments_begun; ++k) {
    const std::string name = four_digits(static_cast<int>(0x100 * k)) + "H.BIN";
    expected[name] = k < c.segments_begun || c.listing ? modelled.files.at(name) : "";
  }
  const folder_files files = files_in(dir.path());
  if (c.listing) {
    expected["BINFILES.TXT"] = modelled.files.at("BINFILES.TXT").substr(0, 512);
    expect_same_files(expected, files, "the files (expected, the program's)");
    return;
  }
  expected["BINFILES.TXT"] = files.count("BINFILES.TXT") ? files.at("BINFILES.TXT") : "(none)";
  expect_same_files(expected, files, "the files (expected, the program's)");
  expect_listing_as_printed(expected["BINFILES.TXT"], modelled.files.at("BINFILES.TXT"), c.segments_begun);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowNotAllocated,
                         ::testing::Values(window_case{"RecordFile", 1, 0}, window_case{"FirstSegment", 2, 1},
                                           window_case{"SecondSegment", 3, 2}, window_case{"TenthSegment", 11, 10},
                                           window_case{"TenthSegmentThenEveryWindow", 11, 10, 1000000},
                                           window_case{"Listing", 16, 14, 1, true},
                                           window_case{"ListingThenEveryWindow", 16, 14, 1000000, true},
                                           window_case{"TenthSegmentThenEverything", 11, 10, -1},
                                           window_case{"ListingThenEverything", 16, 14, -1, true},
                                           window_case{"TenthSegmentOverAnOldListing", 11, 10, 1, false, true},
                                           window_case{"TenthSegmentThenEverythingOverAnOldListing", 11, 10, -1,
                                                       false, true},
                                           window_case{"ListingThenEverythingOverAnOldListing", 16, 14, -1, true,
                                                       true}),
                         case_name<window_case>);

// Quiet, the same refusals of windows end the run with error 7 and say so on standard error: once
// memory has run out, the ending asks for no window again (which would be refused as well).
TEST(WindowNotAllocatedQuiet, SaysWhatEndedTheRun) {
  SKIP_WHEN_SANITIZED();
  SKIP_WITHOUT_WINDOWS();
  const std::string records = forty_segments();
  for (const int failing : {1, 2, 11, 16}) {
    SCOPED_TRACE("window " + std::to_string(failing) + " and every one after it refused");
    scratch_dir dir;
    write_file(dir / "rec.bin", records);
    const child_result r = run_command("morvbin", {"-q", "rec.bin"}, dir.path(), [failing] {
      ::setenv("LD_PRELOAD", MORV_FAILING_MALLOC, 1);
      const std::string plan = std::to_string(cache_window_allocation) + " " + std::to_string(failing) + " 1000000";
      ::setenv("MORV_FAIL_MALLOC", plan.c_str(), 1);
    });
    EXPECT_EQ(r.signal, 0) << "the run did not end by itself";
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morvbin: rec.bin: Out of memory (error 7)\n");
  }
}

// Memory refused while a run ends after another error's report: an empty record file is error 5,
// then the listing's window is refused at its close, alone or with every allocation after it (then
// error 7's report is the one made at the start). Error 7's report follows the first, the files are
// closed as printed, and the run exits with the number of the report that ended it, the first.
struct after_a_report_case {
  std::string name;
  std::string program;
  long refused;  // window allocations refused from the listing's on; -1: every allocation from there on
  bool quiet;
};

void PrintTo(const after_a_report_case& c, std::ostream* os) { *os << c.name; }

class OutOfMemoryAfterAnotherReport : public ::testing::TestWithParam<after_a_report_case> {};

TEST_P(OutOfMemoryAfterAnotherReport, FollowsItAndTheRunExitsWithTheFirst) {
  SKIP_WHEN_SANITIZED();
  SKIP_WITHOUT_WINDOWS();
  const after_a_report_case& c = GetParam();
  scratch_dir dir;
  write_file(dir / "rec.bin", "");
  const std::string plan = std::to_string(cache_window_allocation) + " 2 " + std::to_string(c.refused);
  const child_result r = c.quiet ? run_command(c.program, {"-q", "rec.bin"}, dir.path(),
                                               [&plan] {
                                                 ::setenv("LD_PRELOAD", MORV_FAILING_MALLOC, 1);
                                                 ::setenv("MORV_FAIL_MALLOC", plan.c_str(), 1);
                                               })
                                 : run_limited(c.program, "rec.bin\n", dir.path(), {0, plan});
  EXPECT_EQ(r.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(r.exit_code, 5);
  if (c.quiet) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.program + ": rec.bin: Illegal function call (error 5)\n");
  } else {
    const std::string module = c.program == "morvbin" ? "MORVBIN " : "MORVHEX ";
    expect_same_bytes(dialogue_output("rec.bin") + report_line("Illegal function call", module) +
                          report_line("Out of memory", module),
                      mask_locations(r.out), "standard output");
  }
  const program_outcome modelled =
      c.program == "morvbin" ? model_splitter("", std::nullopt, "rec.bin") : model_hex_lister("", std::nullopt, "rec.bin");
  expect_same_files(modelled.files, files_in(dir.path()), "the files (the model's, the program's)");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OutOfMemoryAfterAnotherReport,
    ::testing::Values(after_a_report_case{"SplitterListingsWindow", "morvbin", 1, false},
                      after_a_report_case{"SplitterListingsWindowThenEverything", "morvbin", -1, false},
                      after_a_report_case{"SplitterListingsWindowQuiet", "morvbin", 1, true},
                      after_a_report_case{"SplitterListingsWindowThenEverythingQuiet", "morvbin", -1, true},
                      after_a_report_case{"HexListersListingsWindow", "morvhex", 1, false},
                      after_a_report_case{"HexListersListingsWindowThenEverything", "morvhex", -1, false}),
    case_name<after_a_report_case>);

// What a run under an address-space limit comes to.
enum class outcome { not_loaded, start_up_failure, ran };

outcome outcome_of(const child_result& r) {
  if (r.exit_code == 7 && r.out == "\r\nOut of memory\r\n") return outcome::start_up_failure;
  if (r.out.find("Enter the Source file name ? ") != std::string::npos) return outcome::ran;
  return outcome::not_loaded;  // the loader found no room for the program's libraries
}

// The limit, in steps of 64 KiB, at which a run on a small record file first gets as far as
// `wanted`.
std::size_t lowest_limit_for(outcome wanted) {
  const std::string records = bytes_of_hex("08 08 01 00 11 22 33 44 00");
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  std::size_t low = 1 << 20, high = 256 << 20;  // high lets every run through
  while (high - low > 64 * 1024) {
    const std::size_t middle = low + (high - low) / 2;
    const outcome o = outcome_of(run_limited("morvbin", "rec.bin\n", dir.path(), {middle, ""}));
    (static_cast<int>(o) >= static_cast<int>(wanted) ? high : low) = middle;
  }
  return high;
}

// Too little memory to start: the start-up failure, before the screen is cleared, with no
// location and no file touched.
TEST(OutOfMemoryAtTheStart, StartUpFailure) {
  SKIP_WHEN_SANITIZED();
  const std::size_t limit = lowest_limit_for(outcome::start_up_failure);
  const std::string records = bytes_of_hex("08 08 01 00 11 22 33 44 00");
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  const child_result r = run_limited("morvbin", "rec.bin\n", dir.path(), {limit, ""});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(shown(r.out), shown("\r\nOut of memory\r\n"));
  expect_same_files({{"rec.bin", records}}, files_in(dir.path()), "the folder");
}

// In quiet mode the start-up failure writes nothing to standard output and says on standard error
// what ended the run.
TEST(OutOfMemoryAtTheStart, QuietStartUpFailure) {
  SKIP_WHEN_SANITIZED();
  constexpr std::size_t reserve_size = 1024 * 1024 + 64 * 1024;  // what a run sets aside first
  const std::string records = bytes_of_hex("08 08 01 00 11 22 33 44 00");
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  const child_result r = run_command("morvbin", {"-q", "rec.bin"}, dir.path(), [] {
    ::setenv("LD_PRELOAD", MORV_FAILING_MALLOC, 1);
    ::setenv("MORV_FAIL_MALLOC", (std::to_string(reserve_size) + " 1 1").c_str(), 1);
  });
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "morvbin: rec.bin: Out of memory (error 7)\n");
  expect_same_files({{"rec.bin", records}}, files_in(dir.path()), "the folder");
}

// In quiet mode every run that memory ends says so in its one line on standard error, wherever the
// refusal comes: at each allocation of a whole run in turn, refused once or from there on for good
// (then not even the line's own text could be made, nor the report's). Past the run's last
// allocation the run ends as it should, silent.
class QuietOutOfMemory : public ::testing::TestWithParam<std::string> {};

TEST_P(QuietOutOfMemory, SaysItsLineAtEveryRefusal) {
  SKIP_WHEN_SANITIZED();
  const std::string& program = GetParam();
  const std::string records = bytes_of_hex("08 08 01 00 11 22 33 44  06 06 02 00 55 66  06 06 02 00 77 88  00");
  const std::string line = program + ": rec.bin: Out of memory (error 7)\n";
  bool past_the_last = false;
  for (int first = 1; first <= 1000 && !past_the_last; ++first) {
    for (const char* count : {"-1", "1"}) {
      scratch_dir dir;
      write_file(dir / "rec.bin", records);
      const std::string plan = "0 " + std::to_string(first) + " " + count;
      const child_result r = run_command(program, {"-q", "rec.bin"}, dir.path(), [&plan] {
        ::setenv("LD_PRELOAD", MORV_FAILING_MALLOC, 1);
        ::setenv("MORV_FAIL_MALLOC", plan.c_str(), 1);
      });
      SCOPED_TRACE("MORV_FAIL_MALLOC=\"" + plan + "\"");
      ASSERT_EQ(r.signal, 0) << "the run did not end by itself";
      EXPECT_EQ(r.out, "");
      if (r.exit_code == 0) {
        EXPECT_EQ(r.err, "");
        if (count[0] == '-') past_the_last = true;
        continue;
      }
      EXPECT_EQ(r.exit_code, 7) << r.err;
      EXPECT_EQ(r.err, line);
    }
  }
  EXPECT_TRUE(past_the_last) << "still refused after 1,000 allocations";
}

INSTANTIATE_TEST_SUITE_P(Programs, QuietOutOfMemory, ::testing::Values("morvbin", "morvhex"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// Memory refused after the terminal was set raw and before the run has begun (the screen model's
// cells, a string for each of the pane's 80 x 25), once or from then on for every allocation: the
// start-up failure's message, once, exit status 7, and the terminal's settings as they were.
class OutOfMemoryAtTheStartInATerminal : public ::testing::TestWithParam<int> {};

TEST_P(OutOfMemoryAtTheStartInATerminal, PutsTheTerminalBack) {
  SKIP_WHEN_SANITIZED();
  const std::size_t cells = 80 * 25 * sizeof(std::string);
  scratch_dir dir;
  tmux_terminal t("stty -g > before.txt; env LD_PRELOAD=" + std::string(MORV_FAILING_MALLOC) + " MORV_FAIL_MALLOC='" +
                      std::to_string(cells) + " 1 " + std::to_string(GetParam()) + "' " + program_path("morvbin") +
                      "; echo $? > rc.txt; stty -g > after.txt; printf END",
                  dir.path());
  ASSERT_TRUE(t.wait_for("END", 8000)) << dump(t);
  EXPECT_EQ(trimmed(read_text(dir / "rc.txt")), "7");
  EXPECT_EQ(t.row(1), "") << dump(t);
  EXPECT_EQ(t.row(2), "Out of memory") << dump(t);
  EXPECT_EQ(t.row(3), "END") << dump(t);
  const std::string before = read_text(dir / "before.txt");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(read_text(dir / "after.txt"), before) << "the terminal settings were not put back";
  EXPECT_TRUE(t.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Refusals, OutOfMemoryAtTheStartInATerminal, ::testing::Values(1, -1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == 1 ? "Once" : "FromThenOnEveryAllocation");
                         });

// A folder that cannot be read for want of memory (the 32 KiB buffer of opendir refused) is error 7:
// REC.BIN, typed for rec.bin, is not taken for a missing file and made empty beside it.
TEST(OutOfMemoryOnTheWay, FolderReadIsError7) {
  SKIP_WHEN_SANITIZED();
  const std::size_t opendir_allocation = 32768 + 48;  // its buffer and its own record
  const std::string records = forty_segments();
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  const child_result r =
      run_limited("morvbin", "REC.BIN\n", dir.path(), {0, std::to_string(opendir_allocation) + " 1 1"});
  EXPECT_EQ(r.exit_code, 7);
  expect_same_bytes(dialogue_output("REC.BIN") + out_of_memory_report, mask_locations(r.out), "standard output");
  expect_same_files({{"rec.bin", records}}, files_in(dir.path()), "the folder");
}

// 140,000 one-record segments under the tightest limit that lets the run start: it ends as
// modelled, or, if memory runs out on the way, with error 7 and the listing as printed.
TEST(OutOfMemoryOnTheWay, ManySegmentsUnderALimit) {
  SKIP_WHEN_SANITIZED();
  const std::string records = empty_segments(140000);
  const std::size_t limit = lowest_limit_for(outcome::ran);
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  const child_result r = run_limited("morvbin", "rec.bin\n", dir.path(), {limit, ""});
  EXPECT_EQ(r.signal, 0) << "the run did not end by itself";
  const program_outcome modelled = model_splitter(records, std::nullopt, "rec.bin");
  if (r.exit_code != 7) {
    expect_program_as_modelled(r, files_in(dir.path()), "rec.bin", modelled);
    return;
  }
  expect_same_bytes(dialogue_output("rec.bin") + out_of_memory_report, mask_locations(r.out), "standard output");
  const std::string listing = read_file(dir / "BINFILES.TXT");
  const std::string& whole = modelled.files.at("BINFILES.TXT");
  ASSERT_LE(listing.size(), whole.size());
  expect_same_bytes(whole.substr(0, listing.size()), listing, "the listing's start (model, program)");
}

// --- At the console ------------------------------------------------------------------------------

// The report, the key wait, the terminal put back, the exit status of error 7: with one window
// refused, and with every window refused from there on, which the ending must not ask for again
// (a refusal in the ending would cut it short, without the key wait).
class OutOfMemoryAtTheConsole : public ::testing::TestWithParam<long> {};

TEST_P(OutOfMemoryAtTheConsole, ReportThenKeyWait) {
  SKIP_WHEN_SANITIZED();
  SKIP_WITHOUT_WINDOWS();
  pane p("morvbin", "", std::string("LD_PRELOAD=") + MORV_FAILING_MALLOC + " MORV_FAIL_MALLOC=\"" +
                            std::to_string(cache_window_allocation) + " 2 " + std::to_string(GetParam()) + "\"");
  write_file(p.dir / "seg.bin", forty_segments());
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.start_recording();
  p.t.send("seg.bin\r");
  ASSERT_TRUE(p.t.wait_for("Hit any key to return to system")) << dump(p.t);
  EXPECT_EQ(p.t.row(12).rfind("Out of memory in module MORVBIN  at address ", 0), 0u) << dump(p.t);
  p.t.wait_until_waiting_for_keys(300, p.pid());  // keys typed in the wait's first moments are thrown away
  p.t.send("k");
  expect_put_back(p, 7);
  EXPECT_EQ(read_file(p.dir / "BINFILES.TXT").substr(0, 10), "Start Addr");
}

INSTANTIATE_TEST_SUITE_P(Refusals, OutOfMemoryAtTheConsole, ::testing::Values(1L, 1000000L),
                         [](const ::testing::TestParamInfo<long>& p) {
                           return std::string(p.param == 1 ? "OneWindow" : "EveryWindowFromThereOn");
                         });

}  // namespace
