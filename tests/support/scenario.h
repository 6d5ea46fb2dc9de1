// The library calls of the scenarios that run both ways (both_ways.h), each made at one place, so
// that a failure at the same operation reports the same location in both runs. Each call notes
// where the run stands; when the run ends, that is told on standard output after everything else,
// as "stopped in <stage> at <writes made>".
#pragma once

#include <cstdint>
#include <string>

#include "morv/text.h"

namespace morv::test {

// In the child: moves into `folder` (unless null), arranges for the stage to be told at the end,
// and begins a run of the module "MORVTEST".
void start_scenario(const char* folder);

void open_binary(int n, const morv::text& name);
void open_output(int n, const morv::text& name);
void put(int n, std::int32_t position, const morv::text& t);  // write_at
void put_short(int n, std::int32_t position, const morv::short_text& t);  // write_at, its fast path
void put_byte(int n, std::int32_t position, char byte);  // write_at of a short text, as the programs write
morv::text get(int n);                                        // read_byte
void list(int n, const morv::text& t, bool line_end);         // one print statement to file n
// copy_bytes, a record's bytes from `from` onto `to` after `position`.
void copy(int from, int to, std::int32_t& position, morv::real count, morv::short_text& last_read);
void shut(int n);                                             // close_file
[[noreturn]] void end_here();                                 // end_run

// Reads `count` bytes back through `n` and tells them on standard output ("back:" and their hex,
// ".." for an empty text), so that a stale window would show.
void check_back(int n, int count);

// Text that goes out on standard output between the library's own, in order, without being a print
// statement (which would write held writes out and so change what the cache holds).
void say(const std::string& s);

// The byte written at position i by the scenarios that fill files: a cycle of 23 letters.
char byte_at(long i);

}  // namespace morv::test
