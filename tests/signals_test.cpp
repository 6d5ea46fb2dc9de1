// Runs ended by a signal. Every signal whose default action ends a process writes out what binary
// mode holds back and dies of that signal; in a real terminal, at the prompt and while a segment
// is being written from a FIFO whose writer holds back, it leaves the terminal as it was. While
// the files are worked through, Ctrl+C and Ctrl+\ typed at the terminal do the same; at the prompt
// and in the key wait they, the flow-control and the literal-next keys are keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "both_ways.h"
#include "compare.h"
#include "fifo.h"
#include "models.h"
#include "pane.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;

namespace {

using morv::test::operator<<;

const std::string& prompt = prompt_text;

struct signal_case {
  std::string name;
  int signal_number;
  std::string keys;  // typed at the terminal instead of a signal sent by kill
};

std::vector<signal_case> ending_signals() {
  std::vector<signal_case> cases = {
      {"Sigterm", SIGTERM, ""},     {"Sighup", SIGHUP, ""},       {"Sigint", SIGINT, ""},
      {"Sigquit", SIGQUIT, ""},     {"Sigusr1", SIGUSR1, ""},     {"Sigusr2", SIGUSR2, ""},
      {"Sigalrm", SIGALRM, ""},     {"Sigvtalrm", SIGVTALRM, ""}, {"Sigprof", SIGPROF, ""},
      {"Sigxcpu", SIGXCPU, ""},     {"Sigpwr", SIGPWR, ""},       {"Sigsys", SIGSYS, ""},
      {"Sigtrap", SIGTRAP, ""},     {"Sigstkflt", SIGSTKFLT, ""}, {"Sigio", SIGIO, ""},
      {"Sigrtmin", SIGRTMIN, ""},   {"Sigrtmax", SIGRTMAX, ""},
  };
  return cases;
}

// --- Held writes --------------------------------------------------------------------------------

class SignalWithWritesHeld : public ::testing::TestWithParam<signal_case> {};

// The signal comes while binary mode holds writes back: they are on the disk, as unbuffered
// access would have them, and the process dies of that signal.
TEST_P(SignalWithWritesHeld, WritesThemOutAndDiesOfIt) {
  const int signal_number = GetParam().signal_number;
  auto r = run_both(nullptr, [signal_number] {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    start_scenario(nullptr);
    open_binary(1, "OUT.BIN");
    open_output(3, "LIST.TXT");
    list(3, "heading", true);
    for (long i = 1; i <= 3000; ++i) put(1, static_cast<std::int32_t>(i), morv::text(1, byte_at(i)));
    ::raise(signal_number);
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->cached.child.signal, signal_number);
  expect_same_runs(*r);
  EXPECT_EQ(r->cached.files.at("OUT.BIN").size(), 3000u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWithWritesHeld, ::testing::ValuesIn(ending_signals()),
                         case_name<signal_case>);

// A signal ignored when the run starts (nohup, a job started in the background) ends nothing.
TEST(SignalIgnoredAtTheStart, StaysIgnored) {
  const child_result r = run_child([] {
    ::signal(SIGHUP, SIG_IGN);
    start_scenario(nullptr);
    ::raise(SIGHUP);
    say("still running\n");
    end_here();
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("still running"), std::string::npos) << shown(r.out);
}

// --- In a real terminal ---------------------------------------------------------------------------

// The source: one segment at word address 1000h, records of 200 data bytes, more data than the
// binary cache holds back at once; no end record, so the run waits for more.
struct one_segment {
  std::string records, data;
  one_segment() {
    for (int i = 0; i < 250; ++i) {
      const int address = 0x1000 + 100 * i;
      records += std::string{'\xcc', '\xcc', static_cast<char>(address >> 8), static_cast<char>(address & 0xFF)};
      for (int k = 0; k < 200; ++k) data += static_cast<char>((i * 7 + k * 13) % 251);
      records += data.substr(data.size() - 200);
    }
  }
};

// Writes the records into the FIFO once the program opens it, then holds it open, writing
// nothing more, until destroyed.
class held_writer {
 public:
  held_writer(std::string path, std::string bytes)
      : peer_(std::move(path), fifo_peer::end::writes, [this, bytes = std::move(bytes)](fifo_peer& p) {
          const int fd = ::open(p.path().c_str(), O_WRONLY);
          if (fd < 0) return;
          if (write_all(fd, bytes)) {
            int unread = 1;
            while (!p.released() && ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            read_ = unread == 0;
          }
          while (!p.released()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ::close(fd);
        }) {}
  bool all_read() const { return read_; }  // the program has taken every byte written

 private:
  std::atomic<bool> read_{false};
  fifo_peer peer_;  // last: its thread uses what is above
};

// Writes `cycle` into the FIFO again and again until the reader goes away.
class endless_writer {
 public:
  endless_writer(std::string path, std::string cycle)
      : peer_(std::move(path), fifo_peer::end::writes, [this, cycle = std::move(cycle)](fifo_peer& p) {
          const int fd = ::open(p.path().c_str(), O_WRONLY);
          if (fd < 0) return;
          while (!p.released() && write_all(fd, cycle)) cycles_ += 1;
          ::close(fd);
        }) {}
  long cycles() const { return cycles_ + 1; }  // begun

 private:
  std::atomic<long> cycles_{0};
  fifo_peer peer_;  // last: its thread uses what is above
};

// A program in an 80 x 25 pane. The pane's shell keeps the terminal's settings from before and
// after the run and the run's exit status, then prints more lines than the screen has, which
// must scroll the whole screen. It catches SIGINT and SIGQUIT itself, as an interactive shell
// is not stopped by the keys that end its job; the program starts with their default actions.

class SignalAtThePrompt : public ::testing::TestWithParam<signal_case> {};

// Mid-edit in insert mode, so that a block cursor is to be put back; nothing is opened.
TEST_P(SignalAtThePrompt, EndsTheRunWithTheTerminalPutBack) {
  const signal_case& c = GetParam();
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.start_recording();
  p.t.send("AB\x1b[2~");
  ASSERT_TRUE(eventually([&] { return p.t.row(8) == prompt + "AB" && p.t.cursor().col == 32; })) << dump(p.t);
  pause_ms(100);
  p.kill(c.signal_number);
  expect_put_back(p, 128 + c.signal_number);
  const folder_files files =
      without(files_in(p.dir.path()), {"before.txt", "after.txt", "pid.txt", "rc.txt", "raw.out"});
  expect_same_files({{"empty.bin", ""}}, files, "the files after a signal at the prompt");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtThePrompt, ::testing::ValuesIn(ending_signals()), case_name<signal_case>);

// The program has worked through every byte it took from the FIFO: it waits in its next read.
void wait_until_reading_the_source(pane& p) {
  const int pid = p.pid();
  if (!read_state_of(pid).known) {
    pause_ms(200);
    return;
  }
  EXPECT_TRUE(eventually([&] { return read_state_of(pid).fd > STDERR_FILENO; }, 5000)) << dump(p.t);
}

class SignalWhileASegmentIsWritten : public ::testing::TestWithParam<signal_case> {};

// The program has taken every byte of the FIFO and waits for more: the segment file holds all
// the data, as unbuffered access would have it; the listing holds what its output buffer had
// written out, nothing yet.
TEST_P(SignalWhileASegmentIsWritten, LeavesTheFilesAsUnbufferedAccessWould) {
  const signal_case& c = GetParam();
  const one_segment source;
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.start_recording();
  held_writer writer(p.dir / "rec.bin", source.records);
  p.t.send("rec.bin\r");
  ASSERT_TRUE(eventually([&] { return writer.all_read(); }, 5000)) << dump(p.t);
  wait_until_reading_the_source(p);
  if (c.keys.empty()) {
    p.kill(c.signal_number);
  } else {
    p.t.send(c.keys);
  }
  expect_put_back(p, 128 + c.signal_number);
  const folder_files files =
      without(files_in(p.dir.path()), {"before.txt", "after.txt", "pid.txt", "rc.txt", "raw.out"});
  expect_same_files({{"1000H.BIN", source.data}, {"BINFILES.TXT", ""}, {"empty.bin", ""}}, files,
                    "the files at the signal");
}

std::vector<signal_case> while_written_cases() {
  std::vector<signal_case> cases = ending_signals();
  cases.push_back({"CtrlC", SIGINT, "\x03"});
  cases.push_back({"CtrlBackslash", SIGQUIT, "\x1c"});
  // Other keys typed while the run works change nothing, and Ctrl+Z does not stop it.
  cases.push_back({"CtrlZThenCtrlC", SIGINT, "xyz\x1a\x03"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileASegmentIsWritten, ::testing::ValuesIn(while_written_cases()),
                         case_name<signal_case>);

// A real SIGXCPU: the hex lister kept busy on a FIFO that never ends runs out of its CPU time.
// The listing holds the 512-byte pieces its output buffer wrote out, the listing's start.
TEST(SignalFromTheHost, CpuTimeLimit) {
  ::signal(SIGPIPE, SIG_IGN);  // the writer's reader goes away
  std::string cycle = make_records(131, 40 * 1024);
  cycle.pop_back();  // no end record
  pane p("morvhex", "prlimit --cpu=1:4");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.start_recording();
  std::string listing;
  long cycles = 0;
  {
    endless_writer writer(p.dir / "rec.bin", cycle);
    p.t.send("rec.bin\r");
    expect_put_back(p, 128 + SIGXCPU);
    listing = read_file(p.dir / "RECHEX.HEX");
    cycles = writer.cycles();
  }
  std::string stream;
  for (long i = 0; i < cycles; ++i) stream += cycle;
  const std::string whole = model_hex_lister(stream + '\0', std::nullopt, "rec.bin").files.at("RECHEX.HEX");
  EXPECT_GT(listing.size(), 0u);
  EXPECT_EQ(listing.size() % 512, 0u);
  ASSERT_LE(listing.size(), whole.size());
  expect_same_bytes(whole.substr(0, listing.size()), listing, "the listing's start (model, program)");
}

// --- The keyboard's settings ----------------------------------------------------------------------

bool has_flag(const std::string& settings, const std::string& flag) {
  std::istringstream in(settings);
  for (std::string word; in >> word;)
    if (word == flag || word == flag + ";") return true;
  return false;
}

// At the prompt no key is taken by the terminal: no signal keys, no flow control, no literal next.
// While the files are worked through, only Ctrl+C and Ctrl+\ raise signals.
TEST(KeyboardSettings, RawAtThePromptSignalKeysDuringTheRun) {
  const one_segment source;
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  const std::string at_prompt = p.keyboard_settings();
  for (const char* flag : {"-isig", "-icanon", "-echo", "-ixon", "-iexten", "-icrnl"})
    EXPECT_TRUE(has_flag(at_prompt, flag)) << flag << " at the prompt\n" << at_prompt;
  p.start_recording();
  held_writer writer(p.dir / "rec.bin", source.records);
  p.t.send("rec.bin\r");
  ASSERT_TRUE(eventually([&] { return writer.all_read(); }, 5000)) << dump(p.t);
  const std::string during = p.keyboard_settings();
  for (const char* flag : {"isig", "-icanon", "-echo", "-ixon", "-iexten"})
    EXPECT_TRUE(has_flag(during, flag)) << flag << " during the run\n" << during;
  EXPECT_NE(during.find("susp = <undef>"), std::string::npos) << during;
  p.kill(SIGTERM);
  expect_put_back(p, 128 + SIGTERM);
}

// A run-time error ends the run: in the key wait the keyboard is raw again, and Ctrl+C is the key
// that ends the wait, not a signal.
TEST(KeyboardSettings, RawAgainInTheKeyWait) {
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.start_recording();
  p.t.send("empty.bin\r");
  ASSERT_TRUE(p.t.wait_for("Hit any key to return to system")) << dump(p.t);
  const std::string waiting = p.keyboard_settings();
  EXPECT_TRUE(has_flag(waiting, "-isig")) << waiting;
  p.t.wait_until_waiting_for_keys(300, p.pid());  // keys typed in the wait's first moments are thrown away
  p.t.send("\x03");
  ASSERT_TRUE(p.t.wait_for("END", 8000)) << dump(p.t);
  const int status = std::stoi(read_text(p.dir / "rc.txt"));
  EXPECT_LT(status, 128) << "the run died of a signal";
  expect_put_back(p, status);
}

// Ctrl+S, Ctrl+Q, Ctrl+V, Ctrl+O and Ctrl+Z at the prompt are characters of the answer (shown as
// their glyphs), not flow control, literal next or a stop.
TEST(KeyboardSettings, FlowControlAndLiteralNextKeysAreCharacters) {
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.start_recording();
  p.t.send("A\x13" "B\x11" "C\x16" "D\x0f" "E\x1a" "F");
  EXPECT_TRUE(eventually([&] { return p.t.row(8) == prompt + "A\u203cB\u25c4C\u25acD\u263cE\u2192F"; }))
      << dump(p.t);
  p.kill(SIGTERM);
  expect_put_back(p, 128 + SIGTERM);
}

}  // namespace
