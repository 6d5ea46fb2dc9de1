// Models of the two programs: their algorithms written out again over a model of unbuffered file
// access, to tell what a run must leave: every file, byte for byte, and standard output after the
// dialogue. The disk may have little room, counted in blocks, so that a model also tells where a
// full disk stops the run and what the files hold then.
//
// Also the generated record files that the models and the programs are run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "compare.h"
#include "support.h"

namespace morv::test {

struct program_outcome {
  folder_files files;  // every file of the folder after the run
  std::string tail;    // standard output after the dialogue, locations masked
  // Where the first failure came: "" (none), "write" (a segment's data), "listing" (a write-out of
  // the listing in the middle of the run) or "close" (the listing's close at the end).
  std::string stage;
  std::int32_t failed_position = 0;  // of the segment write that failed
  // The program's exit status: 0 through the end record; 1 for the splitter's own end without it;
  // the number of the run-time error whose report came first.
  int exit_status = 0;
};

// A run on `records`, found in the folder as the file `source`, with `free_blocks` of room on the
// disk (none: as much as needed). The splitter's source may also be the name of one of its segment
// files; the hex lister's source is typed as "rec.bin", so its listing is RECHEX.HEX.
program_outcome model_splitter(const std::string& records, std::optional<std::size_t> free_blocks,
                               const std::string& source);
program_outcome model_hex_lister(const std::string& records, std::optional<std::size_t> free_blocks,
                                 const std::string& source);
using program_model = program_outcome (*)(const std::string&, std::optional<std::size_t>, const std::string&);

// A program's run (run_program) and the files it left against the model's outcome: standard output
// is the dialogue with `typed` as the answer, then the model's tail; the files are the model's
// (a full disk's filler left out); the exit status is the model's.
void expect_program_as_modelled(const child_result& r, const folder_files& files, const std::string& typed,
                                const program_outcome& expected);

// A segment file's name without its suffix: the four upper-case hex digits of a word address.
std::string four_digits(int address);

// A record file of about `size` bytes: mostly records that go on without a gap, jumps to other
// addresses (`jump_percent` of the records), odd data counts (unless `odd_counts` is false),
// records without data, segments that start again at the address of the one before (H2 names) or
// of an earlier one (a file written again from its start).
std::string make_records(unsigned seed, std::size_t size, int jump_percent = 12, bool odd_counts = true);

// Records without data, each at the next word address: a segment each, so only the listing grows.
std::string empty_segments(int count);

}  // namespace morv::test
