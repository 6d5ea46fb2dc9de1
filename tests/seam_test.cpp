// The host's failures, call by call. Each system call that the file layer makes through the seam
// fails with each errno the host's error tables name for it, at its first call and at a later one,
// while every call that is made again after a signal is also interrupted and transfers come short
// in between (faulty_host.h). A run of the splitter's and the hex lister's operations through the
// library must then end with the reports, the exit status and the files the tables below give,
// with the binary-mode cache and without. The tables are written from the host's decisions, not
// taken from the library.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "both_ways.h"
#include "compare.h"
#include "faulty_host.h"
#include "morv/files.h"
#include "morv/file_table.h"
#include "morv/run.h"
#include "random_source.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;
using morv::text;

namespace {

using morv::test::operator<<;

// --- The host's errors as run-time errors ------------------------------------------------------

struct named_errno {
  int error;
  const char* name;
};
#define NAMED(e) named_errno{e, #e}

// Opening: a file that exists, in binary mode after its write-only and read-only tries; a new file
// created in binary mode; a file that exists, in output mode. A read-only file system is a
// write-protected disk (70) also when it refuses every try of binary mode.
struct opening_row {
  named_errno error;
  int binary, creating, output;
};
const opening_row opening_errors[] = {
    {NAMED(ENOENT), 76, 76, 76},       {NAMED(ENOTDIR), 76, 76, 76},      {NAMED(ELOOP), 76, 76, 76},
    {NAMED(ENAMETOOLONG), 76, 76, 76}, {NAMED(EACCES), 75, 75, 75},       {NAMED(EPERM), 75, 75, 75},
    {NAMED(EROFS), 70, 70, 70},        {NAMED(ETXTBSY), 70, 70, 70},      {NAMED(EBUSY), 70, 70, 70},
    {NAMED(EISDIR), 75, 75, 75},       {NAMED(ENOSPC), 67, 67, 67},       {NAMED(EDQUOT), 67, 67, 67},
    {NAMED(EMFILE), 75, 75, 67},       {NAMED(ENFILE), 75, 75, 67},       {NAMED(ENXIO), 68, 68, 68},
    {NAMED(ENODEV), 68, 68, 68},       {NAMED(EIO), 57, 57, 57},          {NAMED(ENOMEDIUM), 71, 71, 71},
    {NAMED(EMEDIUMTYPE), 72, 72, 72},  {NAMED(ENOMEM), 7, 7, 7},
    {NAMED(EINVAL), 75, 75, 67},  // any other
};

// Transfers and closing, on a disk file. (On a device every failure is 57.)
struct transfer_row {
  named_errno error;
  int number;
};
const transfer_row transfer_errors[] = {
    {NAMED(ENOSPC), 61}, {NAMED(EDQUOT), 61}, {NAMED(EFBIG), 61}, {NAMED(EIO), 57}, {NAMED(EROFS), 70},
    {NAMED(EBADF), 75},  {NAMED(EACCES), 75}, {NAMED(EPERM), 75},
    {NAMED(ENOMEDIUM), 75}, {NAMED(EINVAL), 75},  // any other
};

const std::map<int, std::string> error_texts = {
    {5, "Illegal function call"}, {7, "Out of memory"}, {57, "Device I/O error"}, {61, "Disk full"},
    {67, "Too many files"},       {68, "Device unavailable"}, {70, "Permission denied"},
    {71, "Disk not ready"},       {72, "Disk-media error"}, {75, "Path/File access error"},
    {76, "Path not found"}};

// --- The run -----------------------------------------------------------------------------------

const std::string first_source = pattern(300, 61);
const std::string second_source = pattern(200, 62);  // a record file without its end record
const std::string old_listing = "the listing of an earlier run\r\n";
const std::string heading_text = "Start Addr    # Of Bytes Long";
const std::string segment_text = "SEG1.BIN      300 bytes";

// Where in the run the failure starts.
enum class moment {
  start,       // before anything
  listing,     // after the source is open: the next open is the listing's, in output mode
  second,      // the hex lister's part: new files, nothing held back
  segment,     // the next open creates the second segment file
};

struct failure_plan {
  host_failure failure;
  moment from = moment::start;
  bool none = false;         // the run without a failure
  bool tell_writes = false;  // tell how many writes reached the host in the first part
};

failure_plan plan;

void reach(moment m) {
  if (m == moment::second && plan.tell_writes)
    say("writes " + std::to_string(real_calls(host_call::pwrite)) + "\n");
  if (!plan.none && m == plan.from) arm(plan.failure);
}

// The splitter's operations on rec.bin (typed REC.BIN), with a device beside the files (/dev/zero
// read, /dev/null written, as a device typed for a file would be), then the hex lister's on
// data/rec2.bin, which ends without its end record: the run's own end is error 5, while the cache
// holds the second segment's writes back.
void play() {
  install_noisy_host();
  morv::begin_run("MORVTEST");  // no stage told at the end: it may differ with the cache
  reach(moment::start);
  open_binary(1, "REC.BIN");  // upper case, so that it is matched onto rec.bin, not taken as it stands
  reach(moment::listing);
  open_output(3, "binfiles.txt");
  list(3, heading_text, true);
  open_binary(6, "/DEV/ZERO");
  open_binary(7, "/DEV/NULL");
  for (std::int32_t i = 1; i <= 2; ++i) put(7, i, get(6));
  open_binary(2, "seg1.bin");
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(first_source.size()); ++i) put(2, i, get(1));
  open_output(5, "rechex.hex");  // a new file, while the segment's writes may be held back
  shut(2);
  list(3, segment_text, true);
  shut(3);
  shut(1);

  reach(moment::second);
  open_binary(4, "data\\rec2.bin");
  reach(moment::segment);
  open_binary(2, "seg2.bin");
  for (std::int32_t i = 3; i <= 4; ++i) put(7, i, get(6));
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(second_source.size()); ++i) {
    const text b = get(4);
    (void)morv::byte_value(b);  // as the hex lister takes every byte's value
    list(5, hex_of(b), false);
    put(2, i, b);
  }
  (void)morv::byte_value(get(4));  // no end record: error 5
  end_here();
}

// --- What a run leaves -------------------------------------------------------------------------

enum class listing_left { old, empty, heading, full };
enum class part_left { absent, empty, full };

struct files_left {
  listing_left binfiles;
  part_left seg1, rechex, seg2;
};

const files_left as_planned = {listing_left::full, part_left::full, part_left::full, part_left::full};

void put_part(folder_files& files, const char* name, part_left left, const std::string& bytes) {
  switch (left) {
    case part_left::absent: break;
    case part_left::empty: files[name] = ""; break;
    case part_left::full: files[name] = bytes; break;
  }
}

folder_files expected_files(const files_left& left) {
  folder_files files = {{"rec.bin", first_source}, {"data/rec2.bin", second_source}};
  const std::string heading = heading_text + "\r\n";
  const std::string listings[] = {old_listing, "", heading, heading + segment_text + "\r\n"};
  files["BINFILES.TXT"] = listings[static_cast<int>(left.binfiles)];
  put_part(files, "SEG1.BIN", left.seg1, first_source);
  put_part(files, "RECHEX.HEX", left.rechex, hex_of(second_source));
  put_part(files, "SEG2.BIN", left.seg2, second_source);
  return files;
}

// --- The table ---------------------------------------------------------------------------------

constexpr int the_error = -1;  // in a list of reports: the row's own number

// One call failing from one moment, with the errnos it is tried with; every errno gives the same
// reports (its own number where the_error stands) and the same files.
struct failure_group {
  const char* name;
  host_call call;
  moment from;
  std::vector<named_errno> errors;
  int (*number)(int error);  // the run-time error of an errno
  std::vector<int> reports;
  files_left files;
  int read_only_error = 0;  // what an open for reading only fails with instead
};

int opening_number(int error, int opening_row::*column) {
  for (const opening_row& row : opening_errors)
    if (row.error.error == error) return row.*column;
  return std::end(opening_errors)[-1].*column;  // any other
}
int binary_open(int error) { return opening_number(error, &opening_row::binary); }
int creating_open(int error) { return opening_number(error, &opening_row::creating); }
int output_open(int error) { return opening_number(error, &opening_row::output); }
int transfer_number(int error) {
  if (error == 0) return 61;  // a write that moved nothing
  for (const transfer_row& row : transfer_errors)
    if (row.error.error == error) return row.number;
  return std::end(transfer_errors)[-1].number;  // any other
}
int device_number(int) { return 57; }
int no_number(int) { return 0; }

std::vector<named_errno> opening_errnos() {
  std::vector<named_errno> errors;
  for (const opening_row& row : opening_errors) errors.push_back(row.error);
  return errors;
}
std::vector<named_errno> transfer_errnos() {
  std::vector<named_errno> errors;
  for (const transfer_row& row : transfer_errors) errors.push_back(row.error);
  return errors;
}
const named_errno moves_nothing = {0, "MovesNothing"};
std::vector<named_errno> with(std::vector<named_errno> errors, named_errno more) {
  errors.push_back(more);
  return errors;
}

using L = listing_left;
using P = part_left;

std::vector<failure_group> groups() {
  const std::vector<named_errno> opening = opening_errnos();
  const std::vector<named_errno> transfers = transfer_errnos();
  const files_left untouched = {L::old, P::absent, P::absent, P::absent};
  const files_left first_part_done = {L::full, P::full, P::empty, P::absent};
  const files_left second_part_begun = {L::full, P::full, P::empty, P::empty};
  const files_left first_part_begun = {L::heading, P::absent, P::absent, P::absent};
  const std::vector<named_errno> devices = {NAMED(EIO), NAMED(ENOSPC), NAMED(EAGAIN)};
  return {
      // Opening: the source, the listing, a later source, a new segment file.
      {"OpenSource", host_call::open, moment::start, opening, binary_open, {the_error}, untouched},
      {"OpenListing", host_call::open, moment::listing, opening, output_open, {the_error}, untouched},
      // Each access refused for its own reason: the first refusal is the one reported.
      {"OpenSourceInUseThenRefused", host_call::open, moment::start, {NAMED(ETXTBSY)}, binary_open, {70}, untouched,
       EACCES},
      {"OpenSourceRefusedThenInUse", host_call::open, moment::start, {NAMED(EACCES)}, binary_open, {75}, untouched,
       ETXTBSY},
      {"OpenLaterSource", host_call::open, moment::second, opening, binary_open, {the_error}, first_part_done},
      {"CreateSegment", host_call::open, moment::segment, opening, creating_open, {the_error}, first_part_done},
      {"FstatSource", host_call::fstat, moment::start, {NAMED(EIO), NAMED(EBADF), NAMED(EOVERFLOW)}, binary_open,
       {the_error}, untouched},
      {"FstatLaterSource", host_call::fstat, moment::second, {NAMED(EIO), NAMED(EBADF), NAMED(EOVERFLOW)},
       binary_open, {the_error}, first_part_done},
      // A name's status alone decides nothing: the open tells.
      {"StatSource", host_call::stat, moment::start, {NAMED(EACCES), NAMED(EIO), NAMED(ELOOP)}, no_number, {5},
       as_planned},
      {"StatLaterSource", host_call::stat, moment::second, {NAMED(EACCES), NAMED(EIO), NAMED(ELOOP)}, no_number, {5},
       as_planned},
      // Relative names need the current directory. It is asked for once a run, as the run never
      // changes it: once given, a later failure is never met.
      {"CurrentDirectory", host_call::getcwd, moment::start, {NAMED(ENOENT), NAMED(EACCES), NAMED(ERANGE)},
       no_number, {68}, untouched},
      {"LaterCurrentDirectory", host_call::getcwd, moment::second, {NAMED(ENOENT), NAMED(EACCES), NAMED(ERANGE)},
       no_number, {5}, as_planned},
      // A folder that cannot be read is the error its errno gives, out of memory too, never a
      // name that matches nothing (which would create REC.BIN beside rec.bin).
      {"ReadFolder", host_call::opendir, moment::start, {NAMED(EACCES), NAMED(EIO), NAMED(ENOMEM)}, binary_open,
       {the_error}, untouched},
      {"ReadLaterFolder", host_call::opendir, moment::second, {NAMED(EACCES), NAMED(EIO), NAMED(ENOMEM)},
       binary_open, {the_error}, first_part_done},
      {"FolderEntry", host_call::readdir, moment::start, {NAMED(EIO), NAMED(EOVERFLOW)}, binary_open, {the_error},
       untouched},
      {"LaterFolderEntry", host_call::readdir, moment::second, {NAMED(EIO), NAMED(EOVERFLOW)}, binary_open,
       {the_error}, first_part_done},
      {"CloseFolder", host_call::closedir, moment::start, {NAMED(EIO)}, no_number, {5}, as_planned},
      // A device: every failure is a device fault.
      {"DeviceRead", host_call::read, moment::start, devices, device_number, {the_error}, first_part_begun},
      {"LaterDeviceRead", host_call::read, moment::second, devices, device_number, {the_error},
       second_part_begun},
      {"DeviceWrite", host_call::write, moment::start, {NAMED(EIO), NAMED(ENOSPC), NAMED(EAGAIN), moves_nothing},
       device_number, {the_error}, first_part_begun},
      {"LaterDeviceWrite", host_call::write, moment::second,
       {NAMED(EIO), NAMED(ENOSPC), NAMED(EAGAIN), moves_nothing}, device_number, {the_error}, second_part_begun},
      // Disk files: a read of the source, of a later source.
      {"ReadSource", host_call::pread, moment::start, transfers, transfer_number, {the_error},
       {L::heading, P::empty, P::absent, P::absent}},
      {"ReadLaterSource", host_call::pread, moment::second, transfers, transfer_number, {the_error},
       second_part_begun},
      // Writes, and the listings' write-outs when they are closed after them. With the cache the
      // segment's writes are held back and meet the failure when they go out: before the hex
      // listing is opened (which then is not made), and before the report of the run's own error
      // (which then is not the first).
      {"WriteSegment", host_call::pwrite, moment::start, with(transfers, moves_nothing), transfer_number,
       {the_error, the_error}, {L::empty, P::empty, P::absent, P::absent}},
      {"WriteLaterSegment", host_call::pwrite, moment::second, with(transfers, moves_nothing), transfer_number,
       {the_error, the_error}, second_part_begun},
      // Reserving blocks ahead is the cache's own business: a refusal changes nothing.
      {"Reserve", host_call::fallocate, moment::start,
       {NAMED(ENOSPC), NAMED(EDQUOT), NAMED(EFBIG), NAMED(EIO), NAMED(EOPNOTSUPP)}, no_number, {5}, as_planned},
      {"LaterReserve", host_call::fallocate, moment::second,
       {NAMED(ENOSPC), NAMED(EDQUOT), NAMED(EFBIG), NAMED(EIO), NAMED(EOPNOTSUPP)}, no_number, {5}, as_planned},
      // Emptying an output file at its first write-out: the listing when it is closed, and then
      // the hex listing when the run's end closes it.
      {"EmptyListing", host_call::ftruncate, moment::start, transfers, transfer_number, {the_error, the_error},
       {L::old, P::full, P::empty, P::absent}},
      {"EmptyLaterListing", host_call::ftruncate, moment::second, transfers, transfer_number, {5, the_error},
       {L::full, P::full, P::empty, P::full}},
      // Closing: the segment file, then every file the run's end closes (the devices' closes are
      // device faults).
      {"CloseSegment", host_call::close, moment::start, transfers, transfer_number,
       {the_error, the_error, the_error, the_error, 57, 57}, {L::heading, P::full, P::empty, P::absent}},
      {"CloseAtTheEnd", host_call::close, moment::second, transfers, transfer_number,
       {5, the_error, the_error, the_error, 57, 57}, as_planned},
  };
}

struct seam_case {
  std::string name;
  failure_plan plan;
  std::vector<int> reports;
  files_left files;
};

std::vector<seam_case> cases() {
  std::vector<seam_case> all = {{"NoFailure", {{}, moment::start, true, false}, {5}, as_planned}};
  for (const failure_group& g : groups())
    for (const named_errno& e : g.errors) {
      seam_case c{std::string(g.name) + "_" + e.name, {{g.call, e.error, g.read_only_error}, g.from}, g.reports,
                  g.files};
      for (int& r : c.reports)
        if (r == the_error) r = g.number(e.error);
      all.push_back(c);
    }
  return all;
}

folder_files files_below(const std::string& dir) {
  folder_files files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
  return files;
}

run_result run_with(bool cache, const failure_plan& p) {
  scratch_dir dir;
  write_file(dir / "rec.bin", first_source);
  std::filesystem::create_directory(dir / "data");
  write_file(dir / "data/rec2.bin", second_source);
  write_file(dir / "BINFILES.TXT", old_listing);
  run_result r;
  r.child = run_child([&] {
    morv::set_binary_cache(cache);
    plan = p;
    play();
  });
  r.files = files_below(dir.path());
  return r;
}

class HostFailures : public ::testing::TestWithParam<seam_case> {};

TEST_P(HostFailures, EndAsTheTablesSay) {
  const seam_case& c = GetParam();
  std::string reports;
  for (int n : c.reports) reports += report_line(error_texts.at(n), "MORVTEST");
  const folder_files files = expected_files(c.files);
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cached" : "unbuffered");
    const run_result r = run_with(cache, c.plan);
    // Where a held write meets its failure may lie later than the write itself: the location is
    // left out.
    expect_same_bytes(reports, mask_locations(r.child.out), "standard output");
    EXPECT_EQ(r.child.exit_code, c.reports.front());
    expect_same_files(files, r.files, "files");
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, HostFailures, ::testing::ValuesIn(cases()), case_name<seam_case>);

// Interrupted reservations are made again: the cache goes on holding writes back.
TEST(HostNoise, LeavesTheCacheHoldingWrites) {
  const failure_plan p{{}, moment::start, true, true};
  long writes[2] = {-1, -1};
  for (bool cache : {false, true}) {
    const run_result r = run_with(cache, p);
    ASSERT_EQ(std::sscanf(r.child.out.c_str(), "writes %ld", &writes[cache]), 1) << shown(r.child.out);
  }
  EXPECT_GE(writes[0], static_cast<long>(first_source.size()));
  EXPECT_LE(writes[1], 10);
}

}  // namespace

namespace {

// --- Blocks past a file's end after a failure ----------------------------------------------------

// Whatever failed, every end gives back the blocks reserved past each file's end. SEG.BIN grows a
// byte at a time to 40,000 bytes, so that blocks are reserved ahead of it, held writes in the last
// window; LIST.TXT, emptied at its first write-out, holds that in a block reserved for it alone.
// The failure is armed once they are written, before the close or the run's end that gives back.
struct give_back_case {
  const char* name;
  host_call call;
  std::vector<named_errno> errors;
  bool listing;           // LIST.TXT, else SEG.BIN
  bool close_file;        // closed by close_file, else by the run's end
  int (*number)(int error);  // the run-time error the run ends with; none: as unbuffered access
                             // ends it, which never asks there
};

constexpr std::int32_t grown_length = 40000;

void write_then_fail(const give_back_case& c, const host_failure& failure) {
  install_noisy_host();
  morv::begin_run("MORVTEST");
  const int n = c.listing ? 3 : 1;
  if (c.listing) {
    open_output(3, "LIST.TXT");
    list(3, std::string(600, '='), false);  // 512 bytes held, 88 in the buffer
  } else {
    open_binary(1, "SEG.BIN");
    for (std::int32_t i = 1; i <= grown_length; ++i) put_byte(1, i, byte_at(i));
  }
  arm(failure);
  if (c.close_file) shut(n);
  end_here();
}

const give_back_case give_back_cases[] = {
    // A status that cannot be had at the close: the file's length is the run's own knowledge.
    {"StatusAtTheClose", host_call::fstat, {NAMED(EIO), NAMED(ENOMEM), NAMED(EACCES)}, false, true, no_number},
    {"StatusAtTheEnd", host_call::fstat, {NAMED(EIO), NAMED(ENOMEM), NAMED(EACCES)}, false, false, no_number},
    // A write-out that fails keeps nothing reserved past what reached the file.
    {"SegmentWriteOutAtTheClose", host_call::pwrite, {NAMED(EIO), NAMED(ENOSPC)}, false, true, transfer_number},
    {"SegmentWriteOutAtTheEnd", host_call::pwrite, {NAMED(EIO), NAMED(ENOSPC), NAMED(EDQUOT)}, false, false,
     transfer_number},
    {"ListingWriteOutAtTheClose", host_call::pwrite, {NAMED(EIO), NAMED(ENOSPC)}, true, true, transfer_number},
    {"ListingWriteOutAtTheEnd", host_call::pwrite, {NAMED(EIO), NAMED(ENOSPC), NAMED(EDQUOT)}, true, false,
     transfer_number},
};

struct give_back_run {
  child_result child;
  folder_files files;
  std::vector<std::string> past;
};

give_back_run run_give_back(bool cache, const give_back_case& c, const host_failure& failure) {
  scratch_dir dir;
  give_back_run r;
  r.child = run_child([&] {
    morv::set_binary_cache(cache);
    write_then_fail(c, failure);
  });
  r.files = files_below(dir.path());
  r.past = files_with_blocks_past_their_end(dir.path());
  return r;
}

class GiveBackAfterAFailure : public ::testing::TestWithParam<give_back_case> {};

TEST_P(GiveBackAfterAFailure, LeavesNoBlockPastAnyEnd) {
  const give_back_case& c = GetParam();
  for (const named_errno& e : c.errors) {
    SCOPED_TRACE(e.name);
    const host_failure failure{c.call, e.error};
    const give_back_run cached = run_give_back(true, c, failure);
    EXPECT_EQ(cached.past, std::vector<std::string>{});
    if (const int number = c.number(e.error); number != 0) {
      EXPECT_EQ(cached.child.exit_code, number) << shown(mask_locations(cached.child.out));
      continue;
    }
    // Nothing the host was asked at the close may change the run.
    const give_back_run unbuffered = run_give_back(false, c, failure);
    EXPECT_EQ(unbuffered.child.exit_code, 0) << shown(mask_locations(unbuffered.child.out));
    EXPECT_EQ(cached.child.exit_code, unbuffered.child.exit_code);
    expect_same_bytes(unbuffered.child.out, cached.child.out, "standard output (unbuffered, cached)");
    expect_same_files(unbuffered.files, cached.files, "files (unbuffered, cached)");
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, GiveBackAfterAFailure, ::testing::ValuesIn(give_back_cases),
                         case_name<give_back_case>);

}  // namespace

namespace {

// --- Blocks past a file's end after a refused reservation ------------------------------------------

// A reservation ahead refused on a disk that still has room (another program took it after the
// cache asked, or a quota ran out) and that kept what it found of the try, as ext4 does: the file
// gives it back before its writes go on, so that no other file meets a fuller disk than unbuffered
// access leaves. SEG.BIN grows a byte at a time; from its 20,000th byte on every reservation is
// refused so, the next one being the one at 128 KiB, which the 150,000 bytes written pass. The
// close would give the blocks back too: they are looked for while the file is still open.
TEST(GiveBackAfterARefusal, LeavesNoBlockPastTheWritesOfAnOpenFile) {
  constexpr std::int32_t written = 150000;
  const auto run = [](bool cache) {
    scratch_dir dir;
    give_back_run r;
    r.child = run_child([&] {
      morv::set_binary_cache(cache);
      install_noisy_host();
      morv::begin_run("MORVTEST");
      open_binary(1, "SEG.BIN");
      for (std::int32_t i = 1; i <= written; ++i) {
        if (i == 20000) arm({.call = host_call::fallocate, .error = ENOSPC, .made_first = true});
        put_byte(1, i, byte_at(i));
      }
      for (const std::string& past : files_with_blocks_past_their_end(".")) say("while open, " + past + "\n");
      end_here();
    });
    r.files = files_below(dir.path());
    r.past = files_with_blocks_past_their_end(dir.path());
    return r;
  };
  const give_back_run unbuffered = run(false);
  const give_back_run cached = run(true);
  EXPECT_EQ(cached.child.exit_code, 0) << shown(mask_locations(cached.child.out));
  EXPECT_EQ(cached.child.exit_code, unbuffered.child.exit_code);
  expect_same_bytes(unbuffered.child.out, cached.child.out, "standard output (unbuffered, cached)");
  expect_same_files(unbuffered.files, cached.files, "files (unbuffered, cached)");
  EXPECT_EQ(cached.past, std::vector<std::string>{});
}

}  // namespace
