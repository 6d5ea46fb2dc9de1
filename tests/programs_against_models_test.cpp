// The programs, whose binary mode is always cached, against the models of what they write
// (models.h): long generated record files, a source that the splitter writes into, and a small disk
// whose room the model chooses so that the first failure comes at a given place of the run.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "both_ways.h"
#include "compare.h"
#include "models.h"
#include "support.h"

using namespace morv::test;

namespace {

using morv::test::operator<<;

struct program_case {
  const char* name;
  const char* program;
  program_model model;
  std::function<std::string()> records;
  bool source_is_first_segment = false;  // the source named as the first segment's file
};

const program_case big_inputs[] = {
    {"SplitterManySegments", "morvbin", model_splitter, [] { return make_records(31, 300 * 1024); }},
    {"SplitterLongSegments", "morvbin", model_splitter, [] { return make_records(32, 200 * 1024, 1); }},
    // Two numbers on one host file in the real program: the segment is written into the source
    // that is being read, behind the reader, and later segments of that name start it again.
    {"SplitterWritingIntoItsSource", "morvbin", model_splitter,
     [] { return make_records(34, 200 * 1024, 5); }, true},
    {"HexListerLongFile", "morvhex", model_hex_lister, [] { return make_records(33, 300 * 1024); }},
};

class CachePrograms : public ::testing::TestWithParam<program_case> {};

TEST_P(CachePrograms, WriteWhatTheModelWrites) {
  const program_case& c = GetParam();
  const std::string records = c.records();
  std::string source = "rec.bin", typed = "rec.bin";
  if (c.source_is_first_segment) {
    const int first_address =
        static_cast<unsigned char>(records[2]) * 256 + static_cast<unsigned char>(records[3]);
    source = four_digits(first_address) + "H.BIN";
    typed = "./" + source.substr(0, 4) + "h.Bin";
  }
  const program_outcome expected = c.model(records, std::nullopt, source);
  ASSERT_EQ(expected.stage, "");
  if (c.source_is_first_segment) {
    ASSERT_NE(expected.files.at(source), records) << "the source is not written";
  }
  // Typed at the prompt, and given as FILE, which answers it alike.
  for (const bool as_file : {false, true}) {
    SCOPED_TRACE(as_file ? "as FILE" : "typed");
    scratch_dir dir;
    write_file(dir / source, records);
    const child_result r = as_file ? run_command(c.program, {"--", typed}, dir.path())
                                   : run_program(c.program, typed + "\n", dir.path());
    expect_program_as_modelled(r, files_in(dir.path()), typed, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, CachePrograms, ::testing::ValuesIn(big_inputs),
                         case_name<program_case>);

// The programs on a small disk. The room is chosen, by asking the model, so that the first failure
// comes at `stage`: in the middle of a segment's data, at a write-out of the listing in the middle
// of the run, or when the listing is closed at the end.
struct small_disk_case {
  const char* name;
  const char* program;
  program_model model;
  std::function<std::string()> records;
  const char* stage;
  std::size_t fewest_blocks;  // so that the failure comes after a good part of the run
};

const small_disk_case small_disk_inputs[] = {
    {"SplitterInTheMiddleOfASegment", "morvbin", model_splitter,
     [] { return make_records(41, 120 * 1024, 1, false); }, "write", 5},
    {"SplitterWritingOutTheListing", "morvbin", model_splitter, [] { return empty_segments(900); }, "listing",
     4},
    {"SplitterClosingTheListing", "morvbin", model_splitter, [] { return empty_segments(117); }, "close", 1},
    {"HexListerWritingOutTheListing", "morvhex", model_hex_lister, [] { return make_records(42, 60 * 1024); },
     "listing", 5},
};

class CacheProgramsOnASmallDisk : public ::testing::TestWithParam<small_disk_case> {};

TEST_P(CacheProgramsOnASmallDisk, FailWhereTheModelFails) {
  const small_disk_case& c = GetParam();
  const std::string records = c.records();
  std::optional<std::size_t> room;
  program_outcome expected;
  for (std::size_t blocks = c.fewest_blocks; blocks < 200 && !room; ++blocks) {
    expected = c.model(records, blocks, "rec.bin");
    // A segment write fails at the first byte of a block; past the segment's first block, it is
    // in the middle of the segment.
    if (expected.stage == c.stage && (expected.stage != "write" || expected.failed_position > 1))
      room = blocks;
  }
  ASSERT_TRUE(room.has_value()) << "no room makes the model fail at " << c.stage;

  scratch_dir dir;
  if (!small_disk_with(4 * 1024 * 1024, *room * disk_block, {{"rec.bin", records}})(dir))
    GTEST_SKIP() << why_no_disk();
  ASSERT_EQ(free_blocks(dir / "disk"), *room);
  const child_result r = run_program(c.program, "rec.bin\n", dir / "disk");
  expect_program_as_modelled(r, files_in(dir / "disk"), "rec.bin", expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CacheProgramsOnASmallDisk, ::testing::ValuesIn(small_disk_inputs),
                         case_name<small_disk_case>);

}  // namespace
