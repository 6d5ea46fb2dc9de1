/*
 * Runs the built morvbin on one short record file, first with the answer on redirected input, then
 * typed into a tmux terminal, and checks the extracted file or the screen.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tmux.h"

using namespace morv::test;

TEST(Smoke, SplitterOnTheExample) {
  scratch_dir dir;
  write_file(dir / "rec.bin", bytes_of_hex("08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00"));
  child_result r = run_program("morvbin", "rec.bin\n", dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir / "0100H.BIN"), bytes_of_hex("11 22 33 44 55 66"));
}

TEST(Smoke, DialogueInTmux) {
  scratch_dir dir;
  write_file(dir / "rec.bin", bytes_of_hex("08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00"));
  tmux_terminal t(program_path("morvbin"), dir.path());
  ASSERT_TRUE(t.wait_for("Enter the Source file name ? "));
  t.send("rec.bin\r");
  ASSERT_TRUE(t.wait_for_exit());
  auto s = t.screen();
  for (size_t i = 0; i < s.size(); ++i) std::cerr << i + 1 << ": [" << s[i] << "]\n";
  auto c = t.cursor();
  std::cerr << "cursor " << c.row << "," << c.col << "\n";
  // The banner takes seven rows, the last one empty, so the prompt stands on row 8.
  EXPECT_EQ(t.row(8), "Enter the Source file name ? rec.bin");
}
