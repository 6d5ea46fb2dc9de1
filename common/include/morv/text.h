// Texts and call sites, the small types every operation of the library takes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace morv {

// A byte string with a length; each byte 0 to 255, compared byte by byte.
using text = std::string;

namespace detail {
// A short text was given more than it holds: a fault of the program, never of its input.
[[noreturn, gnu::cold]] void short_text_overflow(std::size_t length);

// The word whose bytes lie in memory, on a host of byte order `order`, as the bytes of `w` lie in
// its value: byte i of the text at bits 8i to 8i + 7. It is its own inverse; on a little-endian
// host it is `w` itself.
template <std::endian order>
constexpr std::uint64_t in_memory_order(std::uint64_t w) {
  static_assert(order == std::endian::little || order == std::endian::big, "a word has one byte order");
  if constexpr (order == std::endian::little) {
    return w;
  } else {
    return __builtin_bswap64(w);
  }
}
}  // namespace detail

// A text of at most 15 bytes held in place: what read_byte and hex_text give, and what a program
// keeps of them, a byte or a few digits. Its bytes lie in two 64-bit words, in memory order, unused
// bytes 0; its length is the 16th byte. The words live in registers: made from a byte, a text gives
// that byte and its length back without a trip through memory, and it is stored in two stores.
// The operations work on the words' values, byte i at bits 8i to 8i + 7 (`value`); the members hold
// them in memory order (`word`), so that data() and store_at give the bytes on either byte order.
class short_text {
 public:
  static constexpr std::size_t capacity = 15;
  // What store_at writes: all 16 bytes, whatever the length. A buffer that a short text is stored
  // into has this much room past the last byte a text may end at.
  static constexpr std::size_t store_room = 16;

  constexpr short_text() = default;
  explicit constexpr short_text(char c)
      : low_(word(static_cast<unsigned char>(c))), high_(word(length_bits(1))) {}
  // Given more than 15 bytes, the run stops with a message (no program does it).
  explicit constexpr short_text(std::string_view s) { pack(s); }
  short_text& operator=(std::string_view s) {
    pack(s);
    return *this;
  }

  constexpr std::size_t size() const { return static_cast<std::size_t>(value(high_) >> 56); }
  constexpr bool empty() const { return size() == 0; }
  const char* data() const { return reinterpret_cast<const char*>(&low_); }
  constexpr char operator[](std::size_t i) const {
    return static_cast<char>((i < 8 ? value(low_) >> (8 * i) : value(high_) >> (8 * (i - 8))) & 0xFFu);
  }
  operator std::string_view() const { return {data(), size()}; }
  operator text() const { return text(data(), size()); }
  short_text substr(std::size_t pos, std::size_t n = capacity) const {
    return short_text(std::string_view(*this).substr(pos, n));
  }

  // Stores the 16 bytes at `to`, which has store_room bytes of room: two stores, typed as long long,
  // a type that no variable of a program, of a text or of the library's cursors has, so that the
  // compiler knows they change none of them (they are unsigned long, int, float, pointers; on a
  // 32-bit host a 64-bit count is a long long, which the stores may then change: slower, not
  // wrong). The aliasing rule that follows: bytes stored so may be read only as characters (char,
  // memcpy, a system call), never through a pointer to another type; the buffers written so (an
  // output-mode file's buffer, binary mode's window) say it again beside their declarations.
  void store_at(char* to) const {
    struct [[gnu::packed]] stored {  // packed: the stores may go to any address
      long long low, high;
    };
    auto* s = reinterpret_cast<stored*>(to);
    s->low = static_cast<long long>(low_);
    s->high = static_cast<long long>(high_);
  }

  // A literal in front of a short text is a short text, made in registers: the pad of a digit costs
  // a few shifts. Given more than 15 bytes in all, the run stops as for any short text.
  template <std::size_t N>
  friend constexpr short_text operator+(const char (&front)[N], const short_text& back) {
    constexpr std::size_t k = N - 1;
    static_assert(k > 0 && k < 8);
    const std::size_t n = back.size();
    if (n + k > capacity) [[unlikely]] detail::short_text_overflow(n + k);
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < k; ++i)
      head |= std::uint64_t{static_cast<unsigned char>(front[i])} << (8 * i);
    const std::uint64_t low = value(back.low_), high = value(back.high_);
    short_text joined;
    joined.low_ = word(low << (8 * k) | head);
    // The old length moves out of the high word, and byte 15 - k, unused and so 0 (n + k <= 15),
    // into its place.
    joined.high_ = word((high << (8 * k) | low >> (64 - 8 * k)) | length_bits(n + k));
    return joined;
  }

  friend constexpr bool operator==(const short_text& a, const short_text& b) {
    return a.low_ == b.low_ && a.high_ == b.high_;
  }
  friend bool operator==(const short_text& a, std::string_view b) { return std::string_view(a) == b; }

 private:
  static constexpr std::uint64_t length_bits(std::size_t n) { return std::uint64_t{n} << 56; }
  // A member word's value, and the member word of a value.
  static constexpr std::uint64_t value(std::uint64_t w) { return detail::in_memory_order<std::endian::native>(w); }
  static constexpr std::uint64_t word(std::uint64_t v) { return detail::in_memory_order<std::endian::native>(v); }

  constexpr void pack(std::string_view s) {
    if (s.size() > capacity) detail::short_text_overflow(s.size());
    std::uint64_t low = 0, high = length_bits(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      const std::uint64_t b = static_cast<unsigned char>(s[i]);
      if (i < 8) {
        low |= b << (8 * i);
      } else {
        high |= b << (8 * (i - 8));
      }
    }
    low_ = word(low);
    high_ = word(high);
  }

  std::uint64_t low_ = 0;   // bytes 0 to 7, in memory order
  std::uint64_t high_ = 0;  // bytes 8 to 14, then the length, in memory order
};

static_assert(sizeof(short_text) == short_text::store_room, "a short text is one 16-byte value");
// Copied as its two words: returned from the slow paths in registers, not through memory.
static_assert(std::is_trivially_copyable_v<short_text>, "a short text is copied as its two words");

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
using real = float;

// The hex digits, by value: every hex text is made of these.
inline constexpr char hex_digits[] = "0123456789ABCDEF";

// The place in the program of the call that is under way; run-time error reports name it.
using call_site = std::source_location;

}  // namespace morv
