#!/usr/bin/python3
"""Independent reader of the maximum-entropy reflection file that VORNIK writes at
command-line position 7 (framed binary records: a 4-byte little-endian length, the
bytes, the length again).  It checks every record's size against the layout and every
announced count against the records that follow, and prints the file as text.

Usage: tools/read_mem_file.py FILE > FILE.txt
Used to decode tests/output/data/mem_groups.bin into mem_groups.txt (committed).
"""
import struct
import sys


def records(data):
    pos = 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise SystemExit("truncated frame at byte %d" % pos)
        (n,) = struct.unpack_from("<i", data, pos)
        body = data[pos + 4:pos + 4 + n]
        (m,) = struct.unpack_from("<i", data, pos + 4 + n)
        if len(body) != n or m != n:
            raise SystemExit("bad frame at byte %d" % pos)
        yield body
        pos += n + 8


def main(path):
    with open(path, "rb") as f:
        recs = list(records(f.read()))
    it = iter(recs)

    def take(size, fmt):
        rec = next(it)
        if len(rec) != size:
            raise SystemExit("record of %d bytes where %d were expected" % (len(rec), size))
        return struct.unpack("<" + fmt, rec)

    out = []
    (title,) = take(70, "70s")
    out.append("title %s" % title.decode("ascii").rstrip())
    out.append("cell " + " ".join("%.5f" % v for v in take(24, "6f")))
    out.append("meed %d %d %d" % take(12, "3i"))
    nsp, nset, vol = take(9, "2ic")
    out.append("group %d %d %s" % (nsp, nset, vol.decode("ascii")))
    out.append("scale %.6g %.6g" % take(8, "2f"))
    out.append("tscat %.6g %.6g" % take(8, "2f"))
    (nobs,) = take(4, "i")
    out.append("nobs %d" % nobs)
    for _ in range(nobs):
        out.append("single %d %d %d %.6g %.6g %.6g %.6g" % take(28, "3i4f"))
    (ngrp,) = take(4, "i")
    out.append("ngrp %d" % ngrp)
    for _ in range(ngrp):
        (cnt,) = take(4, "i")
        out.append("count %d" % cnt)
        out.append("first %d %d %d %.6g %.6g %d" % take(24, "3i2fi"))
        for _ in range(cnt - 1):
            out.append("member %d %d %d %d" % take(16, "4i"))
    (nunobs,) = take(4, "i")
    out.append("nunobs %d" % nunobs)
    for _ in range(nunobs):
        out.append("unobserved %d %d %d" % take(12, "3i"))
    rest = list(it)
    if rest:
        raise SystemExit("%d records after the announced ones" % len(rest))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
