// morvbin, the real program, on fuzzed record files; checked against the same program on the
// unbuffered binary mode and against a model of the splitter written here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "program_run.h"

namespace {

// The model: the splitter's loop over exact counts of half words, its files as byte strings.
struct splitter {
  fuzz::expected e;
  const fuzz::setup& src;
  std::size_t position = 0;  // file number 1
  bool end_flag = false;
  std::string* listing = nullptr;
  int column = 0;            // the listing's
  std::string segment;       // the name open on file number 2, empty when none
  std::size_t segment_end = 0;  // where its furthest write ended
  std::int32_t byte_count = 0;
  bool segment_open = false;
  std::string last_byte_text;
  std::string previous_digits;

  explicit splitter(const fuzz::setup& s) : src(s) { e.files = s.before; }

  struct failed {};  // a run-time error ends the run

  [[noreturn]] void error(const char* text) {
    e.tail += std::string("\r\n") + text + " in module MORVBIN  at address XXXX:XXXX\r\n";
    throw failed{};
  }

  std::string read_byte() {
    const std::string& f = e.files[src.host_name];  // also the segment file of that name, if open
    if (position < f.size()) {
      end_flag = false;
      return std::string(1, f[position++]);
    }
    end_flag = true;
    return "";
  }

  int byte_value(const std::string& t) {
    if (t.empty()) error("Illegal function call");
    return static_cast<unsigned char>(t[0]);
  }

  void write_at(std::int32_t p, const std::string& t) {
    if (segment.empty()) error("Bad file name or number");
    if (t.empty()) return;
    std::string& f = e.files[segment];
    const auto at = static_cast<std::size_t>(p - 1);
    if (f.size() < at + t.size()) f.resize(at + t.size());
    f.replace(at, t.size(), t);
    if (at + t.size() > segment_end) segment_end = at + t.size();
  }

  // close_file(2): a segment file holds what this open wrote, unless it is the record file too.
  void close_segment() {
    if (!segment.empty() && segment != src.host_name) e.files[segment].resize(segment_end);
    segment.clear();
  }

  void print(const std::string& s) {
    *listing += s;
    for (char c : s) {
      if (c == '\r') column = 0;
      else if (static_cast<unsigned char>(c) >= 32) column = (column + 1) % 256;
    }
  }
  void zone() { print(std::string(static_cast<std::size_t>(14 - column % 14), ' ')); }
  void count_line() {
    print(" " + std::to_string(byte_count) + " ");
    zone();
    print("bytes\r\n");
  }

  void start_segment(int address) {
    close_segment();
    if (segment_open) count_line();
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    for (int shift = 12; shift >= 0; shift -= 4) digits += hex[(address >> shift) & 15];
    const std::string name = digits + (digits == previous_digits ? "H2.BIN" : "H.BIN");
    e.files.try_emplace(name);  // binary mode: created when missing, emptied only at its close
    segment = name;
    segment_end = 0;
    print(name);
    zone();
    previous_digits = digits;
    segment_open = true;
    byte_count = 0;
  }

  void run() {
    e.files["BINFILES.TXT"].clear();
    listing = &e.files["BINFILES.TXT"];
    print("Start Addr");
    zone();
    print("  # Of Bytes Long\r\n");
    bool record_size_error = false, end_reached = false;
    long previous_length = 0, previous_address = 0;
    for (;;) {
      const int length = byte_value(read_byte());
      if (length == 0) {
        end_reached = true;
        write_at(byte_count + 1, last_byte_text);
        break;
      }
      if (byte_value(read_byte()) != length) {
        record_size_error = true;
        break;
      }
      const int high = byte_value(read_byte());
      const int low = byte_value(read_byte());
      const int address = high * 256 + low;
      // In half words: the record before covered (length - 4) / 2 words.
      if (2L * address != 2 * previous_address + previous_length - 4) start_segment(address);
      for (int k = 1; k <= length - 4; ++k) {
        ++byte_count;
        last_byte_text = read_byte();
        write_at(byte_count, last_byte_text);
      }
      if (end_flag) {
        end_reached = true;
        break;
      }
      previous_length = length;
      previous_address = address;
    }
    if (record_size_error) e.tail += "\r\nRecord Size Error\r\n\r\n";
    if (end_reached) e.tail += "\r\nEnd of File Reached\r\n\r\n";
    close_segment();
    count_line();
  }
};

fuzz::expected model(const fuzz::setup& setup) {
  splitter s(setup);
  try {
    s.run();
  } catch (const splitter::failed&) {
    s.close_segment();  // closing every file after the report
  }
  return s.e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_one(MORV_PROGRAM, MORV_REFERENCE, model, data, size);
  return 0;
}
