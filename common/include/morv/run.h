// The two ends of a run that the programs call themselves: begin_run before anything else, end_run
// after their end messages. The other endings, a run-time error and a break at the prompt, come
// from inside the library (errors.h, dialogue.h).
#pragma once

#include <cstdint>

#include "morv/text.h"

namespace morv {

// Starts a run: memory set aside for an ending when memory runs out (error 7, whose report names
// this call), the console test, raw keyboard, signal handling, the screen. module_name is the
// eight-character module name field of the error report ("MORVBIN ").
void begin_run(const char* module_name, call_site at = call_site::current());

// What the program's own end says of its input: read through to its end (exit status 0), or
// damaged, ending short of that (exit status 1), which a script must see: a record whose length
// bytes differ, or the file ending inside a record.
enum class input_state : std::uint8_t { whole, bad_record_size, ends_inside_record };

// The program's own end: every file written out and closed (a failure is a run-time error like
// any other), the terminal put back, the exit status of `input`. Nothing is written and there is
// no key wait.
[[noreturn]] void end_run(input_state input = input_state::whole, call_site at = call_site::current());

}  // namespace morv
