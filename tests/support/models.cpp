#include "models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "random_source.h"
#include "support.h"

namespace morv::test {

namespace {

// --- Unbuffered file access ---------------------------------------------------------------------

// The files of one folder, and the room left on their disk in blocks (none: no limit). A block is
// a file's own once a byte has been written into it; a gap that was never written takes no room.
class model_disk {
 public:
  explicit model_disk(std::optional<std::size_t> free_blocks) : free_(free_blocks) {}

  // A file that is on the disk before the run, in blocks of its own.
  void put_existing(const std::string& name, const std::string& bytes) {
    files_[name] = bytes;
    for (std::size_t b = 0; b * disk_block < bytes.size(); ++b) blocks_[name].insert(b);
  }
  void create(const std::string& name) { files_[name]; }

  // Cut to `length`: the blocks wholly past it are room again.
  void cut(const std::string& name, std::size_t length) {
    std::string& content = files_[name];
    if (content.size() > length) content.resize(length);
    std::set<std::size_t>& owned = blocks_[name];
    for (auto b = owned.lower_bound((length + disk_block - 1) / disk_block); b != owned.end();) {
      b = owned.erase(b);
      if (free_) ++*free_;
    }
  }
  const std::string& content(const std::string& name) { return files_[name]; }

  // Cut to length 0: its blocks are room again.
  void empty(const std::string& name) {
    files_[name].clear();
    if (free_) *free_ += blocks_[name].size();
    blocks_[name].clear();
  }

  // Writes byte after byte while there is room; false when it ran out, the bytes before it kept.
  bool write(const std::string& name, std::size_t offset, const std::string& bytes) {
    std::string& content = files_[name];
    std::set<std::size_t>& owned = blocks_[name];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t at = offset + i;
      if (owned.count(at / disk_block) == 0) {
        if (free_ && *free_ == 0) return false;
        owned.insert(at / disk_block);
        if (free_) --*free_;
      }
      if (content.size() <= at) content.resize(at + 1, '\0');
      content[at] = bytes[i];
    }
    return true;
  }

  const folder_files& files() const { return files_; }

 private:
  std::optional<std::size_t> free_;
  folder_files files_;
  std::map<std::string, std::set<std::size_t>> blocks_;
};

// A file in output mode. What is printed is held in a buffer of 512 bytes, written out when a
// 513th byte comes and when the file is closed; the file is emptied at its first write-out, not
// when it is opened. A write-out that finds no room is a short write, which closes the file.
class model_output_file {
 public:
  model_output_file(model_disk& disk, std::string name) : disk_(disk), name_(std::move(name)) { disk_.create(name_); }

  bool is_open() const { return open_; }
  std::size_t column() const { return column_; }  // of the line being printed, for zone moves

  // False when a write-out on the way ran out of room.
  bool print(const std::string& s) {
    for (char c : s) {
      if (held_.size() == 512 && !write_out()) return false;
      held_ += c;
      if (c == '\r') column_ = 0;
      else if (static_cast<unsigned char>(c) >= 32) ++column_;
    }
    return true;
  }

  bool close() {
    open_ = false;
    return write_out();
  }

 private:
  bool write_out() {
    if (!emptied_) {
      emptied_ = true;
      disk_.empty(name_);
    }
    if (held_.empty()) return true;
    const std::string bytes = std::exchange(held_, std::string());
    const bool complete = disk_.write(name_, written_, bytes);
    written_ += bytes.size();
    if (!complete) open_ = false;
    return complete;
  }

  model_disk& disk_;
  std::string name_;
  bool open_ = true;
  bool emptied_ = false;
  std::string held_;
  std::size_t written_ = 0;
  std::size_t column_ = 0;
};

// A run-time error: the run stops where it arises.
struct run_error {
  int number;
};

const std::map<int, std::string> error_texts = {
    {5, "Illegal function call"}, {52, "Bad file name or number"}, {61, "Disk full"}};

// What both programs do with their files: the source on file number 1, read a byte at a time; a
// listing in output mode, on the disk with the source; the screen, which is standard output; and,
// when a run-time error stops the run, the report and the closing of every file after it.
class program_run {
 protected:
  program_run(const std::string& records, std::optional<std::size_t> free_blocks, const std::string& source,
              std::string module, const std::string& listing_name)
      : disk_(disk_holding(free_blocks, source, records)), source_(source), module_(std::move(module)),
        listing_(disk_, listing_name) {}
  program_run(const program_run&) = delete;  // the listing refers to this run's disk
  program_run& operator=(const program_run&) = delete;

  // read_byte(1): the next byte, or the empty text at the end of the file. The source is read as
  // it stands now: the splitter may be writing into it.
  std::string read_byte() {
    const std::string& bytes = disk_.content(source_);
    at_end_ = source_position_ >= bytes.size();
    return at_end_ ? std::string() : bytes.substr(source_position_++, 1);
  }
  bool at_end() const { return at_end_; }  // the last read found no byte
  const std::string& source() const { return source_; }

  static int byte_value(const std::string& t) {
    if (t.empty()) throw run_error{5};
    return static_cast<unsigned char>(t[0]);
  }

  // Text to the listing, as the print statements to file number 3 (morvbin) or 2 (morvhex) write it.
  void print_text(const std::string& s) {
    if (!listing_.print(s)) fail("listing");
  }
  void print_line(const std::string& s) { print_text(s + "\r\n"); }
  void zone_move() { print_text(std::string(14 - listing_.column() % 14, ' ')); }
  void print_text_zone(const std::string& s) {
    print_text(s);
    zone_move();
  }
  void print_count(std::int32_t n) {
    print_text(" " + std::to_string(n) + " ");
    zone_move();
  }
  void close_listing() {
    if (!listing_.close()) fail("close");
  }

  void show_line(const std::string& s) { outcome_.tail += s + "\r\n"; }  // on the screen

  // A write that found no room: "Disk full", at `stage`.
  [[noreturn]] void fail(const char* stage) {
    outcome_.stage = stage;
    throw run_error{61};
  }

  // Runs the program's algorithm to its end or to its first run-time error.
  // `close_before_listing` closes what the program has open on lower numbers than its listing.
  template <class Algorithm, class Closing>
  program_outcome outcome_of(Algorithm algorithm, Closing close_before_listing) {
    try {
      algorithm();
    } catch (const run_error& e) {
      outcome_.tail += report_line(error_texts.at(e.number), module_);
      outcome_.exit_status = e.number;
      close_before_listing();
      // Closing every file: only the listing holds anything back, and its failure is reported too.
      if (listing_.is_open() && !listing_.close()) outcome_.tail += report_line("Disk full", module_);
    }
    outcome_.files = disk_.files();
    return outcome_;
  }

  model_disk disk_;
  program_outcome outcome_;

 private:
  static model_disk disk_holding(std::optional<std::size_t> free_blocks, const std::string& name,
                                 const std::string& bytes) {
    model_disk disk(free_blocks);
    disk.put_existing(name, bytes);
    return disk;
  }

  std::string source_;
  std::string module_;
  model_output_file listing_;
  std::size_t source_position_ = 0;
  bool at_end_ = false;
};

// --- The record splitter ------------------------------------------------------------------------

// With the variables of the program. The reals are whole numbers here: the continuity test counts
// in half words, where the program's expected address may end in one half.
class splitter_run : program_run {
 public:
  splitter_run(const std::string& records, std::optional<std::size_t> free_blocks, const std::string& source)
      : program_run(records, free_blocks, source, "MORVBIN ", "BINFILES.TXT") {}

  program_outcome run() {
    return outcome_of([this] {
      print_text_zone("Start Addr");
      print_line("  # Of Bytes Long");
      for (;;) {
        const int length_byte = byte_value(read_byte());
        if (length_byte == 0) {  // the end record: the last data byte once more behind the data
          end_reached = true;
          end_record_read = true;
          write_at(byte_count + 1, last_byte_text);
          break;
        }
        if (byte_value(read_byte()) != length_byte) {
          record_length = 0;
          break;
        }
        record_length = length_byte;
        const int high_byte = byte_value(read_byte());
        const int low_byte = byte_value(read_byte());
        const int record_address = high_byte * 256 + low_byte;
        if (2 * record_address != 2 * previous_address + previous_length - 4) start_segment(record_address);
        for (int data_counter = 1; data_counter <= record_length - 4; ++data_counter) {
          ++byte_count;
          last_byte_text = read_byte();
          write_at(byte_count, last_byte_text);
        }
        if (at_end()) {  // the file ended inside the record's data
          end_reached = true;
          break;
        }
        previous_length = record_length;
        previous_address = record_address;
      }
      finish_run();
    }, [this] { close_segment(); });
  }

 private:
  // close_file(2): the segment file is cut to what this open wrote, unless it is the source too.
  void close_segment() {
    if (!segment_name.empty() && segment_name != source()) disk_.cut(segment_name, segment_end);
    segment_name.clear();
  }

  void start_segment(int address) {
    close_segment();
    if (segment_open) {
      print_count(byte_count);
      print_line("bytes");
    }
    const std::string address_digits = four_digits(address);
    segment_name = address_digits + (address_digits == previous_digits ? "H2.BIN" : "H.BIN");
    disk_.create(segment_name);
    segment_end = 0;
    print_text_zone(segment_name);
    previous_digits = address_digits;
    segment_open = true;
    byte_count = 0;
  }

  void finish_run() {
    if (record_length == 0) {
      show_line("");
      show_line("Record Size Error");
      show_line("");
    }
    if (end_reached) {
      show_line("");
      show_line("End of File Reached");
      show_line("");
    }
    close_segment();  // close_file(1), close_file(2)
    print_count(byte_count);
    print_line("bytes");
    close_listing();
    outcome_.exit_status = end_record_read ? 0 : 1;  // a record file without its end record is damaged
  }

  // write_at(2, ...): file number 2 is the segment file, when one is open.
  void write_at(std::int32_t position, const std::string& t) {
    if (segment_name.empty()) throw run_error{52};
    if (t.empty()) return;
    if (!disk_.write(segment_name, static_cast<std::size_t>(position - 1), t)) {
      close_segment();  // a short write closes the file
      outcome_.failed_position = position;
      fail("write");
    }
    segment_end = std::max(segment_end, static_cast<std::size_t>(position - 1) + t.size());
  }

  int record_length = 1;
  int previous_length = 0;
  int previous_address = 0;
  bool end_reached = false;
  bool end_record_read = false;
  bool segment_open = false;
  std::int32_t byte_count = 0;
  std::string last_byte_text;
  std::string previous_digits;
  std::string segment_name;  // the segment file open on number 2; empty when none is
  std::size_t segment_end = 0;  // where its furthest write ended
};

// --- The hex lister -----------------------------------------------------------------------------

class hex_lister_run : program_run {
 public:
  hex_lister_run(const std::string& records, std::optional<std::size_t> free_blocks, const std::string& source)
      : program_run(records, free_blocks, source, "MORVHEX ", "RECHEX.HEX") {}

  program_outcome run() {
    return outcome_of([this] {
      for (;;) {
        current_byte = byte_value(read_byte());
        if (current_byte == 0) break;  // the end record
        if (line_started) print_line("");
        line_started = true;
        write_pair();
        const int byte_limit = current_byte - 1;
        for (int byte_counter = 1; byte_counter <= byte_limit; ++byte_counter) {
          current_byte = byte_value(read_byte());
          write_pair();
        }
      }
      print_line(pair_of(current_byte));  // the end record's 00 ends the last line
      show_line("");
      show_line("End of File Reached");
      show_line("");
      close_listing();
    }, [] {});
  }

 private:
  static std::string pair_of(int byte) { return four_digits(byte).substr(2); }
  void write_pair() { print_text(pair_of(current_byte)); }

  int current_byte = 0;
  bool line_started = false;
};

}  // namespace

program_outcome model_splitter(const std::string& records, std::optional<std::size_t> free_blocks,
                               const std::string& source) {
  return splitter_run(records, free_blocks, source).run();
}

program_outcome model_hex_lister(const std::string& records, std::optional<std::size_t> free_blocks,
                                 const std::string& source) {
  return hex_lister_run(records, free_blocks, source).run();
}

void expect_program_as_modelled(const child_result& r, const folder_files& files, const std::string& typed,
                                const program_outcome& expected) {
  EXPECT_EQ(r.exit_code, expected.exit_status);
  expect_same_bytes(dialogue_output(typed) + expected.tail, mask_locations(r.out), "standard output (model, program)");
  expect_same_files(expected.files, without(files, {".filler"}), "files (model, program)");
}

std::string four_digits(int address) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(address >> shift) & 15];
  return s;
}

std::string make_records(unsigned seed, std::size_t size, int jump_percent, bool odd_counts) {
  random_source r(seed);
  std::string f;
  std::int64_t expected_half_words = -4;
  std::int64_t segment_start = r.between(0, 65535);
  std::vector<std::int64_t> starts;
  while (f.size() < size) {
    const auto k = odd_counts ? r.below(100) : 99;
    int length = 4 + 2 * static_cast<int>(r.between(1, 125));
    if (k < 10) length = 5 + 2 * static_cast<int>(r.between(0, 125));
    else if (k < 15) length = 4;
    else if (k < 18) length = 255;
    std::int64_t address = expected_half_words / 2;
    const auto j = r.below(100);
    if (expected_half_words % 2 != 0 || address > 65535 || address < 0 ||
        j < static_cast<std::uint64_t>(jump_percent)) {
      address = r.between(0, 65535);
      if (!starts.empty() && r.chance(20)) address = starts[r.below(starts.size())];
      else if (r.chance(15)) address = segment_start;
      segment_start = address;
      starts.push_back(address);
    }
    f += static_cast<char>(length);
    f += static_cast<char>(length);
    f += static_cast<char>(address >> 8);
    f += static_cast<char>(address & 0xFF);
    f += r.bytes(static_cast<std::size_t>(length - 4));
    expected_half_words = 2 * address + length - 4;
  }
  return f + '\0';
}

std::string empty_segments(int count) {
  std::string f;
  for (int i = 0; i < count; ++i) {
    const int address = 0x1000 + i;
    f += std::string{4, 4, static_cast<char>(address >> 8), static_cast<char>(address & 0xFF)};
  }
  return f + '\0';
}

}  // namespace morv::test
