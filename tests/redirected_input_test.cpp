// Both programs with their answer piped in and their standard output captured: every byte is a
// key, the answer is kept exactly, and the whole output is plain text with CR LF line ends.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compare.h"
#include "support.h"

using namespace morv::test;

namespace {

const std::string prompt = "Enter the Source file name ? ";
const std::string end_of_file = "\r\nEnd of File Reached\r\n\r\n";

std::string dialogue(const std::string& answer) { return dialogue_output(answer); }

std::string report(const std::string& message, const std::string& program) {
  return report_line(message, program == "morvbin" ? "MORVBIN " : "MORVHEX ");
}

const std::string example_records = "08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00";

struct run_case {
  const char* what;
  const char* program;
  std::string input;
  std::string out;       // the whole standard output, locations masked
  bool files_made;       // whether the run opened (and so made) any file
  int exit_status = 0;   // the report's error number; 130 for a break
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.what; }

const std::string a255(255, 'a');

const std::vector<run_case> run_cases = {
    // how the answer ends
    {"CR ends the answer", "morvbin", "rec.bin\r", dialogue("rec.bin") + end_of_file, true},
    {"CR LF ends the answer", "morvbin", "rec.bin\r\n", dialogue("rec.bin") + end_of_file, true},
    {"LF alone ends the answer", "morvbin", "rec.bin\n", dialogue("rec.bin") + end_of_file, true},
    {"bytes after the line end are not read", "morvbin", "rec.bin\rmore\r\n", dialogue("rec.bin") + end_of_file,
     true},
    {"the hex lister reads the same way", "morvhex", "rec.bin\n", dialogue("rec.bin") + end_of_file, true},
    // kept exactly as typed
    {"trailing blanks are kept", "morvbin", "rec.bin   \n", dialogue("rec.bin   ") + end_of_file, true},
    {"leading blanks are kept", "morvbin", "  rec.bin\n",
     dialogue("  rec.bin") + report("Illegal function call", "morvbin"), true, 5},
    {"quotes and commas are kept", "morvbin", "\"rec,bin\"\n",
     dialogue("\"rec,bin\"") + report("Bad file name", "morvbin"), false, 64},
    {"127 is a character, not Backspace", "morvbin", "rec.bin\x7f\n", dialogue("rec.bin\x7f") + end_of_file,
     true},
    {"Ctrl+D and Ctrl+Z are characters, not an end of input", "morvbin", "\x04rec.bin\x1a\n",
     dialogue("\x04rec.bin\x1a") + report("Bad file name", "morvbin"), false, 64},
    {"a NUL byte is a refused key", "morvbin", std::string("rec\0.bin\n", 9), dialogue("rec.bin") + end_of_file,
     true},
    // editing bytes
    {"8 removes the character before", "morvbin", "rec.bX\bin\n", dialogue("rec.bin") + end_of_file, true},
    {"27 clears the line", "morvbin", "junk\x1brec.bin\n", dialogue("rec.bin") + end_of_file, true},
    {"9 adds blanks to the next multiple of 8", "morvbin", "rec.bin\t\n", dialogue("rec.bin ") + end_of_file,
     true},
    {"9 in the middle of a name", "morvhex", "ab\tc\n",
     dialogue("ab      c") + report("Illegal function call", "morvhex"), true, 5},
    {"Ctrl+K then 8 at the start removes the first character", "morvbin", "xrec.bin\x0b\x08\n",
     dialogue("rec.bin") + end_of_file, true},
    {"Ctrl+K, Ctrl+R and a character insert at the start", "morvbin", "ec.bin\x0b\x12r\n",
     dialogue("rec.bin") + end_of_file, true},
    {"Ctrl+B, Ctrl+E cut the last word", "morvbin", "rec.bin.bin\x02\x05\x08\n", dialogue("rec.bin") + end_of_file,
     true},
    {"a refused byte beeps nowhere in the output", "morvbin", "rec\x07.bin\x1e\n",
     dialogue("rec.bin") + end_of_file, true},
    {"the 256th character is refused", "morvbin", std::string(300, 'a') + "\n",
     dialogue(a255) + report("Illegal function call", "morvbin"), true, 5},
    // empty answers and input that ends early
    {"an empty answer", "morvbin", "\n", dialogue("") + report("Bad file name or number", "morvbin"), false, 52},
    {"an empty answer ended by CR", "morvhex", "\r",
     dialogue("") + report("Bad file name or number", "morvhex"), false, 52},
    {"input's end ends the answer", "morvbin", "rec.bin", dialogue("rec.bin") + end_of_file, true},
    {"input's end ends an edited answer", "morvhex", "junk\x1brec.bX\bin", dialogue("rec.bin") + end_of_file, true},
    {"no input at all", "morvhex", "", banner_output() + prompt + report("Input past end of file", "morvhex"),
     false, 62},
    {"a line cleared and then no line end", "morvbin", "rec.bin\x1b",
     banner_output() + prompt + report("Input past end of file", "morvbin"), false, 62},
    // a break
    {"3 breaks", "morvbin", "AB\x03rec.bin\n", banner_output() + prompt + "*Break*", false, 130},
};

class RedirectedInput : public ::testing::TestWithParam<run_case> {};

TEST_P(RedirectedInput, WholeOutput) {
  const run_case& c = GetParam();
  scratch_dir dir;
  write_file(dir / "rec.bin", bytes_of_hex(example_records));
  const child_result r = run_program(c.program, c.input, dir.path());
  EXPECT_EQ(r.exit_code, c.exit_status);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(shown(mask_locations(r.out)), shown(c.out)) << "input " << shown(c.input);
  const auto files = files_in(dir.path());
  if (!c.files_made) {
    EXPECT_EQ(files.size(), 1u) << "a file was made";
  } else {
    EXPECT_GT(files.size(), 1u) << "no file was made";
  }
  EXPECT_EQ(files.at("rec.bin"), bytes_of_hex(example_records)) << "the source was changed";
}

std::string run_case_name(const ::testing::TestParamInfo<run_case>& info) { return name_of_case(info.param.what); }

INSTANTIATE_TEST_SUITE_P(Answers, RedirectedInput, ::testing::ValuesIn(run_cases), run_case_name);

// The answer was the name used: the run made the files of that name, and no more.
TEST(RedirectedAnswerUsed, SplitterRunsOnTheTypedName) {
  scratch_dir dir;
  write_file(dir / "rec.bin", bytes_of_hex(example_records));
  const child_result r = run_program("morvbin", "rec.bX\bin   \n", dir.path());
  EXPECT_EQ(r.exit_code, 0);
  const auto files = files_in(dir.path());
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(read_file(dir / "0100H.BIN"), bytes_of_hex("11 22 33 44 55 66"));
  EXPECT_TRUE(file_exists(dir / "BINFILES.TXT"));
}

// Leading blanks are part of the name: a new, empty file of that name is made and read.
TEST(RedirectedAnswerUsed, LeadingBlanksNameAnotherFile) {
  scratch_dir dir;
  write_file(dir / "rec.bin", bytes_of_hex(example_records));
  const child_result r = run_program("morvhex", "  rec.bin\n", dir.path());
  EXPECT_EQ(r.exit_code, 5);  // the new file is empty
  const auto files = files_in(dir.path());
  ASSERT_EQ(files.count("  REC.BIN"), 1u) << shown(r.out);
  EXPECT_EQ(files.at("  REC.BIN"), "");
}

// The column of a redirected standard output counts the prompt and the answer, in 8 bits, and the
// echo's first line, an empty one, has its fit check: past column 80 it ends the prompt's line
// first. 29 + 51 = 80 fits; 29 + 227 = 256 counts as 0.
TEST(RedirectedColumn, PromptAndAnswerCountForTheEchosFitCheck) {
  const struct {
    std::size_t answer_length;
    bool line_end_first;
  } rows[] = {{51, false}, {52, true}, {226, true}, {227, false}};
  for (const auto& c : rows) {
    SCOPED_TRACE(c.answer_length);
    scratch_dir dir;
    const std::string answer(c.answer_length, 'A');
    const child_result r = run_program("morvhex", answer + "\n", dir.path());
    const std::string expected = banner_output() + prompt + answer + (c.line_end_first ? "\r\n" : "") + "\r\n" +
                                 answer + "\r\n\r\n" + report("Illegal function call", "morvhex");
    EXPECT_EQ(shown(mask_locations(r.out)), shown(expected));
  }
}

}  // namespace
