// A record's bytes moved at once (files.h copy_bytes, print.h print_hex_bytes). Public, on top of
// the byte transfers and the print statements, whose fast paths these widen: where both numbers'
// cursors let a run of bytes go on without a slow path, the run goes in one step; everywhere else
// a byte goes through the ordinary operations. So each byte meets the slow paths, and with them
// every error, full disk and write-out, exactly where the loop's byte would; and what a signal
// finds is what the loop leaves at some moment of its run.

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "morv/file_table.h"
#include "morv/files.h"
#include "morv/print.h"

namespace morv {

namespace {

// How often a loop runs whose real counter goes from 1 up by 1 while it is at most `limit`. The
// limits are a record's byte counts; one past the last position could never be reached anyway.
std::int64_t loop_count(real limit) {
  if (!(limit >= 1)) return 0;  // NaN too
  if (limit >= 0x1p31f) return std::int64_t{INT32_MAX} + 1;
  return static_cast<std::int64_t>(limit);
}

// Both numbers in the table, on two host files (on one, a write may change what a later read
// finds, and the window is the same memory): null otherwise.
struct two_numbers {
  file_entry* from = nullptr;
  file_entry* to = nullptr;
};
two_numbers apart(int from, int to) {
  if (static_cast<unsigned>(from) >= detail::numbers.size() || static_cast<unsigned>(to) >= detail::numbers.size())
    return {};
  file_entry& f = detail::numbers[static_cast<std::size_t>(from)];
  file_entry& t = detail::numbers[static_cast<std::size_t>(to)];
  if (f.file == nullptr || f.file == t.file) return {};
  return {&f, &t};
}

// The bytes the reading cursor may serve without its slow path.
std::int64_t readable(const detail::cursor& c) { return c.next < c.end ? static_cast<std::int64_t>(c.end - c.next) : 0; }

// The part of the copy that both cursors take on their fast paths: at most `left` bytes read at
// from's cursor and written at to's, from `position` + 1 on. What it moved: 0 when either cursor
// stands at its edge.
std::int64_t copy_plainly(int from, int to, std::int32_t& position, std::int64_t left, short_text& last_read) {
  const two_numbers n = apart(from, to);
  if (n.from == nullptr) return 0;
  detail::cursor& r = n.from->at;
  detail::cursor& w = n.to->at;
  // write_at's fast path: the write goes on at the cursor, below its stop.
  const std::uintptr_t p = std::uintptr_t{static_cast<std::uint32_t>(position)} + 1;
  if (p != w.next || p >= w.stop) return 0;
  const std::int64_t k = std::min({left, readable(r), static_cast<std::int64_t>(w.stop - p)});
  if (k <= 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(r.next);
  std::memcpy(reinterpret_cast<char*>(w.origin + p - 1), bytes, static_cast<std::size_t>(k));
  last_read = short_text(bytes[k - 1]);
  // The bytes are in the window before the cursor says so: a signal writes out up to the cursor.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r.next += static_cast<std::uintptr_t>(k);
  w.next = p + static_cast<std::uintptr_t>(k);
  position = static_cast<std::int32_t>(position + k);
  return k;
}

// Two digits for every byte, the first 0 below 16.
constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
  std::array<std::array<char, 2>, 256> made{};
  for (std::size_t v = 0; v < 256; ++v) made[v] = {hex_digits[v >> 4], hex_digits[v & 15u]};
  return made;
}();

short_text pair_text(std::uint8_t v) {
  return short_text(std::string_view(hex_pairs[v].data(), 2));
}

// The part of the listing that both take on their fast paths: at most `left` bytes read at from's
// cursor, their pairs stored in to's buffer while each pair ends before the buffer's end (a pair
// that reaches it goes through print_text, which writes the buffer out).
std::int64_t print_plainly(int from, int to, std::int64_t left, real& last_byte) {
  const two_numbers n = apart(from, to);
  if (n.from == nullptr || n.to->mode != file_mode::output) return 0;
  detail::cursor& r = n.from->at;
  file_entry& out = *n.to;
  const std::int64_t pairs = (out.print_end - 1 - out.print_next) / 2;
  const std::int64_t k = std::min({left, readable(r), pairs});
  if (k <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(r.next);
  char* to_buffer = out.print_next;
  for (std::int64_t i = 0; i < k; ++i) std::memcpy(to_buffer + 2 * i, hex_pairs[bytes[i]].data(), 2);
  last_byte = bytes[k - 1];
  out.print_next = to_buffer + 2 * k;
  r.next += static_cast<std::uintptr_t>(k);
  return k;
}

}  // namespace

void copy_bytes(int from, int to, std::int32_t& position, real count, short_text& last_read, call_site at) {
  for (std::int64_t left = loop_count(count); left > 0;) {
    if (const std::int64_t k = copy_plainly(from, to, position, left, last_read); k > 0) {
      left -= k;
      continue;
    }
    // A cursor at its edge, or none: this byte as the loop moves it, which arms them again.
    position = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) + 1u);
    last_read = read_byte(from, at);
    write_at(to, position, last_read, at);
    --left;
  }
}

void print_hex_bytes(int from, int to, real count, real& last_byte, call_site at) {
  for (std::int64_t left = loop_count(count); left > 0;) {
    if (const std::int64_t k = print_plainly(from, to, left, last_byte); k > 0) {
      left -= k;
      end_print();  // each of the loop's statements ends, one left open before it too
      continue;
    }
    last_byte = byte_value(read_byte(from, at), at);
    select_output(to, at);
    print_text(pair_text(static_cast<std::uint8_t>(last_byte)), at);
    end_print();
    --left;
  }
}

}  // namespace morv
