// Texts and call sites, the small types every operation of the library takes.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace morv {

// A byte string with a length; each byte 0 to 255, compared byte by byte.
using text = std::string;

namespace detail {
// A short text was given more than it holds: a fault of the program, never of its input.
[[noreturn, gnu::cold]] void short_text_overflow(std::size_t length);
}  // namespace detail

// A text of at most 15 bytes held in place: what read_byte and hex_text give, and what a program
// keeps of them, a byte or a few digits. Its length is its 16th byte. It is one 16-byte value,
// made, copied and stored whole: built a byte at a time in memory and then loaded whole, it would
// stall the processor.
class short_text {
 public:
  static constexpr std::size_t capacity = 15;
  // What store_at writes: all 16 bytes, whatever the length. A buffer that a short text is stored
  // into has this much room past the last byte a text may end at.
  static constexpr std::size_t store_room = 16;

  constexpr short_text() = default;
  explicit constexpr short_text(char c) : bytes_{c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1} {}
  // Given more than 15 bytes, the run stops with a message (no program does it).
  explicit constexpr short_text(std::string_view s) : bytes_(pack(s)) {}
  // Written out, as copies of the one 16-byte value, rather than defaulted: a defaulted (trivial)
  // copy is a copy of memory to g++ 12, which then loses what it knew of the value, the length 1 of
  // a byte from read_byte. To see it, default these two: `sh bench/profile.sh build/bin` counts
  // 30.4 instructions a byte of morvbin where these give 29.4 (morvhex 60.7 either way). The cost
  // of keeping them: the slow paths return a short text through memory, not in a register.
  constexpr short_text(const short_text& other) : bytes_(other.bytes_) {}
  constexpr short_text& operator=(const short_text& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  short_text& operator=(std::string_view s) {
    bytes_ = pack(s);
    return *this;
  }

  std::size_t size() const { return static_cast<unsigned char>(bytes_[capacity]); }
  bool empty() const { return bytes_[capacity] == 0; }
  const char* data() const { return reinterpret_cast<const char*>(&bytes_); }
  char operator[](std::size_t i) const { return bytes_[i]; }
  operator std::string_view() const { return {data(), size()}; }
  operator text() const { return text(data(), size()); }
  short_text substr(std::size_t pos, std::size_t n = capacity) const {
    return short_text(std::string_view(*this).substr(pos, n));
  }

  // Stores the 16 bytes at `to`, which has store_room bytes of room: one store. It is typed as whole
  // numbers, not characters, so that the compiler knows it changes none of the program's own
  // variables. The aliasing rule that follows: bytes stored so may be read only as characters
  // (char, memcpy, a system call), never through a pointer to another type; the buffers written
  // so (an output-mode file's buffer, binary mode's window) say it again beside their declarations.
  void store_at(char* to) const {
    // Packed, so that the store may go to any address.
    struct [[gnu::packed]] stored {
      long long bytes __attribute__((vector_size(16)));
    };
    reinterpret_cast<stored*>(to)->bytes = reinterpret_cast<decltype(stored::bytes)>(bytes_);
  }

  friend bool operator==(const short_text& a, std::string_view b) { return std::string_view(a) == b; }
  friend bool operator==(const short_text& a, const short_text& b) {
    return std::string_view(a) == std::string_view(b);
  }

 private:
  using bytes16 = char __attribute__((vector_size(16)));

  static constexpr bytes16 pack(std::string_view s) {
    if (s.size() > capacity) detail::short_text_overflow(s.size());
    char b[capacity + 1] = {};
    for (std::size_t i = 0; i < s.size(); ++i) b[i] = s[i];
    b[capacity] = static_cast<char>(s.size());
    return bytes16{b[0], b[1], b[2],  b[3],  b[4],  b[5],  b[6],  b[7],
                   b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
  }

  bytes16 bytes_ = {};
};

static_assert(sizeof(short_text) == short_text::store_room, "a short text is one 16-byte value");

// Joined with a short text, a text is a text of any length.
inline text operator+(std::string_view a, const short_text& b) {
  text joined(a);
  joined.append(b.data(), b.size());
  return joined;
}
inline text operator+(const short_text& a, std::string_view b) {
  text joined(a.data(), a.size());
  joined.append(b);
  return joined;
}
inline text operator+(const short_text& a, const short_text& b) { return a + std::string_view(b); }

// The programs' reals: bytes, lengths, flags and counters. Every value they take is a whole number
// or a whole number plus one half, so all their arithmetic is exact in any floating-point type.
using real = double;

// The place in the program of the call that is under way; run-time error reports name it.
using call_site = std::source_location;

}  // namespace morv
