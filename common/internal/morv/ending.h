// The ends of a run, as the library's layers share them. A run ends exactly once: by end_run, by
// runtime_error (errors.h), or by break_run at the prompt, all three in run.cpp, which alone goes
// through an ending's steps.
#pragma once

#include <string_view>

#include "morv/text.h"

namespace morv {

// run.cpp. The operator's break at the prompt: typed-ahead keys dropped, "*Break*" at the cursor,
// then as every ending goes on after its report, with exit status 130.
[[noreturn]] void break_run(call_site at = call_site::current());

// run.cpp. The run's last word on standard error, just before it exits with the status this gives:
// a standard output that could not be written (the status 57 where it was 0 or 1); in quiet mode,
// for a status other than 0, `why` the run ended ("Disk full (error 61)"), naming the FILE. Needs
// no memory: it may come when there is none left.
int last_word(int exit_status, std::string_view why);

// errors.cpp. The report's line, CR LF before and after.
text report_text(int number, call_site at);

// run.cpp. Whether a run-time error report of `number` was made.
bool reported(int number);

// run.cpp. The last word of an ending that cannot go on (memory refused again, memory.cpp): as
// last_word, with the status and reason of the ending's first report, or with `number`'s when
// none had been made.
int last_word_cut_short(int number);

// errors.cpp. The report's module name field: eight characters ("MORVBIN ").
void set_module_name(const char* module_name);

}  // namespace morv
