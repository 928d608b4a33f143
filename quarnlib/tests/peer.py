"""Recorded server response streams, built with the msgpack module.

  peer.py stream NAME   prints the hex of the stream NAME (see STREAMS)
  peer.py decode HEX    prints what msgpack decodes from the bytes, one
                        value a line, maps with their keys sorted

The server writes SMALLINT, INT, BIGINT and the return codes in the signed
MessagePack family even when they are positive, which msgpack.packb never
does for values above 127, so those are spliced in by sint().
"""
import struct
import sys

import msgpack


def p(v):
    return msgpack.packb(v, use_bin_type=True)


def sint(v):
    """A signed integer in the shortest signed form, as the server writes it."""
    if -32 <= v <= 127:
        return p(v)
    for prefix, fmt, lo, hi in ((0xd0, ">b", -128, 127), (0xd1, ">h", -32768, 32767),
                                (0xd2, ">i", -2**31, 2**31 - 1)):
        if lo <= v <= hi:
            return bytes([prefix]) + struct.pack(fmt, v)
    return bytes([0xd3]) + struct.pack(">q", v)


def arr(items):
    """An array of already encoded items."""
    n = len(items)
    head = bytes([0x90 | n]) if n < 16 else b"\xdc" + struct.pack(">H", n)
    return head + b"".join(items)


DESCRIPTORS = [
    [1], [2], [4, 8], [6, 10, False], [6, 5, True], [9], [10], [11], [12], [13],
    [15, 19, 4], [16, 20, 6], [17], [19], [20], [21],
]
NAMES = ["v", "b", "vb", "vc", "ch", "bit", "ti", "si", "i", "bi", "m", "n", "f", "d", "t", "dt"]

ROW1 = [p(None), p(True), p(b"\x00\xab"), p("h\u00e9llo"), p("ab"), p(1), p(255),
        sint(-32768), sint(2147483647), sint(-9223372036854775808), p("922337203685477.5807"),
        p("-12345678901234.123456"), p(0.1), p(3652058), arr([p(86399), p(500000000)]),
        arr([p(730119), p(3723), p(1000000000)])]
ROW2 = [p(None)] * len(DESCRIPTORS)

ERROR_MAP = {  # written in reverse order of the server's
    "line_pos": 7, "line_no": 3, "text": "Division by zero.", "state": 1,
    "severity": "SEVERITY_BATCH_ABORT", "message": "ERROR_DIVISION_BY_ZERO",
    "category": "CATEGORY_SQLDATA", "src_backtrace": "goroutine 1\n  vm.run()",
    "src_funcname": "Div_INT", "src_line_no": 1234, "src_file": "arith_int.cpp",
}


def error_map(m):
    """A map whose integers are signed, as the server's error writer has them."""
    out = bytes([0x80 | len(m)])
    for k, v in m.items():
        out += p(k) + (sint(v) if isinstance(v, int) else p(v))
    return out


def stream_all():
    out = p(3) + p(NAMES) + p(DESCRIPTORS)
    out += p(4) + arr(ROW1) + p(4) + arr(ROW2) + p(5) + sint(2)
    out += p(7) + sint(300)
    out += p(10) + p([[6, 3, False], [12]]) + arr([p("x\u20acy"), sint(-5)])
    out += p(11) + p("Changed database context to 'master'.")
    out += p(12) + error_map(ERROR_MAP)
    out += p(14) + sint(-1)
    return out


def stream_empty_layout():
    return p(3) + p([]) + p([]) + p(4) + p([]) + p(5) + sint(1) + p(14) + sint(0)


STREAMS = {"all": stream_all, "empty_layout": stream_empty_layout}

def show(v):
    if isinstance(v, dict):
        return "{" + ", ".join("%r: %s" % (k, show(v[k])) for k in sorted(v)) + "}"
    return repr(v)


def decode(hexdata):
    up = msgpack.Unpacker(raw=False)
    up.feed(bytes.fromhex(hexdata))
    return "".join(show(v) + "\n" for v in up)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "decode":
        sys.stdout.write(decode(sys.argv[2]))
        sys.exit(0)
    if len(sys.argv) != 3 or sys.argv[1] != "stream" or sys.argv[2] not in STREAMS:
        sys.exit("usage: peer.py stream " + "|".join(STREAMS))
    sys.stdout.write(STREAMS[sys.argv[2]]().hex())
