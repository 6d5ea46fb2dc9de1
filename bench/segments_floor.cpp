// The floor for morvbin's many-segment runs: a plain loop in the C manner that makes the same files
// from the same record file (every segment file with its bytes and the closing byte, BINFILES.TXT
// line for line) with the fewest system calls that can make them: the record file read whole, then
// for each segment file open, write and close, and the listing written once at the end. It keeps
// nothing that morvbin keeps: no error reports, no held writes, no reservations, no name matching.
//
//   segments_floor RECORD_FILE
//
// Run in the folder where the files are to be made. Exit status 1 when a file cannot be made.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Writes the segment file `name` anew, whole.
void make_file(const char* name, const unsigned char* bytes, size_t n) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(name);
  if (n > 0 && write(fd, bytes, n) != static_cast<ssize_t>(n)) fail(name);
  if (close(fd) != 0) fail(name);
}

// The listing, made in memory: every segment adds fewer than 64 bytes.
char* listing;
size_t listed;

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
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(argv[1]);
  const off_t size = lseek(in, 0, SEEK_END);
  if (size < 0) fail(argv[1]);
  const auto total = static_cast<size_t>(size);
  auto* data = static_cast<unsigned char*>(std::malloc(total + 1));
  auto* segment = static_cast<unsigned char*>(std::malloc(total + 1));  // the segment in progress
  listing = static_cast<char*>(std::malloc(64 * (total / 4 + 2)));
  if (data == nullptr || segment == nullptr || listing == nullptr) fail("malloc");
  if (pread(in, data, total, 0) != size) fail(argv[1]);
  close(in);

  const char heading[] = "Start Addr      # Of Bytes Long\r\n";
  put(heading, sizeof heading - 1);
  size_t column = 0;
  size_t segment_size = 0;
  char name[16] = "";
  char previous_digits[5] = "";
  bool segment_open = false;
  long expected_halves = -4;  // twice the expected word address: -2 before the first record
  unsigned char last_byte = 0;
  bool any_byte = false;
  size_t at = 0;
  bool whole = false;
  while (at < total) {
    const unsigned length = data[at];
    if (length == 0) {
      whole = true;
      break;
    }
    if (at + 4 > total || data[at + 1] != length) break;
    const long address = data[at + 2] * 256L + data[at + 3];
    if (2 * address != expected_halves) {  // a gap: the next segment file
      if (segment_open) {
        make_file(name, segment, segment_size);
        count_line(column, static_cast<long>(segment_size));
      }
      char digits[5];
      std::snprintf(digits, sizeof digits, "%04lX", address);
      const bool again = std::strcmp(digits, previous_digits) == 0;
      std::snprintf(name, sizeof name, "%s%s", digits, again ? "H2.BIN" : "H.BIN");
      std::memcpy(previous_digits, digits, sizeof digits);
      column = std::strlen(name);
      put(name, column);
      zone_move(column);
      segment_size = 0;
      segment_open = true;
    }
    const size_t data_bytes = length > 4 ? length - 4 : 0;
    if (at + 4 + data_bytes > total) break;
    std::memcpy(segment + segment_size, data + at + 4, data_bytes);
    segment_size += data_bytes;
    if (data_bytes > 0) {
      last_byte = data[at + 3 + data_bytes];
      any_byte = true;
    }
    expected_halves = 2 * address + static_cast<long>(length) - 4;
    at += 4 + data_bytes;
  }
  if (!whole || !segment_open) {
    std::fputs("segments_floor: only a whole record file that starts a segment\n", stderr);
    return 2;
  }
  const long count = static_cast<long>(segment_size);
  if (any_byte) segment[segment_size++] = last_byte;  // the closing byte
  make_file(name, segment, segment_size);
  count_line(column, count);
  make_file("BINFILES.TXT", reinterpret_cast<const unsigned char*>(listing), listed);
  return 0;
}
