// Print statements onto a real screen. The scene is chosen by the first argument:
//   line P N    P letters, then a line of N digits, then "END"
//   lines N [L] "LINE 1" to "LINE N", then a line of L digits when L is given
//   zones       zone moves of texts and counts
//   glyphs      control bytes, stray high bytes and UTF-8 characters
//   clear       lines, clear_screen, a line
// After the scene the driver waits for one key byte, so that its last screen can be read, and then
// ends the run.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "morv/dialogue.h"
#include "morv/display.h"
#include "morv/print.h"
#include "morv/run.h"
#include "patterns.h"

using namespace morv::test;

namespace {

std::size_t number(int argc, char** argv, int i) {
  return i < argc ? static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  morv::begin_run("MORVTEST");
  const std::string scene = argc > 1 ? argv[1] : "";
  morv::clear_screen();
  if (scene == "line") {
    if (const std::size_t p = number(argc, argv, 2)) morv::print_text(letters(p));
    morv::print_line(digits(number(argc, argv, 3)));
    morv::print_line("END");
  } else if (scene == "lines") {
    const std::size_t n = number(argc, argv, 2);
    for (std::size_t i = 1; i <= n; ++i) morv::print_line("LINE " + std::to_string(i));
    if (argc > 3) morv::print_line(digits(number(argc, argv, 3)));
  } else if (scene == "zones") {
    for (int i = 0; i < 6; ++i) morv::print_text_zone("A");
    morv::print_line("");
    morv::print_count(1234);
    morv::print_count(-5);
    morv::print_line("bytes");
    morv::print_text_zone("B");
    morv::end_print();
    morv::print_line("C");
  } else if (scene == "glyphs") {
    morv::print_line("\x01" "A" "\x02\x07\x0a\x0d\x1b\x7f\x82" "B" "\xc2\x85" "C");
    morv::print_line(repeated("\xc3\xa9", 80));
    morv::print_text("ABCDEFGHIJ");
    morv::print_line(repeated("\xe2\x82\xac", 70));
    morv::print_line("END");
  } else if (scene == "clear") {
    for (int i = 0; i < 5; ++i) morv::print_line("BEFORE");
    morv::print_text("HALF");
    morv::clear_screen();
    morv::print_line("AFTER");
  } else {
    morv::print_line("unknown scene");
  }
  morv::flush_output();
  char key;
  while (::read(0, &key, 1) < 0) {
  }
  morv::end_run();
}
