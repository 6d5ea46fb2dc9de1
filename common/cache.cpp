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

host_file* writes_holder = nullptr;

namespace {

std::vector<std::unique_ptr<host_file>> host_files;
bool cache_on = MORV_BINARY_CACHE != 0;

// A short text is stored whole: the window has that much room past its end.
constexpr std::int64_t window_allocation = window_size + static_cast<std::int64_t>(short_text::store_room);

// Not cleared: only the bytes [base, base + length) are ever read or written out, and each of them
// was read from the file or written to it first. A run of one-record segments opens a window per
// file.
std::unique_ptr<char[]> new_window() { return std::make_unique_for_overwrite<char[]>(window_allocation); }

std::array<cached_number*, 256> armed_numbers;  // the numbers whose cursors are armed
std::size_t armed_count = 0;

host_file* ahead = nullptr;  // the host file with blocks reserved past its end, if any
constexpr std::int64_t reserve_ahead = 256 * 1024;
// Below this room a disk is nearly full: no block is reserved there any more.
constexpr std::int64_t nearly_full_room = reserve_ahead + window_size;

// The handle whose blocks were asked for last, noted before the asking: until the write they are
// for is held, only this tells a signal that blocks may lie past that file's end.
int reserving_handle = -1;

// All n bytes of the entry at `offset`. A write that moves fewer bytes than it was given, or that
// finds the disk or the file-size limit reached, closes its file.
fault write_all(const cached_number& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  const host::transfer t = host::write_all(e.handle, e.device, bytes, n, offset);
  if (!e.device && t.count > 0) e.shared->size = std::max(e.shared->size, offset + t.count);
  if (t.count == n) return {};
  if (t.count > 0 || t.error == 0 || host::out_of_room(t.error))
    return {fault::doing::short_write, t.error, e.device, e.file_number};
  return {fault::doing::transfer, t.error, e.device};
}

// One read of up to n bytes at `offset`, `count` of them read.
fault read_some(const cached_number& e, char* bytes, std::int64_t n, std::int64_t offset, std::int64_t& count) {
  const host::transfer t = host::read_some(e.handle, e.device, bytes, n, offset);
  count = t.count;
  if (t.error == 0) return {};
  return {fault::doing::transfer, t.error, e.device};
}

void forget_window(host_file& h) {
  settle_cursors(&h);
  h.length = 0;
}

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
  if (ahead == &h) {
    ahead = nullptr;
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
          std::min((offset + n + h.block - 1) / h.block * h.block, host::file_size_limit())};
}

// How a write's blocks are had before it is held.
enum class room {
  reserved,      // they are the file's: hold it
  by_writing,    // hold it and write it out at once; its blocks are then the file's
  none,          // make it for real (unless a fault says why not)
};

// A write that begins a run of held writes on its file gets its blocks by going out at once: one
// system call, as a reservation would be, that fails where an unbuffered write fails, and leaves
// nothing past the file's end to give back (the rest of its last block is the file's). Not in a
// file emptied in the run (an output-mode file): ext4 writes such a file's blocks out at its close,
// in the program's own time, when any of them was written without being reserved; there a run
// begins by reserving what the write reaches. Within a run, the blocks are reserved, and ahead of
// the writes as far again as the write reaches into the file, at most 256 KiB (a small file is
// served block by block: what is reserved past its end must be given back, and freeing blocks can
// cost more than reserving them). On a disk nearly full, the writes that need more blocks are made
// at once.
fault reserve(host_file& h, const cached_number& e, std::int64_t offset, std::int64_t n, bool run_goes_on,
              room& r) {
  r = room::reserved;
  if (offset >= h.reserved_begin && offset + n <= h.reserved_end) return {};
  r = room::by_writing;
  if (!run_goes_on && !h.emptied) return {};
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
  const auto [begin, end] = blocks_of(h, offset, n);
  const std::int64_t ahead_length = run_goes_on ? std::min(begin, reserve_ahead) : 0;
  // Every reservation is known before it is asked for, so that a signal at any moment gives it back.
  reserving_handle = e.handle;
  if (ahead_length > end - begin) {
    const std::int64_t ahead_end = std::min(begin + ahead_length, host::file_size_limit());
    ahead = &h;
    h.ahead_handle = e.handle;
    const int err = host::reserve_blocks(e.handle, begin, ahead_end - begin);
    if (err == 0) {
      note_reserved(h, begin, ahead_end);
      r = room::reserved;
      return {};
    }
    if (!host::out_of_room(err)) {
      h.can_hold = false;  // never on this file system
      return {};
    }
    // Nothing of the refused try is kept (a file system may keep part of it).
    h.nearly_full = true;
    return give_back();
  }
  if (const int err = host::reserve_blocks(e.handle, offset, n); err != 0) {
    if (!host::out_of_room(err)) {
      h.can_hold = false;
    } else {
      h.nearly_full = true;
      if (end > h.size) cut_at_known_length(h, e.handle);  // what the refused try may have kept
    }
    return {};
  }
  note_reserved(h, begin, end);
  r = room::reserved;
  return {};
}

// A write made at once, after everything held back.
fault write_now(cached_number& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  if (fault f = write_out_held()) return f;
  if (!e.device) forget_window(*e.shared);
  return write_all(e, bytes, n, offset);
}

}  // namespace

void settle_cursors(const host_file* only) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < armed_count; ++i) {
    cached_number& e = *armed_numbers[i];
    host_file& h = *e.shared;
    if (only != nullptr && only != &h) {
      armed_numbers[kept++] = &e;
      continue;
    }
    detail::cursor& c = *e.cursor;
    if (c.read_next != nullptr) e.position = static_cast<std::int32_t>(h.base + (c.read_next - h.data.get()));
    if (c.write_position != 0) {
      const std::int64_t end = c.write_position - 1 - h.base;
      h.length = std::max(h.length, end);
      h.dirty_end = std::max(h.dirty_end, h.base + end);
      e.position = c.write_position - 1;
      e.written_end = std::max(e.written_end, std::int64_t{e.position});
    }
    c.read_next = c.read_end = nullptr;
    c.write_base = 0;
    c.write_position = c.write_stop = 0;
  }
  armed_count = kept;
}

void arm_read(cached_number& e) {
  const host_file& h = *e.shared;
  const std::int64_t next = e.position - h.base;
  // Never past the last position: the read there raises its error on the slow path.
  const std::int64_t end = std::min(h.length, std::int64_t{INT32_MAX} - h.base);
  if (!cache_on || e.device || !e.can_read || !h.data || next < 0 || next >= end) return;
  detail::cursor& c = *e.cursor;
  c.read_next = h.data.get() + next;
  c.read_end = h.data.get() + end;
  armed_numbers[armed_count++] = &e;
}

void arm_write(cached_number& e) {
  host_file& h = *e.shared;
  const std::int64_t next = e.position - h.base;
  // Only where the write ended both the window's bytes and the held ones: a whole short text stored
  // there changes no byte the window holds.
  if (writes_holder != &h || h.writer != &e || next != h.length || h.base + next != h.dirty_end)
    return;
  const std::int64_t room = std::min({window_size, h.reserved_end - h.base, host::file_size_limit() - h.base,
                                      std::int64_t{INT32_MAX} - h.base});
  // A text of up to capacity bytes stored from below end ends within the room; the store's other
  // bytes fall at most store_room past it, into the window's allocation.
  const std::int64_t end = room - static_cast<std::int64_t>(short_text::capacity) + 1;
  static_assert(short_text::store_room > short_text::capacity);
  if (next >= end) return;
  detail::cursor& c = *e.cursor;
  c.write_base = reinterpret_cast<std::uintptr_t>(h.data.get()) - static_cast<std::uintptr_t>(h.base + 1);
  c.write_position = e.position + 1;
  c.write_stop = static_cast<std::int32_t>(h.base + end + 1);
  armed_numbers[armed_count++] = &e;
}

namespace {
std::vector<std::pair<std::uint64_t, std::int64_t>> known_blocks;  // device, block

// The block that a write, or a reservation however small, gives a file whole: the file system's
// fragment size, which the size it prefers for transfers may exceed (by far on a tmpfs of huge
// pages, which falls back to small pages as it fills). Asked once a run per file system.
std::int64_t block_of(const host::file_status& status, int handle) {
  for (const auto& [device, block] : known_blocks)
    if (device == status.identity.device) return block;
  const std::int64_t unit = host::allocation_unit(handle);
  const std::int64_t block = unit > 0 ? std::min(status.block_size, unit) : status.block_size;
  known_blocks.emplace_back(status.identity.device, block);
  return block;
}
}  // namespace

void forget_file_systems() { known_blocks.clear(); }

host_file& share(const host::file_status& status, int handle) {
  for (auto& h : host_files)
    if (h->identity == status.identity) {
      ++h->users;
      return *h;
    }
  auto h = std::make_unique<host_file>();
  h->identity = status.identity;
  h->size = status.size;
  h->block = block_of(status, handle);
  h->users = 1;
  host_files.push_back(std::move(h));
  return *host_files.back();
}

void unshare(const cached_number& e) {
  host_file* h = e.shared;
  if (h == nullptr) return;
  if (h->writer == &e) h->writer = nullptr;
  if (--h->users > 0) return;
  if (writes_holder == h) writes_holder = nullptr;
  if (ahead == h) ahead = nullptr;
  std::erase_if(host_files, [h](const auto& p) { return p.get() == h; });
}

fault write_out_held() {
  if (writes_holder == nullptr) return {};
  settle_cursors(writes_holder);
  host_file& h = *writes_holder;
  // Still held while they go out: a signal in between writes them again, where they were.
  const fault f = write_all(*h.writer, h.data.get() + (h.dirty_begin - h.base), h.dirty_end - h.dirty_begin,
                            h.dirty_begin);
  writes_holder = nullptr;
  if (f) cut_at_known_length(h, h.writer->handle);  // a failed write-out keeps no block it reserved
  return f;
}

fault write_out_held_by(const cached_number& e) {
  if (writes_holder != e.shared || writes_holder->writer != &e) return {};
  return write_out_held();
}

bool writes_held() { return writes_holder != nullptr; }

namespace {
// At a signal, which may have come in the middle of a write that has lengthened the file, its length
// is asked for.
void cut_at_own_length(int handle) {
  if (const host::file_status st = host::status_of(handle); st.error == 0)
    (void)host::truncate_file(handle, st.size);
}
}  // namespace

// What is reserved past a file's end is given back before any other file is written or created, at
// its close, at a signal and after a write-out or a reservation that fails, so that no other file
// meets a fuller disk than unbuffered access would leave.
fault give_back() {
  if (ahead == nullptr) return {};
  host_file& h = *ahead;
  if (writes_holder == &h)
    if (fault f = write_out_held()) return f;
  // The reservation is forgotten only once it is given back: a signal before that gives it back.
  cut_at_known_length(h, h.ahead_handle);
  return {};
}

fault give_back_by(const cached_number& e) {
  // At its close the handle's reservation is covered by the writes gone out or given back below,
  // and the handle may then be given to another file.
  if (reserving_handle == e.handle) reserving_handle = -1;
  if (ahead == nullptr || ahead != e.shared || ahead->ahead_handle != e.handle) return {};
  return give_back();
}

void forget_contents(host_file& h) {
  forget_window(h);
  h.size = 0;
  h.emptied = true;
  h.reserved_begin = h.reserved_end = 0;
  if (ahead == &h) {  // the cut freed every block
    ahead = nullptr;
    h.ahead_handle = -1;
  }
}

void note_cut(host_file& h, std::int64_t length) { h.size = length; }

fault write_bytes(cached_number& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  host_file& h = *e.shared;
  settle_cursors(&h);
  if (ahead != nullptr && ahead != &h)  // no other file meets a disk fuller than it would be
    if (fault f = give_back()) return f;
  // Made for real where blocks cannot be reserved, or past the file-size limit, to fail as it would.
  if (!cache_on || e.device || !e.can_write || !h.can_hold || n > window_size ||
      offset + n > host::file_size_limit())
    return write_now(e, bytes, n, offset);
  if (writes_holder != nullptr && writes_holder != &h)
    if (fault f = write_out_held()) return f;
  // This file holds writes already: their run goes on, past a full window too.
  const bool run_goes_on = writes_holder == &h;
  const bool fits = h.data && offset >= h.base && offset <= h.base + h.length &&
                    offset + n <= h.base + window_size;
  if (!fits) {
    if (fault f = write_out_held()) return f;
    if (!h.data) h.data = new_window();
    h.base = offset;
    h.length = 0;
  }
  room r;
  if (fault f = reserve(h, e, offset, n, run_goes_on, r)) return f;
  if (r == room::none) return write_now(e, bytes, n, offset);
  std::memcpy(h.data.get() + (offset - h.base), bytes, static_cast<std::size_t>(n));
  h.length = std::max(h.length, offset + n - h.base);
  if (writes_holder == &h) {
    h.dirty_begin = std::min(h.dirty_begin, offset);
    h.dirty_end = std::max(h.dirty_end, offset + n);
  } else {
    h.dirty_begin = offset;
    h.dirty_end = offset + n;
  }
  h.writer = &e;
  writes_holder = &h;
  if (r == room::by_writing) {
    // Out at once, so nothing is held after it either: a next write past its blocks goes out at
    // once too, and a run begins only with one that they take.
    if (fault f = write_out_held()) {
      forget_window(h);  // it holds bytes that did not reach the file
      return f;
    }
    const auto [begin, end] = blocks_of(h, offset, n);
    note_reserved(h, begin, end);
  }
  return {};
}

void window_for_write_out(cached_number& e) {
  host_file& h = *e.shared;
  if (cache_on && !e.device && e.can_write && h.can_hold && !h.data)
    h.data = new_window();
}

fault read_one(cached_number& e, char& byte, int& got) {
  host_file& h = *e.shared;
  settle_cursors(&h);
  const std::int64_t offset = e.position;
  std::int64_t count = 0;
  got = 0;
  if (!cache_on || e.device || !e.can_read) {
    if (e.device)
      if (fault f = write_out_held()) return f;
    fault f = read_some(e, &byte, 1, offset, count);
    got = static_cast<int>(count);
    return f;
  }
  got = 1;
  if (offset >= h.base && offset < h.base + h.length) {
    byte = h.data[static_cast<std::size_t>(offset - h.base)];
    return {};
  }
  if (writes_holder == &h)
    if (fault f = write_out_held()) return f;
  if (!h.data) h.data = new_window();
  if (fault f = read_some(e, h.data.get(), window_size, offset, count)) return f;
  h.base = offset;
  h.length = count;
  if (count == 0) got = 0;
  else byte = h.data[0];
  return {};
}

namespace {
void write_out_at_signal() {
  const host_file* h = writes_holder;
  if (h == nullptr) return;
  const cached_number* writer = h->writer;
  if (writer == nullptr) return;
  // What an armed write cursor has stored is held too.
  std::int64_t dirty_end = h->dirty_end;
  const detail::cursor& c = *writer->cursor;
  if (c.write_position != 0) dirty_end = std::max(dirty_end, std::int64_t{c.write_position} - 1);
  (void)host::write_all(writer->handle, false, h->data.get() + (h->dirty_begin - h->base),
                        dirty_end - h->dirty_begin, h->dirty_begin);
}

}  // namespace

void give_back_at_signal() {
  const int ahead_handle = ahead == nullptr ? -1 : ahead->ahead_handle;
  if (ahead_handle >= 0) cut_at_own_length(ahead_handle);
  if (reserving_handle >= 0 && reserving_handle != ahead_handle) cut_at_own_length(reserving_handle);
}

void write_out_held_at_signal_now() {
  write_out_at_signal();
  give_back_at_signal();  // as a close would
}

void cache_binary_mode(bool on) {
  settle_cursors();
  cache_on = on;
}

}  // namespace morv
