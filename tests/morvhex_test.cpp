// morvhex end to end: the built program runs in a scratch folder with the typed name on standard
// input; every file and folder it leaves there and its whole standard output are compared byte for
// byte.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compare.h"
#include "morv/command_line.h"
#include "patterns.h"
#include "support.h"

using namespace morv::test;

namespace {

std::string hx(const std::string& hex) { return bytes_of_hex(hex); }

std::string dialogue(const std::string& typed) { return dialogue_output(typed); }

const std::string end_of_file = "\r\nEnd of File Reached\r\n\r\n";

const std::string module = "MORVHEX ";

using run_case = program_run_case;


const std::string example = hx("08 08 01 00 11 22 33 44  06 06 01 02 55 66  06 06 20 00 AA BB  00");
const std::string example_listing =
    "0808010011223344\r\n"
    "060601025566\r\n"
    "06062000AABB00\r\n";

// A run that ends at the end record: the record file `source`, typed as `typed`, is left as it
// was and `listing_file` holds `listing`.
run_case listed(const std::string& title, const std::string& source, const std::string& typed,
                const std::string& bytes, const std::string& listing_file, const std::string& listing) {
  return {title, {{source, bytes}}, typed, {{source, bytes}, {listing_file, listing}}, end_of_file};
}

// 300 records that take every length from 1 to 255, with bytes of 0 among the data: the listing
// crosses its output buffer's boundaries at many places within lines.
run_case many_records() {
  std::string source, listing;
  for (int i = 0; i < 300; ++i) {
    const int length = (i * 37) % 255 + 1;
    const std::string record = byte(length) + counting(length - 1, 256 - i);
    source += record;
    listing += hex_of(record) + (i < 299 ? "\r\n" : "");
  }
  source += byte(0);
  listing += "00\r\n";
  return listed("ManyRecordsOfEveryLength", "REC.BIN", "REC.BIN", source, "RECHEX.HEX", listing);
}

std::vector<run_case> cases() {
  std::vector<run_case> v;

  v.push_back(listed("WorkedExample", "REC.BIN", "REC.BIN", example, "RECHEX.HEX", example_listing));

  v.push_back(listed("OnlyTheEndRecord", "REC.BIN", "REC.BIN", hx("00"), "RECHEX.HEX", "00\r\n"));

  // Lengths 1 to 3 take only that many bytes; a 0 after a length byte is data, not the end.
  v.push_back(listed("RecordsShorterThanAHeader", "REC.BIN", "REC.BIN", hx("01  02 00  03 03 10  00"),
                     "RECHEX.HEX", "01\r\n0200\r\n03031000\r\n"));

  // 510 digits unbroken, then 512 on the last line; the listing passes its buffer twice.
  {
    const std::string first = byte(255) + counting(254, 1);
    const std::string second = byte(255) + counting(254, 0x80);
    v.push_back(listed("LongestRecords", "REC.BIN", "REC.BIN", first + second + hx("00"), "RECHEX.HEX",
                       hex_of(first) + "\r\n" + hex_of(second) + "00\r\n"));
  }

  // Values below 16 keep their leading 0; hex digits are upper case; 1A is an ordinary byte.
  v.push_back(listed("PairsOfTwoUpperCaseDigits", "REC.BIN", "REC.BIN",
                     hx("06 06 0A 00 01 0F  06 06 10 FF 1A ab  00"), "RECHEX.HEX",
                     "06060A00010F\r\n060610FF1AAB00\r\n"));

  v.push_back(listed("NothingBehindTheEndRecord", "REC.BIN", "REC.BIN", hx("04 04 00 00  00  FF 04 04 01"),
                     "RECHEX.HEX", "0404000000\r\n"));

  // The lister checks nothing: a repeated length byte that differs is listed as it is.
  v.push_back(listed("MismatchedRepeatedLength", "REC.BIN", "REC.BIN",
                     hx("08 08 01 00 11 22 33 44  06 07 01 02 55 66  06 06 20 00 AA BB  00"), "RECHEX.HEX",
                     "0808010011223344\r\n060701025566\r\n06062000AABB00\r\n"));

  v.push_back(many_records());

  // The listing's name: the first three characters as typed, or fewer, then HEX.HEX.
  v.push_back(listed("OneCharacterName", "A", "A", hx("00"), "AHEX.HEX", "00\r\n"));
  v.push_back(listed("TwoCharacterName", "AB", "AB", example, "ABHEX.HEX", example_listing));
  v.push_back(listed("DigitsName", "123.BIN", "123.BIN", example, "123HEX.HEX", example_listing));
  // recHEX.HEX as typed; the name rules give the new host file RECHEX.HEX.
  v.push_back(listed("LowerCaseName", "rec.bin", "rec.bin", example, "RECHEX.HEX", example_listing));
  // An existing listing found under its lower-case host name is emptied and rewritten in place.
  v.push_back({"ExistingListingReplaced",
               {{"rec.bin", example}, {"rechex.hex", std::string(700, 'x')}},
               "rec.bin",
               {{"rec.bin", example}, {"rechex.hex", example_listing}},
               end_of_file});
  // Separators and a drive among the first three characters stay in the listing's name.
  v.push_back(listed("FolderInTheFirstThree", "d/rec.bin", "d/rec.bin", example, "d/RHEX.HEX",
                     example_listing));
  v.push_back(listed("DriveInTheFirstThree", "rec.bin", "C:rec.bin", example, "RHEX.HEX", example_listing));

  // Faulty names: the record file is opened (created when missing) before the listing fails.
  v.push_back({"DotInTheFirstThree", {{"12.BIN", example}}, "12.BIN", {{"12.BIN", example}},
               report_line("Bad file name", module), 64});
  v.push_back({"DotInTheFirstThreeMissingSource", {}, "x.bin", {{"X.BIN", ""}}, report_line("Bad file name", module), 64});
  v.push_back({"SourceIsItsOwnListing", {{"ABCHEX.HEX", example}}, "ABCHEX.HEX", {{"ABCHEX.HEX", example}},
               report_line("File already open", module), 55});
  // The same host file under another spelling is still the open file.
  v.push_back({"SourceIsItsOwnListingLowerCase", {{"abchex.hex", example}}, "abchex.hex",
               {{"abchex.hex", example}}, report_line("File already open", module), 55});
  // ab/.. takes nothing from the source's path, but the listing ab/HEX.HEX needs the folder ab.
  v.push_back({"ListingFolderMissing", {{"rec.bin", example}}, "ab/../rec.bin", {{"rec.bin", example}},
               report_line("Path not found", module), 76});
  v.push_back({"EmptyAnswer", {}, "", {}, report_line("Bad file name or number", module), 52});

  // Record files that end without their end record.
  v.push_back({"EmptyRecordFile", {{"REC.BIN", ""}}, "REC.BIN", {{"REC.BIN", ""}, {"RECHEX.HEX", ""}},
               report_line("Illegal function call", module), 5});
  v.push_back({"MissingRecordFile", {}, "new.bin", {{"NEW.BIN", ""}, {"NEWHEX.HEX", ""}},
               report_line("Illegal function call", module), 5});
  {
    const std::string source = hx("06 06 01 02 55 66  04 04 00 00");
    v.push_back({"StopsAfterACompleteRecord", {{"REC.BIN", source}}, "REC.BIN",
                 {{"REC.BIN", source}, {"RECHEX.HEX", "060601025566\r\n04040000"}},
                 report_line("Illegal function call", module), 5});
  }
  {
    const std::string source = hx("06 06 01 02 55 66  08 08 01");
    v.push_back({"StopsInsideARecord", {{"REC.BIN", source}}, "REC.BIN",
                 {{"REC.BIN", source}, {"RECHEX.HEX", "060601025566\r\n080801"}},
                 report_line("Illegal function call", module), 5});
  }
  v.push_back({"StopsAfterTheFirstLengthByte", {{"REC.BIN", hx("05")}}, "REC.BIN",
               {{"REC.BIN", hx("05")}, {"RECHEX.HEX", "05"}}, report_line("Illegal function call", module), 5});

  return v;
}

class ListerRun : public ::testing::TestWithParam<run_case> {};

TEST_P(ListerRun, LeavesExactlyTheseFilesAndOutput) { expect_run_as_listed("morvhex", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, ListerRun, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<run_case>& p) { return p.param.title; });

// FILE answers the prompt as if it had been typed: the same files, exit status and standard output,
// and nothing read from standard input, wherever FILE names the listing as the prompt does (its
// last part's stem where the prompt takes the first three characters: command_line_test has the
// others, and the record file that is its own listing, refused as FILE). Only a FILE that names no file differs: refused before anything is shown or made, where
// the prompt would create it.
class ListerFileRun : public ::testing::TestWithParam<run_case> {};

TEST_P(ListerFileRun, RunsAsTheTypedAnswer) { expect_file_operand_runs_as_typed("morvhex", GetParam()); }

std::vector<run_case> cases_named_alike() {
  std::vector<run_case> v;
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  for (const run_case& c : cases()) {
    const std::string listing = morv::listing_name_of(c.typed);
    // A record file that is its own listing is refused as FILE, before it is opened.
    if (listing == c.typed.substr(0, 3) + "HEX.HEX" && upper(listing) != upper(c.typed)) v.push_back(c);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListerFileRun, ::testing::ValuesIn(cases_named_alike()),
                         [](const ::testing::TestParamInfo<run_case>& p) { return p.param.title; });

// The location names the program's failing call: the same for every run that fails there, and
// different for the length byte's read and for a read inside a record.
std::string location_of(const std::string& source) {
  scratch_dir dir;
  write_file(dir / "REC.BIN", source);
  const std::string out = run_program("morvhex", "REC.BIN\n", dir.path()).out;
  const std::string marker = " at address ";
  const auto at = out.rfind(marker);
  if (at == std::string::npos) return "none";
  return out.substr(at + marker.size(), 9);
}

TEST(ListerErrorLocation, NamesTheFailingRead) {
  const std::string empty = location_of("");
  const std::string after_record = location_of(hx("06 06 01 02 55 66"));
  const std::string inside_record = location_of(hx("06 06 01 02 55"));
  EXPECT_NE(empty, "none");
  EXPECT_EQ(empty, after_record);
  EXPECT_NE(after_record, inside_record);
}

// Faults of the host, met for real.

// A record file that may only be read is read all the same and is left as it was.
TEST(ListerHostFaults, ReadOnlyRecordFile) {
  scratch_dir dir;
  write_file(dir / "rec.bin", example);
  ASSERT_EQ(::chmod((dir / "rec.bin").c_str(), 0444), 0);
  child_result r = run_program("morvhex", "rec.bin\n", dir.path(), running_as_root());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_locations(r.out), dialogue("rec.bin") + end_of_file);
  EXPECT_EQ(folder_tree(dir.path()), (folder_files{{"rec.bin", example}, {"RECHEX.HEX", example_listing}}));
}

// A folder that may only be read: the record file opens, the listing cannot be created.
TEST(ListerHostFaults, ListingInReadOnlyFolder) {
  scratch_dir dir;
  std::filesystem::create_directories(dir / "ro");
  write_file(dir / "ro/rec.bin", example);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  child_result r = run_program("morvhex", "rec.bin\n", dir / "ro", running_as_root());
  EXPECT_EQ(r.exit_code, 75);
  EXPECT_EQ(mask_locations(r.out), dialogue("rec.bin") + report_line("Path/File access error", module));
  EXPECT_EQ(folder_tree(dir / "ro"), (folder_files{{"rec.bin", example}}));
}

// A full disk: the listing's first write fails. A short listing is written only at its closing,
// after the end message; a long one fails inside the loop, before it.
struct full_disk_case {
  std::string title;
  std::string source;
  std::string ending;
};

std::ostream& operator<<(std::ostream& os, const full_disk_case& c) { return os << c.title; }

class ListerFullDisk : public ::testing::TestWithParam<full_disk_case> {};

TEST_P(ListerFullDisk, ReportsDiskFull) {
  const full_disk_case& c = GetParam();
  scratch_dir dir;
  const std::string disk = dir / "disk";
  child_result r;
  if (mount_small_disk(disk, 64 * 1024)) {
    write_file(disk + "/REC.BIN", c.source);
    fill_disk(disk, 0);
    r = run_program("morvhex", "REC.BIN\n", disk);
  } else {
    // No mounting here: a file size limit of 0 makes every write of the listing fail instead.
    std::filesystem::create_directories(disk);
    write_file(disk + "/REC.BIN", c.source);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit zero = old;
    zero.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &zero), 0);
    r = run_program("morvhex", "REC.BIN\n", disk);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  }
  EXPECT_EQ(r.exit_code, 61);
  EXPECT_EQ(mask_locations(r.out), dialogue("REC.BIN") + c.ending);
  folder_files files = folder_tree(disk);
  files.erase(".filler");
  EXPECT_EQ(files, (folder_files{{"REC.BIN", c.source}, {"RECHEX.HEX", ""}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListerFullDisk,
    ::testing::Values(full_disk_case{"ShortListing", example, end_of_file + report_line("Disk full", module)},
                      full_disk_case{"LongListing", byte(255) + counting(254) + byte(255) + counting(254) + byte(0),
                                     report_line("Disk full", module)}),
    [](const ::testing::TestParamInfo<full_disk_case>& p) { return p.param.title; });

}  // namespace
