// Run-time errors: their numbers and texts, the location of a failing call, and raising one.
//
// Every failure of a shared operation ends the run through runtime_error: the numbered report on
// standard output, every file written out and closed, the key wait at the console, and the error's
// number as the exit status (the first report's, when closing reports more).
#pragma once

#include "morv/error_numbers.h"
#include "morv/text.h"

namespace morv {

// The fixed text of an error number; "Unprintable error" for a number without one.
const char* error_text(int number);

// The error location of a call site: four hex digits, a colon, four hex digits.
text location_text(call_site at);

// Ends the run with the report of this error; never returns.
[[noreturn]] void runtime_error(int number, call_site at = call_site::current());

}  // namespace morv
