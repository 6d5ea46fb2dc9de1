// Texts and call sites, the two small types every operation of the library takes.
#pragma once

#include <source_location>
#include <string>

namespace morv {

// A byte string with a length; each byte 0 to 255, compared byte by byte.
using text = std::string;

// The programs' reals: bytes, lengths, flags and counters. Every value they take is a whole number
// or a whole number plus one half, so all their arithmetic is exact in any floating-point type.
using real = double;

// The place in the program of the call that is under way; run-time error reports name it.
using call_site = std::source_location;

}  // namespace morv
