/*
 * Carries out each scenario step by setting the shared stage, adding one to the shared count for a
 * write or a copy, and only then calling the library. A step that ends the process inside the
 * library therefore leaves its own stage behind and is already counted. start_scenario has to run
 * first, since it registers the exit handler that prints both values.
 */
#include "scenario.h"

#include <unistd.h>

#include <cstdlib>

#include "compare.h"
#include "morv/errors.h"
#include "morv/files.h"
#include "morv/host/terminal.h"
#include "morv/print.h"
#include "morv/run.h"

namespace morv::test {

namespace {

// Points only at string literals, which stay valid while exit handlers run.
const char* stage = "start";
long writes_made = 0;

void tell_stage() {
  const std::string s = "stopped in " + std::string(stage) + " at " + std::to_string(writes_made) + "\n";
  if (::write(STDOUT_FILENO, s.data(), s.size()) < 0) {
  }
}

}  // namespace

void start_scenario(const char* folder) {
  // _Exit runs no exit handlers, so a failed move gives status 97 without a stage line.
  if (folder != nullptr && ::chdir(folder) != 0) std::_Exit(97);
  // Exit handlers run in reverse order of registration, so one registered later, during the run,
  // comes before this one.
  std::atexit(tell_stage);
  morv::begin_run("MORVTEST");
}

void open_binary(int n, const morv::text& name) {
  stage = "open";
  morv::open_file(name, n, morv::no_record_length, morv::binary_mode);
}

void open_output(int n, const morv::text& name) {
  stage = "open";
  morv::open_file(name, n, morv::no_record_length, morv::output_mode);
}

void put(int n, std::int32_t position, const morv::text& t) {
  stage = "write";
  ++writes_made;
  morv::write_at(n, position, t);
}

void put_short(int n, std::int32_t position, const morv::short_text& t) {
  stage = "write";
  ++writes_made;
  morv::write_at(n, position, t);
}

void put_byte(int n, std::int32_t position, char byte) { put_short(n, position, morv::short_text(byte)); }

morv::text get(int n) {
  stage = "read";
  return morv::read_byte(n);
}

void list(int n, const morv::text& t, bool line_end) {
  stage = "print";
  morv::select_output(n);
  if (line_end) {
    morv::print_line(t);
  } else {
    morv::print_text(t);
    morv::end_print();
  }
}

void copy(int from, int to, std::int32_t& position, morv::real count, morv::short_text& last_read) {
  stage = "copy";
  ++writes_made;
  morv::copy_bytes(from, to, position, count, last_read);
}

void shut(int n) {
  stage = "close";
  morv::close_file(n);
}

void end_here() {
  stage = "end";
  morv::end_run();
}

void check_back(int n, int count) {
  std::string line = "back:";
  for (int i = 0; i < count; ++i) {
    const morv::text t = get(n);
    line += t.empty() ? ".." : hex_of(t);
  }
  say(line + "\n");
}

void say(const std::string& s) { morv::host::send_to_stdout(s); }

// 23 does not divide a power of two, so blocks of such sizes do not start alike: position 256
// holds 'D', as 256 % 23 is 3.
char byte_at(long i) { return static_cast<char>('A' + i % 23); }

}  // namespace morv::test
