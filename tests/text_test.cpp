// The short text: what read_byte and hex_text give and the programs keep, a byte or a few digits.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "morv/files.h"
#include "morv/print.h"
#include "morv/run.h"
#include "morv/text.h"
#include "support.h"

using namespace morv::test;
using morv::short_text;

namespace {

struct made_case {
  const char* name;
  short_text made;
  std::string bytes;
};

TEST(ShortText, HoldsTheBytesItIsMadeOf) {
  const std::string fifteen = "0123456789ABCDE";
  const made_case cases[] = {
      {"nothing", short_text(), ""},
      {"a character", short_text('A'), "A"},
      {"byte 0", short_text('\0'), std::string(1, '\0')},
      {"byte 255", short_text('\xff'), "\xff"},
      {"an empty text", short_text(std::string_view()), ""},
      {"two digits", short_text(std::string_view("08")), "08"},
      {"fifteen bytes", short_text(std::string_view(fifteen)), fifteen},
      {"bytes 0 inside", short_text(std::string_view("a\0b", 3)), std::string("a\0b", 3)},
      {"a part of one", short_text(std::string_view(fifteen)).substr(13), "DE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made.size(), c.bytes.size());
    EXPECT_EQ(c.made.empty(), c.bytes.empty());
    EXPECT_EQ(std::string(c.made), c.bytes);
    EXPECT_EQ(std::string_view(c.made), c.bytes);
    EXPECT_TRUE(c.made == std::string_view(c.bytes));
    if (!c.bytes.empty()) {
      EXPECT_EQ(c.made[0], c.bytes[0]);
    }
  }
  EXPECT_FALSE(short_text('0') == short_text('\0'));
  EXPECT_FALSE(short_text(std::string_view("0")) == std::string_view("0\0", 2));
}

// A wrong copy of a short text turns the hex lister's "08" into "0". The pair goes through every
// kind of copy and out through a print statement.
TEST(ShortText, CopiedAndAssignedWholeThenPrinted) {
  scratch_dir dir;
  child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    morv::open_file("OUT.TXT", 3, morv::no_record_length, morv::output_mode);
    short_text pair = morv::hex_text(8);
    if (pair.size() == 1) pair = "0" + pair;
    const short_text copied(pair);
    short_text assigned;
    assigned = copied;
    short_text again = assigned;
    const short_text& same = again;
    again = same;
    for (const short_text* t : {&std::as_const(pair), &copied, &std::as_const(assigned), &std::as_const(again)}) {
      morv::select_output(3);
      morv::print_text(*t);
      morv::end_print();
    }
    morv::end_run();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "OUT.TXT"), "08080808");
}

TEST(ShortText, JoinedWithATextIsATextOfAnyLength) {
  const short_text byte('7');
  const std::string long_text(20, 'x');
  EXPECT_EQ(" " + byte, " 7");
  EXPECT_EQ(byte + "\n", "7\n");
  EXPECT_EQ(byte + byte, "77");
  EXPECT_EQ(long_text + byte, long_text + "7");
  std::string notes = "a";
  notes += byte;
  EXPECT_EQ(notes, "a7");
  short_text kept;
  kept = "0" + byte;
  EXPECT_EQ(std::string(kept), "07");
}

// A literal in front of a short text (the pad of a digit) is made in registers: the bytes move on
// across the two halves, the old length goes, the new one comes; equal to the same bytes made at once.
TEST(ShortText, ALiteralInFrontMakesAShortText) {
  const struct {
    const char* name;
    short_text joined;
    std::string bytes;
  } cases[] = {
      {"a digit padded", "0" + short_text('A'), "0A"},
      {"in front of nothing", "0" + short_text(), "0"},
      {"three in front", "000" + short_text('1'), "0001"},
      {"across the halves", "0" + short_text(std::string_view("1234567")), "01234567"},
      {"to fifteen", "0" + short_text(std::string_view("123456789ABCDE")), "0123456789ABCDE"},
      {"bytes 0 and 255", "\xff" + short_text(std::string_view("\0\xff", 2)), std::string("\xff\0\xff", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.joined), c.bytes);
    EXPECT_TRUE(c.joined == short_text(std::string_view(c.bytes)));
  }
  EXPECT_FALSE("0" + short_text('A') == short_text(std::string_view("0A\0", 3)));
}

// The words' bytes as a host of byte order `order` lays them out in memory.
std::array<unsigned, 8> laid_out(std::uint64_t word, std::endian order) {
  std::array<unsigned, 8> bytes{};
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned shift = order == std::endian::little ? 8 * i : 56 - 8 * i;
    bytes[i] = static_cast<unsigned>(word >> shift) & 0xFFu;
  }
  return bytes;
}

// data() and store_at give a short text's words as they lie in memory; the operations read their
// values. On either byte order the word of a value lies in memory as the value's bytes: byte i at
// address i. The big-endian case is checked here on any host, by its layout.
TEST(ShortText, ItsWordsLieInMemoryInByteOrderOnEitherHost) {
  constexpr std::uint64_t value = 0xF706050403020100u;  // byte i is i, the last one F7
  const std::array<unsigned, 8> in_order = {0, 1, 2, 3, 4, 5, 6, 0xF7};
  using morv::detail::in_memory_order;
  EXPECT_EQ(laid_out(in_memory_order<std::endian::little>(value), std::endian::little), in_order);
  EXPECT_EQ(laid_out(in_memory_order<std::endian::big>(value), std::endian::big), in_order);
  EXPECT_EQ(in_memory_order<std::endian::big>(in_memory_order<std::endian::big>(value)), value);
}

// On this host: the 16 bytes stored are the text's bytes, 0s, then its length at the 16th; made at
// once, one byte at a time or with a literal in front, they are the same.
TEST(ShortText, StoredAsItsBytesThenItsLength) {
  const std::string bytes("\x01\x80\xff" "3456789ABCD", 14);
  const short_text made[] = {short_text(std::string_view(bytes)),
                             "\x01" + short_text(std::string_view(bytes).substr(1))};
  for (const short_text& t : made) {
    char stored[short_text::store_room + 1];
    stored[short_text::store_room] = '#';
    t.store_at(stored);
    EXPECT_EQ(std::string(stored, bytes.size()), bytes);
    EXPECT_EQ(stored[14], '\0');
    EXPECT_EQ(stored[15], '\x0e');
    EXPECT_EQ(stored[16], '#') << "stored past its 16 bytes";
    EXPECT_EQ(std::string_view(t.data(), t.size()), bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(t[i], bytes[i]) << "byte " << i;
  }
}

TEST(ShortTextDeathTest, MoreThanFifteenBytesStopTheRun) {
  EXPECT_DEATH(short_text(std::string_view("0123456789ABCDEF")), "holds at most 15");
  short_text kept;
  EXPECT_DEATH(kept = std::string(16, 'x'), "holds at most 15");
  EXPECT_DEATH(kept = "0" + short_text(std::string_view("123456789ABCDEF")), "holds at most 15");
}

}  // namespace
