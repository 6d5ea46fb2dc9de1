// The floor for morvhex: a plain loop in the C manner that writes the same listing from the same
// record file (each record's bytes as upper-case hex pairs, a line each, the end record's 00 ending
// the last line) with 1 MiB reads and 1 MiB writes. It keeps nothing that morvhex keeps: no error
// reports, no dialogue, no name rules.
//
//   hex_floor RECORD_FILE LISTING
//
// Exit status 1 when a file cannot be read or written, 2 for a record file that ends before its
// end record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t block = 1 << 20;

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

char digits[256][2];
char* out;
size_t pending;
int listing;

void flush() {
  if (pending > 0 && write(listing, out, pending) != static_cast<ssize_t>(pending)) fail("write");
  pending = 0;
}

// Room for n more bytes of the listing.
void room(size_t n) {
  if (pending + n > 2 * block + 4) flush();
}

void put(const char* bytes, size_t n) {
  room(n);
  std::memcpy(out + pending, bytes, n);
  pending += n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: hex_floor RECORD_FILE LISTING\n", stderr);
    return 2;
  }
  static const char hex[] = "0123456789ABCDEF";
  for (int v = 0; v < 256; ++v) {
    digits[v][0] = hex[v >> 4];
    digits[v][1] = hex[v & 15];
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(argv[1]);
  listing = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (listing < 0) fail(argv[2]);
  auto* data = static_cast<unsigned char*>(std::malloc(block));
  out = static_cast<char*>(std::malloc(2 * block + 8));
  if (data == nullptr || out == nullptr) fail("malloc");
  size_t left = 0;  // bytes of the current record still to come
  bool line_started = false;
  for (;;) {
    const ssize_t got = read(in, data, block);
    if (got < 0) fail(argv[1]);
    if (got == 0) {
      std::fputs("hex_floor: the record file ends before its end record\n", stderr);
      return 2;
    }
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      if (left == 0) {  // a length byte
        const unsigned length = data[at++];
        if (length == 0) {
          put("00\r\n", 4);
          flush();
          return close(listing) == 0 ? 0 : 1;
        }
        if (line_started) put("\r\n", 2);
        line_started = true;
        put(digits[length], 2);
        left = length - 1;
        continue;
      }
      size_t n = static_cast<size_t>(got) - at;
      if (n > left) n = left;
      room(2 * n);
      for (size_t i = 0; i < n; ++i) std::memcpy(out + pending + 2 * i, digits[data[at + i]], 2);
      pending += 2 * n;
      at += n;
      left -= n;
    }
  }
}
