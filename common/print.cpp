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

// The current statement's destination: the screen (nullptr), or this file.
file_entry* destination() { return detail::print_to; }

// A binary-mode number's statement: no room, so that its items take the slow path, where the first
// character is refused.
file_entry binary_destination = [] {
  file_entry e;
  e.mode = file_mode::binary;
  return e;
}();

inline void file_put(const char* bytes, std::size_t n, call_site at) {
  file_entry& e = *destination();
  if (n == 0) return;  // a binary-mode file is refused at the first character, not before
  if (e.mode != file_mode::output) runtime_error(bad_file_mode, at);
  put_output_bytes(e, bytes, n, at);  // the column is counted where it is needed, not here
}

void line_end(call_site at) {
  if (destination() == nullptr) {
    write_out_held_writes(at);
    route_line_end();
  } else {
    file_put("\r\n", 2, at);
  }
  detail::print_to = nullptr;  // a line end ends the statement
}

// The characters of one item on the screen, after the screen's fit check.
[[gnu::noinline]] void put_screen_item(std::string_view chars, call_site at) {
  write_out_held_writes(at);
  const int column = screen_column();
  const text item(chars);
  const std::size_t length = screen_length(item);
  const std::int64_t left = screen_width() - column;  // below 0 past the last column of a redirected output
  if (column != 0 && (static_cast<std::int64_t>(length) > left || length > longest_fitting_item))
    route_line_end();
  route_text(item);
}

inline void put_item(std::string_view chars, call_site at) {
  if (destination() != nullptr) file_put(chars.data(), chars.size(), at);
  else put_screen_item(chars, at);
}

void zone_move(call_site at) {
  file_entry* e = destination();
  if (e != nullptr) count_column_up(*e);
  const int column = e != nullptr ? e->column : screen_column();
  const int blanks = zone_width - column % zone_width;
  if (e == nullptr && column + blanks + zone_width > screen_width()) {
    if (column != 0) route_line_end();
    return;
  }
  put_item(text(static_cast<std::size_t>(blanks), ' '), at);
}

}  // namespace

detail::open_number* detail::print_to = nullptr;

void detail::select_output_slow(int file_number, call_site at) {
  const file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  print_to = &binary_destination;  // select_output takes an output-mode number itself
}

void print_text(std::string_view t, call_site at) { put_item(t, at); }

void print_text_zone(std::string_view t, call_site at) {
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

void print_line(std::string_view t, call_site at) {
  put_item(t, at);  // an empty text too: past the screen's last column its fit check ends the line
  line_end(at);
}


short_text detail::hex_text_of_wide(std::int32_t value) {
  char buffer[8];
  std::size_t n = sizeof buffer;
  auto bits = static_cast<std::uint32_t>(value);
  do {
    buffer[--n] = hex_digits[bits & 15u];
    bits >>= 4;
  } while (bits != 0);
  return short_text(std::string_view(buffer + n, sizeof buffer - n));
}

std::int32_t detail::round_to_integer_slow(real value, call_site at) {
  // In double, which holds every real exactly: below 2^51, adding and taking away 1.5 * 2^52 rounds
  // to the nearest, halves to even.
  const double v = value;
  const double rounded = std::fabs(v) < 0x1p51 ? (v + 0x1.8p52) - 0x1.8p52 : std::nearbyint(v);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) runtime_error(overflow, at);
  return static_cast<std::int32_t>(rounded);
}

}  // namespace morv
