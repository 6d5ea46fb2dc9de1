// Runs a built program the way a script does: in a scratch folder of its own, the answer piped to
// standard input, standard output and standard error read back, no terminal anywhere (the one
// child runner of tests/support/child.h). Then compares the run with the same program on the
// unbuffered binary mode and with the model of what it makes (tests/support/models.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "child.h"
#include "compare.h"
#include "models.h"

namespace fuzz {

using morv::test::folder_files;
using morv::test::program_outcome;
using morv::test::program_setup;

struct run_result {
  morv::test::child_result child;
  folder_files files;  // every file in the folder after the run
};

// The fuzzer's input as a setup: the first byte chooses the name and the files already there, the
// rest is the record file. Most names are REC.BIN; the others bring host matching (rec.bin) and a
// source that is also a segment file of the run (0000H.BIN, 0100H.BIN). Files already there are a
// segment file longer than what the run writes into it (binary mode keeps the rest) and listings
// that output mode must empty.
program_setup setup_of(const std::uint8_t* data, std::size_t size);

run_result run(const char* program, const std::string& name, const program_setup& s);

// Aborts, with a description of the first difference, unless the program and the reference agree
// byte for byte on standard output, exit status and files, both stay silent on standard error,
// and both match the model: standard output the dialogue and then the model's tail, locations
// masked.
void check(const run_result& program, const run_result& reference, const program_outcome& model,
           const program_setup& s);

// The whole target: the program and the reference run on the input, checked against the model.
void fuzz_one(const char* program, const char* reference, program_outcome (*model)(const program_setup&),
              const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
