// Binary mode on what is not a disk file, and a run that a signal ends. A device or FIFO is never
// read ahead: /dev/zero is read a byte at a time, /dev/full fails its first write after writes held
// for a disk file, and the splitter reads a FIFO as far as the end record and no further. A run
// killed by SIGTERM leaves every byte it wrote, cached as unbuffered.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "both_ways.h"
#include "compare.h"
#include "fifo.h"
#include "models.h"
#include "morv/files.h"
#include "morv/host/sys.h"
#include "random_source.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;
using namespace std::string_literals;
using morv::text;

namespace {

// --- A run ended by a signal -------------------------------------------------------------------

// Killed in the middle, a run leaves every byte written so far, as unbuffered access does.
TEST(CacheSignals, TerminatedRunLeavesEveryByteWritten) {
  auto r = run_both(nullptr, [] {
    start_scenario(nullptr);
    open_binary(1, "OUT.BIN");
    open_output(3, "LIST.TXT");
    for (long i = 1; i <= 3000; ++i) put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->unbuffered.child.signal, SIGTERM);
  expect_same_runs(*r);
}

// The same when the bytes went in as the programs write them, short texts through the write cursor
// that the library arms: what the cursor stored since it was armed is on the disk too, within the
// first window and past it.
TEST(CacheSignals, TerminatedRunLeavesEveryShortTextWritten) {
  for (const long count : {100L, 40000L}) {
    SCOPED_TRACE(std::to_string(count) + " bytes");
    auto r = run_both(nullptr, [count] {
      start_scenario(nullptr);
      open_binary(1, "OUT.BIN");
      for (long i = 1; i <= count; ++i) put_byte(1, static_cast<std::int32_t>(i), byte_at(i));
      ::raise(SIGTERM);
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->unbuffered.child.signal, SIGTERM);
    expect_same_runs(*r);
  }
}

// A signal that comes inside a record's copy, at the read of the source's byte 65537 (the window's
// refill, cached; that byte's own read, unbuffered): the copy's first 65536 bytes are on the disk,
// those it moved at once among them, and nothing more.
constexpr off_t signalled_read_at = 65536;

ssize_t pread_signalled_at(int fd, void* bytes, size_t n, off_t offset) {
  if (offset == signalled_read_at) ::raise(SIGTERM);
  return ::pread(fd, bytes, n, offset);
}

TEST(CacheSignals, SignalInsideARecordCopyLeavesWhatItsLoopWrote) {
  const std::string records = pattern(100000, 9);
  auto r = run_both([&](const scratch_dir& dir) {
    write_file(dir / "REC.BIN", records);
    return true;
  }, [] {
    start_scenario(nullptr);
    open_binary(1, "REC.BIN");
    open_binary(2, "OUT.BIN");
    morv::host::sys.pread = pread_signalled_at;
    std::int32_t position = 0;
    morv::short_text last;
    for (int record = 0; record < 400; ++record) copy(1, 2, position, 246, last);
    end_here();
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->cached.child.signal, SIGTERM);
  expect_same_runs(*r);
  EXPECT_EQ(r->cached.files.at("OUT.BIN"), records.substr(0, signalled_read_at));
}

// --- Devices ----------------------------------------------------------------------------------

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
    start_scenario(nullptr);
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
    start_scenario(nullptr);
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

// --- A FIFO as the source ----------------------------------------------------------------------

// Writes `bytes` into the FIFO `path` a little at a time; `last` goes in one piece at the end. The
// FIFO is kept open for writing until the writer is destroyed when `keep_open`, so that what the
// reader left stays in it.
class slow_writer {
 public:
  slow_writer(std::string path, std::string bytes, std::string last, bool keep_open)
      : peer_(std::move(path), fifo_peer::end::writes,
              [this, bytes = std::move(bytes), last = std::move(last), keep_open](fifo_peer& p) {
                const int fd = ::open(p.path().c_str(), O_WRONLY);
                if (fd < 0) return;
                bool reader_there = true;
                for (std::size_t i = 0; i < bytes.size() && reader_there; i += 173) {
                  reader_there = write_all(fd, bytes.substr(i, 173));
                  std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                if (reader_there) (void)write_all(fd, last);
                written_ = true;
                while (keep_open && !p.released()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ::close(fd);
              }) {}
  bool written() const { return written_; }

 private:
  std::atomic<bool> written_{false};
  fifo_peer peer_;  // last: its thread uses what is above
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
  expect_program_as_modelled(r, files_in(dir.path()), "rec.bin", expected);
  EXPECT_EQ(shown(rest), shown(trailer.substr(1)));
}

// The writer goes away in the middle of a record's data: the end of the file, as on a disk. The run
// takes a fraction of a second; one that waits on for more is killed long before the suite's limit.
TEST(CacheDevices, SplitterMeetsTheEndOfAFifoInsideARecord) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string records = make_records(52, 10 * 1024);
  const std::string cut = records.substr(0, records.size() - 30);
  scratch_dir dir;
  ASSERT_EQ(::mkfifo((dir / "rec.bin").c_str(), 0666), 0);
  child_result r;
  {
    slow_writer writer(dir / "rec.bin", cut, "", false);
    r = run_program("morvbin", "rec.bin\n", dir.path(), false, {}, 10000);
  }
  ASSERT_FALSE(r.timed_out) << "the run did not end within 10 s\n" << shown(r.out);
  program_outcome expected = model_splitter(cut, std::nullopt, "rec.bin");
  expected.files.erase("rec.bin");
  ASSERT_NE(expected.tail.find("End of File Reached"), std::string::npos) << "the cut is not inside data";
  expect_program_as_modelled(r, files_in(dir.path()), "rec.bin", expected);
}

}  // namespace
