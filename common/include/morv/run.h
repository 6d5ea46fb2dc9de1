// The two ends of a run that the programs call themselves: begin_run before anything else, end_run
// after their end messages. The other endings, a run-time error and a break at the prompt, come
// from inside the library (errors.h, console.h).
#pragma once

#include "morv/text.h"

namespace morv {

// Starts a run: the console test, raw keyboard, signal handling, the screen. module_name is the
// eight-character module name field of the error report ("MORVBIN ").
void begin_run(const char* module_name);

// The program's own end: every file written out and closed (a failure is a run-time error like
// any other), the terminal put back, exit code 0. Nothing is written and there is no key wait.
[[noreturn]] void end_run(call_site at = call_site::current());

}  // namespace morv
