#include "models.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "random_source.h"

namespace morv::test {

// --- Unbuffered file access ---------------------------------------------------------------------

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

void model_files::put(const std::vector<std::string>& names, const std::string& bytes) {
  files_.push_back({names, bytes, std::vector<bool>((bytes.size() + disk_block - 1) / disk_block, true)});
  for (const std::string& name : names) index_name(name, files_.size() - 1);
}

// The name rules match a name to the file of exactly its upper-case form, else to the first, in
// byte order, of those whose names are that in upper case.
void model_files::index_name(const std::string& name, std::size_t index) {
  const std::string key = upper(name);
  auto [it, added] = by_name_.try_emplace(key, name, index);
  const std::string& held = it->second.first;
  if (!added && held != key && (name == key || name < held)) it->second = {name, index};
}

std::size_t model_files::find_or_create(const std::string& name) {
  const std::string key = upper(name);
  if (auto it = by_name_.find(key); it != by_name_.end()) return it->second.second;
  files_.push_back({{key}, "", {}});
  index_name(key, files_.size() - 1);
  return files_.size() - 1;
}

void model_files::open(int n, const std::string& name, bool output) {
  number e;
  e.file = find_or_create(name);
  e.output = output;
  for (auto& [m, other] : numbers_)  // a file open twice keeps its length: no number cuts it, now or later
    if (other.file == e.file) {
      other.cut_at_close = false;
      other.shared = e.shared = true;
    }
  numbers_[n] = e;
}

void model_files::open_binary(int n, const std::string& name) { open(n, name, false); }
void model_files::open_output(int n, const std::string& name) { open(n, name, true); }

bool model_files::is_open(int n) const { return numbers_.count(n) != 0; }

std::string model_files::read_byte(int n) {
  number& e = numbers_.at(n);
  const std::string& bytes = files_[e.file].bytes;
  e.end = static_cast<std::size_t>(e.position) >= bytes.size();
  return e.end ? std::string() : bytes.substr(static_cast<std::size_t>(e.position++), 1);
}

bool model_files::at_end(int n) const { return numbers_.at(n).end; }

bool model_files::put_bytes(std::size_t index, std::size_t offset, const std::string& bytes) {
  file& f = files_[index];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = offset + i;
    const std::size_t block = at / disk_block;
    if (f.owned.size() <= block) f.owned.resize(block + 1, false);
    if (!f.owned[block]) {
      if (free_ && *free_ == 0) return false;
      f.owned[block] = true;
      if (free_) --*free_;
    }
    if (f.bytes.size() <= at) f.bytes.resize(at + 1, '\0');
    f.bytes[at] = bytes[i];
  }
  return true;
}

bool model_files::write_at(int n, std::int32_t position, const std::string& bytes) {
  number& e = numbers_.at(n);
  if (bytes.empty()) return true;
  const auto offset = static_cast<std::size_t>(position - 1);
  if (!put_bytes(e.file, offset, bytes)) {
    (void)close(n);  // a short write closes its file, which is then cut as any close cuts it
    return false;
  }
  e.written_end = std::max(e.written_end, offset + bytes.size());
  e.position = position - 1 + static_cast<std::int32_t>(bytes.size());
  e.end = false;
  return true;
}

void model_files::cut_at_close(int n) {
  number& e = numbers_.at(n);
  e.cut_at_close = !e.shared;
}

void model_files::cut(std::size_t index, std::size_t length) {
  file& f = files_[index];
  if (f.bytes.size() > length) f.bytes.resize(length);
  for (std::size_t b = (length + disk_block - 1) / disk_block; b < f.owned.size(); ++b)
    if (f.owned[b]) {
      f.owned[b] = false;
      if (free_) ++*free_;
    }
}

bool model_files::write_out(number& e) {
  if (!e.emptied) {  // cut to length 0: its blocks are room again
    e.emptied = true;
    file& f = files_[e.file];
    f.bytes.clear();
    for (std::vector<bool>::reference b : f.owned)
      if (b) {
        b = false;
        if (free_) ++*free_;
      }
  }
  if (e.held.empty()) return true;
  const std::string bytes = std::exchange(e.held, std::string());
  const bool complete = put_bytes(e.file, e.written, bytes);
  e.written += bytes.size();
  return complete;
}

bool model_files::print(int n, const std::string& bytes) {
  number& e = numbers_.at(n);
  for (char c : bytes) {
    if (e.held.size() == 512 && !write_out(e)) {
      numbers_.erase(n);
      return false;
    }
    e.held += c;
    if (c == '\r') e.column = 0;
    else if (static_cast<unsigned char>(c) >= 32) ++e.column;
  }
  return true;
}

std::uint8_t model_files::column(int n) const { return numbers_.at(n).column; }

bool model_files::close(int n) {
  auto it = numbers_.find(n);
  number& e = it->second;
  const bool complete = !e.output || write_out(e);
  if (e.cut_at_close) cut(e.file, e.written_end);
  numbers_.erase(it);
  return complete;
}

std::map<int, model_files::number_state> model_files::open_numbers() const {
  std::map<int, number_state> open;
  for (const auto& [n, e] : numbers_) open[n] = {e.file, e.output, e.position};
  return open;
}

std::size_t model_files::length_of(int n) const { return files_[numbers_.at(n).file].bytes.size(); }

folder_files model_files::files() const {
  folder_files all;
  for (const file& f : files_)
    for (const std::string& name : f.names) all[name] = f.bytes;
  return all;
}

namespace {

// --- What both programs do with their files ---------------------------------------------------

// A run-time error: the run stops where it arises.
struct run_error {
  int number;
};

const std::map<int, std::string> error_texts = {
    {5, "Illegal function call"}, {52, "Bad file name or number"}, {61, "Disk full"}};

// The source on file number 1, read a byte at a time; a listing in output mode, on the disk with
// the source; the screen, which is standard output; and, when a run-time error stops the run, the
// report and the closing of every file after it.
class program_run {
 protected:
  program_run(const program_setup& setup, std::string module, int listing_number, const std::string& listing_name)
      : files_(setup.free_blocks), module_(std::move(module)), listing_(listing_number) {
    for (const auto& [name, bytes] : setup.before) files_.put({name}, bytes);
    files_.open_binary(1, setup.source);
    files_.open_output(listing_, listing_name);
  }

  std::string read_byte() { return files_.read_byte(1); }
  bool at_end() const { return files_.at_end(1); }  // the last read found no byte

  static int byte_value(const std::string& t) {
    if (t.empty()) throw run_error{5};
    return static_cast<unsigned char>(t[0]);
  }

  // Text to the listing, as the print statements to file number 3 (morvbin) or 2 (morvhex) write it.
  void print_text(const std::string& s) {
    if (!files_.print(listing_, s)) fail("listing");
  }
  void print_line(const std::string& s) { print_text(s + "\r\n"); }
  void zone_move() { print_text(std::string(14 - files_.column(listing_) % 14, ' ')); }
  void print_text_zone(const std::string& s) {
    print_text(s);
    zone_move();
  }
  void print_count(std::int32_t n) {
    print_text(" " + std::to_string(n) + " ");
    zone_move();
  }
  void close_listing() {
    if (!files_.close(listing_)) fail("close");
  }

  void show_line(const std::string& s) { outcome_.tail += s + "\r\n"; }  // on the screen

  // A write that found no room: "Disk full", at `stage`.
  [[noreturn]] void fail(const char* stage) {
    outcome_.stage = stage;
    throw run_error{61};
  }

  // Runs the program's algorithm to its end or to its first run-time error.
  template <class Algorithm>
  program_outcome outcome_of(Algorithm algorithm) {
    try {
      algorithm();
    } catch (const run_error& e) {
      outcome_.tail += report_line(error_texts.at(e.number), module_);
      outcome_.exit_status = e.number;
      // Closing every file, lowest number first: only the listing holds anything back, and its
      // failure is reported too.
      for (const auto& [number, state] : files_.open_numbers())
        if (!files_.close(number)) outcome_.tail += report_line("Disk full", module_);
    }
    outcome_.files = files_.files();
    return outcome_;
  }

  model_files files_;
  program_outcome outcome_;

 private:
  std::string module_;
  int listing_;
};

// --- The record splitter ------------------------------------------------------------------------

// With the variables of the program. The reals are whole numbers here: the continuity test counts
// in half words, where the program's expected address may end in one half.
class splitter_run : program_run {
 public:
  explicit splitter_run(const program_setup& setup) : program_run(setup, "MORVBIN ", 3, "BINFILES.TXT") {}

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
    });
  }

 private:

  void start_segment(int address) {
    close_segment();
    if (segment_open) {
      print_count(byte_count);
      print_line("bytes");
    }
    const std::string address_digits = four_digits(address);
    const std::string segment_name = address_digits + (address_digits == previous_digits ? "H2.BIN" : "H.BIN");
    files_.open_binary(2, segment_name);  // binary mode: created when missing, never emptied
    files_.cut_at_close(2);  // a segment file holds its segment alone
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
    close_segment();  // close_file(1) has nothing to write out
    print_count(byte_count);
    print_line("bytes");
    close_listing();
    outcome_.exit_status = end_record_read ? 0 : 1;  // a record file without its end record is damaged
  }

  // write_at(2, ...): file number 2 is the segment file, when one is open.
  void write_at(std::int32_t position, const std::string& t) {
    if (!files_.is_open(2)) throw run_error{52};
    if (!files_.write_at(2, position, t)) {  // a short write, which closed the file
      outcome_.failed_position = position;
      fail("write");
    }
  }

  void close_segment() {
    if (files_.is_open(2)) (void)files_.close(2);  // binary mode holds nothing back to fail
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
};

// --- The hex lister -----------------------------------------------------------------------------

class hex_lister_run : program_run {
 public:
  // The listing: the first three characters typed, then HEX.HEX, created in upper case.
  explicit hex_lister_run(const program_setup& setup)
      : program_run(setup, "MORVHEX ", 2, setup.typed.substr(0, 3) + "HEX.HEX") {}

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
    });
  }

 private:
  static std::string pair_of(int byte) { return four_digits(byte).substr(2); }
  void write_pair() { print_text(pair_of(current_byte)); }

  int current_byte = 0;
  bool line_started = false;
};

}  // namespace

program_outcome model_splitter(const program_setup& setup) { return splitter_run(setup).run(); }

program_outcome model_hex_lister(const program_setup& setup) { return hex_lister_run(setup).run(); }

namespace {
program_setup alone(const std::string& records, std::optional<std::size_t> free_blocks, const std::string& source) {
  program_setup setup;
  setup.source = source;
  setup.before[source] = records;
  setup.free_blocks = free_blocks;
  return setup;
}
}  // namespace

program_outcome model_splitter(const std::string& records, std::optional<std::size_t> free_blocks,
                               const std::string& source) {
  return model_splitter(alone(records, free_blocks, source));
}

program_outcome model_hex_lister(const std::string& records, std::optional<std::size_t> free_blocks,
                                 const std::string& source) {
  return model_hex_lister(alone(records, free_blocks, source));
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
