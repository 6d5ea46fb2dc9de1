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
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>

#include "morv/cache.h"
#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/host/file.h"
#include "morv/host/errors.h"
#include "morv/matching.h"
#include "morv/names.h"

namespace morv {

std::array<detail::open_number, 256> detail::numbers;

namespace {

// Opens placed by the command line, by number; the folder in which the other names are shown.
std::array<std::optional<placed_open>, 256> placings;
text shown_folder;

// The file the operation under way concerns: an open number's (0 for an opening), else the name,
// kept without the heap: the ending sets it, when memory may be refused for good.
int concerned_number = 0;
char concerned_chars[4096];
std::size_t concerned_length = 0;

void concern(const file_entry& e) { concerned_number = e.file_number; }

void concern_name(std::string_view name) {
  concerned_number = 0;
  concerned_length = name.copy(concerned_chars, sizeof concerned_chars);
}

// --- Output mode ------------------------------------------------------------------------------

// The column after bytes that hold no line end. It counts modulo 256, so the count may too: in
// bytes, a loop the compiler does 16 or 32 bytes at a time with no widening.
std::uint8_t counted_on(std::uint8_t column, const char* from, const char* end) {
  std::uint8_t counted = 0;
  for (const char* p = from; p < end; ++p)
    counted = static_cast<std::uint8_t>(counted + moves_column(static_cast<unsigned char>(*p)));
  return static_cast<std::uint8_t>(column + counted);
}

// The last line end among the buffer's bytes the column has not counted yet, or null.
const char* last_line_end(const file_entry& e) {
  const char* from = e.out->bytes.data() + e.column_from;
  return static_cast<const char*>(::memrchr(from, '\r', buffered(e) - e.column_from));
}

// Before a write-out empties the buffer: what follows its last line end is kept to be counted when
// a zone move asks for the column (most listings never do); a buffer without one is counted now.
void keep_column(file_entry& e) {
  const char* end = e.out->bytes.data() + buffered(e);
  const char* line_end = last_line_end(e);
  if (line_end == nullptr) {
    count_column_up(e);
    return;
  }
  const char* after = line_end + 1;
  e.column = 0;
  e.column_tail_length = static_cast<std::uint16_t>(end - after);
  std::memcpy(e.out->column_tail.data(), after, static_cast<std::size_t>(end - after));
}

fault write_out_buffer(file_entry& e) {
  window_for_write_out(e);
  if (e.truncate_pending) {
    e.truncate_pending = false;
    if (fault f = write_out_held()) return f;
    const int err = e.device ? 0 : host::truncate_file(e.handle, 0);  // a device has no length to cut
    if (err != 0) return {fault::doing::transfer, e.device, 0, err};
    forget_contents(*e.file);
  }
  if (buffered(e) == 0) return {};
  keep_column(e);
  const auto n = static_cast<std::int64_t>(buffered(e));
  set_buffered(e, 0);
  e.column_from = 0;
  const fault f = hold_in_window(e, e.written, e.out->bytes.data(), n) ? fault{} : write_bytes(e, e.out->bytes.data(), n, e.written);
  e.written += n;
  return f;
}

// --- Closing ----------------------------------------------------------------------------------

// Closes the number's handle and frees it; the first failure of its write-outs, cut or close.
fault close_entry(int n) {
  file_entry& e = detail::numbers[static_cast<std::size_t>(n)];
  fault first = write_out_held_by(e);
  const auto keep_first = [&first](fault f) {
    if (!first) first = f;
  };
  if (e.mode == file_mode::output) keep_first(write_out_buffer(e));
  keep_first(write_out_held_by(e));  // what the write-out above held
  // Only this number has written it since its open, so it is longer than written_end only by what
  // it held before: a file made by the run needs no cut.
  if (e.cut_at_close && e.can_write && !e.device && e.opened_length > e.written_end) {
    if (const int err = host::truncate_file(e.handle, e.written_end); err == 0) note_cut(*e.file, e.written_end);
    else keep_first({fault::doing::transfer, false, 0, err});
  }
  keep_first(give_back_by(e));
  if (const int err = host::close_handle(e.handle); err != 0) keep_first({fault::doing::transfer, e.device, 0, err});
  unshare(e);
  // Closed: nothing more of it is read until an open sets it all again (make_entry).
  e.mode = file_mode::closed;
  e.file = nullptr;
  e.at = {};
  e.print_next = e.print_end = nullptr;

  return first;
}

// Closes the number that a fault names, if any: what did not fit stays unwritten.
void close_named(const fault& f) {
  file_entry* closing = find_entry(f.close);
  if (closing == nullptr) return;
  file_entry& e = *closing;
  concern_name(e.shown);  // the number is closed below: its name stands
  if (e.mode == file_mode::output) set_buffered(e, 0);
  e.truncate_pending = false;
  (void)close_entry(f.close);
}

// Raises the fault's error, after closing the number that it names.
[[noreturn]] void raise_fault(fault f, call_site at) {
  close_named(f);
  runtime_error(host::error_of(f), at);
}

// The number's entry in binary mode: error 52 for a number not open, `refusal` for one open in
// output mode.
[[gnu::always_inline]] inline file_entry& binary_entry(int file_number, int refusal, call_site at) {
  if (file_number < 1 || file_number > 255) runtime_error(bad_file_name_or_number, at);
  file_entry& e = detail::numbers[static_cast<std::size_t>(file_number)];
  const file_mode mode = e.mode;
  if (mode == file_mode::closed) runtime_error(bad_file_name_or_number, at);
  concerned_number = file_number;
  if (mode != file_mode::binary) runtime_error(refusal, at);
  return e;
}

// --- Slow paths of the byte transfers -----------------------------------------------------------

// read_byte when the window does not hold the byte: refill it, or read the device or file. False
// at the end of the file.
[[gnu::noinline]] bool read_byte_through(file_entry& e, char& byte, call_site at) {
  int got = 0;
  if (fault f = read_one(e, byte, got)) raise_fault(f, at);
  if (got == 0) {
    e.end_flag = true;
    return false;
  }
  if (position_of(e) == INT32_MAX) runtime_error(bad_record_number, at);  // it would pass the limit
  return true;
}


// --- Opening ----------------------------------------------------------------------------------

// A typed name resolved: an exact host name, or the rules' path for the matching to find.
struct resolved_name {
  bool exact = false;
  bool relative = false;
  normalised_name normalised;  // when not exact
  host_path where;             // when exact; matched later otherwise
};

// What an open has found on the host: the handle, and the status of what it reached.
struct opened {
  host::opened_file file;
  host::file_status status;
};

[[noreturn]] void raise_open(int err, file_mode mode, call_site at) {
  runtime_error(host::error_of({mode == file_mode::binary ? fault::doing::open_binary : fault::doing::open_output, false, 0, err}),
                at);
}

// A placing's host path is exact as it stands; a placing's name goes through the rules instead of
// the program's.
resolved_name resolve_name(const text& name, const std::optional<placed_open>& placed, call_site at) {
  resolved_name r;
  if (placed && placed->how != placed_open::kind::name) {
    r.exact = true;
    r.where.path = r.where.open_path = placed->where;
    r.where.name = placed->where.substr(placed->where.rfind('/') + 1);
  } else {
    r.exact = exact_host_path(name, r.where);
  }
  if (!r.exact) r.normalised = normalise_name(name, current_directory(), at);
  r.relative = r.exact ? r.where.open_path.front() != '/' : r.normalised.relative;
  return r;
}

// What no open can be tried for: a bad or busy number, a device, a mode of neither kind.
void refuse_what_cannot_open(const resolved_name& r, int file_number, int mode, call_site at) {
  if (file_number < 1 || file_number > 255) runtime_error(bad_file_name_or_number, at);
  if (find_entry(file_number) != nullptr) runtime_error(file_already_open, at);
  if (r.normalised.device) {
    const text& d = r.normalised.device_name;
    // No serial port is prepared on this host, and no pipe device exists.
    runtime_error(d == "PIPE" || d == "COM1" || d == "COM2" ? device_unavailable : bad_file_mode, at);
  }
  if (mode != binary_mode && mode != output_mode) runtime_error(bad_file_mode, at);
}

// The host path of the name; a folder on its way that could not be read is the open's error.
void match_name(resolved_name& r, file_mode mode, call_site at) {
  if (!r.exact) r.where = match_path(r.normalised);
  if (r.where.read_error != 0) raise_open(r.where.read_error, mode, at);
}

// An output-mode open looks for its file among the open ones: the host file it names when it
// exists, else the same path.
void refuse_if_open(const host::file_status& named, const text& upper_path, call_site at) {
  for (const file_entry& other : detail::numbers)
    if (other.mode != file_mode::closed &&
        (named.error == 0 ? other.file->identity == named.identity : other.path == upper_path))
      runtime_error(file_already_open, at);
}

// The handle of an existing file, or of the file created when it does not exist.
host::opened_file open_host_file(const char* path, const host::file_status& status, file_mode mode) {
  host::opened_file f;
  // No open that is bound to fail: a missing file goes straight to being created.
  if (host::missing_file(status.error)) f.error = status.error;
  else if (mode == file_mode::binary) f = host::open_with_fallbacks(path, status.error == 0 && status.fifo);
  else f = host::open_for_writing(path);
  // A file that does not exist is created empty, under its name as the rules give it.
  if (host::missing_file(f.error)) return host::create_file(path, mode == file_mode::binary);
  return f;
}

// Opens or creates the file. A name that its folder's listing did not hold is most likely a new
// file, made at once without a look first (a run of segment files makes tens of thousands); one
// that has come since, or a link, is opened as any other. Binary mode alone: an output-mode open
// looks for itself among the open files first.
host::opened_file open_or_create(const host_path& where, file_mode mode, const text& upper_path, call_site at) {
  const char* path = where.open_path.c_str();
  const bool new_name = where.unlisted && mode == file_mode::binary;
  if (new_name)
    if (host::opened_file f = host::create_new_file(path); !host::name_taken(f.error)) return f;
  const host::file_status named = host::status_of(path);
  // A name ending with a separator names a folder, never a file to open or create (nor an
  // unlisted one: its last part is not empty).
  if (where.name.empty()) runtime_error(named.error == 0 ? path_file_access_error : path_not_found, at);
  if (mode == file_mode::output) refuse_if_open(named, upper_path, at);
  return open_host_file(path, named, mode);
}

// The status of what the open reached; a failed open's error. The current directory is asked for
// once a run; one gone since is what the open met.
opened check_opened(const host::opened_file& file, const resolved_name& r, file_mode mode, call_site at) {
  if (file.error != 0) {
    if (r.relative && host::no_directory(file.error)) {
      forget_current_directory();
      if (!current_directory()) runtime_error(device_unavailable, at);
    }
    raise_open(file.error, mode, at);
  }
  const host::file_status st = host::status_of(file.handle);
  if (st.error != 0) {
    (void)host::close_handle(file.handle);
    raise_open(st.error, mode, at);
  }
  if (st.directory) {  // opened for reading alone, a directory does not refuse
    (void)host::close_handle(file.handle);
    runtime_error(path_file_access_error, at);
  }
  return {file, st};
}

// The number's entry on the opened file, open once it has its host file. No memory for that is
// error 7 like any other failed allocation (memory.cpp).
// A copy of standard output's handle is written as a device is: no cut, at its own place, so that
// a shell's `>>` appends.
void make_entry(int file_number, file_mode mode, text upper_path, const opened& o, text shown, bool to_stdout) {
  file_entry& e = detail::numbers[static_cast<std::size_t>(file_number)];
  e.file_number = static_cast<std::uint8_t>(file_number);
  e.handle = o.file.handle;
  e.file = &share(e, o.status);
  e.path = std::move(upper_path);
  e.shown = std::move(shown);
  e.truncate_pending = mode == file_mode::output && !to_stdout;
  e.device = o.status.device || to_stdout;
  e.can_read = o.file.can_read;
  e.can_write = o.file.can_write;
  e.opened_length = o.status.size;
  e.end_flag = e.cut_at_close = false;
  e.column = 0;
  e.column_from = e.column_tail_length = 0;
  e.width = 255;
  e.written_end = e.written = 0;
  if (e.file->users > 1) {  // a file open twice keeps its length: no number cuts it, now or later
    e.file->shared = true;
    for (file_entry& other : detail::numbers)
      if (other.mode != file_mode::closed && other.file == e.file) other.cut_at_close = false;
  }
  e.at = {};
  // Output mode: items go in while they end within the 512 bytes (print_end one past them, as the
  // fast path compares with <); the store's other bytes fall into the buffer's store_room.
  if (mode == file_mode::output) {
    if (!e.out) e.out = std::make_unique_for_overwrite<detail::output_buffers>();
    set_buffered(e, 0);
    e.print_end = e.out->bytes.data() + output_buffer_size + 1;
  }
  e.mode = mode;
  concerned_number = file_number;
}

}  // namespace

// --- Operations -------------------------------------------------------------------------------

void count_column_up(file_entry& e) {
  if (e.mode != file_mode::output) return;  // nothing is ever put in a binary-mode file's buffer
  const char* from = e.out->bytes.data() + e.column_from;
  const char* end = e.out->bytes.data() + buffered(e);
  // Nothing before the last line end counts: the rule is applied from there on.
  if (const char* line_end = last_line_end(e)) {
    e.column = 0;
    e.column_tail_length = 0;
    from = line_end + 1;
  } else if (e.column_tail_length > 0) {
    e.column = counted_on(e.column, e.out->column_tail.data(), e.out->column_tail.data() + e.column_tail_length);
    e.column_tail_length = 0;
  }
  e.column = counted_on(e.column, from, end);
  e.column_from = static_cast<std::uint16_t>(buffered(e));
}

file_entry* find_entry(int file_number) {
  if (file_number < 1 || file_number > 255) return nullptr;
  file_entry& e = detail::numbers[static_cast<std::size_t>(file_number)];
  return e.mode == file_mode::closed ? nullptr : &e;
}

bool host_file_of(const text& name, host_path& where) {
  if (exact_host_path(name, where)) return true;
  normalised_name n;
  if (try_normalise_name(name, current_directory(), n) != 0 || n.device) return false;
  where = match_path(n);
  return where.read_error == 0;  // the open reports what kept the folder from being read
}

bool names_no_file(const text& name) {
  host_path where;
  return host_file_of(name, where) && host::no_directory(host::status_of(where.open_path.c_str()).error);
}

void place_next_open(int file_number, placed_open placing) {
  placings[static_cast<std::size_t>(file_number)] = std::move(placing);
}

void show_names_in(const text& folder) { shown_folder = folder; }

std::string_view concerned_file() {
  if (const file_entry* e = find_entry(concerned_number)) return e->shown;
  return {concerned_chars, concerned_length};
}

void open_file(const text& program_name, int file_number, int record_length, int mode, call_site at) {
  (void)record_length;  // not given by the programs; byte access needs none
  std::optional<placed_open> placed;
  if (file_number >= 1 && file_number <= 255) placed.swap(placings[static_cast<std::size_t>(file_number)]);
  const bool to_stdout = placed && placed->how == placed_open::kind::standard_output;
  const text& name = placed && placed->how == placed_open::kind::name ? placed->where : program_name;
  text shown = placed ? placed->shown : shown_folder.empty() ? name : shown_folder + "/" + name;
  concern_name(shown);
  resolved_name r = resolve_name(name, placed, at);
  refuse_what_cannot_open(r, file_number, mode, at);
  if (fault f = write_out_held()) raise_fault(f, at);
  if (fault f = give_back()) raise_fault(f, at);  // creating a file may take room
  const file_mode fmode = mode == binary_mode ? file_mode::binary : file_mode::output;
  match_name(r, fmode, at);
  text upper_path = upper_case(r.where.path);
  const host::opened_file file =
      to_stdout ? host::copy_of_standard_output() : open_or_create(r.where, fmode, upper_path, at);
  make_entry(file_number, fmode, std::move(upper_path), check_opened(file, r, fmode, at), std::move(shown),
             to_stdout);
}

// Output bytes that fill the buffer: it goes out when a 513th byte arrives.
void put_output_bytes_through(file_entry& e, const char* bytes, std::size_t n, call_site at) {
  concern(e);
  for (std::size_t i = 0; i < n; ++i) {
    if (buffered(e) == output_buffer_size)
      if (fault f = write_out_buffer(e)) raise_fault(f, at);
    *e.print_next++ = bytes[i];
  }
}

// read_byte when its cursor cannot serve it: the window, or the file, and the cursor armed again.
short_text detail::read_byte_slow(int file_number, call_site at) {
  file_entry& e = binary_entry(file_number, input_past_end, at);
  char byte;
  if (position_of(e) == INT32_MAX || !byte_from_window(e, byte))
    if (!read_byte_through(e, byte, at)) return short_text();
  move_to(e, position_of(e) + 1);
  e.end_flag = false;
  arm_read(e);
  return short_text(byte);
}

void detail::byte_value_of_empty(call_site at) { runtime_error(illegal_function_call, at); }

int at_end(int file_number, call_site at) {
  return binary_entry(file_number, bad_file_mode, at).end_flag ? -1 : 0;
}

// write_at when its cursor cannot take it: held or written, and the cursor armed again.
void detail::write_at_slow(int file_number, std::int32_t position, std::string_view t, call_site at) {
  if (position <= 0) runtime_error(bad_record_number, at);
  file_entry& e = binary_entry(file_number, bad_file_mode, at);
  if (t.empty()) return;
  const std::int64_t offset = position - 1;
  const auto n = static_cast<std::int64_t>(t.size());
  if (offset + n > INT32_MAX) runtime_error(bad_record_number, at);
  // Most writes go on where the held ones end.
  if (!hold_in_window(e, offset, t.data(), n))
    if (fault f = write_bytes(e, t.data(), n, offset)) raise_fault(f, at);
  e.written_end = std::max(e.written_end, offset + n);
  move_to(e, offset + n);
  e.end_flag = false;
  arm_write(e);
}

void cut_at_close(int file_number, call_site at) {
  file_entry& e = binary_entry(file_number, bad_file_mode, at);
  e.cut_at_close = !e.file->shared;  // another number's writes may lie past this one's
}

void write_out_held_writes(call_site at) {
  if (fault f = write_out_held()) raise_fault(f, at);
}

void close_file(int file_number, call_site at) {
  const file_entry* e = find_entry(file_number);
  if (e == nullptr) return;
  if (fault f = write_out_held()) raise_fault(f, at);
  concern_name(e->shown);  // the name stands once the number is closed
  if (fault f = close_entry(file_number)) runtime_error(host::error_of(f), at);
}

void write_out_held_at_signal() { write_out_held_at_signal_now(); }

void set_binary_cache(bool on) { cache_binary_mode(on); }

int close_next_open(bool& closed_one) {
  closed_one = false;
  if (writes_held()) {
    closed_one = true;
    const fault f = write_out_held();
    close_named(f);
    if (f) return host::error_of(f);
  }
  for (int n = 1; n <= 255; ++n)
    if (find_entry(n) != nullptr) {
      closed_one = true;
      concern_name(detail::numbers[static_cast<std::size_t>(n)].shown);
      const fault f = close_entry(n);
      return f ? host::error_of(f) : 0;
    }
  return 0;
}

void write_out_printed_at_exit() {
  for (const file_entry& e : detail::numbers) {
    if (e.mode != file_mode::output) continue;
    if (e.truncate_pending && !e.device) (void)host::truncate_file(e.handle, 0);
    if (const auto n = static_cast<std::int64_t>(buffered(e)); n > 0)
      (void)host::write_all(e.handle, e.device, e.out->bytes.data(), n, e.written);
  }
}

void close_all(call_site at) {
  bool closed_one = true;
  while (closed_one)
    if (int error = close_next_open(closed_one)) runtime_error(error, at);
}

}  // namespace morv
