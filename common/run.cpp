// The ends of a run (run.h, ending.h, errors.h's runtime_error): its start (the console, the
// signals, the screen), the program's own end, the break at the prompt, raising, and the steps of
// every ending, in one place with its state. Public, the top of the library: it closes the file
// table, asks display.h and puts the terminal back.
#include "morv/run.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "morv/cache.h"
#include "morv/command_line.h"
#include "morv/display.h"
#include "morv/ending.h"
#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/matching.h"
#include "morv/memory.h"
#include "morv/names.h"
#include "morv/host/file.h"
#include "morv/host/paths.h"
#include "morv/host/signals.h"
#include "morv/host/keys.h"
#include "morv/host/terminal.h"

namespace morv {

namespace {

constexpr int key_wait_pause_ms = 100;

// The exit status of a run ended by a break, as of any command interrupted by Ctrl+C: 128 + SIGINT.
constexpr int break_exit_status = 130;

// What standard error names, made at the start without the heap (memory may be refused for good
// from any allocation on, and the last word must still be said): the module name in lower case
// without its blanks, and the FILE as shown.
char program_name[16];
char shown_file[4 * 255 + 1];

// The ending's state, in one record (memory.cpp keeps only its reserve's).
struct ending_state {
  bool under_way = false;   // a failure now is reported, and the ending goes on
  int exit_status = 0;      // chosen by the ending's first report
  std::bitset<256> reported;  // the numbers of the run-time error reports made
  // The file the first run-time error concerns, as shown; empty for none, or the record file.
  char failing_file[4 * 4096 + 1] = {};
};
ending_state ending;

// `name` as shown into `to`, cut to fit; without the heap.
template <std::size_t size>
void show_into(char (&to)[size], std::string_view name) {
  std::size_t n = 0;
  for (const char c : name) {
    const shown_byte b(c);
    const std::string_view shown = b.chars();
    if (n + shown.size() >= size) break;
    std::memcpy(to + n, shown.data(), shown.size());
    n += shown.size();
  }
  to[n] = '\0';
}

void name_the_run(const char* module_name, const text& file) {
  std::size_t n = 0;
  for (const char* c = module_name; *c != '\0' && *c != ' ' && n + 1 < sizeof program_name; ++c)
    program_name[n++] = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  program_name[n] = '\0';
  show_into(shown_file, file);
  ending.failing_file[0] = '\0';
}

// One line on standard error, the program's name first; made and written without the heap.
void say_on_stderr(std::initializer_list<std::string_view> parts) {
  char line[sizeof program_name + sizeof shown_file + 128];
  std::size_t n = 0;
  const auto add = [&](std::string_view part) { n += part.copy(line + n, sizeof line - 1 - n); };
  add(program_name);
  add(": ");
  for (const std::string_view part : parts) add(part);
  line[n++] = '\n';
  std::fwrite(line, 1, n, stderr);
}

[[noreturn]] void leave(int exit_status, std::string_view why) {
  flush_output();
  host::restore_console();
  std::exit(last_word(exit_status, why));
}

// "Disk full (error 61)", without the heap.
std::string_view error_ended(int number) {
  static char why[64];
  const int n = std::snprintf(why, sizeof why, "%s (error %d)", error_text(number), number);
  return {why, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof why - 1)};
}

// At the console only: the message, a short pause with every key already typed dropped, one key.
void key_wait() {
  if (!at_console()) return;
  host::signal_keys(false);  // Ctrl+C is a key again
  route_message("\r\nHit any key to return to system");
  flush_output();
  host::pause_and_discard(key_wait_pause_ms);
  flush_output();
  host::drop_read_ahead();  // bytes read ahead at the prompt were typed before the wait
  host::key_event key;
  (void)host::read_key(key, true);
  route_message("\r\n");
}

// A run ended by a signal: what unbuffered access would have on the disk by now, the terminal as
// it was, and death by the same signal.
void on_fatal_signal(int signal_number) {
  write_out_held_at_signal();
  host::restore_at_signal();
  host::die_of(signal_number);
}

// A refused output: one line naming it and what to do, and nothing made.
[[noreturn]] void refuse_output(std::string_view what, const text& name, const std::string& why) {
  say_on_stderr({what, " ", shown_name(name), ": ", why});
  std::exit(2);
}

// A host path from where the run started, also once the run has moved into -C's folder; empty
// when the host cannot tell where the run started.
std::string from_start(const std::string& path) {
  if (path.front() == '/') return path;
  const auto& parts = current_directory();
  if (!parts) return "";
  std::string here;
  for (const text& part : *parts) here += "/" + part;
  return here + "/" + path;
}

text folder_of(const text& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == text::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The outputs the command line names, placed, or refused before the record file is opened: -C's
// folder, and morvhex's listing (-o's path, standard output, or the name from FILE's last part).
// The record file is never the listing, by any path or link: it would be emptied.
void place_outputs(const command_line& given) {
  host_path record;
  const bool record_known = host_file_of(given.file, record);
  host::file_status record_status;
  record_status.error = ENOENT;
  if (record_known) record_status = host::status_of(record.open_path.c_str());
  auto is_record = [&](const host::file_status& st) {
    return record_status.error == 0 && st.error == 0 && st.identity == record_status.identity;
  };
  if (!given.directory.empty()) {
    const host::file_status dir = host::status_of(given.directory.c_str());
    if (dir.error != 0)
      refuse_output("directory", given.directory, std::string(std::strerror(dir.error)) + "; make it first");
    if (!dir.directory) refuse_output("directory", given.directory, "Not a directory; name a folder with -C");
  }
  if (given.names_listing && given.output_given && given.output != "-") {
    const host::file_status st = host::status_of(given.output.c_str());
    if (st.error == 0 && st.directory) refuse_output("listing", given.output, "Is a directory; name a file with -o");
    if (is_record(st)) refuse_output("listing", given.output, "Is the record file; name another with -o");
    if (st.error != 0) {
      const host::file_status folder = host::status_of(folder_of(given.output).c_str());
      if (folder.error != 0 || !folder.directory)
        refuse_output("listing", given.output, "No such directory; make its folder first");
    }
  }
  // From here on names are taken in the folder of the outputs; FILE and -o are not.
  std::string output_path = given.output;
  if (!given.directory.empty()) {
    // Both must be reached from the folder the run started in, once it stands in DIR.
    const bool output_path_given = given.output_given && given.output != "-";
    if (output_path_given) output_path = from_start(given.output);
    if ((output_path_given && output_path.empty()) || (record_known && record.path.front() != '/'))
      refuse_output("directory", given.directory, "The current directory cannot be told; give absolute paths");
    if (record_known) place_next_open(1, {placed_open::kind::host_path, record.path, given.file});
    if (const int error = host::change_directory(given.directory.c_str()))
      refuse_output("directory", given.directory, std::strerror(error));
    forget_directories();
    show_names_in(given.directory);
  }
  if (!given.names_listing) return;
  constexpr int listing_number = 2;
  if (given.output_given) {
    if (given.output == "-")
      place_next_open(listing_number, {placed_open::kind::standard_output, "", "standard output"});
    else
      place_next_open(listing_number, {placed_open::kind::host_path, output_path, given.output});
    return;
  }
  const text name = listing_name_of(given.file);
  normalised_name n;
  if (try_normalise_name(name, current_directory(), n) != 0 || n.device)
    refuse_output("listing", name, "Bad file name; name it with -o");
  if (is_record(host::status_of(match_path(n).open_path.c_str())))
    refuse_output("listing", name, "Is the record file; name another with -o");
  const text shown = upper_case(name);
  place_next_open(listing_number, {placed_open::kind::name, name,
                                   given.directory.empty() ? shown : given.directory + "/" + shown});
}

}  // namespace

void begin_run(const char* module_name, call_site at) {
  // What the host told an earlier run in this process (a test's) may have changed since.
  forget_directories();
  forget_file_systems();
  host::open_standard_streams();
  const command_line& given = given_command_line();
  if (given.quiet) host::silence_stdout();
  name_the_run(module_name, given.file);
  set_aside_memory();
  set_module_name(module_name);
  // A FILE that names no file is refused before anything is shown or made: a mistyped name must
  // leave no empty file behind (as typed at the prompt it would be created).
  if (given.file_given && names_no_file(given.file)) {
    say_on_stderr({shown_file, ": No such file"});
    std::exit(2);
  }
  if (given.file_given) place_outputs(given);
  host::start_console(!given.file_given);
  host::on_fatal_signals(on_fatal_signal);
  start_display();
  out_of_memory_from_here(at);
}

void end_run(input_state input, call_site at) {
  close_all(at);  // a failure here is a run-time error, which ends the run its own way
  ending.under_way = true;
  if (input == input_state::whole) leave(0, "");
  leave(1, input == input_state::bad_record_size ? "Record Size Error"
                                                 : "Record file ends inside a record");
}

int last_word(int exit_status, std::string_view why) {
  if (const int error = host::stdout_failure()) {
    say_on_stderr({"standard output: ", std::strerror(error)});
    if (exit_status == 0 || exit_status == 1) return unwritable_output_status;
  } else if (given_command_line().quiet && exit_status != 0) {
    // The file the failure concerns. The record file's damage, a failure before any file, and
    // memory, which no file's operation ran out of alone, are the record file's.
    const bool a_files = ending.failing_file[0] != '\0' && exit_status != out_of_memory;
    say_on_stderr({a_files ? ending.failing_file : shown_file, ": ", why});
  }
  return exit_status;
}

bool reported(int number) { return ending.reported.test(static_cast<std::size_t>(number & 0xFF)); }

int last_word_cut_short(int number) {
  const int exit_status = ending.exit_status != 0 ? ending.exit_status : number;
  return last_word(exit_status, error_ended(exit_status));
}

// --- The ending ---------------------------------------------------------------------------------

namespace {

// The report goes out as characters at the screen's cursor, or into the redirected stream. It is
// no print statement: no fit check, and no file's column moves.
void report(int number, call_site at) {
  route_message(report_text(number, at));
  ending.reported.set(static_cast<std::size_t>(number & 0xFF));
  if (ending.exit_status == 0) ending.exit_status = number;
}

// Every ending after its report, in this order: each file written out and closed (a failure adds
// its own report, and the closing goes on), the key wait at the console, the terminal put back,
// the exit with the status the ending's first report (or the break) chose.
[[noreturn]] void go_out(int exit_status, std::string_view why, call_site at) {
  flush_output();  // the report is seen while closing waits on a slow device
  for (bool closed_one = true; closed_one;) {
    if (int error = close_next_open(closed_one)) {
      report(error, at);
      flush_output();
    }
  }
  key_wait();
  leave(exit_status, why);
}

}  // namespace

void runtime_error(int number, call_site at) {
  if (number == out_of_memory) memory_for_the_ending();
  // The first failure writes out what is held back before its report: a failure there comes back
  // here, with the ending under way, and is the error the run ends with. A failure while the run
  // already ends is reported, and the ending goes on; the run still exits with the first report's
  // number.
  if (!ending.under_way) {
    ending.under_way = true;
    show_into(ending.failing_file, concerned_file());
    write_out_held_writes(at);
  }
  report(number, at);
  go_out(ending.exit_status, error_ended(ending.exit_status), at);
}

void break_run(call_site at) {
  ending.under_way = true;
  host::discard_typeahead();
  route_message("*Break*");
  go_out(break_exit_status, "Break", at);
}

}  // namespace morv
