#!/usr/bin/env python3
"""Record files for the benchmarks.

  make_records.py contiguous PATH [--size BYTES]
      Records of 250 data bytes (length byte 254) from word address 0, each record's address
      125 words on from the one before, wrapping at 65536, then the end record: as many records
      as fit in BYTES (16 MiB by default). Nearly every record continues the segment before; the
      segment breaks only where the address wraps.

  make_records.py segments N PATH [--length L] [--stride S] [--twice]
      N records of length L (6 by default: two data bytes, one word), record i at word address
      i * S mod 65536 (S = 3 by default), then the end record. With S larger than the words a
      record covers, every record starts a segment of its own. S must be odd so that the N
      addresses stay distinct, and N at most 65536.
      --twice puts every address in two records in a row: the second starts a segment at the
      address of the one just before, named ...H2.BIN, so that up to 131072 records make as many
      segment files, the most that the four-digit names allow.

  make_records.py ihex RECORD_FILE PATH
      The data of RECORD_FILE as Intel HEX with linear addresses: one data record for each record
      of RECORD_FILE, holding its data bytes, at the sum of the data lengths before it; an extended
      linear address record wherever the upper 16 bits of the address change; the end record.
      The same bytes a splitter of RECORD_FILE writes, laid out one after the other.
"""

import argparse
import sys

WORDS = 65536


def record(length, address, data):
    return bytes((length, length, address >> 8, address & 0xFF)) + data


def contiguous(size):
    length = 254
    data_length = length - 4
    step = data_length // 2
    count = (size - 1) // length
    # A handful of data patterns, so that the bytes vary without costing a loop per byte.
    patterns = [bytes((k + j) & 0xFF for j in range(data_length)) for k in range(256)]
    out = bytearray()
    address = 0
    for i in range(count):
        out += record(length, address, patterns[i & 0xFF])
        address = (address + step) % WORDS
    out.append(0)
    return bytes(out)


def segments(count, length, stride, repeat):
    if not 5 <= length <= 255:
        sys.exit("make_records.py: a record of one-record segments needs a length of 5 to 255")
    if count > WORDS * repeat or stride % 2 == 0:
        sys.exit("make_records.py: the names would repeat (N at most 65536 per use of an address, "
                 "an odd stride)")
    if stride <= (length - 4) // 2:
        sys.exit("make_records.py: the stride must leave a gap behind each record")
    data = bytes(j & 0xFF for j in range(1, length - 3))
    out = bytearray()
    for i in range(count):
        out += record(length, i // repeat * stride % WORDS, data)
    out.append(0)
    return bytes(out)


def intel_hex_line(kind, address, data):
    fields = bytes((len(data), address >> 8 & 0xFF, address & 0xFF, kind)) + data
    return b":%s%02X\n" % (fields.hex().upper().encode(), -sum(fields) & 0xFF)


def intel_hex(records):
    out = bytearray()
    address = 0
    upper = None
    i = 0
    while i < len(records) and records[i] != 0:
        length = records[i]
        data = records[i + 4:i + length]
        if address >> 16 != upper:
            upper = address >> 16
            out += intel_hex_line(4, 0, upper.to_bytes(2, "big"))
        out += intel_hex_line(0, address & 0xFFFF, data)
        address += len(data)
        i += length
    out += intel_hex_line(1, 0, b"")
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description="Writes record files for the benchmarks.")
    kinds = parser.add_subparsers(dest="kind", required=True)
    c = kinds.add_parser("contiguous", help="long segments of 250-byte records")
    c.add_argument("path")
    c.add_argument("--size", type=int, default=16 << 20, help="largest file size in bytes")
    s = kinds.add_parser("segments", help="one segment per record")
    s.add_argument("count", type=int)
    s.add_argument("path")
    s.add_argument("--length", type=int, default=6)
    s.add_argument("--stride", type=int, default=3)
    s.add_argument("--twice", action="store_true", help="every address in two records in a row")
    h = kinds.add_parser("ihex", help="the data of a record file as Intel HEX")
    h.add_argument("records")
    h.add_argument("path")
    args = parser.parse_args()

    if args.kind == "contiguous":
        if args.size < 255:
            sys.exit("make_records.py: the size must hold at least one record")
        content = contiguous(args.size)
    elif args.kind == "ihex":
        with open(args.records, "rb") as f:
            content = intel_hex(f.read())
    else:
        content = segments(args.count, args.length, args.stride, 2 if args.twice else 1)
    with open(args.path, "wb") as f:
        f.write(content)


if __name__ == "__main__":
    main()
