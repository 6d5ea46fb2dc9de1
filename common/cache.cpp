// Binary mode's cache; what it guarantees is stated at the top of cache.h. Internal, under the
// file table (files.cpp, and run.cpp's start of a run), above the host, whose failures it returns
// as faults for the file table to raise.

#include "morv/cache.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#ifndef MORV_BINARY_CACHE
#define MORV_BINARY_CACHE 1
#endif

namespace morv {

namespace {

// Reservations ahead reach to the next multiple of this in the file.
constexpr std::int64_t reservation_step = 128 * 1024;
// Below this room a disk is nearly full: no block is reserved there any more. Near a full disk a
// file system places and counts blocks otherwise than with room to spare (xfs keeps room aside for
// a growing file's unbuffered writes); from this room down, runs on nearly full ext4 and xfs disks
// leave what unbuffered runs leave.
constexpr std::int64_t nearly_full_room = 2 * reservation_step + window_size;

// A short text is stored whole: the window has that much room past its end.
constexpr std::int64_t window_allocation = window_size + static_cast<std::int64_t>(short_text::store_room);

// What the cache keeps for the whole run.
struct cache_run {
  bool on = MORV_BINARY_CACHE != 0;
  std::vector<std::unique_ptr<host_file>> host_files;
  host_file* writes_holder = nullptr;  // the host file whose window holds writes, if any
  host_file* ahead = nullptr;          // the host file with blocks reserved past its end, if any
  // The handle whose blocks were asked for last, noted before the asking: until the write they are
  // for is held, only this tells a signal that blocks may lie past that file's end.
  int reserving_handle = -1;
  std::vector<std::pair<std::uint64_t, std::int64_t>> known_blocks;  // device, block
  std::int64_t size_limit = -1;  // the file-size limit, once asked
};
cache_run run;

std::int64_t size_limit() {
  if (run.size_limit < 0) [[unlikely]] run.size_limit = host::file_size_limit();
  return run.size_limit;
}

// --- Cursors and the window's ends ----------------------------------------------------------------

// Not cleared: only the bytes [base, base + length) are ever read or written out, and each of them
// was read from the file or written to it first. A run of one-record segments opens a window per
// file.
std::unique_ptr<char[]> new_window() { return std::make_unique_for_overwrite<char[]>(window_allocation); }

// The writer's cursor, armed, stores on at the end of the window and of the held writes: while it
// is, they end where it stands.
const file_entry* running_writer(const host_file& h) {
  return h.writer != nullptr && armed_to_write(*h.writer) ? h.writer : nullptr;
}
std::int64_t window_end(const host_file& h) {
  const file_entry* w = running_writer(h);
  return w != nullptr ? position_of(*w) : h.base + h.length;
}
std::int64_t held_end(const host_file& h) {
  const file_entry* w = running_writer(h);
  return w != nullptr ? position_of(*w) : h.dirty_end;
}

// The file's length with its held writes.
std::int64_t length_so_far(const host_file& h) {
  return run.writes_holder == &h ? std::max(h.size, held_end(h)) : h.size;
}

// Whether a write at `offset` leaves a whole block between the file's last one (with its held
// writes) and its own.
bool leaves_gap(const host_file& h, std::int64_t offset) {
  return offset / h.block > (length_so_far(h) + h.block - 1) / h.block;
}

// The writer's cursor stops, so that the window and the held writes end where their fields say.
void stop_writer(host_file& h) {
  if (h.writer != nullptr && armed_to_write(*h.writer)) disarm(*h.writer);
}


// Before the window moves or is emptied: no cursor on the host file goes on. What moves it is an
// operation of a number on it, which moves that number's cursor after it (move_to); the table is
// looked through only for the others, when there are any (a run of segments moves a window per
// file, each with one number on it).
void stop_cursors(host_file& h) {
  stop_writer(h);
  if (h.users > 1)
    for (file_entry& e : detail::numbers)
      if (e.file == &h) disarm(e);
}

// The window emptied; its bytes are to be read again.
void forget_window(host_file& h) {
  stop_cursors(h);
  h.length = 0;
}

// --- Host transfers --------------------------------------------------------------------------------

// All n bytes of the number at `offset`. A write that moves fewer bytes than it was given, or that
// finds the disk or the file-size limit reached, closes its file.
fault write_all(const file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  const host::transfer t = host::write_all(e.handle, e.device, bytes, n, offset);
  if (!e.device && t.count > 0) e.file->size = std::max(e.file->size, offset + t.count);
  if (t.count == n) return {};
  if (t.count > 0 || t.error == 0 || host::out_of_room(t.error))
    return {fault::doing::short_write, e.device, e.file_number, t.error};
  return {fault::doing::transfer, e.device, 0, t.error};
}

// One read of up to n bytes at `offset`, `count` of them read.
fault read_some(const file_entry& e, char* bytes, std::int64_t n, std::int64_t offset, std::int64_t& count) {
  const host::transfer t = host::read_some(e.handle, e.device, bytes, n, offset);
  count = t.count;
  if (t.error == 0) return {};
  return {fault::doing::transfer, e.device, 0, t.error};
}

// --- Reservations --------------------------------------------------------------------------------

void note_reserved(host_file& h, std::int64_t begin, std::int64_t end) {
  if (begin <= h.reserved_end && end >= h.reserved_begin && h.reserved_end > h.reserved_begin) {
    h.reserved_begin = std::min(begin, h.reserved_begin);
    h.reserved_end = std::max(end, h.reserved_end);
  } else {
    h.reserved_begin = begin;
    h.reserved_end = end;
  }
}

// Gives back every block past the file's end, reserved ahead or for a write alone: cutting the file
// at its length frees them (punching a hole there does not on every file system). A failure leaves
// them taken; nothing the program sees depends on it.
void cut_at_known_length(host_file& h, int handle) {
  (void)host::truncate_file(handle, h.size);
  h.reserved_begin = h.reserved_end = 0;
  if (run.ahead == &h) {
    run.ahead = nullptr;
    h.ahead_handle = -1;
  }
}

// The blocks that a write of n bytes at `offset` reaches, never past the file-size limit: a write
// there must be made for real, to fail as it would.
struct block_span {
  std::int64_t begin, end;
};
block_span blocks_of(const host_file& h, std::int64_t offset, std::int64_t n) {
  return {offset / h.block * h.block,
          std::min((offset + n + h.block - 1) / h.block * h.block, size_limit())};
}

// How a write's blocks are had before it is held.
enum class room {
  reserved,      // they are the file's: hold it
  by_writing,    // hold it and write it out at once; its blocks are then the file's
  none,          // make it for real (unless a fault says why not)
};

// Where a reservation within a run ends: at the next multiple of reservation_step, so that a
// growing file takes one every 128 KiB. A file's second block is reserved alone, though: a file
// that ends there, as many segment files do, then has nothing past its end to give back, and
// giving blocks back costs more than reserving them (a file system may discard them at once).
std::int64_t reach_of(const host_file& h, block_span blocks) {
  if (blocks.begin < 2 * h.block) return blocks.end;
  const std::int64_t step_end = (blocks.end + reservation_step - 1) / reservation_step * reservation_step;
  return std::min(step_end, size_limit());
}

// Blocks reserved past those of the write, up to ahead_end. True when they were; a disk that
// refuses them is nearly full from then on.
bool reserved_ahead(host_file& h, const file_entry& e, block_span blocks, std::int64_t ahead_end, fault& f) {
  run.ahead = &h;
  h.ahead_handle = e.handle;
  const int err = host::reserve_blocks(e.handle, blocks.begin, ahead_end - blocks.begin);
  if (err == 0) {
    note_reserved(h, blocks.begin, ahead_end);
    return true;
  }
  if (!host::out_of_room(err)) {
    h.can_hold = false;  // never on this file system
    return false;
  }
  // A disk nearly full: nothing of the refused try kept (a file system may keep part of it).
  h.nearly_full = true;
  f = give_back();
  return false;
}

// A write that begins a run of held writes on its file gets its blocks by going out at once: one
// system call, as a reservation would be, that fails where an unbuffered write fails, and leaves
// nothing past the file's end to give back (the rest of its last block is the file's). Not in a
// file emptied in the run (an output-mode file): ext4 writes such a file's blocks out at its close,
// in the program's own time, when any of them was written without being reserved; there a run
// begins by reserving what the write reaches. Within a run, the blocks are reserved (ahead, as
// reach_of says), and a write whose blocks the disk refuses is made for real. On a disk nearly
// full, the writes that need more blocks are made at once.
fault reserve(host_file& h, const file_entry& e, std::int64_t offset, std::int64_t n, bool run_goes_on,
              room& r) {
  r = room::reserved;
  if (offset >= h.reserved_begin && offset + n <= h.reserved_end) return {};
  // Below the file's end its blocks are its own already or holes (a gap written past in the run,
  // a file made sparse before it), which unbuffered writes fill where the file system places them,
  // and a reservation ahead would fill further: the write goes out at once, as a run's first does.
  // A file emptied in the run reserves there what the write reaches alone.
  const bool below_end = offset + n <= length_so_far(h);
  r = room::by_writing;
  if (!h.emptied && (!run_goes_on || below_end)) return {};
  r = room::none;
  // On a disk that is nearly full, or has refused blocks, each write that needs more is made at
  // once from then on, as unbuffered access makes it, so that the file system lays the rest out and
  // counts it as it would: blocks reserved there are placed otherwise than those it gives written
  // bytes later, in its own time, and a file whose blocks lie apart takes more extents, which take
  // blocks of their own.
  if (h.nearly_full) return {};
  // Asked before each reservation: other files, other programs take room too.
  if (const std::int64_t left = host::room_left(e.handle); left >= 0 && left < nearly_full_room) {
    h.nearly_full = true;
    return give_back();
  }
  const block_span blocks = blocks_of(h, offset, n);
  const std::int64_t ahead_end = run_goes_on && !below_end ? reach_of(h, blocks) : blocks.end;
  // Every reservation is known before it is asked for, so that a signal at any moment gives it back.
  run.reserving_handle = e.handle;
  if (ahead_end > blocks.end) {
    fault f;
    if (reserved_ahead(h, e, blocks, ahead_end, f)) r = room::reserved;
    return f;
  }
  if (const int err = host::reserve_blocks(e.handle, offset, n); err != 0) {
    if (!host::out_of_room(err)) {
      h.can_hold = false;
    } else {
      h.nearly_full = true;
      if (blocks.end > h.size) cut_at_known_length(h, e.handle);  // what the refused try may have kept
    }
    return {};
  }
  note_reserved(h, blocks.begin, blocks.end);
  r = room::reserved;
  return {};
}

// --- Writes --------------------------------------------------------------------------------------

// A write made at once, after everything held back.
fault write_now(file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  if (fault f = write_out_held()) return f;
  if (!e.device) forget_window(*e.file);
  return write_all(e, bytes, n, offset);
}

// Whether a write goes around the window: off, a device, a handle that cannot write, a file system
// that cannot reserve, more than a window, or past the file-size limit (it must fail as it would).
bool written_at_once(const file_entry& e, std::int64_t offset, std::int64_t n) {
  return !run.on || e.device || !e.can_write || !e.file->can_hold || n > window_size ||
         offset + n > size_limit();
}

// The window made to begin at `offset` when the write does not fit in it as it stands.
fault window_for(host_file& h, std::int64_t offset, std::int64_t n) {
  const bool fits = h.data && offset >= h.base && offset <= h.base + h.length && offset + n <= h.base + window_size;
  if (fits) return {};
  if (fault f = write_out_held()) return f;
  stop_cursors(h);
  if (!h.data) h.data = new_window();
  h.base = offset;
  h.length = 0;
  return {};
}

// The write's bytes into the window, held there by the number.
void hold(host_file& h, file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  std::memcpy(h.data.get() + (offset - h.base), bytes, static_cast<std::size_t>(n));
  h.length = std::max(h.length, offset + n - h.base);
  if (run.writes_holder == &h) {
    h.dirty_begin = std::min(h.dirty_begin, offset);
    h.dirty_end = std::max(h.dirty_end, offset + n);
  } else {
    h.dirty_begin = offset;
    h.dirty_end = offset + n;
  }
  h.writer = &e;
  run.writes_holder = &h;
}

}  // namespace

// --- The numbers' host files -----------------------------------------------------------------------

namespace {
// The block that a write, or a reservation however small, gives a file whole: the file system's
// fragment size, which the size it prefers for transfers may exceed (by far on a tmpfs of huge
// pages, which falls back to small pages as it fills). Asked once a run per file system.
std::int64_t block_of(const host::file_status& status, int handle) {
  for (const auto& [device, block] : run.known_blocks)
    if (device == status.identity.device) return block;
  const std::int64_t unit = host::allocation_unit(handle);
  const std::int64_t block = unit > 0 ? std::min(status.block_size, unit) : status.block_size;
  run.known_blocks.emplace_back(status.identity.device, block);
  return block;
}
}  // namespace

void forget_file_systems() { run.known_blocks.clear(); }

host_file& share(file_entry& e, const host::file_status& status) {
  for (auto& h : run.host_files)
    if (h->identity == status.identity) {
      ++h->users;
      return *h;
    }
  auto h = std::make_unique<host_file>();
  h->identity = status.identity;
  h->size = status.size;
  h->block = block_of(status, e.handle);
  h->users = 1;
  run.host_files.push_back(std::move(h));
  return *run.host_files.back();
}

void unshare(file_entry& e) {
  host_file* h = e.file;
  if (h == nullptr) return;
  disarm(e);
  if (h->writer == &e) h->writer = nullptr;
  if (--h->users > 0) return;
  if (run.writes_holder == h) run.writes_holder = nullptr;
  if (run.ahead == h) run.ahead = nullptr;
  std::erase_if(run.host_files, [h](const auto& p) { return p.get() == h; });
}


// --- Reads ---------------------------------------------------------------------------------------

bool byte_from_window(const file_entry& e, char& byte) {
  const host_file& h = *e.file;
  const std::int64_t offset = position_of(e);
  if (!e.can_read || offset < h.base || offset >= window_end(h)) return false;
  byte = h.data[static_cast<std::size_t>(offset - h.base)];
  return true;
}

fault read_one(file_entry& e, char& byte, int& got) {
  host_file& h = *e.file;
  const std::int64_t offset = position_of(e);
  std::int64_t count = 0;
  got = 0;
  if (!run.on || e.device || !e.can_read) {
    if (e.device)
      if (fault f = write_out_held()) return f;
    fault f = read_some(e, &byte, 1, offset, count);
    got = static_cast<int>(count);
    return f;
  }
  got = 1;
  if (byte_from_window(e, byte)) return {};
  if (run.writes_holder == &h)
    if (fault f = write_out_held()) return f;
  stop_cursors(h);
  if (!h.data) h.data = new_window();
  if (fault f = read_some(e, h.data.get(), window_size, offset, count)) return f;
  h.base = offset;
  h.length = count;
  if (count == 0) got = 0;
  else byte = h.data[0];
  return {};
}

void arm_read(file_entry& e) {
  const host_file& h = *e.file;
  const std::int64_t next = position_of(e) - h.base;
  // Never past the last position: the read there raises its error on the slow path.
  const std::int64_t end = std::min(window_end(h) - h.base, std::int64_t{INT32_MAX} - h.base);
  if (!run.on || e.device || !e.can_read || !h.data || next < 0 || next >= end) return;
  const auto data = reinterpret_cast<std::uintptr_t>(h.data.get());
  e.at.origin = data - static_cast<std::uintptr_t>(h.base);
  e.at.next = data + static_cast<std::uintptr_t>(next);
  e.at.end = data + static_cast<std::uintptr_t>(end);
}

// --- Writes --------------------------------------------------------------------------------------

bool hold_in_window(file_entry& e, std::int64_t offset, const char* bytes, std::int64_t n) {
  host_file& h = *e.file;
  if (run.writes_holder != &h || !e.can_write) return false;
  stop_writer(h);
  const std::int64_t in_window = offset - h.base;
  if (in_window < 0 || in_window > h.length || in_window + n > window_size || offset < h.reserved_begin ||
      offset + n > h.reserved_end)
    return false;
  // A short text byte by byte, an output-mode write-out at once.
  char* to = h.data.get() + in_window;
  if (n <= static_cast<std::int64_t>(short_text::capacity))
    for (std::int64_t i = 0; i < n; ++i) to[i] = bytes[i];
  else
    std::memcpy(to, bytes, static_cast<std::size_t>(n));
  if (in_window + n > h.length) h.length = in_window + n;
  if (offset < h.dirty_begin) h.dirty_begin = offset;
  if (offset + n > h.dirty_end) h.dirty_end = offset + n;
  h.writer = &e;
  return true;
}

fault write_bytes(file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  host_file& h = *e.file;
  stop_writer(h);
  // This file holds writes already: their run goes on, past a full window or a gap too.
  const bool run_goes_on = run.writes_holder == &h;
  // What was reserved past a file's end goes back before another file is written, so that it meets
  // no disk fuller than it would be, and before a write past that end leaves a gap, which holds no
  // block of the file unbuffered (with the writes held before it), be the write held or made at once.
  if (run.ahead != nullptr && (run.ahead != &h || leaves_gap(h, offset)))
    if (fault f = give_back()) return f;
  if (written_at_once(e, offset, n)) return write_now(e, bytes, n, offset);
  if (run.writes_holder != nullptr && run.writes_holder != &h)
    if (fault f = write_out_held()) return f;
  if (fault f = window_for(h, offset, n)) return f;
  room r;
  if (fault f = reserve(h, e, offset, n, run_goes_on, r)) return f;
  if (r == room::none) return write_now(e, bytes, n, offset);
  hold(h, e, bytes, n, offset);
  if (r != room::by_writing) return {};
  // Out at once, so nothing is held after it either: a next write past its blocks goes out at once
  // too, and a run begins only with one that they take.
  if (fault f = write_out_held()) {
    forget_window(h);  // it holds bytes that did not reach the file
    return f;
  }
  const block_span blocks = blocks_of(h, offset, n);
  note_reserved(h, blocks.begin, blocks.end);
  return {};
}

void arm_write(file_entry& e) {
  host_file& h = *e.file;
  const std::int64_t next = position_of(e) - h.base;
  // Only where the write ended both the window's bytes and the held ones: a whole short text stored
  // there changes no byte the window holds.
  if (run.writes_holder != &h || h.writer != &e || next != h.length || h.base + next != h.dirty_end)
    return;
  const std::int64_t room = std::min({window_size, h.reserved_end - h.base, size_limit() - h.base,
                                      std::int64_t{INT32_MAX} - h.base});
  // A text of up to capacity bytes stored from below end ends within the room; the store's other
  // bytes fall at most store_room past it, into the window's allocation.
  const std::int64_t end = room - static_cast<std::int64_t>(short_text::capacity) + 1;
  static_assert(short_text::store_room > short_text::capacity);
  if (next >= end) return;
  e.at.origin = reinterpret_cast<std::uintptr_t>(h.data.get()) - static_cast<std::uintptr_t>(h.base);
  e.at.next = static_cast<std::uintptr_t>(h.base + next + 1);
  e.at.stop = static_cast<std::uintptr_t>(h.base + end + 1);
}

void window_for_write_out(file_entry& e) {
  host_file& h = *e.file;
  if (run.on && !e.device && e.can_write && h.can_hold && !h.data) h.data = new_window();
}

// --- Held writes and reservations ----------------------------------------------------------------

fault write_out_held() {
  if (run.writes_holder == nullptr) return {};
  host_file& h = *run.writes_holder;
  stop_writer(h);
  // Still held while they go out: a signal in between writes them again, where they were.
  fault f = write_all(*h.writer, h.data.get() + (h.dirty_begin - h.base), h.dirty_end - h.dirty_begin,
                      h.dirty_begin);
  run.writes_holder = nullptr;
  if (!f) return f;
  cut_at_known_length(h, h.writer->handle);  // a failed write-out keeps no block it reserved
  // A listing's held writes are a write-out of its buffer that failed later than it would have
  // unbuffered: what was printed after them must not reach the file, so its number is closed
  // with what its buffer holds left unwritten, as a short write's is.
  if (f.close == 0 && h.writer->mode == file_mode::output) f.close = h.writer->file_number;
  return f;
}

fault write_out_held_by(const file_entry& e) {
  if (run.writes_holder != e.file || run.writes_holder->writer != &e) return {};
  return write_out_held();
}

bool writes_held() { return run.writes_holder != nullptr; }

// What is reserved past a file's end is given back before any other file is written or created, at
// its close, at a signal and after a write-out or a reservation that fails, so that no other file
// meets a fuller disk than unbuffered access would leave.
fault give_back() {
  if (run.ahead == nullptr) return {};
  host_file& h = *run.ahead;
  if (run.writes_holder == &h)
    if (fault f = write_out_held()) return f;
  // The reservation is forgotten only once it is given back: a signal before that gives it back.
  cut_at_known_length(h, h.ahead_handle);
  return {};
}

fault give_back_by(const file_entry& e) {
  // At its close the handle's reservation is covered by the writes gone out or given back below,
  // and the handle may then be given to another file.
  if (run.reserving_handle == e.handle) run.reserving_handle = -1;
  if (run.ahead == nullptr || run.ahead != e.file || run.ahead->ahead_handle != e.handle) return {};
  return give_back();
}

void forget_contents(host_file& h) {
  forget_window(h);
  h.size = 0;
  h.emptied = true;
  h.reserved_begin = h.reserved_end = 0;
  if (run.ahead == &h) {  // the cut freed every block
    run.ahead = nullptr;
    h.ahead_handle = -1;
  }
}

void note_cut(host_file& h, std::int64_t length) { h.size = length; }

// --- At a signal ---------------------------------------------------------------------------------

namespace {
// At a signal, which may have come in the middle of a write that has lengthened the file, its length
// is asked for.
void cut_at_own_length(int handle) {
  if (const host::file_status st = host::status_of(handle); st.error == 0)
    (void)host::truncate_file(handle, st.size);
}
}  // namespace

// Plain writes of the state as it stands: what an armed writer has stored is held too.
void write_out_held_at_signal_now() {
  if (const host_file* h = run.writes_holder; h != nullptr && h->writer != nullptr)
    (void)host::write_all(h->writer->handle, false, h->data.get() + (h->dirty_begin - h->base),
                          held_end(*h) - h->dirty_begin, h->dirty_begin);
  // As a close would, what was reserved ahead is given back.
  const int ahead_handle = run.ahead == nullptr ? -1 : run.ahead->ahead_handle;
  if (ahead_handle >= 0) cut_at_own_length(ahead_handle);
  if (run.reserving_handle >= 0 && run.reserving_handle != ahead_handle) cut_at_own_length(run.reserving_handle);
}

void cache_binary_mode(bool on) {
  for (auto& h : run.host_files) stop_cursors(*h);
  run.on = on;
}

}  // namespace morv
