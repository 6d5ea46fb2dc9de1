// The exit status of both programs, one row for each way a run ends: 0 after the end record, 1
// for morvbin's own end without it, the number of the error whose report ended the run, 130 for a
// break; and 57 for a standard output that cannot be written where it would have been 0 or 1. The
// answer comes from a pipe; the terminal's cases are in dialogue_terminal_test. A standard stream
// closed at the start, and a standard output whose reader has gone, change only what the streams
// carry.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "compare.h"
#include "support.h"

using namespace morv::test;

namespace {

const std::string example = "08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00";

using morv::test::operator<<;

struct status_case {
  const char* name;
  const char* program;
  const char* file;     // the file in the folder, holding the records
  std::string records;  // its bytes, in hex
  std::string input;    // standard input
  int exit_status;
  bool no_room = false;  // a file size limit of 0: every write of a listing fails
};

const std::vector<status_case> status_cases = {
    {"SplitterThroughTheEndRecord", "morvbin", "rec.bin", example, "rec.bin\n", 0},
    {"ListerThroughTheEndRecord", "morvhex", "rec.bin", example, "rec.bin\n", 0},
    {"SplitterRecordSizeError", "morvbin", "rec.bin", "08 07 01 00 11 22 33 44 00", "rec.bin\n", 1},
    {"SplitterFileEndsInsideData", "morvbin", "rec.bin", "06 06 01 00 AA BB 0A 0A 01 01 11 22", "rec.bin\n", 1},
    {"EmptyRecordFile", "morvbin", "rec.bin", "", "rec.bin\n", 5},
    {"ListerFileEndsInsideData", "morvhex", "rec.bin", "06 06 01 00 AA", "rec.bin\n", 5},
    {"EmptyAnswer", "morvhex", "rec.bin", example, "\n", 52},
    {"ListingFindsNoRoom", "morvhex", "rec.bin", example, "rec.bin\n", 61, true},
    {"SourceIsTheListing", "morvbin", "binfiles.txt", example, "binfiles.txt\n", 55},
    {"InputEndsBeforeAnyCharacter", "morvbin", "rec.bin", example, "", 62},
    {"BadFileName", "morvhex", "rec.bin", example, "a|b\n", 64},
    {"OtherDrive", "morvbin", "rec.bin", example, "a:rec.bin\n", 68},
    {"MissingFolder", "morvhex", "rec.bin", example, "nodir\\rec.bin\n", 76},
    {"BreakOnRedirectedInput", "morvbin", "rec.bin", example, "rec\x03", 130},
};

class ExitStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(ExitStatus, TellsHowTheRunEnded) {
  const status_case& c = GetParam();
  scratch_dir dir;
  write_file(dir / c.file, bytes_of_hex(c.records));
  const child_result r = run_program(c.program, c.input, dir.path(), false, [&c] {
    if (!c.no_room) return;
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = 0;
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(95);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, c.exit_status) << mask_locations(r.out);
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitStatus, ::testing::ValuesIn(status_cases), case_name<status_case>);

// A standard output that cannot be written: the run finishes its files as usual, writes nothing
// more there, says so in one line on standard error at its end, and exits 57 where it would have
// exited 0 or 1. Each ending, into a full device and into a pipe whose reader has gone.
class UnwritableOutput : public ::testing::TestWithParam<status_case> {};

TEST_P(UnwritableOutput, FinishesTheFilesAndFailsTheRun) {
  const status_case& c = GetParam();
  scratch_dir written, unwritten;
  for (const bool full_device : {true, false}) {
    SCOPED_TRACE(full_device ? "/dev/full" : "a pipe without a reader");
    for (const scratch_dir* dir : {&written, &unwritten}) write_file(*dir / c.file, bytes_of_hex(c.records));
    const auto limits = [&c] {
      if (!c.no_room) return;
      rlimit size{};
      ::getrlimit(RLIMIT_FSIZE, &size);
      size.rlim_cur = 0;
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(95);
    };
    const child_result as_usual = run_program(c.program, c.input, written.path(), false, limits);
    int err[2];  // a pipe, which no file size limit stops; the line is far shorter than its buffer
    ASSERT_EQ(::pipe(err), 0);
    const child_result r = run_program(c.program, c.input, unwritten.path(), false, [&] {
      limits();
      int out = -1;
      if (full_device) {
        out = ::open("/dev/full", O_WRONLY);
      } else {
        int p[2];
        if (::pipe(p) != 0) _exit(95);
        ::close(p[0]);
        out = p[1];
      }
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0) _exit(95);
    });
    ::close(err[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_status == 0 || c.exit_status == 1 ? 57 : c.exit_status);
    EXPECT_EQ(said, std::string(c.program) + ": standard output: " +
                                       (full_device ? "No space left on device" : "Broken pipe") + "\n");
    EXPECT_EQ(files_in(unwritten.path()), files_in(written.path()));
    EXPECT_NE(as_usual.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, UnwritableOutput, ::testing::ValuesIn(status_cases), case_name<status_case>);

// A standard stream closed when the run starts lends its number to no file: the record file, which
// would be opened on it, is never written, and the run ends as it would with the stream unwritable
// or unreadable. Standard input: no answer, error 62. Standard output: the run's own end, told on
// standard error, and 57 where the run would have exited 0. Standard error: the run's own end.
struct closed_stream_case {
  std::string name;
  const char* program;
  int closed;
  bool whole;  // the example; else a record file cut after its first record, error 5
  int exit_status;
  bool told = false;  // "<program>: standard output: Bad file descriptor" on standard error
};

class ClosedStandardStream : public ::testing::TestWithParam<closed_stream_case> {};

TEST_P(ClosedStandardStream, NeverWritesIntoTheRecordFile) {
  const closed_stream_case& c = GetParam();
  const std::string records = bytes_of_hex(c.whole ? example : "08 08 01 00 11 22 33 44");
  scratch_dir dir;
  write_file(dir / "rec.bin", records);
  const std::string err = dir / "err.txt";
  const child_result r = run_program(c.program, "rec.bin\n", dir.path(), false, [&] {
    if (c.closed != STDERR_FILENO) {  // standard error kept in a file, opened before the stream is closed
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) _exit(95);
      ::close(fd);
    }
    ::close(c.closed);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, c.exit_status) << mask_locations(r.out);
  EXPECT_EQ(read_file(dir / "rec.bin"), records) << "the record file was written";
  if (c.closed != STDERR_FILENO) {
    const std::string told = std::string(c.program) + ": standard output: Bad file descriptor\n";
    EXPECT_EQ(read_file(err), c.told ? told : "");
  }
  if (c.closed != STDOUT_FILENO) {
    const char* report = c.closed == STDIN_FILENO ? "Input past end of file" : "Illegal function call";
    EXPECT_NE(r.out.find(report), std::string::npos) << mask_locations(r.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStandardStream,
    ::testing::Values(closed_stream_case{"MorvbinInput", "morvbin", STDIN_FILENO, true, 62},
                      closed_stream_case{"MorvbinOutputCutFile", "morvbin", STDOUT_FILENO, false, 5, true},
                      closed_stream_case{"MorvbinOutputWholeFile", "morvbin", STDOUT_FILENO, true, 57, true},
                      closed_stream_case{"MorvbinError", "morvbin", STDERR_FILENO, false, 5},
                      closed_stream_case{"MorvhexInput", "morvhex", STDIN_FILENO, true, 62},
                      closed_stream_case{"MorvhexOutputCutFile", "morvhex", STDOUT_FILENO, false, 5, true},
                      closed_stream_case{"MorvhexOutputWholeFile", "morvhex", STDOUT_FILENO, true, 57, true},
                      closed_stream_case{"MorvhexError", "morvhex", STDERR_FILENO, false, 5}),
    case_name<closed_stream_case>);

// Standard output a pipe whose reader has gone: the run is not ended by SIGPIPE (it starts with the
// signal's default action) but goes on to its own end, finishes its files and exits 57.
TEST(StandardOutputReaderGone, NoSignalEndsTheRun) {
  for (const char* program : {"morvbin", "morvhex"}) {
    const std::string records = bytes_of_hex(example);
    scratch_dir dir;
    write_file(dir / "rec.bin", records);
    const child_result r = run_program(program, "rec.bin\n", dir.path(), false, [] {
      ::signal(SIGPIPE, SIG_DFL);
      int gone[2];
      if (::pipe(gone) != 0 || ::dup2(gone[1], STDOUT_FILENO) < 0) _exit(95);
      ::close(gone[0]);
      ::close(gone[1]);
    });
    EXPECT_EQ(r.signal, 0) << program;
    EXPECT_EQ(r.exit_code, 57) << program;
    const folder_files files = files_in(dir.path());
    const std::string listing = std::string(program) == "morvbin" ? "BINFILES.TXT" : "RECHEX.HEX";
    ASSERT_EQ(files.count(listing), 1u) << program;
    EXPECT_NE(files.at(listing), "") << program;
  }
}

}  // namespace
