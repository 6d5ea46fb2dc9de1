// MORVBIN, the record splitter.
//
// Reads a record file (records of a length byte, the length byte again, a word address high byte
// first, and data bytes; ended by a zero byte) and cuts its data into segment files, one for each
// run of records whose word addresses follow on without a gap. Each segment file is named by the
// four hex digits of its start address and "H.BIN" ("H2.BIN" when the address repeats that of the
// segment before); BINFILES.TXT lists every segment file with its size in bytes.

#include <cstdint>

#include "morv/arguments.h"
#include "morv/dialogue.h"
#include "morv/files.h"
#include "morv/print.h"
#include "morv/run.h"

using namespace morv;

namespace {

text source_name;
real length_byte;       // byte 0 of the current record
real repeat_length;     // byte 1, which must equal byte 0
real record_length;     // the current record's length once both agree; 0 when they differ
real high_byte;
real low_byte;
std::int32_t record_address;
real previous_length;
std::int32_t previous_address;
real end_reached;       // 1 when the end record or the end of the file ends the loop
std::int32_t byte_count;  // data bytes written to the current segment file
real segment_open;        // 1 once a segment file has been opened
short_text last_byte_text;  // the last data byte read
text address_digits;
text previous_digits;
text segment_name;

void set_start_values() {
  length_byte = 0;
  repeat_length = 0;
  record_length = 1;
  high_byte = 0;
  low_byte = 0;
  record_address = 0;
  previous_length = 0;
  previous_address = 0;
  end_reached = 0;
  byte_count = 0;
  segment_open = 0;
  last_byte_text = "";
  address_digits = "";
  previous_digits = "";
  segment_name = "";
}

// Closes the segment in progress and completes its listing line, then opens the next segment's
// file on number 2 and begins its line.
void start_segment() {
  close_file(2);
  if (segment_open == 1) {
    select_output(3);
    print_count(byte_count);
    print_line("bytes");
  }
  address_digits = hex_text(round_to_integer(high_byte * 256 + low_byte));
  if (address_digits.size() == 1) address_digits = "000" + address_digits;
  if (address_digits.size() == 2) address_digits = "00" + address_digits;
  if (address_digits.size() == 3) address_digits = "0" + address_digits;
  if (address_digits == previous_digits) {
    segment_name = address_digits + "H2.BIN";
  } else {
    segment_name = address_digits + "H.BIN";
  }
  open_file(segment_name, 2, no_record_length, binary_mode);
  cut_at_close(2);  // the file holds this segment alone, not what an earlier one left beyond it
  select_output(3);
  print_text_zone(segment_name);
  end_print();
  previous_digits = address_digits;
  segment_open = 1;
  byte_count = 0;
}

[[noreturn]] void finish_run() {
  if (record_length == 0) {
    print_line("");
    print_line("Record Size Error");
    print_line("");
  }
  if (end_reached != 0) {
    print_line("");
    print_line("End of File Reached");
    print_line("");
  }
  close_file(1);
  close_file(2);
  select_output(3);
  print_count(byte_count);
  print_line("bytes");
  close_file(3);
  // Whole only at the end record.
  end_run(length_byte == 0 ? input_state::whole
          : record_length == 0 ? input_state::bad_record_size
                               : input_state::ends_inside_record);
}

}  // namespace

int main(int argc, char** argv) {
  take_arguments(argc, argv, program::morvbin);
  begin_run("MORVBIN ");
  show_banner();
  set_start_values();
  source_name = ask_source_name();
  open_file(source_name, 1, no_record_length, binary_mode);
  open_file("BINFILES.TXT", 3, no_record_length, output_mode);
  select_output(3);
  print_text_zone("Start Addr");
  print_line("  # Of Bytes Long");

  for (;;) {
    length_byte = byte_value(read_byte(1));
    if (length_byte == 0) {  // the end record: the last data byte once more behind the data
      end_reached = 1;
      write_at(2, byte_count + 1, last_byte_text);
      break;
    }
    repeat_length = byte_value(read_byte(1));
    if (repeat_length != length_byte) {
      record_length = 0;
      break;
    }
    record_length = length_byte;
    high_byte = byte_value(read_byte(1));
    low_byte = byte_value(read_byte(1));
    record_address = round_to_integer(high_byte * 256 + low_byte);

    // The record before covered (length - 4) / 2 words; a record that does not start right
    // behind it, or that follows an odd number of data bytes, starts a new segment (exact in reals).
    if (real(record_address) != real(previous_address) + (previous_length - 4) / 2) start_segment();

    // The record's data behind the segment's bytes, as this loop copies it:
    //   for (data_counter = 1; data_counter <= record_length - 4; data_counter = data_counter + 1) {
    //     byte_count = byte_count + 1;
    //     last_byte_text = read_byte(1);
    //     write_at(2, byte_count, last_byte_text);
    //   }
    copy_bytes(1, 2, byte_count, record_length - 4, last_byte_text);
    if (at_end(1)) {  // the file ended inside the record's data
      end_reached = 1;
      break;
    }
    previous_length = record_length;
    previous_address = record_address;
  }
  finish_run();
}
