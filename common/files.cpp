// File numbers and byte access (files.h, file_table.h): the table of open files and the rules of
// the two modes. Public, on top of the name rules, the matching, the cache and the host files.
//
// Binary mode looks unbuffered to the programs: every read sees every earlier write, whatever
// number made it, and every failure arises where a transfer per byte would raise it. Its cache
// (cache.h) is what makes that fast. Output mode gathers a print statement's bytes in the entry's
// 512-byte buffer and writes them out when a 513th byte comes or the number is closed; the first
// write-out cuts the file to length 0.

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "morv/cache.h"
#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/host/file.h"
#include "morv/host_errors.h"
#include "morv/matching.h"
#include "morv/memory.h"
#include "morv/names.h"

namespace morv {

std::array<detail::cursor, 256> detail::cursors;

namespace {

std::array<std::unique_ptr<file_entry>, 256> table;

// The print cursor of a binary-mode number: no room, so that its items take the slow path.
char no_room[short_text::store_room];

// --- Output mode ------------------------------------------------------------------------------

fault write_out_buffer(file_entry& e) {
  window_for_write_out(e);
  if (e.truncate_pending) {
    e.truncate_pending = false;
    if (fault f = write_out_held()) return f;
    const int err = e.device ? 0 : host::truncate_file(e.handle, 0);  // a device has no length to cut
    if (err != 0) return {transfer_error(err, e.device), 0};
    forget_contents(*e.shared);
  }
  if (buffered(e) == 0) return {};
  settle_column(e);
  const auto n = static_cast<std::int64_t>(buffered(e));
  set_buffered(e, 0);
  e.column_from = 0;
  fault f = write_bytes(e, e.buffer.data(), n, e.written);
  e.written += n;
  return f;
}

// --- Closing ----------------------------------------------------------------------------------

// Closes the number's handle and frees it; the first failure of its write-out or close, or 0.
int close_entry(int n) {
  auto& slot = table[static_cast<std::size_t>(n)];
  file_entry& e = *slot;
  settle_cursors(e.shared);
  int error = 0;
  if (fault f = write_out_held_by(e)) error = f.error;
  if (e.mode == file_mode::output)
    if (fault f = write_out_buffer(e); f && error == 0) error = f.error;
  if (fault f = write_out_held_by(e); f && error == 0) error = f.error;  // what the write-out above held
  // Only this number has written it since its open, so it is longer than written_end only by what
  // it held before: a file made by the run needs no cut.
  if (e.cut_at_close && e.can_write && !e.device && e.opened_length > e.written_end) {
    if (const int err = host::truncate_file(e.handle, e.written_end); err == 0)
      note_cut(*e.shared, e.written_end);
    else if (error == 0)
      error = transfer_error(err, false);
  }
  if (fault f = give_back_by(e); f && error == 0) error = f.error;
  if (const int err = host::close_handle(e.handle); err != 0 && error == 0)
    error = transfer_error(err, e.device);
  unshare(e);
  cursor_of(e) = {};
  slot.reset();
  return error;
}

// Raises the fault's error, after closing the number that it names.
[[noreturn]] void raise_fault(fault f, call_site at) {
  if (f.close != 0 && table[static_cast<std::size_t>(f.close)]) {
    file_entry& e = *table[static_cast<std::size_t>(f.close)];
    if (e.mode == file_mode::output) set_buffered(e, 0);  // what did not fit stays unwritten
    e.truncate_pending = false;
    (void)close_entry(f.close);
  }
  runtime_error(f.error, at);
}

// --- Slow paths of the byte transfers -----------------------------------------------------------

// read_byte when the window does not hold the byte: refill it, or read the device or file.
[[gnu::noinline]] short_text read_byte_through(file_entry& e, call_site at) {
  char byte;
  fault f;
  const int got = read_one(e, byte, f);
  if (got < 0) raise_fault(f, at);
  if (got == 0) {
    e.end_flag = true;
    return short_text();
  }
  if (e.position == INT32_MAX) runtime_error(bad_record_number, at);  // it would pass the limit
  ++e.position;
  e.end_flag = false;
  return short_text(byte);
}

// Output bytes that fill the buffer: it goes out when a 513th byte arrives.
[[gnu::noinline]] void put_output_bytes_through(file_entry& e, const char* bytes, std::size_t n,
                                                call_site at) {
  for (std::size_t i = 0; i < n; ++i) {
    if (buffered(e) == output_buffer_size)
      if (fault f = write_out_buffer(e)) raise_fault(f, at);
    *cursor_of(e).print_next++ = bytes[i];
  }
}

// --- Opening ----------------------------------------------------------------------------------

// The handle of an existing file, or of the file created when it does not exist.
host::opened_file open_host_file(const char* path, const host::file_status& status, file_mode mode) {
  host::opened_file f;
  if (missing_file(status.error)) f.error = status.error;  // no open that is bound to fail: straight to creating it
  else if (mode == file_mode::binary) f = host::open_with_fallbacks(path, status.error == 0 && status.fifo);
  else f = host::open_for_writing(path);
  // A file that does not exist is created empty, under its name as the rules give it.
  if (missing_file(f.error)) return host::create_file(path, mode == file_mode::binary);
  return f;
}

}  // namespace

// --- Operations -------------------------------------------------------------------------------

void settle_column(file_entry& e) {
  if (e.mode != file_mode::output) return;  // nothing is ever put in a binary-mode file's buffer
  const char* from = e.buffer.data() + e.column_from;
  const char* end = e.buffer.data() + buffered(e);
  // Nothing before the last line end counts: the rule is applied from there on.
  if (const void* line_end = ::memrchr(from, '\r', static_cast<std::size_t>(end - from)))
    from = static_cast<const char*>(line_end);
  std::uint8_t column = e.column;
  if (from < end && *from == '\r') count_column(column, '\r');
  // No line end follows: the rest only moves the column on. The column counts modulo 256, so the
  // count may too: in bytes, a loop the compiler does 16 or 32 bytes at a time with no widening.
  std::uint8_t counted = 0;
  for (const char* p = from; p < end; ++p)
    counted = static_cast<std::uint8_t>(counted + moves_column(static_cast<unsigned char>(*p)));
  e.column = static_cast<std::uint8_t>(column + counted);
  e.column_from = static_cast<std::uint16_t>(buffered(e));
}

file_entry* find_entry(int file_number) {
  if (file_number < 1 || file_number > 255) return nullptr;
  return table[static_cast<std::size_t>(file_number)].get();
}

bool names_no_file(const text& name) {
  host_path where;
  if (!exact_host_path(name, where)) {
    normalised_name n;
    if (try_normalise_name(name, current_directory(), n) != 0 || n.device) return false;
    where = match_path(n);
    if (where.read_error != 0) return false;  // the open reports what kept the folder from being read
  }
  const int error = host::status_of(where.open_path.c_str()).error;
  return no_directory(error);
}

void open_file(const text& name, int file_number, int record_length, int mode, call_site at) {
  (void)record_length;  // not given by the programs; byte access needs none
  host_path where;
  const bool exact = exact_host_path(name, where);
  normalised_name normalised;
  if (!exact) normalised = normalise_name(name, current_directory(), at);
  if (file_number < 1 || file_number > 255) runtime_error(bad_file_name_or_number, at);
  if (table[static_cast<std::size_t>(file_number)]) runtime_error(file_already_open, at);
  if (normalised.device) {
    const text& d = normalised.device_name;
    // No serial port is prepared on this host, and no pipe device exists.
    runtime_error(d == "PIPE" || d == "COM1" || d == "COM2" ? device_unavailable : bad_file_mode, at);
  }
  if (mode != binary_mode && mode != output_mode) runtime_error(bad_file_mode, at);
  if (fault f = write_out_held()) raise_fault(f, at);
  if (fault f = give_back()) raise_fault(f, at);  // creating a file may take room

  if (!exact) where = match_path(normalised);
  const char* path = where.open_path.c_str();
  const file_mode fmode = mode == binary_mode ? file_mode::binary : file_mode::output;
  const open_kind kind = fmode == file_mode::binary ? open_kind::binary : open_kind::output;
  if (where.read_error != 0) {
    const int error = open_error(where.read_error, kind);
    if (error == out_of_memory) memory_refused(at);
    runtime_error(error, at);
  }
  text upper_path = upper_case(where.path);

  // A name that its folder's listing did not hold is most likely a new file, made at once without a
  // look first (a run of segment files makes tens of thousands); one that has come since, or a
  // link, is opened as any other. Binary mode alone: an output-mode open looks for itself among the
  // open files first.
  host::opened_file opened;
  const bool new_name = where.unlisted && fmode == file_mode::binary;
  if (new_name) opened = host::create_new_file(path);
  if (!new_name || name_taken(opened.error)) {
    const host::file_status named = host::status_of(path);
    const bool exists = named.error == 0;
    // A name ending with a separator names a folder, never a file to open or create (nor an
    // unlisted one: its last part is not empty).
    if (where.name.empty()) runtime_error(exists ? path_file_access_error : path_not_found, at);
    if (fmode == file_mode::output) {
      for (const auto& other : table) {
        if (!other) continue;
        const bool same = exists ? other->host_device == named.identity.device &&
                                       other->host_inode == named.identity.inode
                                 : other->path == upper_path;
        if (same) runtime_error(file_already_open, at);
      }
    }
    opened = open_host_file(path, named, fmode);
  }
  if (opened.error != 0) {
    // The current directory is asked for once a run; one gone since is what the open met.
    const bool relative = exact ? name.front() != '/' : normalised.relative;
    if (relative && no_directory(opened.error)) {
      forget_current_directory();
      if (!current_directory()) runtime_error(device_unavailable, at);
    }
    runtime_error(open_error(opened.error, kind), at);
  }
  const host::file_status st = host::status_of(opened.handle);
  if (st.error != 0) {
    (void)host::close_handle(opened.handle);
    runtime_error(open_error(st.error, kind), at);
  }
  if (st.directory) {  // opened for reading alone, a directory does not refuse
    (void)host::close_handle(opened.handle);
    runtime_error(path_file_access_error, at);
  }

  // No memory for the entry is error 7 like any other failed allocation (memory.cpp).
  auto e = std::make_unique<file_entry>();
  e->file_number = static_cast<std::uint8_t>(file_number);
  e->mode = fmode;
  e->handle = opened.handle;
  e->path = std::move(upper_path);
  e->truncate_pending = fmode == file_mode::output;
  e->device = st.device;
  e->can_read = opened.can_read;
  e->can_write = opened.can_write;
  e->host_device = st.identity.device;
  e->host_inode = st.identity.inode;
  e->opened_length = st.size;
  e->shared = &share(st, opened.handle);
  e->cursor = &detail::cursors[static_cast<std::size_t>(file_number)];
  if (e->shared->users > 1)  // a file open twice keeps its length: neither number cuts it
    for (auto& other : table)
      if (other && other->shared == e->shared) other->cut_at_close = false;
  detail::cursor& c = cursor_of(*e);
  c = {};
  c.open = true;
  // Output mode: items go in while they end within the 512 bytes (print_end one past them, as the
  // fast path compares with <); the store's other bytes fall into the buffer's store_room.
  c.print_next = fmode == file_mode::output ? e->buffer.data() : no_room;
  c.print_end = fmode == file_mode::output ? e->buffer.data() + output_buffer_size + 1 : no_room;
  table[static_cast<std::size_t>(file_number)] = std::move(e);
}

// read_byte when its cursor cannot serve it: the window, or the file, and the cursor armed again.
short_text detail::read_byte_slow(int file_number, call_site at) {
  file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(input_past_end, at);
  settle_cursors(e->shared);
  char byte;
  short_text got;
  if (e->position != INT32_MAX && byte_from_window(*e, byte)) {
    ++e->position;
    e->end_flag = false;
    got = short_text(byte);
  } else {
    got = read_byte_through(*e, at);
  }
  if (!got.empty()) arm_read(*e);
  return got;
}

void detail::byte_value_of_empty(call_site at) { runtime_error(illegal_function_call, at); }

int at_end(int file_number, call_site at) {
  const file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(bad_file_mode, at);
  return e->end_flag ? -1 : 0;
}

// write_at when its cursor cannot take it: held or written, and the cursor armed again.
void detail::write_at_slow(int file_number, std::int32_t position, std::string_view t, call_site at) {
  if (position <= 0) runtime_error(bad_record_number, at);
  file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(bad_file_mode, at);
  settle_cursors(e->shared);
  if (t.empty()) return;
  const std::int64_t offset = position - 1;
  const auto n = static_cast<std::int64_t>(t.size());
  if (offset + n > INT32_MAX) runtime_error(bad_record_number, at);
  // Most writes go on where the held ones end.
  if (!hold_in_window(*e, offset, t.data(), n))
    if (fault f = write_bytes(*e, t.data(), n, offset)) raise_fault(f, at);
  e->written_end = std::max(e->written_end, offset + n);
  e->position = static_cast<std::int32_t>(offset + n);
  e->end_flag = false;
  arm_write(*e);
}

void cut_at_close(int file_number, call_site at) {
  file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(bad_file_mode, at);
  e->cut_at_close = e->shared->users == 1;
}

void put_output_bytes(file_entry& e, const char* bytes, std::size_t n, call_site at) {
  if (n > output_buffer_size - buffered(e)) {
    put_output_bytes_through(e, bytes, n, at);
    return;
  }
  char* to = cursor_of(e).print_next;  // it fits: no write-out in between
  for (std::size_t i = 0; i < n; ++i) to[i] = bytes[i];
  cursor_of(e).print_next = to + n;
}

void write_out_held_writes(call_site at) {
  if (fault f = write_out_held()) raise_fault(f, at);
}

void close_file(int file_number, call_site at) {
  if (find_entry(file_number) == nullptr) return;
  if (fault f = write_out_held()) raise_fault(f, at);
  if (int error = close_entry(file_number)) runtime_error(error, at);
}

void write_out_held_at_signal() { write_out_held_at_signal_now(); }

void set_binary_cache(bool on) { cache_binary_mode(on); }

int close_next_open(bool& closed_one) {
  closed_one = false;
  if (writes_held()) {
    closed_one = true;
    fault f = write_out_held();
    if (f.close != 0 && table[static_cast<std::size_t>(f.close)]) (void)close_entry(f.close);
    if (f) return f.error;
  }
  for (int n = 1; n <= 255; ++n)
    if (table[static_cast<std::size_t>(n)]) {
      closed_one = true;
      return close_entry(n);
    }
  return 0;
}

void write_out_printed_at_exit() {
  for (const auto& slot : table) {
    if (!slot || slot->mode != file_mode::output) continue;
    const file_entry& e = *slot;
    if (e.truncate_pending && !e.device) (void)host::truncate_file(e.handle, 0);
    if (const auto n = static_cast<std::int64_t>(buffered(e)); n > 0)
      (void)host::write_all(e.handle, e.device, e.buffer.data(), n, e.written);
  }
}

void close_all(call_site at) {
  bool closed_one = true;
  while (closed_one)
    if (int error = close_next_open(closed_one)) runtime_error(error, at);
}

}  // namespace morv
