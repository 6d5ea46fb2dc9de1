// File numbers and byte access.
//
// Binary mode looks unbuffered to the programs: every read sees every earlier write, whatever
// number made it, and every failure arises where a transfer per byte would raise it. Behind that, the
// numbers open on one host file share a small window of its bytes (`host_file`):
//
// - reads are served from the window and refill it, one read per window;
// - writes land in the window and are held back, at most one window's worth, in one host file at a
//   time. Each block a held write reaches is first reserved on the disk (fallocate, keeping the file's
//   size), so a disk that is full fails that very write_at, which is then made for real and fails
//   exactly as an unbuffered write does. Writes past the file-size limit are made for real too;
// - held writes are written out before any other kind of operation (opening, closing, a print
//   statement, screen output, the end of the run), and a device is never read ahead.
//
// The output-mode write-outs of 512 bytes take the same road, so a long listing costs few system
// calls while each write-out still fails where and as it would on its own.

#include "morv/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "morv/errors.h"
#include "morv/host/paths.h"
#include "morv/host/sys.h"
#include "morv/names.h"

#ifndef MORV_BINARY_CACHE
#define MORV_BINARY_CACHE 1
#endif

namespace morv {

using host::sys;

struct host_file {
  dev_t device = 0;
  ino_t inode = 0;
  int users = 0;
  bool can_hold = true;    // blocks can be reserved on its file system
  off_t block = 4096;
  std::unique_ptr<char[]> data;  // the window: the file's bytes [base, base + length)
  off_t base = 0;
  off_t length = 0;
  off_t dirty_begin = 0;   // held writes, somewhere in [dirty_begin, dirty_end) of the window
  off_t dirty_end = 0;
  int writer = 0;          // the number whose handle writes them out
  off_t reserved_begin = 0;  // blocks known to be allocated
  off_t reserved_end = 0;
};

namespace {

constexpr off_t window_size = 32 * 1024;

std::array<std::unique_ptr<file_entry>, 256> table;
std::vector<std::unique_ptr<host_file>> host_files;
host_file* holder = nullptr;  // the host file whose window holds writes, if any
bool cache_on = MORV_BINARY_CACHE != 0;

// A failure found inside the layer: its error, and the number to close before raising it (a write
// that moved fewer bytes than it was given closes its file).
struct fault {
  int error = 0;
  int close = 0;
  explicit operator bool() const { return error != 0; }
};

off_t file_size_limit() {
  static const off_t limit = [] {
    rlimit r{};
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return off_t{LLONG_MAX};
    return static_cast<off_t>(r.rlim_cur);
  }();
  return limit;
}

[[noreturn]] void raise(fault f, call_site at);

// --- Transfers --------------------------------------------------------------------------------

// All n bytes at `offset` (a device: at its own place), retrying EINTR and finishing partial writes.
fault write_all(const file_entry& e, const char* bytes, off_t n, off_t offset) {
  off_t done = 0;
  while (done < n) {
    const auto count = static_cast<size_t>(n - done);
    ssize_t r = e.device ? sys.write(e.handle, bytes + done, count)
                         : sys.pwrite(e.handle, bytes + done, count, offset + done);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      done += r;
      continue;
    }
    const int err = r < 0 ? errno : 0;
    const bool short_write = done > 0 || r == 0 || err == ENOSPC || err == EDQUOT || err == EFBIG;
    if (short_write) return {e.device ? device_io_error : disk_full, e.file_number};
    return {host::transfer_error(err, e.device), 0};
  }
  return {};
}

// One read of up to n bytes at `offset` (a device: at its own place); the bytes read, or -1.
ssize_t read_some(const file_entry& e, char* bytes, off_t n, off_t offset, fault& f) {
  for (;;) {
    const auto count = static_cast<size_t>(n);
    ssize_t r = e.device ? sys.read(e.handle, bytes, count) : sys.pread(e.handle, bytes, count, offset);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    f = {host::transfer_error(errno, e.device), 0};
    return -1;
  }
}

// --- The shared window ------------------------------------------------------------------------

fault write_out_held() {
  if (holder == nullptr) return {};
  host_file& h = *holder;
  holder = nullptr;
  const file_entry& writer = *table[static_cast<size_t>(h.writer)];
  return write_all(writer, h.data.get() + (h.dirty_begin - h.base), h.dirty_end - h.dirty_begin,
                   h.dirty_begin);
}

void forget_window(host_file& h) { h.length = 0; }

// Reserves the blocks of [offset, offset + n); false when they cannot be had, and the write is then
// to be made for real.
bool reserve(host_file& h, const file_entry& e, off_t offset, off_t n) {
  if (offset >= h.reserved_begin && offset + n <= h.reserved_end) return true;
  int r;
  do r = sys.fallocate(e.handle, FALLOC_FL_KEEP_SIZE, offset, n);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) h.can_hold = false;
    return false;
  }
  const off_t begin = offset / h.block * h.block;
  // Never past the file-size limit: a write there must be made for real, to fail as it would.
  const off_t end = std::min((offset + n + h.block - 1) / h.block * h.block, file_size_limit());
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
fault write_now(file_entry& e, const char* bytes, off_t n, off_t offset) {
  if (fault f = write_out_held()) return f;
  if (!e.device) forget_window(*e.shared);
  return write_all(e, bytes, n, offset);
}

fault write_bytes(file_entry& e, const char* bytes, off_t n, off_t offset) {
  host_file& h = *e.shared;
  if (!cache_on || e.device || !e.can_write || !h.can_hold || n > window_size ||
      offset + n > file_size_limit())
    return write_now(e, bytes, n, offset);
  if (holder != nullptr && holder != &h)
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
  std::memcpy(h.data.get() + (offset - h.base), bytes, static_cast<size_t>(n));
  h.length = std::max(h.length, offset + n - h.base);
  if (holder == &h) {
    h.dirty_begin = std::min(h.dirty_begin, offset);
    h.dirty_end = std::max(h.dirty_end, offset + n);
  } else {
    h.dirty_begin = offset;
    h.dirty_end = offset + n;
  }
  h.writer = e.file_number;
  holder = &h;
  return {};
}

// The byte at the entry's position: 1 when read, 0 at the end of the file.
int read_one(file_entry& e, char& byte, fault& f) {
  const off_t offset = e.position;
  host_file& h = *e.shared;
  if (!cache_on || e.device || !e.can_read) {
    if (e.device && (f = write_out_held())) return -1;
    const ssize_t r = read_some(e, &byte, 1, offset, f);
    return r < 0 ? -1 : static_cast<int>(r);
  }
  if (offset >= h.base && offset < h.base + h.length) {
    byte = h.data[static_cast<size_t>(offset - h.base)];
    return 1;
  }
  if (holder == &h && (f = write_out_held())) return -1;
  if (!h.data) h.data = std::make_unique<char[]>(window_size);
  const ssize_t r = read_some(e, h.data.get(), window_size, offset, f);
  if (r < 0) return -1;
  h.base = offset;
  h.length = r;
  if (r == 0) return 0;
  byte = h.data[0];
  return 1;
}

// --- Output mode ------------------------------------------------------------------------------

fault write_out_buffer(file_entry& e) {
  if (e.truncate_pending) {
    e.truncate_pending = false;
    if (fault f = write_out_held()) return f;
    int r = 0;
    if (!e.device)  // a device has no length to cut
      do r = sys.ftruncate(e.handle, 0);
      while (r != 0 && errno == EINTR);
    if (r != 0) return {host::transfer_error(errno, e.device), 0};
    forget_window(*e.shared);
    e.shared->reserved_begin = e.shared->reserved_end = 0;
  }
  if (e.buffer_count == 0) return {};
  const off_t n = e.buffer_count;
  e.buffer_count = 0;
  fault f = write_bytes(e, e.buffer.data(), n, e.written);
  e.written += n;
  return f;
}

// --- Opening and closing ----------------------------------------------------------------------

host_file& share(const struct stat& st) {
  for (auto& h : host_files)
    if (h->device == st.st_dev && h->inode == st.st_ino) {
      ++h->users;
      return *h;
    }
  auto h = std::make_unique<host_file>();
  h->device = st.st_dev;
  h->inode = st.st_ino;
  h->block = st.st_blksize > 0 ? st.st_blksize : 4096;
  h->users = 1;
  host_files.push_back(std::move(h));
  return *host_files.back();
}

void unshare(host_file* h) {
  if (h == nullptr || --h->users > 0) return;
  if (holder == h) holder = nullptr;
  std::erase_if(host_files, [h](const auto& p) { return p.get() == h; });
}

// Closes the number's handle and frees it; the first failure of its write-out or close, or 0.
int close_entry(int n) {
  auto& slot = table[static_cast<size_t>(n)];
  file_entry& e = *slot;
  int error = 0;
  if (holder == e.shared && holder->writer == n)
    if (fault f = write_out_held()) error = f.error;
  if (e.mode == file_mode::output)
    if (fault f = write_out_buffer(e); f && error == 0) error = f.error;
  if (holder == e.shared && holder->writer == n)  // what the write-out above held
    if (fault f = write_out_held(); f && error == 0) error = f.error;
  if (sys.close(e.handle) != 0 && errno != EINTR && error == 0)
    error = host::transfer_error(errno, e.device);
  unshare(e.shared);
  slot.reset();
  return error;
}

void raise(fault f, call_site at) {
  if (f.close != 0 && table[static_cast<size_t>(f.close)]) {
    file_entry& e = *table[static_cast<size_t>(f.close)];
    if (e.mode == file_mode::output) e.buffer_count = 0;  // what did not fit stays unwritten
    e.truncate_pending = false;
    (void)close_entry(f.close);
  }
  runtime_error(f.error, at);
}

// Refusals that binary mode meets with its fallbacks: access, a read-only file system, a file in use.
bool refused_access(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY || err == EBUSY;
}

int open_handle(const char* path, int flags) {
  int fd;
  do fd = sys.open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// read_byte when the window does not hold the byte: refill it, or read the device or file.
[[gnu::noinline]] text read_byte_through(file_entry& e, call_site at) {
  char byte;
  fault f;
  const int got = read_one(e, byte, f);
  if (got < 0) raise(f, at);
  if (got == 0) {
    e.end_flag = true;
    return text();
  }
  if (e.position == INT32_MAX) runtime_error(bad_record_number, at);  // it would pass the limit
  ++e.position;
  e.end_flag = false;
  return text(1, byte);
}

// Output bytes that fill the buffer: it goes out when a 513th byte arrives.
[[gnu::noinline]] void put_output_bytes_through(file_entry& e, const char* bytes, std::size_t n,
                                                call_site at) {
  for (std::size_t i = 0; i < n; ++i) {
    if (e.buffer_count == e.buffer.size())
      if (fault f = write_out_buffer(e)) raise(f, at);
    e.buffer[e.buffer_count++] = bytes[i];
  }
}

}  // namespace

// --- Operations -------------------------------------------------------------------------------

file_entry* find_entry(int file_number) {
  if (file_number < 1 || file_number > 255) return nullptr;
  return table[static_cast<size_t>(file_number)].get();
}

void open_file(const text& name, int file_number, int record_length, int mode, call_site at) {
  (void)record_length;  // not given by the programs; byte access needs none
  const normalised_name normalised = normalise_name(name, at);
  if (file_number < 1 || file_number > 255) runtime_error(bad_file_name_or_number, at);
  if (table[static_cast<size_t>(file_number)]) runtime_error(file_already_open, at);
  if (normalised.device) {
    const text& d = normalised.device_name;
    // No serial port is prepared on this host, and no pipe device exists.
    runtime_error(d == "PIPE" || d == "COM1" || d == "COM2" ? device_unavailable : bad_file_mode, at);
  }
  if (mode != binary_mode && mode != output_mode) runtime_error(bad_file_mode, at);
  if (fault f = write_out_held()) raise(f, at);

  const host::host_path where = host::match_path(normalised.parts);
  const char* path = where.path.c_str();
  const file_mode fmode = mode == binary_mode ? file_mode::binary : file_mode::output;
  const host::open_kind kind = fmode == file_mode::binary ? host::open_kind::binary : host::open_kind::output;
  text upper_path = upper_case(where.path);

  struct stat st{};
  const bool exists = sys.stat(path, &st) == 0;
  const bool missing = !exists && errno == ENOENT;
  // A name ending with a separator names a folder, never a file to open or create.
  if (where.name.empty()) runtime_error(exists ? path_file_access_error : path_not_found, at);
  if (fmode == file_mode::output) {
    for (const auto& other : table) {
      if (!other) continue;
      const bool same = exists ? other->host_device == st.st_dev && other->host_inode == st.st_ino
                               : other->path == upper_path;
      if (same) runtime_error(file_already_open, at);
    }
  }

  int fd = -1;
  bool can_read = false, can_write = false;
  if (missing) {
    errno = ENOENT;  // no open that is bound to fail: straight to creating it
  } else if (fmode == file_mode::binary) {
    // A FIFO is opened for reading alone: holding its writing end too would keep its end from coming.
    struct { int flags; bool read, write; } tries[] = {
        {O_RDWR, true, true}, {O_WRONLY, false, true}, {O_RDONLY, true, false}};
    const bool fifo = exists && S_ISFIFO(st.st_mode);
    int first_refusal = 0;  // what the run ends with when every fallback is refused too
    for (std::size_t i = fifo ? 2 : 0; i < 3; ++i) {
      fd = open_handle(path, tries[i].flags);
      if (fd >= 0) {
        can_read = tries[i].read;
        can_write = tries[i].write;
        break;
      }
      if (!refused_access(errno)) break;
      if (first_refusal == 0) first_refusal = errno;
      if (i == 2) errno = first_refusal;
    }
  } else {
    fd = open_handle(path, O_WRONLY);
    can_write = true;
  }
  if (fd < 0 && errno == ENOENT) {
    // The file does not exist: create it empty, under its name as the rules give it.
    fd = open_handle(path, (fmode == file_mode::binary ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL);
    if (fd < 0) runtime_error(host::open_error(errno, kind), at);
    can_read = fmode == file_mode::binary;
    can_write = true;
  }
  if (fd < 0) runtime_error(host::open_error(errno, kind), at);
  if (sys.fstat(fd, &st) != 0) {
    const int err = errno;
    sys.close(fd);
    runtime_error(host::open_error(err, kind), at);
  }
  if (S_ISDIR(st.st_mode)) {  // opened for reading alone, a directory does not refuse
    sys.close(fd);
    runtime_error(path_file_access_error, at);
  }

  try {
    auto e = std::make_unique<file_entry>();
    e->file_number = static_cast<std::uint8_t>(file_number);
    e->mode = fmode;
    e->handle = fd;
    e->path = std::move(upper_path);
    e->truncate_pending = fmode == file_mode::output;
    e->device = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    e->can_read = can_read;
    e->can_write = can_write;
    e->host_device = st.st_dev;
    e->host_inode = st.st_ino;
    e->shared = &share(st);
    table[static_cast<size_t>(file_number)] = std::move(e);
  } catch (const std::bad_alloc&) {
    sys.close(fd);
    runtime_error(out_of_memory, at);
  }
}

text read_byte(int file_number, call_site at) {
  file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(input_past_end, at);
  // Most reads find their byte in the window (which stays empty when the cache is off).
  const host_file& h = *e->shared;
  const off_t in_window = e->position - h.base;
  if (e->can_read && in_window >= 0 && in_window < h.length && e->position != INT32_MAX) {
    ++e->position;
    e->end_flag = false;
    return text(1, h.data[static_cast<size_t>(in_window)]);
  }
  return read_byte_through(*e, at);
}

int byte_value(const text& t, call_site at) {
  if (t.empty()) runtime_error(illegal_function_call, at);
  return static_cast<unsigned char>(t[0]);
}

int at_end(int file_number, call_site at) {
  const file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(bad_file_mode, at);
  return e->end_flag ? -1 : 0;
}

void write_at(int file_number, std::int32_t position, const text& t, call_site at) {
  if (position <= 0) runtime_error(bad_record_number, at);
  file_entry* e = find_entry(file_number);
  if (e == nullptr) runtime_error(bad_file_name_or_number, at);
  if (e->mode != file_mode::binary) runtime_error(bad_file_mode, at);
  if (t.empty()) return;
  const off_t offset = position - 1;
  const auto n = static_cast<off_t>(t.size());
  if (offset + n > INT32_MAX) runtime_error(bad_record_number, at);
  host_file& h = *e->shared;
  const off_t in_window = offset - h.base;
  if (holder == &h && e->can_write && in_window >= 0 && in_window <= h.length &&
      in_window + n <= window_size && offset >= h.reserved_begin && offset + n <= h.reserved_end) {
    // Most writes go on where the held ones end, in blocks already reserved.
    for (off_t i = 0; i < n; ++i) h.data[static_cast<size_t>(in_window + i)] = t[static_cast<size_t>(i)];
    h.length = std::max(h.length, in_window + n);
    h.dirty_begin = std::min(h.dirty_begin, offset);
    h.dirty_end = std::max(h.dirty_end, offset + n);
    h.writer = e->file_number;
  } else if (fault f = write_bytes(*e, t.data(), n, offset)) {
    raise(f, at);
  }
  e->position = static_cast<std::int32_t>(offset + n);
  e->end_flag = false;
}

void put_output_bytes(file_entry& e, const char* bytes, std::size_t n, call_site at) {
  if (n > e.buffer.size() - e.buffer_count) {
    put_output_bytes_through(e, bytes, n, at);
    return;
  }
  char* to = e.buffer.data() + e.buffer_count;  // it fits: no write-out in between
  for (std::size_t i = 0; i < n; ++i) to[i] = bytes[i];
  e.buffer_count = static_cast<std::uint16_t>(e.buffer_count + n);
}

void write_out_held_at_signal() {
  const host_file* h = holder;
  if (h == nullptr || h->writer < 1 || h->writer > 255) return;
  const file_entry* writer = table[static_cast<size_t>(h->writer)].get();
  if (writer == nullptr) return;
  const char* bytes = h->data.get() + (h->dirty_begin - h->base);
  for (off_t done = 0, n = h->dirty_end - h->dirty_begin; done < n;) {
    const ssize_t r = ::pwrite(writer->handle, bytes + done, static_cast<size_t>(n - done), h->dirty_begin + done);
    if (r <= 0 && errno != EINTR) return;
    if (r > 0) done += r;
  }
}

void settle_files(call_site at) {
  if (fault f = write_out_held()) raise(f, at);
}

void close_file(int file_number, call_site at) {
  if (find_entry(file_number) == nullptr) return;
  if (fault f = write_out_held()) raise(f, at);
  if (int error = close_entry(file_number)) runtime_error(error, at);
}

int close_next_open(bool& closed_one) {
  closed_one = false;
  if (holder != nullptr) {
    closed_one = true;
    fault f = write_out_held();
    if (f.close != 0 && table[static_cast<size_t>(f.close)]) (void)close_entry(f.close);
    if (f) return f.error;
  }
  for (int n = 1; n <= 255; ++n)
    if (table[static_cast<size_t>(n)]) {
      closed_one = true;
      return close_entry(n);
    }
  return 0;
}

void close_all(call_site at) {
  bool closed_one = true;
  while (closed_one)
    if (int error = close_next_open(closed_one)) runtime_error(error, at);
}

void set_binary_cache(bool on) { cache_on = on; }
bool binary_cache() { return cache_on; }

}  // namespace morv
