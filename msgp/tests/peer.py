"""Peer checks of the wire encoding with the msgpack module.

  peer.py decode IN OUT   IN holds lines "<mode> <hex>"; for each line OUT
                          gets the canonical text of what msgpack decodes:
                          mode v: one whole value (nothing may follow it),
                          mode a / m: an array / map header alone.
  peer.py encode OUT      OUT gets lines "<hex>\t<canonical text>" for values
                          that msgpack encodes itself.

Canonical text (the tests build the same from our reader): nil, bool
true/false, int N, float <hex of the IEEE 754 binary64 bits>, str <hex of
the bytes>, bin <hex>, [a, b], {k: v, ...} with entries sorted, array N,
map N, or "error <exception name>".
"""
import struct
import sys

import msgpack


def canon(v):
    if v is None:
        return "nil"
    if isinstance(v, bool):
        return "bool true" if v else "bool false"
    if isinstance(v, int):
        return "int %d" % v
    if isinstance(v, float):
        return "float " + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "str " + v.encode("utf-8", "surrogateescape").hex()
    if isinstance(v, bytes):
        return "bin " + v.hex()
    if isinstance(v, list):
        return "[" + ", ".join(canon(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(sorted(canon(k) + ": " + canon(x) for k, x in v.items())) + "}"
    return "unknown " + type(v).__name__


def decode_line(mode, data):
    try:
        if mode == "v":
            return canon(msgpack.unpackb(data, raw=False, strict_map_key=False,
                                         unicode_errors="surrogateescape"))
        up = msgpack.Unpacker(raw=False, strict_map_key=False)
        up.feed(data)
        if mode == "a":
            text = "array %d" % up.read_array_header()
        elif mode == "m":
            text = "map %d" % up.read_map_header()
        else:
            return "error bad mode " + mode
        try:
            up.skip()
            return "error trailing bytes"
        except msgpack.OutOfData:
            return text
    except Exception as e:  # the test compares the text; any failure shows
        return "error " + type(e).__name__


def f32(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


VALUES = [
    None, True, False,
    0, 1, 127, 128, 200, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63, 2**64 - 1,
    -1, -32, -33, -128, -129, -32768, -32769, -2**31, -2**31 - 1, -2**63,
    0.0, -0.0, 1.5, 1e300, -2.5e-310, float("inf"), float("-inf"),
    "", "abc", "\u00e9\u20ac\U0001d11e", "x" * 31, "x" * 32, "y" * 255, "y" * 256,
    "z" * 65535, "z" * 65536,
    b"", b"\x00\xff", b"q" * 255, b"q" * 256, b"r" * 65536,
    [], [1, "a", None, -7], list(range(16)),
    {}, {"a": 1, "b": [True, b"\x01"]}, {str(i): i for i in range(16)},
    {"nested": {"k": "v"}},
]

SINGLE_FLOATS = [1.0, -2.25, 0.1, 3.4028234663852886e38, float("inf")]


def main():
    if sys.argv[1] == "decode":
        with open(sys.argv[2]) as f, open(sys.argv[3], "w") as out:
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    continue
                mode, _, hexdata = line.partition(" ")
                out.write(decode_line(mode, bytes.fromhex(hexdata)) + "\n")
    elif sys.argv[1] == "encode":
        with open(sys.argv[2], "w") as out:
            for v in VALUES:
                out.write(msgpack.packb(v, use_bin_type=True).hex() + "\t" + canon(v) + "\n")
            for v in SINGLE_FLOATS:
                data = msgpack.packb(v, use_single_float=True)
                out.write(data.hex() + "\t" + canon(f32(v)) + "\n")
    else:
        sys.exit("usage: peer.py decode IN OUT | encode OUT")


if __name__ == "__main__":
    main()
