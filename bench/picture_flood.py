#!/usr/bin/env python3
"""Writes a MOBI 6 book flooded with pictures that exist: PICTURES picture tags, each pointing at
one of RECORDS small GIF records, between short lines of text, about BYTES in all.

    bench/picture_flood.py OUT [BYTES] [PICTURES] [RECORDS]

Defaults: 12000000 bytes, 70000 pictures, 1000 records. Built on the fixtures' oddbooks.py, whose
mobi-imgs shape points its picture tags at records that do not exist."""
import os
import struct
import sys

fixtures = os.environ.get("SHARED_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "..", "shared", "fixtures"))
sys.path.insert(0, os.path.join(fixtures, "tools"))
import oddbooks  # noqa: E402

# A 2 x 2 GIF.
GIF = bytes.fromhex("47494638396102000200800000000000ffffff21f90400000000002c00000000020002000002028c5100003b")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 12000000
    pictures = int(sys.argv[3]) if len(sys.argv) > 3 else 70000
    records = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    line = oddbooks.LINE + b". "
    per_picture = max(0, size // pictures - 30)
    filler = (line * (per_picture // len(line) + 1))[:per_picture]
    body = [b"<p>First sentence of the book.</p>\n"]
    for i in range(pictures):
        body.append(b'%s<img recindex="%05d"/>\n' % (filler, i % records + 1))
    body.append(b"<p>Last sentence of the book.</p>\n")
    html = b"<html><head><guide></guide></head><body>" + b"".join(body) + b"</body></html>"
    book = bytearray(oddbooks.mobi6(html, b"Picture flood"))
    # Append the picture records and name the first of them in the MOBI header.
    count = struct.unpack_from(">H", book, 76)[0]
    offsets = [struct.unpack_from(">I", book, 78 + 8 * i)[0] for i in range(count)]
    head_end = 78 + 8 * count + 2
    data = bytes(book[head_end:])
    first_image = count
    offsets = [o + 8 * records for o in offsets]
    start = len(book) + 8 * records
    table = b"".join(struct.pack(">I", o) + b"\0" + (2 * i).to_bytes(3, "big") for i, o in enumerate(offsets))
    for r in range(records):
        table += struct.pack(">I", start + r * len(GIF)) + b"\0" + (2 * (count + r)).to_bytes(3, "big")
    head = bytearray(book[:78])
    struct.pack_into(">H", head, 76, count + records)
    rec0 = bytearray(data[: offsets[1] - offsets[0]])
    struct.pack_into(">I", rec0, 16 + 92, first_image)
    with open(out, "wb") as f:
        f.write(bytes(head) + table + b"\0\0" + bytes(rec0) + data[len(rec0):] + GIF * records)


if __name__ == "__main__":
    main()
