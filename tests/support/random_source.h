// Seeded choices for generated inputs. std::mt19937 gives the same numbers everywhere; the
// distributions of <random> do not, so none is used: the same seed makes the same test anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace morv::test {

struct random_source {
  std::mt19937 gen;
  explicit random_source(unsigned seed) : gen(seed) {}
  std::uint64_t below(std::uint64_t n) {
    const std::uint64_t high = gen();
    return (high << 32 | gen()) % n;
  }
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
  }
};

// `n` bytes that only `salt` chooses.
inline std::string pattern(std::size_t n, unsigned salt) { return random_source(salt).bytes(n); }

}  // namespace morv::test
