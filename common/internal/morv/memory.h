// Out of memory as the failure it is, never an abort. Memory is set aside when the run starts and
// given back when an allocation fails, so that the report, the files' write-out and closing and
// the key wait can still be made.
#pragma once

#include "morv/text.h"

namespace morv {

// First in begin_run: the memory set aside. Until out_of_memory_from_here, a failed allocation (the
// set-aside itself among them) is the start-up failure: "\r\nOut of memory\r\n" on standard
// output, no location, no file touched, no key wait, exit status 7 (the error of that text).
void set_aside_memory();

// Last in begin_run: from here on a failed allocation, wherever it comes, is run-time error 7,
// "Out of memory", reported at `at` (the call under way is not known where an allocation fails).
void out_of_memory_from_here(call_site at);

// Error 7 is being raised, wherever memory was refused (an allocation, a directory read): the first
// time, the memory set aside is given back to serve the report and the ending, whose write-outs go
// straight to their files and so need no window of memory.
void memory_for_the_ending();

}  // namespace morv
