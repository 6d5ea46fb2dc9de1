// The file layer and the run-time error report: byte access in binary mode, output mode and its
// 512-byte write-outs, the error report on a redirected standard output, and real faults (a full
// disk, refused access, missing folders, devices).
//
// Each scenario runs in a child (the library's table of files and the error exit stay there) and
// notes what it sees on standard output, ahead of the library's own output. Scenarios whose outcome
// must not depend on the binary-mode cache run without it, with it, and with it on a file system
// that cannot reserve blocks.

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/files.h"
#include "morv/host/sys.h"
#include "morv/host/terminal.h"
#include "morv/print.h"
#include "morv/run.h"
#include "compare.h"
#include "support.h"

using namespace morv::test;
using morv::call_site;
using morv::text;

namespace {

constexpr int binary = morv::binary_mode;
constexpr int output = morv::output_mode;

// An observation from inside the child, ahead of whatever the library still holds for stdout.
void note(const std::string& s) {
  morv::host::flush_stdout();
  if (::write(STDOUT_FILENO, s.data(), s.size()) < 0) _exit(97);
}

void open_on(const text& name, int number, int mode) {
  morv::open_file(name, number, morv::no_record_length, mode);
}

// "-" for the empty text, else the byte's code.
std::string code_of(const text& t) {
  return t.empty() ? "-" : std::to_string(static_cast<unsigned char>(t[0]));
}

// One read_byte, then at_end: "code:flag" ("-" for the empty text).
std::string read_and_flag(int number) {
  const text b = morv::read_byte(number);
  return code_of(b) + ":" + std::to_string(morv::at_end(number));
}

std::string size_of(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : "missing";
}

// The report line of error `number` at `location` ("####:####" to compare masked output).
std::string report(int number, const std::string& location = location_mask) {
  return report_line(morv::error_text(number), "MORVTEST", location);
}

// Bytes that show where a piece went missing or came twice.
std::string pattern(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
  return s;
}

// A number the child leaves behind for the test, also when it ends by a run-time error.
class shared_counter {
 public:
  shared_counter()
      : value_(static_cast<int*>(::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE,
                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    *value_ = 0;
  }
  ~shared_counter() { ::munmap(value_, sizeof(int)); }
  shared_counter(const shared_counter&) = delete;
  shared_counter& operator=(const shared_counter&) = delete;
  int& operator*() const { return *value_; }

 private:
  int* value_;
};


// How binary mode runs: a transfer per call, the cache, or the cache on a file system that cannot
// reserve blocks (every write then made at once, the cache serving reads only).
enum class cache_mode { off, on, on_without_fallocate };

std::string cache_name(const ::testing::TestParamInfo<cache_mode>& info) {
  switch (info.param) {
    case cache_mode::off: return "Unbuffered";
    case cache_mode::on: return "Cached";
    case cache_mode::on_without_fallocate: return "CachedWithoutFallocate";
  }
  return "";
}

void PrintTo(cache_mode mode, std::ostream* os) {
  *os << cache_name({mode, 0});
}

const auto cache_modes =
    ::testing::Values(cache_mode::off, cache_mode::on, cache_mode::on_without_fallocate);

void set_cache(cache_mode mode) {
  morv::set_binary_cache(mode != cache_mode::off);
  if (mode == cache_mode::on_without_fallocate)
    morv::host::sys.fallocate = [](int, int, off_t, off_t) {
      errno = EOPNOTSUPP;
      return -1;
    };
}

// A scratch folder, and children run with binary mode as the parameter says.
class CacheModes : public ::testing::TestWithParam<cache_mode> {
 protected:
  bool cached() const { return GetParam() != cache_mode::off; }
  child_result run(const std::function<void()>& body, bool as_nobody = false) {
    const cache_mode mode = GetParam();
    return run_child([&] {
      set_cache(mode);
      morv::begin_run("MORVTEST");
      body();
    }, as_nobody);
  }
  scratch_dir dir;
};

// --- Byte access ---------------------------------------------------------------------------------

class ByteAccess : public CacheModes {};
INSTANTIATE_TEST_SUITE_P(Modes, ByteAccess, cache_modes, cache_name);

TEST_P(ByteAccess, AtEndTurnsTrueOnlyAfterAnEmptyRead) {
  struct row {
    std::string label;
    std::string content;
    std::string notes;  // at_end after opening, then byte:at_end after each read
  } rows[] = {
      // A byte 26 is an ordinary byte; reading the last byte leaves at_end false.
      {"three bytes", std::string("A\x1A" "C"), "0 65:0 26:0 67:0 -:-1 -:-1"},
      {"empty file", "", "0 -:-1 -:-1"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    write_file(dir / "src.bin", c.content);
    const child_result r = run([&] {
      open_on("src.bin", 1, binary);
      std::string notes = std::to_string(morv::at_end(1));
      text last;
      for (std::size_t i = 0; i < c.content.size() + 2; ++i) {
        last = morv::read_byte(1);
        notes += " " + code_of(last) + ":" + std::to_string(morv::at_end(1));
      }
      note(notes + "\n");
      (void)morv::byte_value(last);
    });
    EXPECT_EQ(mask_locations(r.out), c.notes + "\n" + report(morv::illegal_function_call));
    EXPECT_EQ(r.exit_code, morv::illegal_function_call);
    EXPECT_EQ(read_file(dir / "src.bin"), c.content);
  }
}

TEST_P(ByteAccess, ReadsAtTheEndKeepThePosition) {
  write_file(dir / "abc.bin", "abc");
  const child_result r = run([] {
    open_on("abc.bin", 1, binary);
    open_on("ABC.BIN", 2, binary);
    std::string notes;
    for (int i = 0; i < 6; ++i) notes += code_of(morv::read_byte(1)) + " ";
    // The file grows under the other number: the next read takes the new byte at position 3.
    morv::write_at(2, 4, "d");
    notes += read_and_flag(1) + " ";
    notes += read_and_flag(1);
    note(notes + "\n");
    morv::close_file(1);
    morv::close_file(2);
  });
  EXPECT_EQ(r.out, "97 98 99 - - - 100:0 -:-1\n");
  EXPECT_EQ(read_file(dir / "abc.bin"), "abcd");
}

TEST_P(ByteAccess, TwoNumbersOnOneFileSeeEachOthersWrites) {
  write_file(dir / "data.bin", "abc");
  const child_result r = run([] {
    open_on("data.bin", 1, binary);
    open_on("DATA.BIN", 2, binary);
    std::string seen = morv::read_byte(1);  // a
    morv::write_at(2, 2, "Z");
    seen += morv::read_byte(1);              // Z, written under the other number
    morv::write_at(1, 3, "Y");
    seen += morv::read_byte(2);              // Y: number 2 stands at position 2 after its write
    morv::write_at(2, 4, "W");               // past the end
    seen += morv::read_byte(1);              // W
    seen += code_of(morv::read_byte(1));     // the end
    note(seen + "\n");
    morv::close_file(2);
    morv::close_file(1);
  });
  EXPECT_EQ(r.out, "aZYW-\n");
  EXPECT_EQ(r.exit_code, 99);
  EXPECT_EQ(read_file(dir / "data.bin"), "aZYW");
}

TEST_P(ByteAccess, WriteAtChangesOnlyWhatItReaches) {
  write_file(dir / "ten.bin", "0123456789");
  write_file(dir / "end.bin", "0123456789");
  const child_result r = run([] {
    open_on("ten.bin", 1, binary);
    morv::write_at(1, 1000000, "");  // nothing at all: no seek, no write, no growth
    std::string notes = std::to_string(morv::at_end(1));
    morv::write_at(1, 1, "X");
    notes += " " + morv::read_byte(1);  // the write moved the position on to 1
    morv::close_file(1);

    open_on("end.bin", 2, binary);
    for (int i = 0; i < 11; ++i) (void)morv::read_byte(2);
    notes += " " + std::to_string(morv::at_end(2));
    morv::write_at(2, 1000000, "");  // leaves at_end as it was
    notes += " " + std::to_string(morv::at_end(2));
    morv::write_at(2, 11, "AB");     // a write that moved its bytes clears it
    notes += " " + std::to_string(morv::at_end(2));
    notes += " " + read_and_flag(2);
    morv::close_file(2);
    note(notes + "\n");
  });
  EXPECT_EQ(r.out, "0 1 -1 -1 0 -:-1\n");
  EXPECT_EQ(read_file(dir / "ten.bin"), "X123456789");
  EXPECT_EQ(read_file(dir / "end.bin"), "0123456789AB");
}

TEST_P(ByteAccess, ErrorsOfTheByteOperations) {
  struct row {
    std::string label;
    std::function<void()> call;
    int error;
  } rows[] = {
      {"read_byte, not open", [] { (void)morv::read_byte(9); }, morv::bad_file_name_or_number},
      {"read_byte, number 256", [] { (void)morv::read_byte(256); }, morv::bad_file_name_or_number},
      {"at_end, not open", [] { (void)morv::at_end(9); }, morv::bad_file_name_or_number},
      {"at_end, number 0", [] { (void)morv::at_end(0); }, morv::bad_file_name_or_number},
      {"write_at, not open", [] { morv::write_at(9, 1, "A"); }, morv::bad_file_name_or_number},
      {"write_at, not open, empty text", [] { morv::write_at(9, 1, ""); }, morv::bad_file_name_or_number},
      {"write_at at 0 comes first", [] { morv::write_at(9, 0, ""); }, morv::bad_record_number},
      {"write_at at 0", [] { morv::write_at(1, 0, "A"); }, morv::bad_record_number},
      {"write_at at 0, empty text", [] { morv::write_at(1, 0, ""); }, morv::bad_record_number},
      {"write_at below 0", [] { morv::write_at(1, -5, "A"); }, morv::bad_record_number},
      {"write_at past the last position", [] { morv::write_at(1, INT32_MAX, "AB"); },
       morv::bad_record_number},
      {"read_byte, output mode", [] { (void)morv::read_byte(2); }, morv::input_past_end},
      {"at_end, output mode", [] { (void)morv::at_end(2); }, morv::bad_file_mode},
      {"write_at, output mode", [] { morv::write_at(2, 1, "A"); }, morv::bad_file_mode},
      {"write_at, output mode, empty text", [] { morv::write_at(2, 1, ""); }, morv::bad_file_mode},
      {"cut_at_close, not open", [] { morv::cut_at_close(9); }, morv::bad_file_name_or_number},
      {"cut_at_close, output mode", [] { morv::cut_at_close(2); }, morv::bad_file_mode},
  };
  write_file(dir / "ten.bin", "0123456789");
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    write_file(dir / "out.txt", "old");
    const child_result r = run([&] {
      open_on("ten.bin", 1, binary);
      open_on("out.txt", 2, output);
      c.call();
    });
    EXPECT_EQ(mask_locations(r.out), report(c.error));
    EXPECT_EQ(r.exit_code, c.error);
    EXPECT_EQ(read_file(dir / "ten.bin"), "0123456789");
    EXPECT_EQ(read_file(dir / "out.txt"), "");  // closed after the report, with nothing printed
  }
}

// A number marked with cut_at_close leaves its file, when it is closed, holding what that open
// wrote: up to where its furthest write ended (held writes and writes made at once alike), empty
// when it wrote nothing, also at a run's end after an error. Never a file that is or has been open
// under another number too, whichever was opened first, and never a device.
TEST_P(ByteAccess, CutAtCloseLeavesWhatThisOpenWrote) {
  const std::string old = pattern(50000);
  struct row {
    const char* label;
    std::function<void()> body;
    std::string left;
    int exit_code = 99;  // the body's own end
  } rows[] = {
      {"FurthestWrite",
       [] {
         open_on("seg.bin", 2, binary);
         morv::cut_at_close(2);
         morv::write_at(2, 5, "X");
         morv::write_at(2, 1, "A");
         morv::close_file(2);
       },
       "A" + old.substr(1, 3) + "X"},
      {"ManyWritesOnePastTheWindow",
       [] {
         open_on("seg.bin", 2, binary);
         morv::cut_at_close(2);
         for (std::int32_t i = 1; i <= 40000; ++i) morv::write_at(2, i, morv::short_text('w'));
         morv::close_file(2);
       },
       std::string(40000, 'w')},
      {"NothingWritten",
       [] {
         open_on("seg.bin", 2, binary);
         morv::cut_at_close(2);
         morv::close_file(2);
       },
       ""},
      {"NotMarked",
       [] {
         open_on("seg.bin", 2, binary);
         morv::write_at(2, 1, "A");
         morv::close_file(2);
       },
       "A" + old.substr(1)},
      {"AtTheEndOfARunAfterAnError",
       [] {
         open_on("seg.bin", 2, binary);
         morv::cut_at_close(2);
         morv::write_at(2, 1, "AB");
         (void)morv::read_byte(9);
       },
       "AB", morv::bad_file_name_or_number},
      {"OpenUnderAnotherNumberFirst",
       [] {
         open_on("seg.bin", 1, binary);
         open_on("SEG.BIN", 2, binary);
         morv::cut_at_close(2);
         morv::write_at(2, 1, "A");
         morv::close_file(1);
         morv::close_file(2);
       },
       "A" + old.substr(1)},
      {"OpenUnderAnotherNumberLater",
       [] {
         open_on("seg.bin", 2, binary);
         morv::cut_at_close(2);
         open_on("SEG.BIN", 3, binary);
         morv::write_at(2, 1, "A");
         morv::close_file(3);
         morv::close_file(2);
       },
       "A" + old.substr(1)},
      // Marked after another number on the file has written past this one's writes and closed:
      // the cut would take those bytes away.
      {"OpenUnderAnotherNumberBeforeTheMark",
       [] {
         open_on("seg.bin", 2, binary);
         open_on("SEG.BIN", 3, binary);
         morv::write_at(3, 60001, "Z");
         morv::close_file(3);
         morv::cut_at_close(2);
         morv::write_at(2, 1, "A");
         morv::close_file(2);
       },
       "A" + old.substr(1) + std::string(10000, '\0') + "Z"},
      {"Device",
       [] {
         open_on("/dev/null", 2, binary);
         morv::cut_at_close(2);
         morv::write_at(2, 1, "A");
         morv::close_file(2);
       },
       old},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    write_file(dir / "seg.bin", old);
    const child_result r = run(c.body);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    expect_same_bytes(c.left, read_file(dir / "seg.bin"), "seg.bin");
  }
}

// A file that goes on past the last position: the read there raises 63, however the reads before
// it were served.
TEST_P(ByteAccess, ReadAtTheLastPositionOfALongerFileRaises63) {
  {
    std::ofstream f(dir / "long.bin", std::ios::binary);
    f.seekp(std::streamoff{INT32_MAX} + 8);
    f.put('x');
  }
  const child_result r = run([] {
    open_on("long.bin", 1, binary);
    morv::write_at(1, INT32_MAX - 2, "ab");  // the next position is the last but one
    note(hex_of(morv::read_byte(1)) + "\n");
    (void)morv::read_byte(1);
  });
  EXPECT_EQ(mask_locations(r.out), "00\n" + report(morv::bad_record_number));
  EXPECT_EQ(r.exit_code, morv::bad_record_number);
}

TEST_P(ByteAccess, FileCreatedByOpeningStaysWhenTheRunFails) {
  const child_result r = run([] {
    open_on("new.bin", 1, binary);
    (void)morv::byte_value(morv::read_byte(1));
  });
  EXPECT_EQ(mask_locations(r.out), report(morv::illegal_function_call));
  EXPECT_EQ(paths_in(dir.path()), std::set<std::string>{"NEW.BIN"});
  EXPECT_EQ(read_file(dir / "NEW.BIN"), "");
}

// A folder is read once a run, so a name its listing did not hold is made at once; what has come
// there since is opened as any other file: a file keeps its bytes, a link to a missing file makes it
// where it points.
TEST_P(ByteAccess, EntriesThatComeAfterTheFolderWasReadOpenAsAnyOther) {
  const child_result r = run([] {
    open_on("first.bin", 1, binary);  // the folder is read
    write_file("LATE.BIN", "late");
    if (::symlink("target.bin", "LINK.BIN") != 0) _exit(97);
    open_on("late.bin", 2, binary);
    note(morv::read_byte(2) + "\n");
    open_on("link.bin", 3, binary);
    morv::write_at(3, 1, "x");
    morv::close_all();
  });
  EXPECT_EQ(r.out, "l\n");
  EXPECT_EQ(r.exit_code, 99);
  EXPECT_EQ(read_file(dir / "LATE.BIN"), "late");
  EXPECT_EQ(read_file(dir / "target.bin"), "x");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "LINK.BIN"));
  EXPECT_EQ(paths_in(dir.path()), (std::set<std::string>{"FIRST.BIN", "LATE.BIN", "target.bin"}));
}

TEST_P(ByteAccess, CloseFileOnANumberNotOpenDoesNothing) {
  write_file(dir / "a.bin", "a");
  const child_result r = run([] {
    morv::close_file(7);
    open_on("a.bin", 7, binary);
    morv::close_file(7);
    morv::close_file(7);
    morv::close_file(0);
    morv::close_file(256);
    open_on("a.bin", 7, binary);  // free again
    note(morv::read_byte(7) + "\n");
  });
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.exit_code, 99);
}

// --- Output mode -----------------------------------------------------------------------------

class OutputMode : public CacheModes {};
INSTANTIATE_TEST_SUITE_P(Modes, OutputMode, cache_modes, cache_name);

TEST_P(OutputMode, FileHoldsExactlyWhatWasPrinted) {
  struct row {
    std::string label;
    std::function<void()> print;
    std::string content;
  } rows[] = {
      {"nothing printed", [] {}, ""},
      {"two letters and a line end", [] { morv::select_output(3); morv::print_line("AB"); }, "AB\r\n"},
      {"unfinished line", [] { morv::select_output(3); morv::print_text("CD"); morv::end_print(); }, "CD"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    write_file(dir / "list.txt", std::string(1000, 'Z'));
    const child_result r = run([&] {
      open_on("LIST.TXT", 3, output);
      c.print();
      morv::close_file(3);
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_EQ(read_file(dir / "list.txt"), c.content);
  }
}

TEST_P(OutputMode, WrittenOutInPiecesOf512) {
  const std::string text600 = pattern(600);
  write_file(dir / "list.txt", std::string(1000, 'Z'));
  const std::string path = dir / "list.txt";
  const child_result r = run([&] {
    open_on("list.txt", 1, output);
    auto print = [](const std::string& t) {
      morv::select_output(1);
      morv::print_text(t);
      morv::end_print();
    };
    print(text600.substr(0, 512));
    note(size_of(path) + "\n");  // held; the old contents are not cut yet
    print(text600.substr(512, 1));
    note(size_of(path) + "\n");  // the 513th byte writes the first 512 out
    morv::print_line("");        // screen output: nothing may stay held behind it
    note(size_of(path) + "\n");
    print(text600.substr(513));
    note(size_of(path) + "\n");
    morv::close_file(1);
    note(size_of(path) + "\n");
  });
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "1000");
  // Unbuffered, the piece goes to the file as the 513th byte arrives; the cache may hold it back
  // until the next operation of another kind.
  if (!cached()) {
    EXPECT_EQ(lines[1], "512");
  }
  EXPECT_EQ(lines[2], "\r");
  EXPECT_EQ(lines[3], "512");
  EXPECT_EQ(lines[4], "512");
  EXPECT_EQ(lines[5], "600");
  EXPECT_EQ(read_file(path), text600);
}

// A write-out that fails after part of it went out (half a piece written, then EIO) closes the
// file with what went out, whenever the cache lets it go out: the bytes printed after that piece, still in the buffer, are not
// written behind the lost ones.
int listing_pwrites = 0;

TEST_P(OutputMode, WriteOutFailingPartWayKeepsOnlyWhatWentOut) {
  const std::string printed = pattern(600);
  const child_result r = run([&] {
    morv::host::sys.pwrite = [](int fd, const void* bytes, size_t n, off_t offset) -> ssize_t {
      ++listing_pwrites;
      if (listing_pwrites == 2) {
        errno = EIO;
        return -1;
      }
      return ::pwrite(fd, bytes, listing_pwrites == 1 ? n / 2 : n, offset);
    };
    open_on("list.txt", 1, output);
    open_on("seg.bin", 2, binary);
    morv::select_output(1);
    morv::print_text(printed);  // the 513th byte writes the first 512 out (or holds them)
    morv::end_print();
    morv::write_at(2, 1, "x");  // held writes of another file go out first
    note("went on\n");
  });
  // A write that moved part of its bytes is a short write, whatever the rest met.
  EXPECT_EQ(mask_locations(r.out), report(morv::disk_full));
  EXPECT_EQ(r.exit_code, morv::disk_full);
  EXPECT_EQ(read_file(dir / "LIST.TXT"), printed.substr(0, 256));
}

// A write-out that fails, with nothing moved (EIO at the listing's first write) or after half of
// it, whether it comes when another file is written or at the run's end, ends the run with the
// listing as far as it went out. The bytes printed after the failed ones stay unwritten; they are
// not written at the close behind the lost ones.
bool listing_write_moves_half = false;

TEST_P(OutputMode, WriteOutFailingLeavesTheListingAsFarAsItWentOut) {
  struct row {
    const char* label;
    bool part_way;
    bool at_the_end;  // else at a write to another file
  } rows[] = {
      {"outright, at another file's write", false, false},
      {"outright, at the run's end", false, true},
      {"part way, at the run's end", true, true},
  };
  const std::string printed = pattern(600);  // the 513th byte writes the first 512 out (or holds them)
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir / "LIST.TXT");
    const child_result r = run([&] {
      listing_write_moves_half = c.part_way;
      morv::host::sys.pwrite = [](int fd, const void* bytes, size_t n, off_t offset) -> ssize_t {
        ++listing_pwrites;
        if (listing_pwrites == (listing_write_moves_half ? 2 : 1)) {
          errno = EIO;
          return -1;
        }
        return ::pwrite(fd, bytes, listing_write_moves_half && listing_pwrites == 1 ? n / 2 : n, offset);
      };
      open_on("list.txt", 1, output);
      open_on("seg.bin", 2, binary);
      morv::select_output(1);
      morv::print_text(printed);
      morv::end_print();
      if (c.at_the_end) morv::end_run();
      morv::write_at(2, 1, "x");  // held writes of another file go out first
      note("went on\n");
    });
    // A write that moved part of its bytes is a short write, whatever the rest met.
    const int number = c.part_way ? morv::disk_full : morv::device_io_error;
    EXPECT_EQ(mask_locations(r.out), report(number));
    EXPECT_EQ(r.exit_code, number);
    EXPECT_EQ(read_file(dir / "LIST.TXT"), printed.substr(0, c.part_way ? 256 : 0));
  }
}

TEST_P(OutputMode, BinaryNumberOnTheSameFileSeesWhatWasWrittenOut) {
  const std::string printed = pattern(513);
  write_file(dir / "list.txt", std::string(1000, 'Z'));
  const child_result r = run([&] {
    open_on("list.txt", 1, output);
    open_on("LIST.TXT", 2, binary);  // binary mode makes no duplicate test
    std::string seen = morv::read_byte(2);  // not cut before the first write-out
    morv::select_output(1);
    morv::print_text(printed);  // the 513th byte writes the first 512 out
    morv::end_print();
    for (text b = morv::read_byte(2); !b.empty(); b = morv::read_byte(2)) seen += b;
    note(seen + "\n");
  });
  EXPECT_EQ(r.out, "Z" + printed.substr(1, 511) + "\n");
}

// Closed with nothing printed, an output-mode number cuts its file to length 0: a binary number on
// it that has read ahead then meets the end.
TEST_P(OutputMode, BinaryNumberSeesTheCutOfAnOutputNumberClosedUnused) {
  write_file(dir / "list.txt", std::string(1000, 'Z'));
  const child_result r = run([&] {
    open_on("list.txt", 1, output);
    open_on("LIST.TXT", 2, binary);
    const std::string first = morv::read_byte(2);
    morv::close_file(1);
    const std::string next = morv::read_byte(2);
    note(first + "[" + next + "] " + std::to_string(morv::at_end(2)) + "\n");
  });
  EXPECT_EQ(r.out, "Z[] -1\n");
}

// Every other status asked by name is interrupted (EINTR), from the first or from the second on:
// a status is asked again after a signal, or two names of one host file are taken for two files.
int stat_interrupted_from = 0;  // 1 or 2; 0: none
long stat_calls = 0;
int interrupted_stat(const char* path, struct stat* st) {
  if (stat_interrupted_from != 0 && ++stat_calls % 2 == stat_interrupted_from % 2) {
    errno = EINTR;
    return -1;
  }
  return ::stat(path, st);
}

TEST_P(OutputMode, SameHostFileUnderAnotherNameIsAlreadyOpen) {
  ::mkdir((dir / "sub").c_str(), 0777);
  struct row {
    std::string label;
    text first;
    int first_mode;
    text second;
    int second_mode;
    bool refused;
    bool host_file_ready;  // binfiles.txt exists, with a second name listing.txt
  } rows[] = {
      {"binary, then output", "BINFILES.TXT", binary, "binfiles.txt", output, true, false},
      {"output, then output", "BINFILES.TXT", output, "binfiles.txt", output, true, false},
      {"through another folder", "sub\\..\\binfiles.txt", output, "BINFILES.TXT", output, true, false},
      {"host name in lower case", "binfiles.txt", binary, "BINFILES.TXT", output, true, true},
      {"another name of the same host file", "binfiles.txt", output, "listing.txt", output, true, true},
      {"output, then binary", "BINFILES.TXT", output, "binfiles.txt", binary, false, false},
      {"binary, then binary", "BINFILES.TXT", binary, "binfiles.txt", binary, false, false},
      {"another file", "BINFILES.TXT", output, "binfiles.bak", output, false, false},
  };
  for (const int interrupted_from : {0, 1, 2}) {
    for (const row& c : rows) {
      SCOPED_TRACE(c.label + (interrupted_from != 0 ? ", stat interrupted" : ""));
      std::filesystem::remove(dir / "BINFILES.TXT");
      std::filesystem::remove(dir / "binfiles.txt");
      std::filesystem::remove(dir / "listing.txt");
      if (c.host_file_ready) {
        write_file(dir / "binfiles.txt", "");
        ASSERT_EQ(::link((dir / "binfiles.txt").c_str(), (dir / "listing.txt").c_str()), 0);
      }
      const child_result r = run([&] {
        stat_interrupted_from = interrupted_from;
        morv::host::sys.stat = interrupted_stat;
        open_on(c.first, 1, c.first_mode);
        open_on(c.second, 2, c.second_mode);
        note("both open\n");
        morv::close_file(2);
        morv::close_file(1);
      });
      EXPECT_EQ(mask_locations(r.out), c.refused ? report(morv::file_already_open) : "both open\n");
    }
  }
}

// --- The error report --------------------------------------------------------------------------

TEST(ErrorReport, LineForEachNumber) {
  struct row {
    int number;
    std::string text;
  } rows[] = {
      {5, "Illegal function call"},
      {52, "Bad file name or number"},
      {61, "Disk full"},
      {64, "Bad file name"},
      {76, "Path not found"},
      {1, "Unprintable error"},
      {100, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.number);
    const child_result r = run_child([&] {
      morv::begin_run("MORVBIN ");
      morv::runtime_error(c.number);
    });
    // The module field's blank and the one before "at" make two.
    EXPECT_EQ(mask_locations(r.out), report_line(c.text, "MORVBIN "));
    EXPECT_EQ(r.exit_code, c.number);  // without a text too
  }
}

TEST(ErrorReport, StartsWithALineEnd) {
  struct row {
    std::string label;
    std::function<void()> before;
    std::string out;
  } rows[] = {
      {"after text on the line", [] { morv::print_text("ABC"); morv::end_print(); }, "ABC"},
      {"after a finished line", [] { morv::print_line("X"); }, "X\r\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const child_result r = run_child([&] {
      morv::begin_run("MORVTEST");
      c.before();
      morv::runtime_error(morv::bad_file_name);
    });
    EXPECT_EQ(mask_locations(r.out), c.out + report(morv::bad_file_name));
  }
}

// A location is made of the call site's line and column and of its file's path inside the project,
// never of the folder the project was built in: every build of the same source reports the same.
TEST(ErrorReport, ALocationNamesTheFileByItsPathInTheProject) {
  EXPECT_STREQ(call_site::current().file_name(), "tests/files_test.cpp");
}

TEST(ErrorReport, NamesTheCallThatFailed) {
  // Each row fails at a call site of its own and notes that site's location first.
  std::vector<std::function<void()>> rows = {
      [] {
        const call_site at = call_site::current();
        note(morv::location_text(at));
        (void)morv::byte_value(text(), at);
      },
      [] {
        const call_site at = call_site::current();
        note(morv::location_text(at));
        (void)morv::read_byte(9, at);
      },
      [] {
        const call_site at = call_site::current();
        note(morv::location_text(at));
        morv::open_file("a|b", 1, morv::no_record_length, binary, at);
      },
      [] {
        open_on("x.bin", 1, binary);
        const call_site at = call_site::current();
        note(morv::location_text(at));
        morv::write_at(1, 0, "A", at);
      },
      [] {
        open_on("x.bin", 1, binary);
        morv::select_output(1);
        const call_site at = call_site::current();
        note(morv::location_text(at));
        morv::print_text("A", at);  // a print statement to a binary-mode file
      },
  };
  const int errors[] = {morv::illegal_function_call, morv::bad_file_name_or_number, morv::bad_file_name,
                        morv::bad_record_number, morv::bad_file_mode};
  scratch_dir dir;
  std::vector<std::string> locations;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const child_result r = run_child([&] {
      morv::begin_run("MORVTEST");
      rows[i]();
    });
    ASSERT_GE(r.out.size(), 9u);
    const std::string location = r.out.substr(0, 9);
    EXPECT_EQ(r.out, location + report(errors[i], location));
    for (const std::string& other : locations) EXPECT_NE(location, other);
    locations.push_back(location);
  }
}

class RunEnd : public CacheModes {};
INSTANTIATE_TEST_SUITE_P(Modes, RunEnd, cache_modes, cache_name);

TEST_P(RunEnd, FilesAreWrittenOutAtEveryEnd) {
  struct row {
    std::string label;
    std::function<void()> end;
    std::string out;
    int exit_code;
  } rows[] = {
      {"error report", [] { (void)morv::byte_value(text()); }, report(morv::illegal_function_call),
       morv::illegal_function_call},
      {"end_run", [] { morv::end_run(); }, "", 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    write_file(dir / "old.txt", "OLD");
    std::filesystem::remove(dir / "LIST.TXT");
    std::filesystem::remove(dir / "SEG.BIN");
    const child_result r = run([&] {
      open_on("list.txt", 1, output);
      open_on("old.txt", 2, output);  // nothing printed: emptied at the end all the same
      open_on("seg.bin", 3, binary);
      morv::write_at(3, 1, "XYZ");
      morv::select_output(1);
      morv::print_line("AB");
      morv::select_output(1);
      morv::print_text("CD");  // the statement is still under way: the report must not go here
      c.end();
    });
    EXPECT_EQ(mask_locations(r.out), c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(read_file(dir / "LIST.TXT"), "AB\r\nCD");
    EXPECT_EQ(read_file(dir / "old.txt"), "");
    EXPECT_EQ(read_file(dir / "SEG.BIN"), "XYZ");
  }
}

// --- Held writes go out first ------------------------------------------------------------------

// Notes what SEG.BIN holds on the disk when the first open() after the setup comes.
bool looked = false;

int open_that_looks(const char* path, int flags, mode_t mode) {
  if (!looked) {
    looked = true;
    std::string seen = "SEG.BIN held ";
    const int fd = ::open("SEG.BIN", O_RDONLY);
    char bytes[16];
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, bytes, sizeof bytes, 0);
    if (n >= 0) seen.append(bytes, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    note(seen + "\n");
  }
  return ::open(path, flags, mode);
}

class HeldWrites : public CacheModes {};
INSTANTIATE_TEST_SUITE_P(Modes, HeldWrites, cache_modes, cache_name);

// An open may block (a FIFO without a writer) or fail: what was written before it is on the disk by
// then, as a transfer per write_at leaves it.
TEST_P(HeldWrites, AreOnTheDiskBeforeAnOpen) {
  struct row {
    std::string label;
    text name;
    std::string out;  // after the note of what the open saw
    int exit_code;
  } rows[] = {
      {"an open that works", "other.bin", "opened\n", 99},
      {"an open that fails", "nowhere\\x.bin", report(morv::path_not_found), morv::path_not_found},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir / "SEG.BIN");
    const child_result r = run([&] {
      open_on("seg.bin", 1, binary);
      morv::write_at(1, 1, "abc");
      morv::host::sys.open = open_that_looks;
      open_on(c.name, 2, binary);
      note("opened\n");
    });
    EXPECT_EQ(mask_locations(r.out), "SEG.BIN held abc\n" + c.out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(read_file(dir / "SEG.BIN"), "abc");
  }
}

// A device may keep a read waiting for ever (a FIFO without a writer): what was written before it is
// on the disk by then.
TEST_P(HeldWrites, AreOnTheDiskBeforeADeviceIsRead) {
  const child_result r = run([] {
    open_on("seg.bin", 1, binary);
    open_on("\\dev\\zero", 2, binary);
    morv::write_at(1, 1, "abc");
    morv::host::sys.read = [](int fd, void* bytes, size_t n) {
      (void)open_that_looks("", 0, 0);
      return ::read(fd, bytes, n);
    };
    note(code_of(morv::read_byte(2)) + "\n");
  });
  EXPECT_EQ(r.out, "SEG.BIN held abc\n0\n");
  EXPECT_EQ(read_file(dir / "SEG.BIN"), "abc");
}

// The same for a device read or written, after a write that went out at once (the file's first)
// and one held after it: both are on the disk when the device is used.
TEST_P(HeldWrites, AreOnTheDiskBeforeADeviceIsReadOrWritten) {
  struct row {
    std::string label;
    std::function<void()> use;
    std::string out;  // after the note of what the device's transfer saw
  } rows[] = {
      {"a read", [] { note(code_of(morv::read_byte(2)) + "\n"); }, "0\n"},
      {"a write", [] { morv::write_at(2, 1, "x"); note("written\n"); }, "written\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir / "SEG.BIN");
    looked = false;
    const child_result r = run([&] {
      open_on("seg.bin", 1, binary);
      open_on("\\dev\\zero", 2, binary);
      morv::write_at(1, 1, "abc");
      morv::write_at(1, 4, "def");
      morv::host::sys.read = [](int fd, void* bytes, size_t n) {
        (void)open_that_looks("", 0, 0);
        return ::read(fd, bytes, n);
      };
      morv::host::sys.write = [](int fd, const void* bytes, size_t n) {
        (void)open_that_looks("", 0, 0);
        return ::write(fd, bytes, n);
      };
      c.use();
    });
    EXPECT_EQ(r.out, "SEG.BIN held abcdef\n" + c.out);
    EXPECT_EQ(read_file(dir / "SEG.BIN"), "abcdef");
  }
}

// A held write that fails on its way out, before the report of a later error, is the error that the
// run ends with, as when write_at itself had failed: one report, its number the exit status.
TEST_P(HeldWrites, FailingOnTheirWayOutEndTheRunBeforeAnotherReport) {
  const child_result r = run([] {
    open_on("seg.bin", 1, binary);
    morv::host::sys.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = EIO;
      return -1;
    };
    morv::write_at(1, 1, "abc");
    (void)morv::read_byte(7);  // not open
  });
  EXPECT_EQ(mask_locations(r.out), report(morv::device_io_error));
  EXPECT_EQ(r.exit_code, morv::device_io_error);
  EXPECT_EQ(read_file(dir / "SEG.BIN"), "");
}

// The same when the file's first write went out and the second was held behind it: the write-out
// that fails is the one before the later error's report. (Without the cache the second write_at
// itself fails.)
int pwrites_made = 0;

TEST_P(HeldWrites, FailingOnTheirWayOutAfterAWriteThatWentOut) {
  const child_result r = run([] {
    morv::host::sys.pwrite = [](int fd, const void* bytes, size_t n, off_t offset) -> ssize_t {
      if (++pwrites_made == 1) return ::pwrite(fd, bytes, n, offset);
      errno = EIO;
      return -1;
    };
    open_on("seg.bin", 1, binary);
    morv::write_at(1, 1, "abc");
    morv::write_at(1, 4, "def");
    (void)morv::read_byte(7);  // not open
  });
  EXPECT_EQ(mask_locations(r.out), report(morv::device_io_error));
  EXPECT_EQ(r.exit_code, morv::device_io_error);
  EXPECT_EQ(read_file(dir / "SEG.BIN"), "abc");
}

// --- A full disk -------------------------------------------------------------------------------

enum class disk_kind { tmpfs, size_limit };

// A folder "disk" on which a file may take `room` bytes and no more: a small tmpfs filled up to
// its last `room` bytes, or (where mounting is not allowed) a plain folder and RLIMIT_FSIZE.
class FullDisk : public ::testing::TestWithParam<std::tuple<disk_kind, cache_mode>> {
 protected:
  static constexpr std::size_t room = 8192;

  void SetUp() override {
    disk = dir / "disk";
    if (kind() == disk_kind::tmpfs) {
      if (!mount_small_disk(disk, 64 * 1024)) GTEST_SKIP() << why_no_disk();
      fill_disk(disk, room);
    } else {
      ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
    }
  }

  disk_kind kind() const { return std::get<0>(GetParam()); }

  child_result run(const std::function<void()>& body) {
    const bool limit = kind() == disk_kind::size_limit;
    const cache_mode mode = std::get<1>(GetParam());
    return run_child([&] {
      if (limit) {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = room;
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(95);
      }
      set_cache(mode);
      morv::begin_run("MORVTEST");
      body();
    });
  }

  // The location the child noted first, and the rest of its output.
  static std::string location_in(const child_result& r) { return r.out.substr(0, 9); }

  scratch_dir dir;
  std::string disk;
};

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk,
                         ::testing::Combine(::testing::Values(disk_kind::tmpfs, disk_kind::size_limit),
                                            cache_modes),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param) == disk_kind::tmpfs ? "Tmpfs" : "SizeLimit") +
                                  cache_name({std::get<1>(p.param), p.index});
                         });

TEST_P(FullDisk, WriteAtFailsAtTheFirstByteThatDoesNotFit) {
  const std::string bytes = pattern(room + 100);
  shared_counter tries;
  const child_result r = run([&] {
    open_on("disk\\seg.bin", 2, binary);
    const call_site at = call_site::current();
    note(morv::location_text(at));
    for (std::size_t i = 1; i <= bytes.size(); ++i) {
      *tries = static_cast<int>(i);
      morv::write_at(2, static_cast<std::int32_t>(i), bytes.substr(i - 1, 1), at);
    }
    note("all written\n");
  });
  const std::string location = location_in(r);
  EXPECT_EQ(r.out, location + report(morv::disk_full, location));
  EXPECT_EQ(r.exit_code, morv::disk_full);
  EXPECT_EQ(*tries, static_cast<int>(room) + 1);
  EXPECT_EQ(read_file(disk + "/SEG.BIN"), bytes.substr(0, room));
}

TEST_P(FullDisk, WriteAtThatPartlyFits) {
  const std::string bytes = pattern(room - 3);
  const child_result r = run([&] {
    open_on("disk\\seg.bin", 2, binary);
    morv::write_at(2, 1, bytes);
    const call_site at = call_site::current();
    note(morv::location_text(at));
    morv::write_at(2, static_cast<std::int32_t>(room) - 2, "ABCDE", at);
    note("all written\n");
  });
  const std::string location = location_in(r);
  EXPECT_EQ(r.out, location + report(morv::disk_full, location));
  EXPECT_EQ(read_file(disk + "/SEG.BIN"), bytes + "ABC");
}

TEST_P(FullDisk, OutputFileThatDoesNotFit) {
  enum class where { print, close_file, end_run };
  struct row {
    std::string label;
    where fails;
  } rows[] = {{"print statement", where::print}, {"close_file", where::close_file}, {"end_run", where::end_run}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(disk + "/LIST.TXT");
    const std::string bytes = pattern(c.fails == where::print ? room + 1024 : room + 100);
    shared_counter tries;
    const child_result r = run([&] {
      open_on("disk\\list.txt", 1, output);
      const call_site at = call_site::current();
      note(morv::location_text(at));
      morv::select_output(1);
      if (c.fails == where::print) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          *tries = static_cast<int>(i + 1);
          morv::print_text(bytes.substr(i, 1), at);
        }
      } else {
        morv::print_text(bytes);
      }
      morv::end_print();
      if (c.fails == where::close_file) morv::close_file(1, at);
      if (c.fails == where::end_run) morv::end_run(morv::input_state::whole, at);
      note("all written\n");
    });
    const std::string location = location_in(r);
    EXPECT_EQ(r.out, location + report(morv::disk_full, location));
    EXPECT_EQ(r.exit_code, morv::disk_full);  // end_run's own closing too
    // The piece of bytes room + 1 to room + 512 goes out as byte room + 513 is printed.
    if (c.fails == where::print) {
      EXPECT_EQ(*tries, static_cast<int>(room) + 513);
    }
    EXPECT_EQ(read_file(disk + "/LIST.TXT"), bytes.substr(0, room));
  }
}

// A write that moves fewer bytes than it was given closes its file before the report: a failure of
// that close is not reported (as one while closing after the report would be).
TEST_P(FullDisk, ShortWriteClosesItsFileBeforeTheReport) {
  const std::string bytes = pattern(room + 100);
  const child_result r = run([&] {
    open_on("disk\\seg.bin", 2, binary);
    morv::host::sys.close = [](int fd) {
      (void)::close(fd);
      errno = EIO;
      return -1;
    };
    morv::write_at(2, 1, bytes);
    morv::end_run(morv::input_state::whole);
  });
  EXPECT_EQ(mask_locations(r.out), report(morv::disk_full));
  EXPECT_EQ(r.exit_code, morv::disk_full);
  EXPECT_EQ(read_file(disk + "/SEG.BIN"), bytes.substr(0, room));
}

TEST_P(FullDisk, FailureWhileClosingAfterAReportHasItsOwnReport) {
  const std::string bytes = pattern(room + 100);
  const child_result r = run([&] {
    open_on("disk\\list.txt", 1, output);
    open_on("good.txt", 2, output);
    morv::select_output(1);
    morv::print_text(bytes);
    morv::end_print();
    morv::select_output(2);
    morv::print_line("GOOD");
    (void)morv::byte_value(text());
  });
  EXPECT_EQ(mask_locations(r.out), report(morv::illegal_function_call) + report(morv::disk_full));
  EXPECT_EQ(r.exit_code, morv::illegal_function_call);  // the first report's number stays
  EXPECT_EQ(read_file(disk + "/LIST.TXT"), bytes.substr(0, room));
  EXPECT_EQ(read_file(dir / "GOOD.TXT"), "GOOD\r\n");  // closed after the failing one
}

// --- Refused access, missing folders, devices ---------------------------------------------------

class AccessFaults : public CacheModes {
 protected:
  // Root passes every permission check: refused access shows only to an ordinary user.
  child_result run_unprivileged(const std::function<void()>& body) { return run(body, running_as_root()); }
};
INSTANTIATE_TEST_SUITE_P(Modes, AccessFaults, cache_modes, cache_name);

TEST_P(AccessFaults, FileThatMayOnlyBeReadOpensAndReads) {
  write_file(dir / "src.bin", "\x01\x02\x03");
  ASSERT_EQ(::chmod((dir / "src.bin").c_str(), 0444), 0);
  const child_result r = run_unprivileged([] {
    open_on("SRC.BIN", 1, binary);
    std::string notes;
    for (int i = 0; i < 4; ++i) notes += code_of(morv::read_byte(1)) + " ";
    note(notes + std::to_string(morv::at_end(1)) + "\n");
    morv::write_at(1, 1, "X");
  });
  EXPECT_EQ(mask_locations(r.out), "1 2 3 - -1\n" + report(morv::path_file_access_error));
  EXPECT_EQ(r.exit_code, morv::path_file_access_error);
  EXPECT_EQ(read_file(dir / "src.bin"), "\x01\x02\x03");
}

TEST_P(AccessFaults, FileThatMayOnlyBeWrittenOpensAndRefusesReads) {
  write_file(dir / "seg.bin", "abc");
  ASSERT_EQ(::chmod((dir / "seg.bin").c_str(), 0222), 0);
  const child_result r = run_unprivileged([] {
    open_on("seg.bin", 1, binary);
    morv::write_at(1, 1, "Q");
    note("written\n");
    (void)morv::read_byte(1);
  });
  EXPECT_EQ(mask_locations(r.out), "written\n" + report(morv::path_file_access_error));
  ::chmod((dir / "seg.bin").c_str(), 0644);
  EXPECT_EQ(read_file(dir / "seg.bin"), "Qbc");
}

TEST_P(AccessFaults, OpeningFails) {
  ::mkdir((dir / "sub").c_str(), 0777);
  ::mkdir((dir / "locked").c_str(), 0555);
  write_file(dir / "plain.bin", "p");
  write_file(dir / "readonly.txt", "keep");
  ::chmod((dir / "readonly.txt").c_str(), 0444);
  const std::set<std::string> before = paths_in(dir.path());
  struct row {
    std::string label;
    text name;
    int mode;
    int error;
  } rows[] = {
      {"folder that may not be written", "locked\\new.bin", binary, morv::path_file_access_error},
      {"folder that may not be written", "locked\\new.txt", output, morv::path_file_access_error},
      {"file that may only be read", "readonly.txt", output, morv::path_file_access_error},
      {"missing folder", "nodir\\x.bin", binary, morv::path_not_found},
      {"missing folder", "nodir\\x.txt", output, morv::path_not_found},
      {"file used as a folder", "plain.bin\\x.bin", binary, morv::path_not_found},
      {"name of a folder", "sub", binary, morv::path_file_access_error},
      {"name of a folder", "sub", output, morv::path_file_access_error},
      {"name ending with a separator", "sub\\", binary, morv::path_file_access_error},
      {"missing folder, ending with a separator", "nodir\\", binary, morv::path_not_found},
      {"missing folder, ending with a separator", "nodir\\", output, morv::path_not_found},
      {"a file, then a separator", "plain.bin\\", binary, morv::path_file_access_error},
      {"a file, then a separator", "plain.bin/", output, morv::path_file_access_error},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label + " (" + c.name + ")");
    const child_result r = run_unprivileged([&] { open_on(c.name, 1, c.mode); });
    EXPECT_EQ(mask_locations(r.out), report(c.error));
    EXPECT_EQ(r.exit_code, c.error);
    EXPECT_EQ(paths_in(dir.path()), before);
  }
  EXPECT_EQ(read_file(dir / "readonly.txt"), "keep");
}

// When every try of binary mode is refused, the first refusal is the one reported: a file on a
// write-protected disk that may not be read either is a write-protected disk (70).
TEST_P(AccessFaults, EveryTryRefusedReportsTheFirstRefusal) {
  write_file(dir / "seg.bin", "s");
  const child_result r = run([] {
    morv::host::sys.open = [](const char*, int flags, mode_t) {
      errno = (flags & O_ACCMODE) == O_RDONLY ? EACCES : EROFS;
      return -1;
    };
    open_on("seg.bin", 1, binary);
  });
  EXPECT_EQ(mask_locations(r.out), report(morv::permission_denied));
  EXPECT_EQ(r.exit_code, morv::permission_denied);
}

TEST_P(AccessFaults, NamedPipeIsReadToItsEnd) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  // The writer blocks until the child opens the reading end; it writes three bytes and closes.
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open((dir / "pipe").c_str(), O_WRONLY);
    const bool sent = fd >= 0 && ::write(fd, "abc", 3) == 3;
    _exit(sent ? 0 : 1);
  }
  const child_result r = run([] {
    ::alarm(5);  // a reader that holds the writing end too would never see the end
    open_on("PIPE", 1, binary);
    std::string notes;
    for (int i = 0; i < 5; ++i) notes += read_and_flag(1) + " ";
    note(notes + "\n");
  });
  ::kill(writer, SIGKILL);  // still blocked in its open when the child never opened the pipe
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(r.out, "97:0 98:0 99:0 -:-1 -:-1 \n");
  EXPECT_EQ(r.signal, 0);
}

TEST_P(AccessFaults, Devices) {
  struct row {
    std::string label;
    std::function<void()> body;
    std::string out;
  } rows[] = {
      {"writing to /dev/full", [] {
         open_on("\\dev\\full", 1, binary);
         morv::write_at(1, 1, "A");
       }, report(morv::device_io_error)},
      {"reading /dev/null", [] {
         open_on("\\dev\\null", 1, binary);
         std::string notes = read_and_flag(1) + " ";
         notes += read_and_flag(1) + " ";
         morv::write_at(1, 5, "A");
         note(notes + std::to_string(morv::at_end(1)) + "\n");
         morv::close_file(1);
       }, "-:-1 -:-1 0\n"},
      {"printing to /dev/null", [] {
         open_on("/dev/null", 1, output);
         morv::select_output(1);
         morv::print_line("AB");
         morv::close_file(1);
         note("closed\n");
       }, "closed\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const child_result r = run(c.body);
    EXPECT_EQ(mask_locations(r.out), c.out);
  }
}

}  // namespace

// A program that is running may not be opened for writing (ETXTBSY): binary mode falls back to
// reading, as for any other refusal, and reads it.
TEST(FileInUse, OpensForReadingAlone) {
  scratch_dir dir;
  std::filesystem::copy_file("/bin/sleep", dir / "SLP");
  ::chmod((dir / "SLP").c_str(), 0755);
  std::error_code ec;
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl((dir / "SLP").c_str(), "SLP", "10", static_cast<char*>(nullptr));
    _exit(96);
  }
  const std::string exe = "/proc/" + std::to_string(sleeper) + "/exe";
  for (int i = 0; i < 200 && std::filesystem::read_symlink(exe, ec) != dir / "SLP"; ++i) ::usleep(10000);
  const child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    open_on("slp", 1, morv::binary_mode);
    note(std::to_string(morv::byte_value(morv::read_byte(1))) + "\n");
    morv::write_at(1, 1, "X");
  });
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(mask_locations(r.out), "127\n" + report(morv::path_file_access_error));
}
