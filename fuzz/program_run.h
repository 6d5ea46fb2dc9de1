// Runs a built program the way a script does: in a scratch folder of its own, the answer piped to
// standard input, standard output and standard error read back, no terminal anywhere. Then compares
// the run with the same program on the unbuffered binary mode and with a model of what it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace fuzz {

using folder = std::map<std::string, std::string>;  // file name -> bytes

struct run_result {
  std::string out;  // standard output
  std::string err;  // standard error: empty unless a sanitizer (or anything else) complained
  int status = 0;   // as waitpid gives it
  folder files;     // every file in the folder after the run
};

// What a run starts from: the answer typed at the prompt, the source file's name on the host, and
// every file in the folder before the run (the record file among them).
struct setup {
  std::string typed;
  std::string host_name;
  folder before;
};

// The fuzzer's input as a setup: the first byte chooses the name and the files already there, the
// rest is the record file. Most names are REC.BIN; the others bring host matching (rec.bin) and a
// source that is also a segment file of the run (0000H.BIN, 0100H.BIN). Files already there are a
// segment file longer than what the run writes into it (binary mode keeps the rest) and listings
// that output mode must empty.
setup setup_of(const std::uint8_t* data, std::size_t size);

run_result run(const char* program, const std::string& name, const setup& s);

// What the model expects: every file of the folder, and standard output after the echo of the
// answer with every error location written as "XXXX:XXXX".
struct expected {
  folder files;
  std::string tail;
};

// Aborts, with a description of the first difference, unless the program and the reference agree
// byte for byte on standard output, exit status and files, both stay silent on standard error,
// and both match the model.
void check(const run_result& program, const run_result& reference, const expected& model, const setup& s);

// The whole target: the program and the reference run on the input, checked against the model.
void fuzz_one(const char* program, const char* reference, expected (*model)(const setup&), const std::uint8_t* data,
              std::size_t size);

}  // namespace fuzz
