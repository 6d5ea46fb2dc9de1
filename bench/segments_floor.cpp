// The floor for morvbin: a plain loop in the C manner that makes the same files from the same record
// file (every segment file with its bytes and the closing byte, BINFILES.TXT line for line) with
// 1 MiB reads and writes. The record file is read 1 MiB at a time, a record that a read cuts short
// carried over to the next; each segment file is opened at its first record, written a full 1 MiB
// at a time as its bytes come, written the rest and closed at its end; the listing is written once
// at the end. It keeps nothing that morvbin keeps: no error reports, no held writes, no
// reservations, no name matching.
//
//   segments_floor RECORD_FILE
//
// Run in the folder where the files are to be made. Exit status 1 when a file cannot be read or
// made, 2 for a record file that does not end in its end record or does not start a segment.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t block = 1 << 20;
constexpr size_t longest_record = 255;  // its length byte counts it whole

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// The record file: the bytes from `at` to `have` are still to come, the record carried over first.
int in;
const char* in_name;
unsigned char* data;
size_t at;
size_t have;
bool ended;

// Whether n bytes from `at` are there, reading on when fewer are (n is at most a record).
bool available(size_t n) {
  if (have - at >= n) return true;
  std::memmove(data, data + at, have - at);
  have -= at;
  at = 0;
  while (!ended && have < n) {
    const ssize_t got = read(in, data + have, block);
    if (got < 0) fail(in_name);
    ended = got == 0;
    have += static_cast<size_t>(got);
  }
  return have >= n;
}

// The segment file being made: its name, its handle and its bytes not yet written.
char name[16] = "";
int out = -1;
unsigned char* held;
size_t pending;

void flush() {
  if (pending > 0 && write(out, held, pending) != static_cast<ssize_t>(pending)) fail(name);
  pending = 0;
}

void keep(const unsigned char* bytes, size_t n) {
  while (n > 0) {
    const size_t part = n < block - pending ? n : block - pending;
    std::memcpy(held + pending, bytes, part);
    pending += part;
    bytes += part;
    n -= part;
    if (pending == block) flush();
  }
}

void close_segment() {
  flush();
  if (close(out) != 0) fail(name);
}

// The listing, made in memory: every line is shorter than 64 bytes.
char* listing;
size_t listed;
size_t listing_size;

void line_room() {
  if (listed + 64 <= listing_size) return;
  listing_size = 2 * listing_size + 4096;
  listing = static_cast<char*>(std::realloc(listing, listing_size));
  if (listing == nullptr) fail("malloc");
}

void put(const char* bytes, size_t n) {
  std::memcpy(listing + listed, bytes, n);
  listed += n;
}

// Blanks up to the next zone of 14 columns.
void zone_move(size_t& column) {
  const size_t blanks = 14 - column % 14;
  std::memset(listing + listed, ' ', blanks);
  listed += blanks;
  column += blanks;
}

// Completes the listing's open line with the count and "bytes".
void count_line(size_t& column, long count) {
  char item[24];
  const int n = std::snprintf(item, sizeof item, " %ld ", count);
  put(item, static_cast<size_t>(n));
  column += static_cast<size_t>(n);
  zone_move(column);
  put("bytes\r\n", 7);
  column = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: segments_floor RECORD_FILE\n", stderr);
    return 2;
  }
  in_name = argv[1];
  in = open(in_name, O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(in_name);
  data = static_cast<unsigned char*>(std::malloc(block + longest_record));
  held = static_cast<unsigned char*>(std::malloc(block));
  if (data == nullptr || held == nullptr) fail("malloc");

  const char heading[] = "Start Addr      # Of Bytes Long\r\n";
  line_room();
  put(heading, sizeof heading - 1);
  size_t column = 0;
  size_t segment_size = 0;
  char previous_digits[5] = "";
  long expected_halves = -4;  // twice the expected word address: -2 before the first record
  unsigned char last_byte = 0;
  bool any_byte = false;
  bool whole = false;
  while (available(1)) {
    const unsigned length = data[at];
    if (length == 0) {
      whole = true;
      break;
    }
    if (!available(4) || data[at + 1] != length) break;
    const long address = data[at + 2] * 256L + data[at + 3];
    if (2 * address != expected_halves) {  // a gap: the next segment file
      if (out >= 0) {
        close_segment();
        count_line(column, static_cast<long>(segment_size));
      }
      char digits[5];
      std::snprintf(digits, sizeof digits, "%04lX", address);
      const bool again = std::strcmp(digits, previous_digits) == 0;
      std::snprintf(name, sizeof name, "%s%s", digits, again ? "H2.BIN" : "H.BIN");
      std::memcpy(previous_digits, digits, sizeof digits);
      out = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (out < 0) fail(name);
      column = std::strlen(name);
      line_room();
      put(name, column);
      zone_move(column);
      segment_size = 0;
    }
    const size_t data_bytes = length > 4 ? length - 4 : 0;
    if (!available(4 + data_bytes)) break;
    keep(data + at + 4, data_bytes);
    segment_size += data_bytes;
    if (data_bytes > 0) {
      last_byte = data[at + 3 + data_bytes];
      any_byte = true;
    }
    expected_halves = 2 * address + static_cast<long>(length) - 4;
    at += 4 + data_bytes;
  }
  if (!whole || out < 0) {
    std::fputs("segments_floor: only a whole record file that starts a segment\n", stderr);
    return 2;
  }
  const long count = static_cast<long>(segment_size);
  if (any_byte) keep(&last_byte, 1);  // the closing byte
  close_segment();
  count_line(column, count);

  const int fd = open("BINFILES.TXT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("BINFILES.TXT");
  if (write(fd, listing, listed) != static_cast<ssize_t>(listed)) fail("BINFILES.TXT");
  if (close(fd) != 0) fail("BINFILES.TXT");
  return 0;
}
