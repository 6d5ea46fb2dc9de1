// Out of memory (memory.h). Internal, set up by begin_run: a failed allocation ends the run like
// every other failure. The report and the closing of the files need a little memory of their own
// (texts, the last write-outs of the output buffers); it is set aside at the start and given back
// at the failure, before the error is raised.
#include "morv/memory.h"

#include <cstdlib>
#include <new>

#include "morv/display.h"
#include "morv/ending.h"
#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/host/terminal.h"

namespace morv {

namespace {

// Enough for the report and the ending, and for malloc to map a fresh arena (1 MiB) if it must.
constexpr std::size_t reserve_size = 1024 * 1024 + 64 * 1024;

void* reserve = nullptr;
bool started = false;  // the start-up is over
bool raised = false;   // error 7 has been raised
call_site raised_at;
constexpr const char* ended_by_it = "Out of memory (error 7)";  // the quiet last word's reason
text prepared_report;  // error 7's report at raised_at, made while there is memory

void give_back_reserve() {
  std::free(reserve);
  reserve = nullptr;
}

// The exit status of both: the number of the error whose text they show.
[[noreturn]] void start_up_failure() {
  static bool failing = false;
  if (failing) std::_Exit(last_word(out_of_memory, ended_by_it));  // putting it back found no memory
  failing = true;
  give_back_reserve();
  host::restore_console();
  route_last_resort("\r\nOut of memory\r\n");
  std::_Exit(last_word(out_of_memory, ended_by_it));
}

[[noreturn]] void raise_out_of_memory(call_site at) { runtime_error(out_of_memory, at); }

void on_no_memory() {
  if (!started) start_up_failure();
  if (!raised) raise_out_of_memory(raised_at);
  // Memory failed again with the reserve spent, so the ending under way cannot be finished: what
  // is held back and what was printed go out, the terminal is put back, and error 7's report, made
  // while there was memory, is written if it has not been (also after another error's), as is the
  // last word on standard error.
  write_out_held_at_signal();
  write_out_printed_at_exit();
  host::restore_console();
  if (!reported(out_of_memory)) route_last_resort(prepared_report);
  std::_Exit(last_word_cut_short(out_of_memory));
}

}  // namespace

void set_aside_memory() {
  std::set_new_handler(on_no_memory);
  reserve = std::malloc(reserve_size);
  if (reserve == nullptr) start_up_failure();
}

void memory_for_the_ending() {
  if (raised) return;
  raised = true;
  give_back_reserve();
  set_binary_cache(false);
}

void out_of_memory_from_here(call_site at) {
  raised_at = at;
  prepared_report = report_text(out_of_memory, at);
  started = true;
}

}  // namespace morv
