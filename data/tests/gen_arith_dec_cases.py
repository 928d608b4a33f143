#!/usr/bin/python3
"""Writes arith_dec_cases.tsv: expected outcomes of the NUMERIC and MONEY
operators, the decimal literal typing and the casts between FLOAT and
decimals, computed by Python's decimal module in the server's context
(34 digits, ROUND_HALF_UP) and by Python's correctly rounded float text.

Lines: kind <TAB> precision <TAB> scale <TAB> a <TAB> b <TAB> want
  add, sub, mul, div   NUMERIC(precision, scale) result of a op b; the
                       operands are NUMERIC slots at the scale their text
                       shows
  madd .. mdiv         the same on MONEY slots (precision 19, scale 4)
  lit                  decimal literal a; want "p,s,value"
  f2n                  FLOAT (a in Python's repr) to NUMERIC(precision, scale)
  n2f                  NUMERIC a (scale of its text) to FLOAT; want the repr
  want                 the result's text, or E and the message number
  unused fields are "-"

Run:  /usr/bin/python3 data/tests/gen_arith_dec_cases.py > data/tests/arith_dec_cases.tsv
The output is fixed by the seed, so a rerun reproduces the checked-in file.
"""

import decimal
import random
import sys

SEED = 20240612
D = decimal.Decimal

OVERFLOW, DIV_ZERO, DIV_UNDEFINED = "E1072", "E1076", "E1080"


def context():
    return decimal.Context(prec=34, rounding=decimal.ROUND_HALF_UP, Emax=6144, Emin=-6143,
                           clamp=1, traps=[decimal.InvalidOperation, decimal.DivisionByZero])


def rescale(r, precision, scale):
    try:
        q = r.quantize(D(1).scaleb(-scale), context=context())
    except decimal.InvalidOperation:
        return OVERFLOW
    if len(q.as_tuple().digits) > precision:
        return OVERFLOW
    return plain(q)


def plain(q):
    """The server's plain text: no exponent, exactly -exponent decimals, and
    no sign on a zero."""
    if q.is_zero():
        q = abs(q)
    return "{:f}".format(q)


def operand(rng, int_digits, scale):
    n = rng.randint(0, int_digits)
    ip = str(rng.randint(0, 10 ** n - 1)) if n else "0"
    text = ip
    if scale:
        frac = "".join(rng.choice("0123456789") for _ in range(scale))
        if rng.random() < 0.2:
            frac = frac[:-1] + "5"
        text += "." + frac
    if rng.random() < 0.1:
        text = "0" + ("." + "0" * scale if scale else "")
    return ("-" if rng.random() < 0.4 else "") + text


def binop(kind, a, b):
    ctx = context()
    x, y = D(a), D(b)
    try:
        if kind.endswith("add"):
            return ctx.add(x, y)
        if kind.endswith("sub"):
            return ctx.subtract(x, y)
        if kind.endswith("mul"):
            return ctx.multiply(x, y)
        return ctx.divide(x, y)
    except decimal.DivisionByZero:
        return DIV_ZERO
    except decimal.InvalidOperation as e:
        # The C implementation raises InvalidOperation with the list of
        # signals; 0 / 0 is the only one these operands can raise.
        signals = e.args[0] if e.args and isinstance(e.args[0], list) else [type(e)]
        if any(issubclass(c, decimal.DivisionUndefined) for c in signals):
            return DIV_UNDEFINED
        raise


def numeric_ops(rng, out):
    for kind in ("add", "sub", "mul", "div"):
        for _ in range(150):
            p = rng.randint(1, 34)
            s = rng.randint(0, p)
            sa, sb = rng.randint(0, 12), rng.randint(0, 12)
            a = operand(rng, rng.randint(0, 20), sa)
            b = operand(rng, rng.randint(0, 20), sb)
            r = binop(kind, a, b)
            want = r if isinstance(r, str) else rescale(r, p, s)
            out.append((kind, p, s, a, b, want))


def money_ops(rng, out):
    for kind in ("madd", "msub", "mmul", "mdiv"):
        for _ in range(100):
            a = operand(rng, rng.randint(0, 15 if kind != "mmul" else 9), 4)
            b = operand(rng, rng.randint(0, 15 if kind != "mmul" else 9), 4)
            r = binop(kind, a, b)
            want = r if isinstance(r, str) else rescale(r, 19, 4)
            out.append((kind, 19, 4, a, b, want))


def literal(text):
    ctx = context()
    try:
        v = ctx.create_decimal(text.strip())
    except decimal.InvalidOperation:
        return "E1081"
    exp = v.as_tuple().exponent
    try:
        if exp > 0:
            v = v.quantize(D(1), context=ctx)
        elif exp < -34:
            v = v.quantize(D(1).scaleb(-34), context=ctx)
    except decimal.InvalidOperation:
        return OVERFLOW
    t = v.as_tuple()
    scale = -t.exponent
    precision = max(len(t.digits), scale, 1)
    return "%d,%d,%s" % (precision, scale, plain(v))


def literals(rng, out):
    for _ in range(200):
        n = rng.randint(1, 40)
        digits = "".join(rng.choice("0123456789") for _ in range(n))
        digits = digits.lstrip("0") or "0"
        roll = rng.random()
        if roll < 0.5 and len(digits) > 1:
            cut = rng.randint(0, len(digits) - 1)
            text = digits[:cut] + "." + digits[cut:]
        elif roll < 0.8:
            text = digits
        else:
            text = digits[:1] + "." + digits[1:] + "e" + ("-" if rng.random() < 0.5 else "") + str(rng.randint(0, 40))
        out.append(("lit", "-", "-", text, "-", literal(text)))


def float_text(x):
    return "%.16e" % x  # 17 significant digits, correctly rounded


def floats(rng, out):
    for _ in range(200):
        x = rng.uniform(-1, 1) * 10 ** rng.randint(-20, 25)
        if rng.random() < 0.2:
            x = round(x, rng.randint(0, 4))  # short decimals: ties after the 17-digit text
        p = rng.randint(1, 34)
        s = rng.randint(0, p)
        out.append(("f2n", p, s, repr(x), "-", rescale(D(float_text(x)), p, s)))
    for _ in range(150):
        s = rng.randint(0, 30)
        a = operand(rng, rng.randint(0, 34 - s), s)
        out.append(("n2f", "-", "-", a, "-", repr(float(D(a)))))


def main():
    rng = random.Random(SEED)
    out = []
    numeric_ops(rng, out)
    money_ops(rng, out)
    literals(rng, out)
    floats(rng, out)
    w = sys.stdout
    w.write("# Generated by gen_arith_dec_cases.py (seed %d); do not edit.\n" % SEED)
    w.write("# kind\tprecision\tscale\ta\tb\twant\n")
    for row in out:
        w.write("\t".join(str(f) for f in row) + "\n")


if __name__ == "__main__":
    main()
