// MORVHEX, the hex lister.
//
// Writes a record file out as text: one line per record, every byte of it as two upper-case hex
// digits, the end record's 00 at the end of the last line. The listing is named by the first three
// characters of the source file's name, as typed, and "HEX.HEX".

#include "morv/arguments.h"
#include "morv/dialogue.h"
#include "morv/files.h"
#include "morv/print.h"
#include "morv/run.h"

using namespace morv;

namespace {

text source_name;
text hex_listing_name;
real current_byte;   // the byte last read
real line_started;   // 1 once the first record's line has been begun
short_text hex_pair;  // the two hex digits of current_byte

void pad_pair() {
  if (hex_pair.size() == 1) hex_pair = "0" + hex_pair;
}

void write_pair() {
  hex_pair = hex_text(round_to_integer(current_byte));
  pad_pair();
  select_output(2);
  print_text(hex_pair);
  end_print();
}

}  // namespace

int main(int argc, char** argv) {
  take_arguments(argc, argv, program::morvhex);
  begin_run("MORVHEX ");
  show_banner();
  current_byte = 0;
  line_started = 0;
  source_name = ask_source_name();
  open_file(source_name, 1, no_record_length, binary_mode);
  hex_listing_name = source_name.substr(0, 3) + "HEX.HEX";
  open_file(hex_listing_name, 2, no_record_length, output_mode);

  for (;;) {
    current_byte = byte_value(read_byte(1));
    if (current_byte == 0) break;  // the end record
    if (line_started != 0) {
      select_output(2);
      print_line("");
    }
    line_started = 1;
    write_pair();
    // The bytes that follow the length byte, as this loop lists them (its limit taken once, before
    // current_byte changes):
    //   byte_limit = current_byte - 1;
    //   for (byte_counter = 1; byte_counter <= byte_limit; byte_counter = byte_counter + 1) {
    //     current_byte = byte_value(read_byte(1));
    //     write_pair();
    //   }
    print_hex_bytes(1, 2, current_byte - 1, current_byte);
  }

  // The end record's byte ends the last line.
  hex_pair = hex_text(round_to_integer(current_byte));
  pad_pair();
  select_output(2);
  print_text(hex_pair);
  print_line("");

  print_line("");
  print_line("End of File Reached");
  print_line("");
  close_file(1);
  close_file(2);
  end_run();
}
