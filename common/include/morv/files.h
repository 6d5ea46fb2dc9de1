// File numbers and byte access.
//
// The programs reach their files only through file numbers 1 to 255, bound by open_file in binary
// mode (byte access at any position, never emptied) or output mode (buffered text, emptied at the
// first write-out). Every failure raises its run-time error; nothing returns a status.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>

#include "morv/text.h"

namespace morv {

inline constexpr int binary_mode = 32;
inline constexpr int output_mode = 2;
inline constexpr int no_record_length = -1;

enum class file_mode : std::uint8_t { binary, output };

struct host_file;  // what every number open on one host file shares (its cache)

struct file_entry {
  std::uint8_t file_number = 0;
  file_mode mode = file_mode::binary;
  int handle = -1;
  text path;  // the full host path, upper case
  std::int32_t position = 0;
  bool end_flag = false;
  std::array<char, 512> buffer{};
  std::uint16_t buffer_count = 0;
  bool truncate_pending = false;
  std::uint8_t column = 0;
  std::uint8_t width = 255;

  // Host side.
  bool device = false;      // a character device, FIFO or socket: no seek, no read-ahead
  bool can_read = false;    // the access the handle was opened with
  bool can_write = false;
  dev_t host_device = 0;    // the host file's identity
  ino_t host_inode = 0;
  off_t written = 0;        // output mode: bytes written out so far
  host_file* shared = nullptr;
};

void open_file(const text& name, int file_number, int record_length, int mode,
               call_site at = call_site::current());
text read_byte(int file_number, call_site at = call_site::current());
int byte_value(const text& t, call_site at = call_site::current());
int at_end(int file_number, call_site at = call_site::current());
void write_at(int file_number, std::int32_t position, const text& t,
              call_site at = call_site::current());
void close_file(int file_number, call_site at = call_site::current());
void close_all(call_site at = call_site::current());

// For the print statements: the entry of an open number, or nullptr.
file_entry* find_entry(int file_number);

// The bytes of a print statement into an output-mode file's buffer, written out when full.
void put_output_bytes(file_entry& entry, const char* bytes, std::size_t n, call_site at);

// Writes out whatever binary-mode writes are held back. Every operation other than the byte
// transfers does this first, so a failure shows where unbuffered access would show it.
void settle_files(call_site at);

// From a signal handler: writes out what is held back, with plain writes on the state as it
// stands; nothing is allocated, nothing raised.
void write_out_held_at_signal();

// One step of closing everything without raising: writes out what is held back, or else closes the
// lowest open number. Returns that step's error number, or 0; closed_one is false once nothing was
// left. The ends of a run call it until then, reporting each failure and going on.
int close_next_open(bool& closed_one);

// Binary mode holds reads and writes in a small cache (the default), or makes a transfer for
// every read_byte and write_at. The two give the same files, screens and errors. Set it before the
// first open_file.
void set_binary_cache(bool on);
bool binary_cache();

}  // namespace morv
