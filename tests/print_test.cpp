// Print statements, byte for byte: into output-mode files, onto a redirected standard output, and
// the two number conversions that feed them.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "morv/errors.h"
#include "morv/files.h"
#include "morv/print.h"
#include "morv/run.h"
#include "morv/dialogue.h"
#include "patterns.h"
#include "support.h"

using namespace morv::test;

namespace {

constexpr int listing = 3;  // the output-mode file every file case prints to

// Builds the report a failing test expects, with the exact location of `at` instead of a masked
// one. The caller must hand the same call_site object to the statement under test, or the two
// locations will not match.
std::string report(const char* message, const morv::call_site& at) {
  return report_line(message, "MORVTEST", morv::location_text(at));
}

// print_run fills this by position, so the order of the fields matters. The -1 is what remains if
// no child result has been stored.
struct run_outcome {
  std::string file;  // what OUT.TXT holds after the run
  std::string out;   // standard output
  int exit_code = -1;
};

// Runs the statements with OUT.TXT open in output mode on `listing`, then ends the run normally.
run_outcome print_run(const std::function<void()>& statements) {
  // The child opens OUT.TXT by its bare name while the parent reads it through `dir`, so the
  // directory has to exist before the child starts and outlive the read below.
  scratch_dir dir;
  // The statements run in a child because both end_run and a run-time error end the process they
  // happen in.
  child_result r = run_child([&] {
    morv::begin_run("MORVTEST");
    morv::open_file("OUT.TXT", listing, morv::no_record_length, morv::output_mode);
    statements();
    // Ends the child with exit code 0. If this were left out the lambda would simply return, which
    // run_child reports as 99 (see RoundToIntegerHalvesToEven), and each test expecting 0 would
    // fail.
    morv::end_run();
  });
  return {read_file(dir / "OUT.TXT"), r.out, r.exit_code};
}

// --- Into an output-mode file -------------------------------------------------------------------

struct file_case {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within the suite.
  const char* name;
  std::function<void()> statements;
  std::string file;
  std::string out;  // what reaches the screen (standard output) meanwhile
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it the
// struct would be dumped as raw bytes.
void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

class FileStatements : public ::testing::TestWithParam<file_case> {};

// Both destinations are compared whole. For a case whose `out` is empty this also shows that
// nothing meant for the file leaked to the screen.
TEST_P(FileStatements, WriteExactlyTheseBytes) {
  const file_case& c = GetParam();
  run_outcome r = print_run(c.statements);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.file, c.file);
  EXPECT_EQ(r.out, c.out);
}

// The hex listing's long record: 255 statements of one pair each, then the line end.
void pairs_then_line_end() {
  for (int i = 0; i < 255; ++i) {
    // The file has to be selected again in each round, because end_print hands the output back to
    // the screen.
    morv::select_output(listing);
    // Adding 0x100 forces three digits, and dropping the first leaves a pair padded with a zero: 5
    // gives "105" and then "05", 254 gives "1FE" and then "FE".
    morv::print_text(morv::hex_text(0x100 + i).substr(1));
    morv::end_print();
  }
  // The line end is a statement of its own, so it needs its own selection; otherwise the CR LF
  // would go to the screen and the file would end after 510 characters.
  morv::select_output(listing);
  morv::print_line("");
}

// Makes the same pairs by division, without hex_text, so that a mistake in that function cannot
// hide in the expected value. For 254 the indices are 15 and 14, which give "FE". The last pair is
// FE, not FF, as 255 values are counted from 0.
std::string pairs_expected() {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 255; ++i) {
    s += hex[i / 16];
    s += hex[i % 16];
  }
  return s + "\r\n";
}

// Zones are 14 columns wide, and a zone move writes 14 - column % 14 blanks, so at least one and
// at most 14. After "Start Addr" the column is 10 and 4 blanks follow; at column 75 the remainder
// is 5 and 9 blanks lead to column 84.
INSTANTIATE_TEST_SUITE_P(
    Print, FileStatements,
    ::testing::Values(
        file_case{"ListingHeading",
                  [] {
                    morv::select_output(listing);
                    morv::print_text_zone("Start Addr");
                    morv::print_line("  # Of Bytes Long");
                  },
                  "Start Addr" + blanks(4) + "  # Of Bytes Long\r\n", ""},
        file_case{"CountAtColumnZero",
                  [] {
                    // A count is written with a place for the sign, the digits and one blank, and
                    // then makes a zone move itself: " 1234 " takes 6 columns, so 8 blanks bring
                    // "bytes" to column 14.
                    morv::select_output(listing);
                    morv::print_count(1234);
                    morv::print_line("bytes");
                  },
                  " 1234 " + blanks(8) + "bytes\r\n", ""},
        file_case{"ZeroCountAtColumnZero",
                  [] {
                    morv::select_output(listing);
                    morv::print_count(0);
                    morv::print_line("bytes");
                  },
                  " 0 " + blanks(11) + "bytes\r\n", ""},
        file_case{"ZoneMovesAtColumns0And14And28WriteFullZones",
                  [] {
                    // An empty text still makes its zone move. Each one starts on a zone boundary,
                    // so the column goes 0, 14, 28, 42.
                    morv::select_output(listing);
                    morv::print_text_zone("");
                    morv::print_text_zone("");
                    morv::print_text_zone("");
                    morv::print_line("|");
                  },
                  blanks(42) + "|\r\n", ""},
        file_case{"TextEndingOnAZoneStartGetsAFullZone",
                  [] {
                    morv::select_output(listing);
                    // Fourteen letters end at column 14, which is already the start of a zone. The
                    // move goes on to column 28 instead of writing nothing.
                    morv::print_text_zone(letters(14));
                    morv::print_line("|");
                  },
                  letters(14) + blanks(14) + "|\r\n", ""},
        // A file has no width: the screen's rule of a line end instead of blanks never applies.
        file_case{"ZoneMovePastColumn80StillWritesBlanks",
                  [] {
                    morv::select_output(listing);
                    morv::print_text(letters(75));
                    morv::print_text_zone("");
                    morv::print_line("|");
                  },
                  letters(75) + blanks(9) + "|\r\n", ""},
        file_case{"LongTextAfterOtherTextIsNotBroken",
                  [] {
                    morv::select_output(listing);
                    // 10 and 300 characters pass column 80. The screen would put a line end before
                    // the second text, as LongTextAtColumn10 shows; a file gets the two joined.
                    morv::print_text(letters(10));
                    morv::print_line(digits(300));
                  },
                  letters(10) + digits(300) + "\r\n", ""},
        file_case{"LineOf510CharactersFrom255Statements", pairs_then_line_end, pairs_expected(), ""},
        // The column is 8 bits: 260 characters leave it at 4, so the zone move writes 10 blanks.
        file_case{"ColumnWrapsPast255",
                  [] {
                    morv::select_output(listing);
                    morv::print_text(digits(260));
                    morv::print_text_zone("");
                    morv::print_line("|");
                  },
                  digits(260) + blanks(10) + "|\r\n", ""},
        file_case{"CarriageReturnInTextResetsTheColumn",
                  [] {
                    // The carriage return sets the column back to 0 and "C" makes it 1, hence 13
                    // blanks. Counting all four bytes would give 10.
                    morv::select_output(listing);
                    morv::print_text_zone("AB\rC");
                    morv::print_line("|");
                  },
                  "AB\rC" + blanks(13) + "|\r\n", ""},
        file_case{"LineFeedAndControlBytesLeaveTheColumn",
                  [] {
                    // Only A, B and C are counted, so the move starts from column 3 and writes 11
                    // blanks. The line feed does not set the column back to 0 as a carriage return
                    // does.
                    morv::select_output(listing);
                    morv::print_text_zone("AB\nC\x01\x1f");
                    morv::print_line("|");
                  },
                  "AB\nC\x01\x1f" + blanks(11) + "|\r\n", ""},
        file_case{"EmptyLineIsExactlyCrLf",
                  [] {
                    morv::select_output(listing);
                    morv::print_line("");
                  },
                  "\r\n", ""},
        file_case{"TextThenLineEndIsOneStatementToTheFile",
                  [] {
                    // print_text leaves the statement open, so the print_line after it still goes
                    // to the file without another select_output.
                    morv::select_output(listing);
                    morv::print_text("0A");
                    morv::print_line("");
                  },
                  "0A\r\n", ""},
        file_case{"LineEndGivesTheScreenBack",
                  [] {
                    // print_line finishes the statement, and with it the selection, so the second
                    // line appears on the screen.
                    morv::select_output(listing);
                    morv::print_line("FILE");
                    morv::print_line("SCREEN");
                  },
                  "FILE\r\n", "SCREEN\r\n"},
        file_case{"EndPrintGivesTheScreenBack",
                  [] {
                    // The blanks of a zone move are written at once and not held until another
                    // item follows: the file has all 10 of them although the statement ends there.
                    morv::select_output(listing);
                    morv::print_text_zone("FILE");
                    morv::end_print();
                    morv::print_text("SCREEN");
                    morv::print_line("");
                  },
                  "FILE" + blanks(10), "SCREEN\r\n"},
        // Closing writes no line end: an unfinished last line stays unfinished.
        file_case{"UnfinishedLastLineGetsNothingAdded",
                  [] {
                    morv::select_output(listing);
                    morv::print_line("FIRST");
                    morv::select_output(listing);
                    morv::print_text("LAST");
                    morv::end_print();
                  },
                  "FIRST\r\nLAST", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A listing line is two statements: the name with its zone move, later the count and "bytes",
// which must start at column 28 for every name of 9 or 10 characters and every count.
struct segment_case {
  // Names repeat in the table, so the test's name is made from this and the count together.
  const char* name;
  std::int32_t count;
  std::string line;
};

void PrintTo(const segment_case& c, std::ostream* os) { *os << c.name << " " << c.count; }

class SegmentLines : public ::testing::TestWithParam<segment_case> {};

// 28 is two zones. The name with its blanks fills the first: 9 + 5 or 10 + 4. The count with its
// blanks fills the second, and even the longest, "-2147483648 ", takes only 12 of the 14 columns.
// A name of 14 characters or more would push "bytes" further right.
TEST_P(SegmentLines, BytesStartAtColumn28) {
  const segment_case& c = GetParam();
  run_outcome r = print_run([&] {
    morv::select_output(listing);
    morv::print_text_zone(c.name);
    morv::end_print();
    morv::select_output(listing);
    morv::print_count(c.count);
    morv::print_line("bytes");
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.file, c.line);
  // Checks the position apart from the table, so a blank miscounted in an expected line cannot
  // pass together with the same mistake in the output.
  EXPECT_EQ(r.file.find("bytes"), 28u);
  EXPECT_EQ(r.out, "");
}

// A minus sign takes the place of the leading blank, so -5 and 0 both need 3 columns and are
// followed by 11 blanks.
INSTANTIATE_TEST_SUITE_P(
    Print, SegmentLines,
    ::testing::Values(
        segment_case{"0000H.BIN", 1234, "0000H.BIN" + blanks(5) + " 1234 " + blanks(8) + "bytes\r\n"},
        segment_case{"0000H2.BIN", 1234, "0000H2.BIN" + blanks(4) + " 1234 " + blanks(8) + "bytes\r\n"},
        segment_case{"FFFFH.BIN", 1, "FFFFH.BIN" + blanks(5) + " 1 " + blanks(11) + "bytes\r\n"},
        segment_case{"0100H2.BIN", 1000000000,
                     "0100H2.BIN" + blanks(4) + " 1000000000 " + blanks(2) + "bytes\r\n"},
        segment_case{"7FFFH.BIN", INT32_MAX, "7FFFH.BIN" + blanks(5) + " 2147483647 " + blanks(2) + "bytes\r\n"},
        segment_case{"0000H.BIN", 0, "0000H.BIN" + blanks(5) + " 0 " + blanks(11) + "bytes\r\n"},
        segment_case{"0000H.BIN", -5, "0000H.BIN" + blanks(5) + "-5 " + blanks(11) + "bytes\r\n"},
        segment_case{"8000H2.BIN", INT32_MIN,
                     "8000H2.BIN" + blanks(4) + "-2147483648 " + blanks(2) + "bytes\r\n"}),
    [](const auto& p) {
      // "0000H.BIN" with -5 becomes "0000H_BIN__5". The minus sign and the dot both turn into
      // underscores, so two rows that differ only in such a character would get the same name,
      // which GoogleTest rejects.
      std::string n = std::string(p.param.name) + "_" + std::to_string(p.param.count);
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Each destination counts its own column; a select_output inside a statement moves the rest of it.
TEST(Print, EachDestinationKeepsItsOwnColumn) {
  // Three columns are in play at once: the screen's stays at 10 while the files are written,
  // ONE.TXT goes from 1 to 2 across two statements, and TWO.TXT reaches 28.
  scratch_dir dir;
  child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    morv::open_file("ONE.TXT", 3, morv::no_record_length, morv::output_mode);
    morv::open_file("TWO.TXT", 4, morv::no_record_length, morv::output_mode);
    morv::print_text(letters(10));  // the screen at column 10
    morv::select_output(3);
    morv::print_text("A");
    morv::end_print();
    morv::select_output(4);
    // 20 letters and 8 blanks bring TWO.TXT to column 28.
    morv::print_text_zone(letters(20));
    morv::end_print();
    morv::select_output(3);
    morv::print_text_zone("B");  // ONE.TXT at column 2: 12 blanks
    morv::select_output(4);      // the rest of the statement goes to TWO.TXT
    // Ends the statement in TWO.TXT only: ONE.TXT, where the statement began, gets no line end.
    // The screen is the destination again afterwards.
    morv::print_line("C");
    morv::print_line(digits(71));  // still column 10 on the screen: 71 does not fit
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "ONE.TXT"), "AB" + blanks(12));
  EXPECT_EQ(read_file(dir / "TWO.TXT"), letters(20) + blanks(8) + "C\r\n");
  EXPECT_EQ(r.out, letters(10) + "\r\n" + digits(71) + "\r\n");
}

// --- Errors of the destination -------------------------------------------------------------------

class SelectOutputRefuses : public ::testing::TestWithParam<int> {};

TEST_P(SelectOutputRefuses, WithBadFileNameOrNumber) {
  const int number = GetParam();
  scratch_dir dir;
  // Taken before the child starts and passed in explicitly, so that the parent knows which
  // location the report has to name.
  const morv::call_site select_site = morv::call_site::current();
  child_result r = run_child([&] {
    morv::begin_run("MORVTEST");
    // Stays open under a number that is not among the parameters, so a refusal cannot be put down
    // to there being no open file at all.
    morv::open_file("OPEN.TXT", 5, morv::no_record_length, morv::output_mode);
    morv::open_file("SHUT.TXT", 6, morv::no_record_length, morv::output_mode);
    morv::close_file(6);
    morv::select_output(number, select_site);
    // Must not be reached: the error is raised by select_output itself, before any item, so
    // standard output holds the report and nothing else.
    morv::print_line("NOT PRINTED");
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, morv::bad_file_name_or_number);
  EXPECT_EQ(r.out, report("Bad file name or number", select_site));
}

// 0 and 256 lie outside the numbers; 7 was never opened; 6 was opened and closed.
INSTANTIATE_TEST_SUITE_P(Print, SelectOutputRefuses, ::testing::Values(0, 256, -1, 7, 6),
                         [](const auto& p) {
                           // A minus sign is not allowed in a test's name, so -1 is named
                           // "Minus1".
                           return p.param < 0 ? "Minus" + std::to_string(-p.param)
                                                 : "Number" + std::to_string(p.param);
                         });

// A binary-mode file is taken by select_output and refused at the first character written to it.
struct binary_case {
  const char* name;
  // Receives the location to pass on, so that each kind of item reports a place the parent knows.
  std::function<void(const morv::call_site&)> first_item;
};

void PrintTo(const binary_case& c, std::ostream* os) { *os << c.name; }

class BinaryModeDestination : public ::testing::TestWithParam<binary_case> {};

// The error has to name the item and not the selection. The selection is accepted, and the first
// character sent to the file ends the run with "Bad file mode" and leaves the contents as they
// were.
TEST_P(BinaryModeDestination, RefusesTheFirstCharacter) {
  scratch_dir dir;
  write_file(dir / "BIN.DAT", "ORIGINAL");
  // The two locations must be taken on separate lines. The assertion below makes sure their texts
  // differ; if they were equal, the report could not show which of the two statements was blamed.
  const morv::call_site select_site = morv::call_site::current();
  const morv::call_site item_site = morv::call_site::current();
  ASSERT_NE(morv::location_text(select_site), morv::location_text(item_site));
  child_result r = run_child([&] {
    morv::begin_run("MORVTEST");
    morv::open_file("BIN.DAT", 1, morv::no_record_length, morv::binary_mode);
    morv::select_output(1, select_site);
    GetParam().first_item(item_site);
    // Reached only if the item was wrongly accepted; the run would then end with exit code 0 and
    // the test fail.
    morv::end_print();
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, morv::bad_file_mode);
  EXPECT_EQ(r.out, report("Bad file mode", item_site));
  EXPECT_EQ(read_file(dir / "BIN.DAT"), "ORIGINAL");
}

// The cases with an empty text belong here because they still send characters: "ZoneBlanksAlone"
// sends the blanks of its zone move, "EmptyLine" its CR LF. A plain print_text("") sends none and
// is accepted, as a test further down shows.
INSTANTIATE_TEST_SUITE_P(
    Print, BinaryModeDestination,
    ::testing::Values(binary_case{"Text", [](const morv::call_site& at) { morv::print_text("X", at); }},
                      binary_case{"TextWithZone", [](const morv::call_site& at) { morv::print_text_zone("X", at); }},
                      binary_case{"ZoneBlanksAlone", [](const morv::call_site& at) { morv::print_text_zone("", at); }},
                      binary_case{"Count", [](const morv::call_site& at) { morv::print_count(5, at); }},
                      binary_case{"EmptyLine", [](const morv::call_site& at) { morv::print_line("", at); }},
                      binary_case{"Line", [](const morv::call_site& at) { morv::print_line("X", at); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Until a character goes to it, a binary-mode destination is no fault.
TEST(Print, BinaryModeDestinationWithoutAnItemIsAccepted) {
  scratch_dir dir;
  write_file(dir / "BIN.DAT", "ORIGINAL");
  child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    morv::open_file("BIN.DAT", 1, morv::no_record_length, morv::binary_mode);
    morv::select_output(1);
    // Gives the screen back, so that "OK" does not go to the binary-mode file, where it would be
    // refused.
    morv::end_print();
    morv::print_line("OK");
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "OK\r\n");
  EXPECT_EQ(read_file(dir / "BIN.DAT"), "ORIGINAL");
}

TEST(Print, EmptyTextToBinaryModeDestinationWritesNoCharacterAndIsAccepted) {
  scratch_dir dir;
  write_file(dir / "BIN.DAT", "ORIGINAL");
  child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    morv::open_file("BIN.DAT", 1, morv::no_record_length, morv::binary_mode);
    morv::select_output(1);
    // Unlike print_text_zone(""), this produces no character at all, so the mode of the file is
    // never put to the test.
    morv::print_text("");
    morv::end_print();
    morv::print_line("OK");
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "OK\r\n");
  EXPECT_EQ(read_file(dir / "BIN.DAT"), "ORIGINAL");
}

// --- Number conversions ---------------------------------------------------------------------------

TEST(Print, HexText) {
  // Digits are upper case without leading zeros, and zero is a single "0". Negative values appear
  // as their 32-bit two's complement, so -256 gives "FFFFFF00" and -1 gives eight F's.
  const struct {
    std::int32_t value;
    const char* digits;
  } cases[] = {
      {10, "A"},        {255, "FF"},        {4096, "1000"},      {65535, "FFFF"},     {0, "0"},
      {1, "1"},         {16, "10"},         {0xF00, "F00"},      {0xABCDEF, "ABCDEF"}, {-1, "FFFFFFFF"},
      {INT32_MIN, "80000000"}, {INT32_MAX, "7FFFFFFF"}, {-256, "FFFFFF00"},
  };
  for (const auto& c : cases) EXPECT_EQ(morv::hex_text(c.value), c.digits) << "value " << c.value;
}

// A tie goes to the even neighbour: 2.5 to 2, 3.5 to 4, 65534.5 to 65534. 8388607.5 is the largest
// single-precision value with a fraction, and it rounds up to the even 8388608. From there on each
// value is whole already and has only to pass the range check, up to 2147483520.
TEST(Print, RoundToIntegerHalvesToEven) {
  const struct {
    morv::real value;
    std::int32_t rounded;
  } cases[] = {
      {2.5f, 2},     {3.5f, 4},      {-2.5f, -2},    {-3.5f, -4},          {0.5f, 0},
      {1.5f, 2},     {-0.5f, 0},     {2.4f, 2},      {2.6f, 3},            {-2.6f, -3},
      {65535.0f, 65535}, {65534.5f, 65534}, {0.0f, 0}, {-0.0f, 0}, {8388607.5f, 8388608},
      {16777216.0f, 16777216}, {2147483520.0f, 2147483520}, {-2147483648.0f, INT32_MIN},
  };
  // In a child: a wrong overflow error would end the process.
  for (const auto& c : cases) {
    child_result r = run_child([&] { std::printf("%d", morv::round_to_integer(c.value)); });
    // 99 is the exit code of a child whose lambda simply returned. An overflow error would have
    // ended it with 6 before anything was printed.
    EXPECT_EQ(r.exit_code, 99) << "value " << c.value;
    EXPECT_EQ(r.out, std::to_string(c.rounded)) << "value " << c.value;
  }
}

class RoundToIntegerOverflows : public ::testing::TestWithParam<morv::real> {};

TEST_P(RoundToIntegerOverflows, WithError6) {
  const morv::call_site site = morv::call_site::current();
  child_result r = run_child([&] {
    // The run is begun so that the report carries the module name MORVTEST, which report()
    // expects.
    morv::begin_run("MORVTEST");
    (void)morv::round_to_integer(GetParam(), site);
    // Reached only if the value was wrongly accepted, and then the exit code is 0 instead of the
    // overflow error's.
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, morv::overflow);
  EXPECT_EQ(r.out, report("Overflow", site));
}

// A real is single-precision: past 2147483520 the next is 2147483648, outside the range, and below
// -2147483648 the next is -2147483904.
INSTANTIATE_TEST_SUITE_P(Print, RoundToIntegerOverflows,
                         ::testing::Values(2147483648.0f, -2147483904.0f, 1e10f,
                                           std::numeric_limits<morv::real>::infinity(),
                                           -std::numeric_limits<morv::real>::infinity()));

// --- The screen on a redirected standard output ------------------------------------------------

struct screen_case {
  const char* name;
  std::function<void()> statements;
  std::string out;
};

void PrintTo(const screen_case& c, std::ostream* os) { *os << c.name; }

class RedirectedScreen : public ::testing::TestWithParam<screen_case> {};

// Here the screen's own rule applies: an item that does not fit in what is left of the 80 columns
// is preceded by a line end, unless the column is 0.
TEST_P(RedirectedScreen, GetsPlainTextWithCrLf) {
  const screen_case& c = GetParam();
  child_result r = run_child([&] {
    morv::begin_run("MORVTEST");
    c.statements();
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Print, RedirectedScreen,
    ::testing::Values(
        screen_case{"PlainLine", [] { morv::print_line("HELLO"); }, "HELLO\r\n"},
        screen_case{"EmptyLine", [] { morv::print_line(""); }, "\r\n"},
        // No line end before a long text at column 0, and none put in within it.
        screen_case{"LongTextAtColumn0", [] { morv::print_line(digits(200)); }, digits(200) + "\r\n"},
        screen_case{"LongTextAtColumn10",
                    [] {
                      // 10 + 100 passes 80, so a line end comes first. The 100 digits then start
                      // at column 0 and are written in one piece, although they are longer than a
                      // line.
                      morv::print_text(letters(10));
                      morv::print_line(digits(100));
                    },
                    letters(10) + "\r\n" + digits(100) + "\r\n"},
        screen_case{"TextExactlyTheRestOfTheLine",
                    [] {
                      // 10 + 70 is exactly 80 and still fits. The one CR LF in the output is the
                      // statement's own.
                      morv::print_text(letters(10));
                      morv::print_line(digits(70));
                    },
                    letters(10) + digits(70) + "\r\n"},
        screen_case{"TextOneLongerThanTheRest",
                    [] {
                      morv::print_text(letters(10));
                      morv::print_line(digits(71));
                    },
                    letters(10) + "\r\n" + digits(71) + "\r\n"},
        screen_case{"FullLineThenItsLineEnd",
                    [] {
                      // Filling the line to column 80 writes no line end by itself; otherwise an
                      // empty line would stand before "END".
                      morv::print_line(digits(80));
                      morv::print_line("END");
                    },
                    digits(80) + "\r\nEND\r\n"},
        screen_case{"TextAtColumn80StartsANewLine",
                    [] {
                      // At column 80 no room is left, but the line end is only written when the
                      // next item arrives.
                      morv::print_text(digits(80));
                      morv::print_line("X");
                    },
                    digits(80) + "\r\nX\r\n"},
        // Past column 80 no columns are left at all: the next item starts a new line.
        screen_case{"TextAfterColumn80StartsANewLine",
                    [] {
                      morv::print_text(digits(100));
                      morv::print_line("X");
                    },
                    digits(100) + "\r\nX\r\n"},
        // The counter is 8 bits like a file's column: 256 characters leave it at 0.
        screen_case{"ColumnWrapsPast255",
                    [] {
                      morv::print_text(digits(256));
                      morv::print_line("X");
                    },
                    digits(256) + "X\r\n"},
        screen_case{"ControlBytesDoNotMoveTheColumn",
                    [] {
                      // Had the ten control bytes been counted, the column would be 10 and the 80
                      // digits would be moved to a new line.
                      morv::print_text(std::string(10, '\x01'));
                      morv::print_line(digits(80));
                    },
                    std::string(10, '\x01') + digits(80) + "\r\n"},
        screen_case{"CarriageReturnResetsTheColumn",
                    [] {
                      morv::print_text(letters(10) + "\r");
                      morv::print_line(digits(80));
                    },
                    letters(10) + "\r" + digits(80) + "\r\n"},
        // Each byte of code 32 and above counts: five two-byte characters are 10 columns.
        screen_case{"EveryByteOfUtf8Counts",
                    [] {
                      // 10 + 71 is 81, so a line end is put in. Counting characters instead of
                      // bytes would give 5 + 71 = 76, and the digits would stay on the line.
                      morv::print_text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
                      morv::print_line(digits(71));
                    },
                    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\r\n" + digits(71) + "\r\n"},
        // Zones start at 0, 14, 28, 42 and 56; from 57 on, a zone and one more no longer fit.
        screen_case{"ZoneMovesEndTheLineNearTheRightEdge",
                    [] {
                      // The fifth "A" stands at column 56 and leaves the column at 57. Its zone
                      // move writes a line end instead of blanks, so the sixth "A" begins the next
                      // line.
                      for (int i = 0; i < 6; ++i) morv::print_text_zone("A");
                      morv::print_line("");
                    },
                    "A" + blanks(13) + "A" + blanks(13) + "A" + blanks(13) + "A" + blanks(13) + "A\r\n" +
                        "A" + blanks(13) + "\r\n"},
        screen_case{"ZoneMoveAtColumn0WritesAFullZone",
                    [] {
                      morv::print_text_zone("");
                      morv::print_line("|");
                    },
                    blanks(14) + "|\r\n"},
        screen_case{"CountsAndZones",
                    [] {
                      // The first count ends at column 14 and the second at 28, so each fills one
                      // zone just as in a file.
                      morv::print_count(1234);
                      morv::print_count(-5);
                      morv::print_line("bytes");
                    },
                    " 1234 " + blanks(8) + "-5 " + blanks(11) + "bytes\r\n"},
        // The blanks of a number item count for the fit check.
        screen_case{"CountThatDoesNotFitStartsANewLine",
                    [] {
                      // The digits alone would end at column 79 and fit, but " 1234 " with both
                      // its blanks needs 6 columns, and 75 + 6 is 81.
                      morv::print_text(digits(75));
                      morv::print_count(1234);
                      morv::print_line("");
                    },
                    digits(75) + "\r\n 1234 " + blanks(8) + "\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Clearing, wrapping texts and zone moves put no control sequence into a redirected output.
TEST(Print, RedirectedScreenHoldsNoControlSequence) {
  child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    morv::clear_screen();
    morv::print_line("FIRST");
    // The column is 0 after "FIRST", so the 170 digits are written unbroken and with no line end
    // before them.
    morv::print_line(digits(170));
    morv::clear_screen();
    morv::print_text_zone("Z");
    // "Z" and its zone move leave the column at 14, and 14 + 100 does not fit, so a line end comes
    // first.
    morv::print_line(digits(100));
    // Thirty lines are more than a screen of 25 rows holds, so scrolling must leave no trace in
    // the output either.
    for (int i = 0; i < 30; ++i) morv::print_line("LINE " + std::to_string(i));
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  // Escape starts a terminal's control sequences. The full comparison below would also catch one,
  // but this check names the cause directly.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
  std::string expected = "FIRST\r\n" + digits(170) + "\r\nZ" + blanks(13) + "\r\n" + digits(100) + "\r\n";
  for (int i = 0; i < 30; ++i) expected += "LINE " + std::to_string(i) + "\r\n";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
