// Binary mode's cache; what it guarantees is stated at the top of cache.h. Internal, under
// files.cpp, which alone uses it; above the host, whose results it turns into run-time errors.

#include "morv/cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "morv/errors.h"
#include "morv/host_errors.h"

#ifndef MORV_BINARY_CACHE
#define MORV_BINARY_CACHE 1
#endif

namespace morv {

host_file* writes_holder = nullptr;

namespace {

std::vector<std::unique_ptr<host_file>> host_files;
bool cache_on = MORV_BINARY_CACHE != 0;

// All n bytes of the entry at `offset`. A write that moves fewer bytes than it was given, or that
// finds the disk or the file-size limit reached, closes its file.
fault write_all(const file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  const host::transfer t = host::write_all(e.handle, e.device, bytes, n, offset);
  if (t.count == n) return {};
  const bool short_write =
      t.count > 0 || t.error == 0 || t.error == ENOSPC || t.error == EDQUOT || t.error == EFBIG;
  if (short_write) return {short_write_error(e.device), e.file_number};
  return {transfer_error(t.error, e.device), 0};
}

// One read of up to n bytes at `offset`; the bytes read, or -1.
std::int64_t read_some(const file_entry& e, char* bytes, std::int64_t n, std::int64_t offset, fault& f) {
  const host::transfer t = host::read_some(e.handle, e.device, bytes, n, offset);
  if (t.error == 0) return t.count;
  f = {transfer_error(t.error, e.device), 0};
  return -1;
}

void forget_window(host_file& h) { h.length = 0; }

// Reserves the blocks of [offset, offset + n); false when they cannot be had, and the write is then
// to be made for real.
bool reserve(host_file& h, const file_entry& e, std::int64_t offset, std::int64_t n) {
  if (offset >= h.reserved_begin && offset + n <= h.reserved_end) return true;
  if (const int err = host::reserve_blocks(e.handle, offset, n); err != 0) {
    if (err != ENOSPC && err != EDQUOT && err != EFBIG) h.can_hold = false;  // never on this file system
    return false;
  }
  const std::int64_t begin = offset / h.block * h.block;
  // Never past the file-size limit: a write there must be made for real, to fail as it would.
  const std::int64_t end = std::min((offset + n + h.block - 1) / h.block * h.block, host::file_size_limit());
  if (begin <= h.reserved_end && end >= h.reserved_begin && h.reserved_end > h.reserved_begin) {
    h.reserved_begin = std::min(begin, h.reserved_begin);
    h.reserved_end = std::max(end, h.reserved_end);
  } else {
    h.reserved_begin = begin;
    h.reserved_end = end;
  }
  return true;
}

// A write made at once, after everything held back.
fault write_now(file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  if (fault f = write_out_held()) return f;
  if (!e.device) forget_window(*e.shared);
  return write_all(e, bytes, n, offset);
}

}  // namespace

host_file& share(const host::file_status& status) {
  for (auto& h : host_files)
    if (h->identity == status.identity) {
      ++h->users;
      return *h;
    }
  auto h = std::make_unique<host_file>();
  h->identity = status.identity;
  h->block = status.block_size;
  h->users = 1;
  host_files.push_back(std::move(h));
  return *host_files.back();
}

void unshare(host_file* h) {
  if (h == nullptr || --h->users > 0) return;
  if (writes_holder == h) writes_holder = nullptr;
  std::erase_if(host_files, [h](const auto& p) { return p.get() == h; });
}

fault write_out_held() {
  if (writes_holder == nullptr) return {};
  host_file& h = *writes_holder;
  writes_holder = nullptr;
  const file_entry& writer = *find_entry(h.writer);
  return write_all(writer, h.data.get() + (h.dirty_begin - h.base), h.dirty_end - h.dirty_begin,
                   h.dirty_begin);
}

fault write_out_held_by(const file_entry& e) {
  if (writes_holder != e.shared || writes_holder->writer != e.file_number) return {};
  return write_out_held();
}

bool writes_held() { return writes_holder != nullptr; }

void forget_contents(host_file& h) {
  forget_window(h);
  h.reserved_begin = h.reserved_end = 0;
}

fault write_bytes(file_entry& e, const char* bytes, std::int64_t n, std::int64_t offset) {
  host_file& h = *e.shared;
  if (!cache_on || e.device || !e.can_write || !h.can_hold || n > window_size ||
      offset + n > host::file_size_limit())
    return write_now(e, bytes, n, offset);
  if (writes_holder != nullptr && writes_holder != &h)
    if (fault f = write_out_held()) return f;
  const bool fits = h.data && offset >= h.base && offset <= h.base + h.length &&
                    offset + n <= h.base + window_size;
  if (!fits) {
    if (fault f = write_out_held()) return f;
    if (!h.data) h.data = std::make_unique<char[]>(window_size);
    h.base = offset;
    h.length = 0;
  }
  if (!reserve(h, e, offset, n)) return write_now(e, bytes, n, offset);
  std::memcpy(h.data.get() + (offset - h.base), bytes, static_cast<std::size_t>(n));
  h.length = std::max(h.length, offset + n - h.base);
  if (writes_holder == &h) {
    h.dirty_begin = std::min(h.dirty_begin, offset);
    h.dirty_end = std::max(h.dirty_end, offset + n);
  } else {
    h.dirty_begin = offset;
    h.dirty_end = offset + n;
  }
  h.writer = e.file_number;
  writes_holder = &h;
  return {};
}

int read_one(file_entry& e, char& byte, fault& f) {
  const std::int64_t offset = e.position;
  host_file& h = *e.shared;
  if (!cache_on || e.device || !e.can_read) {
    if (e.device && (f = write_out_held())) return -1;
    const std::int64_t r = read_some(e, &byte, 1, offset, f);
    return r < 0 ? -1 : static_cast<int>(r);
  }
  if (offset >= h.base && offset < h.base + h.length) {
    byte = h.data[static_cast<std::size_t>(offset - h.base)];
    return 1;
  }
  if (writes_holder == &h && (f = write_out_held())) return -1;
  if (!h.data) h.data = std::make_unique<char[]>(window_size);
  const std::int64_t r = read_some(e, h.data.get(), window_size, offset, f);
  if (r < 0) return -1;
  h.base = offset;
  h.length = r;
  if (r == 0) return 0;
  byte = h.data[0];
  return 1;
}

void write_out_held_at_signal() {
  const host_file* h = writes_holder;
  if (h == nullptr) return;
  const file_entry* writer = find_entry(h->writer);
  if (writer == nullptr) return;
  (void)host::write_all(writer->handle, false, h->data.get() + (h->dirty_begin - h->base),
                        h->dirty_end - h->dirty_begin, h->dirty_begin);
}

void set_binary_cache(bool on) { cache_on = on; }

}  // namespace morv
