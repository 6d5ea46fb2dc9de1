// A signal at any moment leaves no file holding disk blocks past its end. Binary mode reserves the
// blocks its held writes will need (fallocate, the length kept) and gives back what lies past a
// file's end (the file cut at its own length); the handler of a signal that ends the run must know
// of every reservation from before it is made until it is given back. A signal is raised at every
// call that reserves or gives back (fallocate, fstat, ftruncate), before the call and after it: in a
// run of many segment files and a listing through the system-call seam, and in the real programs
// by strace. Both on a tmpfs and on an ext4 image, where blocks are counted differently.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"
#include "faulty_host.h"
#include "morv/host/sys.h"
#include "patterns.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;

namespace {

using morv::test::operator<<;

// --- The disks ---------------------------------------------------------------------------------

enum class disk { tmpfs, ext4 };

// A disk of 64 MiB mounted on <scratch>/disk; false, with the reason, when it cannot be had here.
bool mount_disk(disk d, const scratch_dir& dir, std::string& why) {
  const std::string on = dir / "disk";
  const bool mounted = d == disk::tmpfs ? mount_small_disk(on, 64 << 20) : mount_block_disk(on, 64 << 20);
  if (!mounted) why = why_no_disk(d == disk::ext4);
  return mounted;
}

void empty_folder(const std::string& dir) {
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "lost+found") std::filesystem::remove_all(e.path());
}

std::string listed(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

// --- The seam: a signal at the k-th call of one kind ---------------------------------------------

enum class side { before, after };

struct signal_plan {
  host_call call = host_call::fallocate;
  long at = 0;  // 0: no signal
  side when = side::before;
};

signal_plan plan;
long seen[3];  // fallocate, fstat, ftruncate
bool raised = false;
morv::host::system_calls real;

int slot(host_call c) { return c == host_call::fallocate ? 0 : c == host_call::fstat ? 1 : 2; }

void signal_at(host_call c, side when) {
  if (raised || plan.at == 0 || plan.call != c || plan.when != when || seen[slot(c)] != plan.at) return;
  raised = true;
  ::raise(SIGTERM);
}

template <class Call>
auto counted(host_call c, Call made) {
  ++seen[slot(c)];
  signal_at(c, side::before);
  const auto r = made();
  const int saved = errno;
  signal_at(c, side::after);
  errno = saved;
  return r;
}

void install_signalling_host() {
  real = morv::host::sys;
  morv::host::sys.fallocate = [](int fd, int mode, off_t offset, off_t length) {
    return counted(host_call::fallocate, [&] { return real.fallocate(fd, mode, offset, length); });
  };
  morv::host::sys.fstat = [](int fd, struct stat* st) {
    return counted(host_call::fstat, [&] { return real.fstat(fd, st); });
  };
  morv::host::sys.ftruncate = [](int fd, off_t length) {
    return counted(host_call::ftruncate, [&] { return real.ftruncate(fd, length); });
  };
}

// The splitter's pattern: a listing, and segment files one after the other, small ones served block
// by block and larger ones that reserve ahead past where they end, each closed before the next is
// made; the listing grows far enough to reserve ahead too.
constexpr int segment_count = 40;
constexpr std::int32_t segment_sizes[] = {2, 700, 9000, 25000};

void many_segments() {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  install_signalling_host();
  start_scenario(nullptr);
  open_output(3, "LIST.TXT");
  list(3, "Start Addr    # Of Bytes Long", true);
  for (int k = 0; k < segment_count; ++k) {
    const std::string name = "SEG" + std::to_string(k) + ".BIN";
    const std::int32_t size = segment_sizes[k % 4];
    open_binary(2, name);
    for (std::int32_t at = 0; at < size; at += 1000)
      put(2, at + 1, morv::text(static_cast<std::size_t>(std::min(1000, size - at)), byte_at(k)));
    shut(2);
    list(3, name + std::string(200, ' ') + std::to_string(size) + " bytes", true);
  }
  say("calls " + std::to_string(seen[0]) + " " + std::to_string(seen[1]) + " " + std::to_string(seen[2]) + "\n");
  shut(3);
  end_here();
}

struct seam_case {
  std::string name;
  disk on;
  host_call call;
};

class SignalAtAReservationCall : public ::testing::TestWithParam<seam_case> {};

TEST_P(SignalAtAReservationCall, LeavesNoBlocksPastAnyEnd) {
  if (MORV_UNBUFFERED_BUILD) GTEST_SKIP() << "by design: an unbuffered build reserves no block";
  const seam_case& c = GetParam();
  scratch_dir dir;
  std::string why;
  if (!mount_disk(c.on, dir, why)) GTEST_SKIP() << why;
  const std::string folder = dir / "disk";
  plan = {};
  const child_result whole = run_child([&] {
    if (::chdir(folder.c_str()) != 0) _exit(97);
    many_segments();
  });
  ASSERT_EQ(whole.exit_code, 0) << shown(whole.out);
  EXPECT_EQ(files_with_blocks_past_their_end(folder), std::vector<std::string>{});
  long counts[3] = {0, 0, 0};
  std::istringstream(whole.out.substr(whole.out.find("calls ") + 6)) >> counts[0] >> counts[1] >> counts[2];
  const long calls = counts[slot(c.call)];
  ASSERT_GT(calls, 5) << shown(whole.out);
  for (long at = 1; at <= calls; ++at)
    for (side when : {side::before, side::after}) {
      empty_folder(folder);
      plan = {c.call, at, when};
      const child_result r = run_child([&] {
        if (::chdir(folder.c_str()) != 0) _exit(97);
        many_segments();
      });
      const char* moment = when == side::before ? "before" : "after";
      ASSERT_EQ(r.signal, SIGTERM) << "call " << at << ", " << moment << ": " << shown(r.out);
      const std::vector<std::string> past = files_with_blocks_past_their_end(folder);
      ASSERT_TRUE(past.empty()) << "a signal " << moment << " call " << at << " of " << calls << " left\n"
                                << listed(past);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SignalAtAReservationCall,
    ::testing::Values(seam_case{"TmpfsFallocate", disk::tmpfs, host_call::fallocate},
                      seam_case{"TmpfsFstat", disk::tmpfs, host_call::fstat},
                      seam_case{"TmpfsFtruncate", disk::tmpfs, host_call::ftruncate},
                      seam_case{"Ext4Fallocate", disk::ext4, host_call::fallocate},
                      seam_case{"Ext4Fstat", disk::ext4, host_call::fstat},
                      seam_case{"Ext4Ftruncate", disk::ext4, host_call::ftruncate}),
    case_name<seam_case>);

// Held writes go out at a signal also while they are being written out: a signal right before the
// write-out's own write leaves the file whole.
TEST(SignalAtAWriteOut, HeldWritesStillGoOut) {
  if (MORV_UNBUFFERED_BUILD) GTEST_SKIP() << "by design: an unbuffered build holds no write";
  scratch_dir dir;
  const child_result r = run_child([] {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    real = morv::host::sys;
    // The first byte goes out on its own, to have its block; the write-out is the write of many.
    morv::host::sys.pwrite = [](int fd, const void* bytes, size_t n, off_t offset) {
      if (!raised && n > 1) {
        raised = true;
        ::raise(SIGTERM);
      }
      return real.pwrite(fd, bytes, n, offset);
    };
    start_scenario(nullptr);
    open_binary(1, "OUT.BIN");
    for (long i = 1; i <= 3000; ++i) put(1, static_cast<std::int32_t>(i), morv::text(1, byte_at(i)));
    open_output(3, "LIST.TXT");  // the held writes go out first
  });
  EXPECT_EQ(r.signal, SIGTERM);
  std::string expected;
  for (long i = 1; i <= 3000; ++i) expected += byte_at(i);
  EXPECT_EQ(read_file(dir / "OUT.BIN"), expected);
}

// --- The real programs, by strace ----------------------------------------------------------------

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Sixteen segments of 2, 600, 9000 and 20000 bytes, in records of up to 200 data bytes, each at an
// address of its own; the end record last.
std::string sixteen_segments() {
  std::string records;
  int address = 0x0010;
  const int sizes[] = {2, 600, 9000, 20000};
  for (int k = 0; k < 16; ++k) {
    const int size = sizes[k % 4];
    for (int done = 0; done < size;) {
      const int n = std::min(200, size - done);
      std::string data;
      for (int i = 0; i < n; ++i) data += static_cast<char>((k * 37 + done + i) % 251);
      records += record_of(n + 4, address, data);  // the record's four bytes before its data count too
      done += n;
      address += n / 2;
    }
    address += 16;  // a gap: the next segment
  }
  return records + '\0';
}

// The program run on rec.bin under strace, which LeakSanitizer cannot work beside. A run takes well
// under a second; one that hangs is killed, strace and program together, after 15 s (exit status
// 137), so that the test fails long before the suite's limit.
std::string traced(const std::string& program, const std::string& strace_options) {
  return "printf 'rec.bin\\n' | ASAN_OPTIONS=detect_leaks=0 timeout -s KILL 15 strace -f -qq " + strace_options +
         " '" + program_path(program) + "' >/dev/null 2>&1";
}

// How often the program, run in `folder` on rec.bin, makes the system call.
long calls_made(const std::string& program, const std::string& folder, const std::string& call) {
  const std::string log = folder + "/../strace.log";
  const std::string run = "cd '" + folder + "' && " + traced(program, "-o '" + log + "' -e trace=" + call);
  if (std::system(run.c_str()) != 0) return -1;
  std::ifstream in(log);
  long n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(call + "(") != std::string::npos) ++n;
  return n;
}

struct strace_case {
  std::string name;
  disk on;
  std::string program;
};

class SignalAtAProgramsCall : public ::testing::TestWithParam<strace_case> {};

TEST_P(SignalAtAProgramsCall, LeavesNoBlocksPastAnyEnd) {
  const strace_case& c = GetParam();
  // morvhex's listing is still emptied at its first write-out; morvbin's files see no such call.
  if (MORV_UNBUFFERED_BUILD && c.program == "morvbin")
    GTEST_SKIP() << "by design: an unbuffered build reserves no block";
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  scratch_dir dir;
  std::string why;
  if (!mount_disk(c.on, dir, why)) GTEST_SKIP() << why;
  const std::string folder = dir / "disk";
  const std::string records = sixteen_segments();
  long injected = 0;
  for (const std::string call : {"fallocate", "ftruncate", "newfstatat", "fstat"}) {
    empty_folder(folder);
    write_file(folder + "/rec.bin", records);
    const long calls = calls_made(c.program, folder, call);
    ASSERT_GE(calls, 0) << call;
    for (long at = 1; at <= calls; ++at) {
      empty_folder(folder);
      write_file(folder + "/rec.bin", records);
      // The signal comes as the call returns: what it did is done, nothing after it yet.
      const std::string run = "cd '" + folder + "' && " +
                              traced(c.program, "-o /dev/null -e trace=" + call + " -e inject=" + call +
                                                    ":signal=SIGTERM:when=" + std::to_string(at));
      const int status = std::system(("(" + run + ") 2>/dev/null").c_str());  // no word of the shell's on the kill
      ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 128 + SIGTERM) << call << " " << at;
      ++injected;
      const std::vector<std::string> past = files_with_blocks_past_their_end(folder);
      ASSERT_TRUE(past.empty()) << "a signal at " << call << " " << at << " of " << calls << " left\n" << listed(past);
    }
  }
  EXPECT_GT(injected, 10);
}

// --- What a segment file costs ---------------------------------------------------------------

// n one-record segments of two data bytes, at word addresses 3 apart; the end record last.
std::string one_record_segments(int n) {
  std::string records;
  for (int i = 0; i < n; ++i) {
    const int address = i * 3;
    records += record_of(6, address, "ab");
  }
  return records + '\0';
}

// A folder to run a program in under strace and count its system calls.
class SystemCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (MORV_UNBUFFERED_BUILD) GTEST_SKIP() << "by design: an unbuffered build holds no write";
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    std::filesystem::create_directory(folder);
  }
  scratch_dir dir;
  const std::string folder = dir / "run";
};

// A segment file of one record is made with an open, its handle's stat, the write of its first
// byte (which gives the file its block), the write of the rest and a close: nothing is reserved,
// so nothing is given back, and the folder and the current directory are asked for once a run.
TEST_F(SystemCalls, FiveForASegmentFileOfOneRecord) {
  struct row {
    std::string call;
    long each;  // per segment file
  };
  const row rows[] = {{"openat", 1},    {"newfstatat", 1}, {"pwrite64", 2}, {"close", 1},
                      {"fallocate", 0}, {"ftruncate", 0},  {"getcwd", 0},   {"getdents64", 0}};
  for (const row& r : rows) {
    long made[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      empty_folder(folder);
      write_file(folder + "/rec.bin", one_record_segments(100 * (k + 1)));
      made[k] = calls_made("morvbin", folder, r.call);
      ASSERT_GE(made[k], 0) << r.call;
    }
    // A hundred segment files more, and the listing's few write-outs more.
    EXPECT_LE(std::labs(made[1] - made[0] - 100 * r.each), 10)
        << r.call << ": " << made[0] << " then " << made[1];
  }
}

// One segment of `bytes` data bytes from address 0, in records of up to 250; the end record last.
// 131,250 bytes is as long as a segment gets: the last record crosses the top of the address space.
std::string one_segment(int bytes) {
  std::string records;
  int address = 0;
  for (int done = 0; done < bytes;) {
    const int n = std::min(250, bytes - done);
    std::string data;
    for (int i = 0; i < n; ++i) data += static_cast<char>((done + i) % 251);
    records += record_of(n + 4, address, data);
    done += n;
    address = (address + n / 2) & 0xFFFF;
  }
  return records + '\0';
}

// Whether the file system of `folder` reserves blocks past a file's end.
bool reserves_blocks(const std::string& folder) {
  const std::string probe = folder + "/probe";
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return reserved;
}

// A segment file as it grows: the write of its first byte gives it its first block; its second
// block is reserved alone, so that a file that ends there has nothing to give back; from there each
// reservation reaches to the next 128 KiB, and what lies past the end goes back at the close. A
// reservation a block at a time, or as far again as the file reaches, takes many more; one that
// reaches far from the start leaves small files blocks to give back.
TEST_F(SystemCalls, ReservationsOfAGrowingSegmentFile) {
  struct statvfs fs{};
  ASSERT_EQ(::statvfs(folder.c_str(), &fs), 0);
  if (fs.f_frsize != 4096)
    GTEST_SKIP() << "the counts are for blocks of 4 KiB, and " << folder << " has " << fs.f_frsize;
  if (!reserves_blocks(folder)) GTEST_SKIP() << "no block can be reserved (fallocate) in " << folder;
  struct row {
    int bytes;  // of the segment file, less its closing byte
    long reservations, cuts;
  };
  const row rows[] = {{3000, 0, 0}, {5000, 1, 0}, {20000, 2, 1}, {60000, 2, 1}, {131250, 3, 1}};
  for (const auto& [call, of] : {std::pair{"fallocate", &row::reservations}, std::pair{"ftruncate", &row::cuts}}) {
    // What the listing takes, beside a segment file of one block, which takes none.
    empty_folder(folder);
    write_file(folder + "/rec.bin", one_segment(rows[0].bytes));
    const long listing = calls_made("morvbin", folder, call);
    ASSERT_GE(listing, 0) << call;
    for (const row& r : rows) {
      empty_folder(folder);
      write_file(folder + "/rec.bin", one_segment(r.bytes));
      const long made = calls_made("morvbin", folder, call);
      ASSERT_GE(made, 0) << call;
      EXPECT_EQ(made - listing, r.*of) << call << " for a segment of " << r.bytes << " bytes";
    }
  }
}

// A listing emptied at its start goes out a window at a time, its first block reserved rather than
// written ahead of the rest (ext4 would write out such a file's blocks at its close, in the run).
TEST_F(SystemCalls, AWriteAWindowForAListing) {
  write_file(folder + "/rec.bin", sixteen_segments());
  const long writes = calls_made("morvhex", folder, "pwrite64");
  const auto listed = static_cast<long>(std::filesystem::file_size(folder + "/RECHEX.HEX"));
  ASSERT_GT(listed, 3 * 32768);
  EXPECT_EQ(writes, (listed + 32767) / 32768 + 1);  // the last write-out, at the close, on its own
}

INSTANTIATE_TEST_SUITE_P(Programs, SignalAtAProgramsCall,
                         ::testing::Values(strace_case{"MorvbinOnTmpfs", disk::tmpfs, "morvbin"},
                                           strace_case{"MorvhexOnTmpfs", disk::tmpfs, "morvhex"},
                                           strace_case{"MorvbinOnExt4", disk::ext4, "morvbin"},
                                           strace_case{"MorvhexOnExt4", disk::ext4, "morvhex"}),
                         case_name<strace_case>);

}  // namespace
