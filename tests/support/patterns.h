// Texts and bytes made to a pattern, so that a long text shows where it breaks and a byte string
// where it parts from another. Header only, with no test framework: the drivers use it too.
#pragma once

#include <cstddef>
#include <string>

namespace morv::test {

inline std::string blanks(std::size_t n) { return std::string(n, ' '); }

// "0123456789" repeated, n characters.
inline std::string digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Characters from to to - 1 of digits(to): where a long text of digits goes on after a break.
inline std::string digits_from(std::size_t from, std::size_t to) { return digits(to).substr(from); }

// "ABC...Z" repeated, n characters.
inline std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

inline std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

inline std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

// One record of a record file: the length byte twice, the word address high byte first, the data.
inline std::string record_of(int length, int address, const std::string& data) {
  return byte(length) + byte(length) + byte((address >> 8) & 0xFF) + byte(address & 0xFF) + data;
}

// n bytes counting up from `first`, wrapping at 256.
inline std::string counting(int n, int first = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byte((first + i) & 0xFF);
  return s;
}

}  // namespace morv::test
