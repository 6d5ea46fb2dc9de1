// The ends of a run, as the library's layers share them. A run ends exactly once: by end_run, by
// runtime_error, or by break_run at the prompt. runtime_error (errors.cpp) makes the report and
// hands on to finish_ending (run.cpp); the dialogue (dialogue.cpp) breaks the run and reads the key
// wait's key.
#pragma once

#include <string_view>

#include "morv/text.h"

namespace morv {

// run.cpp. Marks the run as ending; true only the first time, when nothing had ended it yet.
bool start_ending();

// run.cpp. Every ending's steps after its report: every file written out and closed (a failure
// adds its own report and the closing goes on), the key wait at the console, the terminal put back,
// the exit with `exit_status`, which the ending's first report (or the break) chose.
[[noreturn]] void finish_ending(int exit_status, call_site at);

// run.cpp. The operator's break at the prompt: typed-ahead keys dropped, "*Break*" at the cursor,
// then as finish_ending, with exit status 130.
[[noreturn]] void break_run(call_site at = call_site::current());

// run.cpp. The run's last word on standard error, just before it exits with the status this gives:
// a standard output that could not be written (the status 57 where it was 0 or 1); in quiet mode,
// for a status other than 0, `why` the run ended ("Disk full (error 61)"), naming the FILE. Needs
// no memory: it may come when there is none left.
int last_word(int exit_status, std::string_view why);

// errors.cpp. The report of one run-time error, at the cursor or into standard output.
void report_error(int number, call_site at);

// errors.cpp. The report's line, CR LF before and after; and how many reports were made so far.
text report_text(int number, call_site at);
int reports_made();

// errors.cpp. The report's module name field: eight characters ("MORVBIN ").
void set_module_name(const char* module_name);

// dialogue.cpp, whose key reader it shares. One key from the keyboard terminal, an escape sequence
// counting as one key; bytes read ahead at the prompt go with the rest.
void wait_for_key();

}  // namespace morv
