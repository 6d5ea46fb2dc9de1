// Print statements (print.h): the statement's destination, the items' texts, the fit check, zones
// and line ends. Public, on top of the file table and display.h, which decides where the screen's
// part of it goes.
#include "morv/print.h"

#include <cmath>

#include "morv/display.h"
#include "morv/errors.h"
#include "morv/file_table.h"

namespace morv {

namespace {

constexpr int zone_width = 14;
constexpr std::size_t longest_fitting_item = 255;

// The current statement's destination: the screen, or this file.
file_entry* destination = nullptr;

// Bytes that do not fit in the buffer: its write-out comes in between.
[[gnu::noinline]] void file_put_through(file_entry& e, const char* bytes, std::size_t n, call_site at) {
  put_output_bytes(e, bytes, n, at);
  std::uint8_t column = e.column;
  for (std::size_t i = 0; i < n; ++i) count_column(column, static_cast<unsigned char>(bytes[i]));
  e.column = column;
}

inline void file_put(const char* bytes, std::size_t n, call_site at) {
  file_entry& e = *destination;
  if (n == 0) return;  // a binary-mode file is refused at the first character, not before
  if (e.mode != file_mode::output) runtime_error(bad_file_mode, at);
  if (n > e.buffer.size() - e.buffer_count) {
    file_put_through(e, bytes, n, at);
    return;
  }
  // Copied and counted in one pass: the hex listing comes here twice a byte.
  char* to = e.buffer.data() + e.buffer_count;
  std::uint8_t column = e.column;
  for (std::size_t i = 0; i < n; ++i) {
    to[i] = bytes[i];
    count_column(column, static_cast<unsigned char>(bytes[i]));
  }
  e.buffer_count = static_cast<std::uint16_t>(e.buffer_count + n);
  e.column = column;
}

void line_end(call_site at) {
  if (destination == nullptr) {
    settle_files(at);
    screen_put_line_end();
  } else {
    file_put("\r\n", 2, at);
  }
  destination = nullptr;  // a line end ends the statement
}

// The characters of one item on the screen, after the screen's fit check.
[[gnu::noinline]] void put_screen_item(const text& chars, call_site at) {
  settle_files(at);
  const int column = screen_column();
  const std::size_t length = screen_length(chars);
  const long left = screen_width() - column;  // below 0 past the last column of a redirected output
  if (column != 0 && (static_cast<long>(length) > left || length > longest_fitting_item))
    screen_put_line_end();
  screen_put(chars);
}

inline void put_item(const text& chars, call_site at) {
  if (destination != nullptr) file_put(chars.data(), chars.size(), at);
  else put_screen_item(chars, at);
}

void zone_move(call_site at) {
  const int column = destination != nullptr ? destination->column : screen_column();
  const int blanks = zone_width - column % zone_width;
  if (destination == nullptr && column + blanks + zone_width > screen_width()) {
    if (column != 0) screen_put_line_end();
    return;
  }
  put_item(text(static_cast<std::size_t>(blanks), ' '), at);
}

}  // namespace

void select_output(int file_number, call_site at) {
  file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  destination = e;
}

void print_text(const text& t, call_site at) { put_item(t, at); }

void print_text_zone(const text& t, call_site at) {
  put_item(t, at);
  zone_move(at);
}

void print_count(std::int32_t count, call_site at) {
  // A sign (a blank for zero and above), the digits, one blank.
  char item[12];
  std::size_t n = sizeof item;
  item[--n] = ' ';
  auto magnitude = count < 0 ? -static_cast<std::int64_t>(count) : static_cast<std::int64_t>(count);
  do {
    item[--n] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  item[--n] = count < 0 ? '-' : ' ';
  put_item(text(item + n, sizeof item - n), at);
  zone_move(at);
}

void print_line(const text& t, call_site at) {
  put_item(t, at);  // an empty text too: past the screen's last column its fit check ends the line
  line_end(at);
}

void end_print() { destination = nullptr; }

text hex_text(std::int32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // A byte's one or two digits, the value both programs print most, are made without a copy of
  // variable length.
  const auto v = static_cast<std::uint32_t>(value);
  if (v < 16) return text(1, digits[v]);
  if (v < 256) {
    const char pair[2] = {digits[v >> 4], digits[v & 15u]};
    return text(pair, 2);
  }
  char buffer[8];
  std::size_t n = sizeof buffer;
  auto bits = static_cast<std::uint32_t>(value);
  do {
    buffer[--n] = digits[bits & 15u];
    bits >>= 4;
  } while (bits != 0);
  return text(buffer + n, sizeof buffer - n);
}

std::int32_t round_to_integer(real value, call_site at) {
  // Below 2^51, adding and taking away 1.5 * 2^52 rounds to the nearest, halves to even.
  const real rounded = std::fabs(value) < 0x1p51 ? (value + 0x1.8p52) - 0x1.8p52 : std::nearbyint(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) runtime_error(overflow, at);
  return static_cast<std::int32_t>(rounded);
}

}  // namespace morv
