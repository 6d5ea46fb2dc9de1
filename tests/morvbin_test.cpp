// morvbin end to end: the built program runs in a scratch folder with the typed name on standard
// input; every file it leaves there and its whole standard output are compared byte for byte.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "patterns.h"
#include "support.h"

using namespace morv::test;

namespace {

std::string hx(const std::string& hex) { return bytes_of_hex(hex); }

const std::string heading = "Start Addr      # Of Bytes Long\r\n";

// A complete listing line: the name padded to column 14, the count item, blanks to column 28.
std::string line(const std::string& name, long count) {
  std::string s = name;
  s.append(14 - s.size(), ' ');
  s += " " + std::to_string(count) + " ";
  s.append(28 - s.size(), ' ');
  return s + "bytes\r\n";
}

// A listing line whose segment was in progress when the run stopped: name and zone move only.
std::string open_line(const std::string& name) { return name + std::string(14 - name.size(), ' '); }

std::string listing(const std::vector<std::pair<std::string, long>>& segments) {
  std::string s = heading;
  for (auto& [name, count] : segments) s += line(name, count);
  return s;
}


const std::string end_of_file = "\r\nEnd of File Reached\r\n\r\n";
const std::string size_error = "\r\nRecord Size Error\r\n\r\n";

const std::string module = "MORVBIN ";

using run_case = program_run_case;


const std::string example =
    hx("08 08 01 00 11 22 33 44  06 06 01 02 55 66  06 06 20 00 AA BB  00");

// Segments at 256, 8192 and 256 again; the first is the longest.
const std::string back_to_256 =
    hx("0A 0A 01 00 11 22 33 44 55 66  06 06 20 00 AA BB  06 06 01 00 77 88  00");

// One data byte at `address`: its file holds that byte and the closing byte.
run_case named(const std::string& title, int address, const std::string& name) {
  return {title, {{"rec.bin", record_of(5, address, hx("5A")) + hx("00")}}, "rec.bin",
          {{"rec.bin", record_of(5, address, hx("5A")) + hx("00")},
           {name, hx("5A 5A")},
           {"BINFILES.TXT", listing({{name, 1}})}},
          end_of_file};
}

// A record with a length byte of 1 to 3 at 256 (four bytes, no data), then one at `next`.
run_case short_record(const std::string& title, int length, int next, const folder_files& segments) {
  const std::string source = record_of(length, 0x100, "") + record_of(6, next, hx("AA BB")) + hx("00");
  run_case c{title, {{"rec.bin", source}}, "rec.bin", segments, end_of_file};
  c.after["rec.bin"] = source;
  return c;
}

std::vector<run_case> cases() {
  std::vector<run_case> v;

  // The two-segment example, every byte of the listing spelled out.
  v.push_back({"TwoSegmentExample", {{"rec.bin", example}}, "rec.bin",
               {{"rec.bin", example},
                {"0100H.BIN", hx("11 22 33 44 55 66")},
                {"2000H.BIN", hx("AA BB BB")},
                {"BINFILES.TXT",
                 "Start Addr      # Of Bytes Long\r\n"
                 "0100H.BIN      6            bytes\r\n"
                 "2000H.BIN      2            bytes\r\n"}},
               end_of_file});

  v.push_back({"NothingBehindTheEndRecordIsRead", {{"rec.bin", example + hx("FF 07 07 30 00 01 02 03")}},
               "rec.bin",
               {{"rec.bin", example + hx("FF 07 07 30 00 01 02 03")},
                {"0100H.BIN", hx("11 22 33 44 55 66")},
                {"2000H.BIN", hx("AA BB BB")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}})}},
               end_of_file});

  // Segment file names: four upper-case hex digits with leading zeros.
  v.push_back(named("NameOfAddress0", 0, "0000H.BIN"));
  v.push_back(named("NameOfAddress10", 10, "000AH.BIN"));
  v.push_back(named("NameOfAddress255", 255, "00FFH.BIN"));
  v.push_back(named("NameOfAddress4096", 4096, "1000H.BIN"));
  v.push_back(named("NameOfAddress65535", 65535, "FFFFH.BIN"));

  // Three records at 256 with four data bytes each: the expected address is 258 every time, so
  // each starts a segment; the third repeats the second's digits and rewrites its file.
  {
    const std::string source = hx("08 08 01 00 11 22 33 44  08 08 01 00 55 66 77 88  08 08 01 00 99 AA BB CC  00");
    v.push_back({"SameAddressThreeTimes", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("11 22 33 44")},
                  {"0100H2.BIN", hx("99 AA BB CC CC")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 4}, {"0100H2.BIN", 4}, {"0100H2.BIN", 4}})}},
                 end_of_file});
  }

  // The third segment reopens the first one's file: 77 88 and the closing byte replace its first
  // three bytes, and its close cuts off the first segment's 44 55 66.
  v.push_back({"AddressOfAnEarlierSegmentReusesItsFile", {{"rec.bin", back_to_256}}, "rec.bin",
               {{"rec.bin", back_to_256},
                {"0100H.BIN", hx("77 88 88")},
                {"2000H.BIN", hx("AA BB")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}, {"0100H.BIN", 2}})}},
               end_of_file});

  // Three data bytes cover 1.5 words: the expected address 257.5 matches neither 257 nor 258.
  {
    const std::string source = hx("07 07 01 00 11 22 33  06 06 01 01 44 55  00");
    v.push_back({"OddDataThenNextWord", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("11 22 33")},
                  {"0101H.BIN", hx("44 55 55")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 3}, {"0101H.BIN", 2}})}},
                 end_of_file});
  }
  {
    const std::string source = hx("07 07 01 00 11 22 33  06 06 01 02 44 55  00");
    v.push_back({"OddDataThenWordAfterNext", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("11 22 33")},
                  {"0102H.BIN", hx("44 55 55")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 3}, {"0102H.BIN", 2}})}},
                 end_of_file});
  }
  // An even count continues: 256 with two data bytes, then 257 with two more.
  {
    const std::string source = hx("06 06 01 00 11 22  06 06 01 01 33 44  07 07 01 02 55 66 77  00");
    v.push_back({"EvenDataContinues", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("11 22 33 44 55 66 77 77")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 7}})}},
                 end_of_file});
  }

  // A record without data (L = 4) leaves the expected address at its own address.
  {
    const std::string source = hx("04 04 01 00  06 06 01 00 AA BB  00");
    v.push_back({"EmptyRecordThenSameAddress", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("AA BB BB")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 2}})}},
                 end_of_file});
  }
  // L of 1, 2, 3 still take four header bytes and move the expected address back by 1.5, 1 and
  // 0.5 words: only L = 2 lands on a whole address (255).
  v.push_back(short_record("Length2ThenWordBefore", 2, 0xFF,
                           {{"0100H.BIN", hx("AA BB BB")},
                            {"BINFILES.TXT", listing({{"0100H.BIN", 2}})}}));
  v.push_back(short_record("Length1ThenTwoWordsBefore", 1, 0xFE,
                           {{"0100H.BIN", ""},
                            {"00FEH.BIN", hx("AA BB BB")},
                            {"BINFILES.TXT", listing({{"0100H.BIN", 0}, {"00FEH.BIN", 2}})}}));
  v.push_back(short_record("Length1ThenWordBefore", 1, 0xFF,
                           {{"0100H.BIN", ""},
                            {"00FFH.BIN", hx("AA BB BB")},
                            {"BINFILES.TXT", listing({{"0100H.BIN", 0}, {"00FFH.BIN", 2}})}}));
  v.push_back(short_record("Length3ThenWordBefore", 3, 0xFF,
                           {{"0100H.BIN", ""},
                            {"00FFH.BIN", hx("AA BB BB")},
                            {"BINFILES.TXT", listing({{"0100H.BIN", 0}, {"00FFH.BIN", 2}})}}));
  v.push_back(short_record("Length3ThenSameAddress", 3, 0x100,
                           {{"0100H.BIN", ""},
                            {"0100H2.BIN", hx("AA BB BB")},
                            {"BINFILES.TXT", listing({{"0100H.BIN", 0}, {"0100H2.BIN", 2}})}}));

  // The closing byte of a last segment without data comes from the segment before.
  {
    const std::string source = hx("06 06 01 00 AA BB  04 04 20 00  00");
    v.push_back({"LastSegmentWithoutData", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("AA BB")},
                  {"2000H.BIN", hx("BB")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 2}, {"2000H.BIN", 0}})}},
                 end_of_file});
  }
  // No data byte in the whole run: there is no closing byte to write.
  {
    const std::string source = hx("04 04 01 00  00");
    v.push_back({"NoDataAtAll", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source}, {"0100H.BIN", ""}, {"BINFILES.TXT", listing({{"0100H.BIN", 0}})}},
                 end_of_file});
  }

  // The two length bytes differ.
  {
    const std::string source = hx("08 07 01 00 11 22 33 44  00");
    v.push_back({"SizeErrorInFirstRecord", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"BINFILES.TXT", heading + " 0 " + std::string(11, ' ') + "bytes\r\n"}},
                 size_error, 1});
  }
  {
    const std::string source = hx("08 08 01 00 11 22 33 44  06 05 01 02 55 66  00");
    v.push_back({"SizeErrorInLaterRecord", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0100H.BIN", hx("11 22 33 44")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 4}})}},
                 size_error, 1});
  }

  // The end record first: the closing byte goes to a segment file that was never opened.
  v.push_back({"EndRecordFirst", {{"rec.bin", hx("00")}}, "rec.bin",
               {{"rec.bin", hx("00")}, {"BINFILES.TXT", heading}}, report_line("Bad file name or number", module), 52});

  // Record files that end without their end record.
  v.push_back({"EmptyRecordFile", {{"rec.bin", ""}}, "rec.bin",
               {{"rec.bin", ""}, {"BINFILES.TXT", heading}}, report_line("Illegal function call", module), 5});
  v.push_back({"MissingRecordFileIsCreated", {}, "rec.bin",
               {{"REC.BIN", ""}, {"BINFILES.TXT", heading}}, report_line("Illegal function call", module), 5});
  v.push_back({"EndsAfterCompleteRecord", {{"rec.bin", hx("08 08 01 00 11 22 33 44")}}, "rec.bin",
               {{"rec.bin", hx("08 08 01 00 11 22 33 44")},
                {"0100H.BIN", hx("11 22 33 44")},
                {"BINFILES.TXT", heading + open_line("0100H.BIN")}},
               report_line("Illegal function call", module), 5});
  v.push_back({"EndsInsideHeader", {{"rec.bin", hx("06 06 01 00 AA BB  06 06 20")}}, "rec.bin",
               {{"rec.bin", hx("06 06 01 00 AA BB  06 06 20")},
                {"0100H.BIN", hx("AA BB")},
                {"BINFILES.TXT", heading + open_line("0100H.BIN")}},
               report_line("Illegal function call", module), 5});
  // The missing data bytes still count, write nothing, and leave no closing byte; without its end
  // record the file was damaged, and the exit status says so.
  v.push_back({"EndsInsideData", {{"rec.bin", hx("06 06 01 00 AA BB  0A 0A 01 01 11 22")}}, "rec.bin",
               {{"rec.bin", hx("06 06 01 00 AA BB  0A 0A 01 01 11 22")},
                {"0100H.BIN", hx("AA BB 11 22")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 8}})}},
               end_of_file, 1});

  v.push_back({"EmptyName", {}, "", {}, report_line("Bad file name or number", module), 52});

  // The longest record carries 251 data bytes.
  {
    const std::string data = counting(251, 1);
    const std::string source = record_of(255, 0x1234, data) + hx("00");
    v.push_back({"LongestRecord", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"1234H.BIN", data + data.substr(250)},
                  {"BINFILES.TXT", listing({{"1234H.BIN", 251}})}},
                 end_of_file});
  }
  // 1234 bytes in five records of one segment: four of 250 bytes (125 words each), one of 234.
  {
    std::string source, data;
    for (int i = 0; i < 4; ++i) {
      const std::string part = counting(250, i * 250);
      source += record_of(254, i * 125, part);
      data += part;
    }
    const std::string last = counting(234, 77);
    source += record_of(238, 500, last) + hx("00");
    data += last;
    v.push_back({"FourDigitCount", {{"rec.bin", source}}, "rec.bin",
                 {{"rec.bin", source},
                  {"0000H.BIN", data + data.substr(1233)},
                  {"BINFILES.TXT", heading + "0000H.BIN" + std::string(5, ' ') + " 1234 " +
                                       std::string(8, ' ') + "bytes\r\n"}},
                 end_of_file});
  }
  // Enough segments that the listing passes its 512-byte buffer several times.
  {
    std::string source;
    folder_files after;
    std::vector<std::pair<std::string, long>> lines;
    for (int i = 0; i < 40; ++i) {
      const int address = 0x0800 + i * 0x10;
      source += record_of(6, address, byte(i) + byte(0x80 + i));
      char name[16];
      std::snprintf(name, sizeof name, "%04XH.BIN", address);
      after[name] = byte(i) + byte(0x80 + i);
      lines.push_back({name, 2});
    }
    source += hx("00");
    after["0A70H.BIN"] += byte(0x80 + 39);
    after["rec.bin"] = source;
    after["BINFILES.TXT"] = listing(lines);
    v.push_back({"FortySegments", {{"rec.bin", source}}, "rec.bin", after, end_of_file});
  }

  // Files that exist before the run: a segment file is cut to its segment at its close, the
  // listing is emptied first.
  v.push_back({"ExistingFilesHoldTheNewSegmentsAlone",
               {{"rec.bin", example},
                {"0100H.BIN", hx("F0 F1 F2 F3 F4 F5 F6 F7 F8")},
                {"2000H.BIN", hx("E0 E1 E2 E3 E4")},
                {"BINFILES.TXT", std::string(300, 'x') + "\r\n"}},
               "rec.bin",
               {{"rec.bin", example},
                {"0100H.BIN", hx("11 22 33 44 55 66")},
                {"2000H.BIN", hx("AA BB BB")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}})}},
               end_of_file});
  // A host file whose name differs only in case is the segment file.
  v.push_back({"ExistingLowerCaseSegmentFile", {{"rec.bin", example}, {"0100h.bin", hx("F0 F1 F2 F3 F4 F5 F6 F7")}},
               "rec.bin",
               {{"rec.bin", example},
                {"0100h.bin", hx("11 22 33 44 55 66")},
                {"2000H.BIN", hx("AA BB BB")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}})}},
               end_of_file});

  // The record file itself is the first segment's file (256, 8192, 256), read on number 1 while
  // number 2 writes into it. Byte positions of the source, from 1: record 1 at 1-10 (data 5-10),
  // record 2 at 11-16 (data 15-16), record 3 at 17-22 (data 21-22), the end record at 23.
  // Record 1: data read from 5-10 go to 1-6 of the same file: 11 22 33 44 55 66, then 33 44 55 66
  //   stay at 7-10. Each write lands behind the next read, so every later read sees the original.
  // Record 2 (8192, expected 259): new segment 2000H.BIN, AA BB.
  // Record 3 (256, expected 8193): digits 0100 differ from 2000, so 0100H.BIN again, the source:
  //   77 88 (read from 21-22) go to 1-2.
  // End record (read at 23): closing byte 88 to position 3.
  {
    const std::string rewritten =
        hx("77 88 88 44 55 66 33 44 55 66  06 06 20 00 AA BB  06 06 01 00 77 88  00");
    v.push_back({"SourceIsFirstSegmentFile", {{"0100H.BIN", back_to_256}}, "0100H.BIN",
                 {{"0100H.BIN", rewritten},
                  {"2000H.BIN", hx("AA BB")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}, {"0100H.BIN", 2}})}},
                 end_of_file});
    // The same with the host file in lower case: typed as it stands, and found again under the
    // segment name 0100H.BIN.
    v.push_back({"SourceIsFirstSegmentFileInLowerCase", {{"0100h.bin", back_to_256}}, "0100h.bin",
                 {{"0100h.bin", rewritten},
                  {"2000H.BIN", hx("AA BB")},
                  {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}, {"0100H.BIN", 2}})}},
                 end_of_file});
  }
  // The same far beyond any cache: 300 records of 250 bytes in one segment written back into
  // the record file they come from. The writes stay 4 bytes per record behind the reads, so the
  // file ends up as the data, the closing byte, and the rest of the record file from there on.
  {
    std::string source, data;
    for (int i = 0; i < 300; ++i) {
      const std::string part = counting(250, i * 7);
      source += record_of(254, i * 125, part);
      data += part;
    }
    source += hx("00");
    v.push_back({"LargeSourceIsItsOwnSegmentFile", {{"0000H.BIN", source}}, "0000H.BIN",
                 {{"0000H.BIN", data + data.back() + source.substr(data.size() + 1)},
                  {"BINFILES.TXT", listing({{"0000H.BIN", 75000}})}},
                 end_of_file});
  }
  // The record file is the second segment's file: 0100H.BIN takes 11..66; 2000H.BIN (the source)
  // gets AA BB (read from 19-20) at 1-2 and the closing byte BB at 3; the rest stays.
  v.push_back({"SourceIsLastSegmentFile", {{"2000H.BIN", example}}, "2000H.BIN",
               {{"2000H.BIN", hx("AA BB BB 00 11 22 33 44  06 06 01 02 55 66  06 06 20 00 AA BB  00")},
                {"0100H.BIN", hx("11 22 33 44 55 66")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}})}},
               end_of_file});
  // The record file is the listing: opening it again for output finds it already open, before it
  // is emptied.
  v.push_back({"SourceIsTheListing", {{"binfiles.txt", example}}, "binfiles.txt",
               {{"binfiles.txt", example}}, report_line("File already open", module), 55});

  // A source in a subfolder: the segment files and the listing still go to the current folder.
  v.push_back({"SourceInSubfolder", {{"sub/rec.bin", example}}, "sub/rec.bin",
               {{"sub/rec.bin", example},
                {"0100H.BIN", hx("11 22 33 44 55 66")},
                {"2000H.BIN", hx("AA BB BB")},
                {"BINFILES.TXT", listing({{"0100H.BIN", 6}, {"2000H.BIN", 2}})}},
               end_of_file});
  return v;
}

class SplitterRun : public ::testing::TestWithParam<run_case> {};

TEST_P(SplitterRun, LeavesExactlyTheseFilesAndOutput) { expect_run_as_listed("morvbin", GetParam()); }

// FILE answers the prompt as if it had been typed: the same files, exit status and standard output,
// and nothing read from standard input. Only a FILE that names no file differs: refused before
// anything is shown or made, where the prompt would create it.
TEST_P(SplitterRun, FileOperandRunsAsTheTypedAnswer) { expect_file_operand_runs_as_typed("morvbin", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, SplitterRun, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<run_case>& p) { return p.param.title; });

// Two runs in one folder, the second with shorter segments: every segment file the second run
// opens holds exactly its segment of that run, closing byte included, also where the run ends
// without its end record or with an error; a file it does not open keeps what the first left.
TEST(SplitterSecondRun, LeavesEachSegmentFileExactlyItsSegment) {
  const std::string first = record_of(12, 0x0000, hx("01 02 03 04 05 06 07 08")) +
                            record_of(10, 0x0100, hx("11 12 13 14 15 16")) + record_of(8, 0x2000, hx("21 22 23 24")) +
                            hx("00");
  struct second_run {
    const char* name;
    std::string records;
    int exit_status;
    folder_files segments;  // 0000H.BIN, 0100H.BIN and 2000H.BIN after it
  };
  const second_run seconds[] = {
      {"EndRecord", record_of(6, 0x0000, hx("03 04")) + record_of(6, 0x0100, hx("05 06")) + hx("00"), 0,
       {{"0000H.BIN", hx("03 04")}, {"0100H.BIN", hx("05 06 06")}, {"2000H.BIN", hx("21 22 23 24 24")}}},
      {"RecordSizeError", record_of(6, 0x0000, hx("03 04")) + hx("06 07 01 00"), 1,
       {{"0000H.BIN", hx("03 04")}, {"0100H.BIN", hx("11 12 13 14 15 16")}, {"2000H.BIN", hx("21 22 23 24 24")}}},
      {"RunTimeError", record_of(6, 0x0100, hx("03 04")) + hx("06"), 5,
       {{"0000H.BIN", hx("01 02 03 04 05 06 07 08")}, {"0100H.BIN", hx("03 04")}, {"2000H.BIN", hx("21 22 23 24 24")}}},
      {"SegmentWithoutData", record_of(4, 0x2000, "") + hx("00"), 0,
       {{"0000H.BIN", hx("01 02 03 04 05 06 07 08")}, {"0100H.BIN", hx("11 12 13 14 15 16")}, {"2000H.BIN", ""}}},
  };
  for (const second_run& s : seconds) {
    SCOPED_TRACE(s.name);
    scratch_dir dir;
    write_file(dir / "first.rec", first);
    write_file(dir / "second.rec", s.records);
    ASSERT_EQ(run_program("morvbin", "first.rec\n", dir.path()).exit_code, 0);
    EXPECT_EQ(read_file(dir / "0000H.BIN"), hx("01 02 03 04 05 06 07 08"));
    EXPECT_EQ(run_program("morvbin", "second.rec\n", dir.path()).exit_code, s.exit_status);
    for (const auto& [name, bytes] : s.segments) EXPECT_EQ(read_file(dir / name), bytes) << name;
  }
}

// A record file on a read-only disk is read, as one that may only be read is: the refusals of its
// writing opens fall back to reading alone. The run is the one the same file in a plain folder
// gives.
TEST(SplitterRecordFile, OnAReadOnlyDiskIsRead) {
  const std::string records = record_of(8, 0x0100, hx("11 22 33 44")) + record_of(6, 0x0200, hx("55 66")) + hx("00");
  scratch_dir plain, mounted;
  std::filesystem::create_directory(plain / "ro");
  write_file(plain / "ro/rec.bin", records);
  if (!mount_small_disk(mounted / "ro", 64 * 1024)) GTEST_SKIP() << why_no_disk();
  write_file(mounted / "ro/rec.bin", records);
  ASSERT_EQ(::mount(nullptr, (mounted / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const child_result expected = run_program("morvbin", "ro\\rec.bin\n", plain.path());
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  const child_result r = run_program("morvbin", "ro\\rec.bin\n", mounted.path());
  EXPECT_EQ(r.exit_code, 0);
  expect_same_bytes(expected.out, r.out, "standard output (plain folder, read-only disk)");
  expect_same_files(files_in(plain.path()), files_in(mounted.path()), "files (plain folder, read-only disk)");
  EXPECT_EQ(read_file(mounted / "ro/rec.bin"), records);
}

// The location in the report names the failing call: different reads of the record file give
// different locations, the same read gives the same one in every run.
std::string location_of(const std::string& source) {
  scratch_dir dir;
  write_file(dir / "rec.bin", source);
  child_result r = run_program("morvbin", "rec.bin\n", dir.path());
  EXPECT_EQ(r.exit_code, 5);
  static const std::regex line("\r\nIllegal function call in module MORVBIN  at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n$");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  return m.size() > 1 ? m[1].str() : "";
}

TEST(SplitterErrorLocation, NamesTheFailingRead) {
  const std::string length_byte = location_of("");
  const std::string repeat_length = location_of(hx("08"));
  const std::string high_byte = location_of(hx("08 08"));
  const std::string low_byte = location_of(hx("08 08 01"));
  const std::vector<std::string> sites = {length_byte, repeat_length, high_byte, low_byte};
  for (size_t i = 0; i < sites.size(); ++i)
    for (size_t j = i + 1; j < sites.size(); ++j) EXPECT_NE(sites[i], sites[j]) << i << " and " << j;

  // The length byte read again: in a second run, and after a complete record.
  EXPECT_EQ(location_of(""), length_byte);
  EXPECT_EQ(location_of(hx("08 08 01 00 11 22 33 44")), length_byte);
  EXPECT_EQ(location_of(hx("08 08 01")), low_byte);
}

}  // namespace
