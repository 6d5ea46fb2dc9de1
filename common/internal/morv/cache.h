// Binary mode's cache: the numbers open on one host file share a small window of its bytes, which
// serves reads and holds writes back. To the programs binary mode stays unbuffered, a seek and a
// transfer for every read_byte and write_at; what holds that up:
//
// 1. A read sees every earlier write, under any number: one window per host file, whose held
//    writes go out before a read it cannot serve.
// 2. A failing write is the same error, screen and files as unbuffered: every block a held write
//    reaches is the file's first (reserve, cache.cpp), and what is reserved past a file's end is
//    given back before any other file is written or created, before a write leaves a gap past the
//    end, and after a failed write-out or reservation (give_back, cut_at_known_length). No block is
//    reserved ahead below a file's end, where holes may lie. On a disk nearly full nothing is reserved:
//    each write that needs blocks is made at once, so that the file system places and counts the
//    last blocks as unbuffered writes would have them.
// 3. Lengths, at_end and unwritten bytes are as unbuffered access leaves them: the window holds
//    only bytes read or written, and a reservation keeps the length.
// 4. A device or FIFO is never read ahead: a byte at a time, after the held writes.
// 5. At most one window, 32 KiB, of writes is held back, in one host file at a time; they go out
//    before any other kind of operation (write_out_held), and a failure there ends the run.
//
// Output mode's 512-byte write-outs take the same road, so a long listing costs few system calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "morv/file_table.h"
#include "morv/host/errors.h"
#include "morv/host/file.h"

namespace morv {

using host::fault;

inline constexpr std::int64_t window_size = 32 * 1024;

// What the cache keeps of a host file: the numbers open on it, its window, its held writes and
// the blocks known to be its own.
struct host_file {
  host::file_identity identity;
  int users = 0;                 // the numbers open on it
  bool shared = false;           // open under two numbers at some time since its first open: never cut
  bool can_hold = true;          // blocks can be reserved on its file system
  std::int64_t block = 4096;
  // The window: the file's bytes [base, base + length), window_size of them and short_text::
  // store_room more, so that write_at's cursor may store a whole short text at the window's end.
  // Stored as 16-byte vectors there (short_text::store_at): read these bytes only as characters
  // (char, memcpy, a system call), never through a pointer to a wider type. While the writer's
  // cursor is armed, the window and the held writes end where it stands (window_end, held_end).
  std::unique_ptr<char[]> data;
  std::int64_t base = 0;
  std::int64_t length = 0;
  std::int64_t dirty_begin = 0;  // held writes, somewhere in [dirty_begin, dirty_end) of the window
  std::int64_t dirty_end = 0;
  file_entry* writer = nullptr;  // the number whose handle writes them out
  std::int64_t reserved_begin = 0;  // blocks known to be allocated
  std::int64_t reserved_end = 0;
  bool nearly_full = false;      // its disk nearly full: what needs more blocks is written at once
  bool emptied = false;          // cut to length 0 in this run: its blocks are reserved, never written first
  int ahead_handle = -1;         // the handle that reserved blocks past the file's end
  // The file's length as the run has made it: its length at the first open, then every write
  // that reached it and every cut. Blocks past it are given back by cutting the file there, with no
  // question to the host that could fail.
  std::int64_t size = 0;
};

// The host file of a newly opened number: the one its identity names, shared, or a new one.
host_file& share(file_entry& e, const host::file_status& status);

// Forgets the blocks of the file systems met so far, as a new run does: a device number may name
// another file system by then.
void forget_file_systems();

// The number is closed; the last one on its host file frees that.
void unshare(file_entry& e);

// read_byte's slow path, first: the byte at the number's position when the window holds it.
bool byte_from_window(const file_entry& e, char& byte);

// The byte at the number's position, read into the window or from the device: `got` is 1 when it
// was read, 0 at the end of the file.
fault read_one(file_entry& e, char& byte, int& got);

// Bytes that go on where the held writes are, in blocks already reserved: what write_bytes would do
// with them, in few steps (write_at's slow path and the output-mode write-outs try it first). False,
// with nothing done, when they do not.
bool hold_in_window(file_entry& e, std::int64_t offset, const char* bytes, std::int64_t n);

// n bytes at `offset`: held in the window, or written at once where holding them could hide a
// failure.
fault write_bytes(file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset);

// The cursor stops: what a writer stored through it stays the window's, held, and its furthest
// write. Its position stays where it is.
inline void disarm(file_entry& e) {
  if (armed_to_write(e)) {
    host_file& h = *e.file;
    const std::int64_t p = position_of(e);
    h.length = std::max(h.length, p - h.base);
    h.dirty_end = std::max(h.dirty_end, p);
    e.written_end = std::max(e.written_end, p);
    e.at.next = e.at.origin + static_cast<std::uintptr_t>(p);
  }
  e.at.end = e.at.stop = 0;
}

// The number's position moved: its cursor stops there (what it wrote stays held), until armed.
inline void move_to(file_entry& e, std::int64_t position) {
  disarm(e);
  e.at.next = e.at.origin + static_cast<std::uintptr_t>(position);
}

// After read_byte or write_at on the number, at its new position (move_to): arms its cursor to
// read, or to write, when the window lets the next operations go on without the slow path.
void arm_read(file_entry& e);
void arm_write(file_entry& e);

// The window that an output-mode write-out will hold its bytes in, asked for before anything is cut
// or emptied: memory that runs out there leaves the bytes to the closing.
void window_for_write_out(file_entry& e);

// Writes out whatever is held back.
fault write_out_held();

// Writes out what is held back when the number is the one to write it.
fault write_out_held_by(const file_entry& e);

bool writes_held();

// Gives back what was reserved ahead past the end of a file: before another file is written or
// created. Its held writes go out first.
fault give_back();

// The same when the number's handle made the reservation: at its close.
fault give_back_by(const file_entry& e);

// The host file was cut to length 0: what the window and the reservations knew is gone.
void forget_contents(host_file& h);

// The host file was cut to `length` at a close.
void note_cut(host_file& h, std::int64_t length);

// From a signal handler: writes out what is held back, with plain writes on the state as it
// stands, then gives back what was reserved ahead; nothing is allocated, nothing raised.
void write_out_held_at_signal_now();

// Binary mode holds reads and writes in the window (the default), or makes a transfer for every
// read_byte and write_at.
void cache_binary_mode(bool on);

}  // namespace morv
