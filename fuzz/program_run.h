// Runs a built program the way a script does: in a scratch folder of its own, the answer piped to
// standard input, standard output and standard error read back, no terminal anywhere (the one
// child runner of tests/support/child.h). Then compares the run with the same program on the
// unbuffered binary mode and with the model of what it makes (tests/support/models.h).
//
// The program under test is the fuzz build of it (program_probe.cpp): the coverage of its own code
// comes back through a shared map into libFuzzer's extra counters, so that an input that takes the
// program somewhere new is kept; and a run may meet a small disk or a failing system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "child.h"
#include "compare.h"
#include "faulty_host.h"
#include "models.h"

namespace fuzz {

using morv::test::folder_files;
using morv::test::host_failure;
using morv::test::program_outcome;
using morv::test::program_setup;

// What an input asks for: the setup (the name typed, the files there, the room on the disk) and a
// failing system call.
struct fuzz_case {
  program_setup setup;
  std::optional<host_failure> failure;
  std::optional<std::size_t> room;  // bytes of room on a small disk
  bool on_ext4 = false;  // the small disk is an ext4 image of 1 KiB blocks, not the tmpfs
};

// The bytes before the record file: each says one thing of the case.
//   0  the name typed and the files already there: most names are REC.BIN; the others bring host
//      matching (rec.bin) and a source that is also a segment file of the run (0000H.BIN,
//      0100H.BIN). Files already there are a segment file longer than what the run writes into it
//      (binary mode keeps the rest) and listings that output mode must empty. Bit 5: a small disk
//      is the ext4 image.
//   1  the disk: 128 + n, a small disk with n of its blocks of room (4 KiB on tmpfs, 1 KiB on ext4);
//      less, room enough
//   2  a failing system call: 0 none, else which kind (faulty_host.h's host_call, 1 the first)
//   3  its errno, from a table
//   4  the calls of that kind that go through first
//   5  0: the record file is the rest of the input; n: a generated record file (models.h) of n KiB,
//      many windows and many segments, shaped by the rest: its seed, its jumps in percent (bit 7:
//      no odd data counts), two bytes of offset in 16-byte steps, and the bytes written there
inline constexpr std::size_t header_size = 6;

fuzz_case case_of(const std::uint8_t* data, std::size_t size);

// The whole target: the program and the reference run on the input, checked against each other,
// against the model, and for blocks kept past any file's end.
void fuzz_one(const char* program, const char* reference, program_outcome (*model)(const program_setup&),
              const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
