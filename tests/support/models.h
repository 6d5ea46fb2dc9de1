// The models that every test and fuzz target checks the library and the programs against: unbuffered
// file access (model_files), and the two programs' algorithms written out again over it, which tell
// what a run must leave, every file byte for byte and standard output after the dialogue. The disk
// may have little room, counted in blocks, so that a model also tells where a full disk stops the
// run and what the files hold then. Needs no test framework.
//
// Also the generated record files that the models and the programs are run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"

namespace morv::test {

// The room on a small disk is counted in its blocks.
constexpr std::size_t disk_block = 4096;

// Unbuffered file access as the operations describe it: the files of one folder (a hard link gives
// one file two names), the numbers open on them in binary mode (a position and an end flag, every
// byte read and written at once) or in output mode (a buffer of 512 bytes, written out when a 513th
// byte comes and at the close; the file emptied at its first write-out, not when it is opened), and
// the room left on the disk in blocks (none: no limit). A block is a file's own once a byte has been
// written into it; a gap never written takes no room. A write that finds no room is a short write,
// which closes its number; the bytes before it stay.
//
// A name opens the file it names as the name rules match it: the upper-case name given, else the
// first file, in byte order, whose name is that in upper case; a file that is missing is created
// empty under the upper-case name. The operations other than opening are for open numbers only.
class model_files {
 public:
  explicit model_files(std::optional<std::size_t> free_blocks = std::nullopt) : free_(free_blocks) {}

  // A file in the folder before the run, in blocks of its own, under each of `names`.
  void put(const std::vector<std::string>& names, const std::string& bytes);

  void open_binary(int number, const std::string& name);
  void open_output(int number, const std::string& name);
  bool is_open(int number) const;

  // read_byte: the next byte, or the empty text at the end of the file, where at_end becomes true.
  // The file is read as it stands now: another number may be writing into it.
  std::string read_byte(int number);
  bool at_end(int number) const;
  // write_at: false when the disk had no room.
  bool write_at(int number, std::int32_t position, const std::string& bytes);
  // cut_at_close: at its close the file is cut to where this number's furthest write ended, unless
  // another number is, has been or comes to be open on it too while this one is.
  void cut_at_close(int number);
  // A print statement's bytes into output mode's buffer: false when a write-out on the way found no
  // room.
  bool print(int number, const std::string& bytes);
  // The column of the line being printed, 8 bits as the library counts it, for zone moves.
  std::uint8_t column(int number) const;
  // close_file: what output mode holds is written out, false when that found no room; a binary
  // number cut_at_close cuts its file.
  bool close(int number);

  // What an open number stands on, for choosing the next steps of a sequence.
  struct number_state {
    std::size_t file = 0;  // the file's index, the same for every number open on one file
    bool output = false;
    std::int32_t position = 0;
  };
  std::map<int, number_state> open_numbers() const;
  std::size_t length_of(int number) const;  // of the file that the number is open on

  // Every name of every file, with its bytes.
  folder_files files() const;

 private:
  struct file {
    std::vector<std::string> names;
    std::string bytes;
    std::vector<bool> owned;  // the blocks written into
  };
  struct number {
    std::size_t file = 0;
    bool output = false;
    std::int32_t position = 0;
    bool end = false;
    std::string held;  // output mode: the buffer
    bool emptied = false;
    std::size_t written = 0;
    std::uint8_t column = 0;
    std::size_t written_end = 0;  // binary mode: where the furthest write ended
    bool cut_at_close = false;
    bool shared = false;  // another number has been open on its file since this one's open
  };

  std::size_t find_or_create(const std::string& name);
  void index_name(const std::string& name, std::size_t index);
  void open(int n, const std::string& name, bool output);
  bool put_bytes(std::size_t file, std::size_t offset, const std::string& bytes);
  void cut(std::size_t file, std::size_t length);  // the blocks wholly past `length` are room again
  bool write_out(number& e);

  std::optional<std::size_t> free_;
  std::vector<file> files_;
  std::map<std::string, std::pair<std::string, std::size_t>> by_name_;  // upper case -> name, file
  std::map<int, number> numbers_;
};

// What a program's run starts from.
struct program_setup {
  std::string typed = "rec.bin";  // the answer at the prompt
  std::string source = "rec.bin";  // the record file's name in the folder
  folder_files before;             // every file of the folder before the run, the record file among them
  std::optional<std::size_t> free_blocks;  // room on the disk; none: as much as needed
};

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

// The splitter's source may also be the name of one of its segment files; the hex lister's listing
// is named by the first three characters typed.
program_outcome model_splitter(const program_setup& setup);
program_outcome model_hex_lister(const program_setup& setup);

// A run on `records` alone in the folder as the file `source`, typed as "rec.bin" (so the hex
// lister's listing is RECHEX.HEX), with `free_blocks` of room on the disk.
program_outcome model_splitter(const std::string& records, std::optional<std::size_t> free_blocks,
                               const std::string& source);
program_outcome model_hex_lister(const std::string& records, std::optional<std::size_t> free_blocks,
                                 const std::string& source);
using program_model = program_outcome (*)(const std::string&, std::optional<std::size_t>, const std::string&);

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
