#!/usr/bin/python3
"""Writes arith_cases.tsv: expected results of the decimal layer's rescaling
operations, computed by Python's decimal module (the same General Decimal
Arithmetic) in the layer's context: 34 digits, ROUND_HALF_UP, Emax 6144,
Emin -6143, clamp 1.

Each operation is modelled the way the layer runs it: the operation itself
in that context (an exact result of more than 34 digits is rounded there),
then a quantize to exponent -scale (half-up), then the precision test on the
digits of the rounded result.  Codes are the layer's:

  0 ok, 1 infinite, 2 NaN, 3 does not fit (precision, scale),
  6 invalid operation, 7 division by zero, 11 division undefined (0/0),
  12 conversion syntax.

Lines: op <TAB> precision <TAB> scale <TAB> a <TAB> b <TAB> code <TAB> result
  op      add, subtract, multiply, divide, copy (rescale a), fromstr (parse a
          as text, then rescale), compare (result is -1, 0 or 1; precision
          and scale unused)
  b       "-" when the operation has one operand
  result  the to-scientific-string of the result when code is 0, else "-"

Run:  /usr/bin/python3 quad/tests/gen_arith_cases.py > quad/tests/arith_cases.tsv
The output is fixed by the seed, so a rerun reproduces the checked-in file.
"""

import decimal
import random
import sys

SEED = 20240611
CASES_PER_OP = 800

D = decimal.Decimal


def context(traps=()):
    return decimal.Context(prec=34, rounding=decimal.ROUND_HALF_UP, Emax=6144, Emin=-6143,
                           clamp=1, traps=list(traps), flags=[])


# The layer's status-to-code order for the flags that are errors to it
# (overflow and underflow alone are not).
CONDITION_ORDER = [
    (decimal.DivisionByZero, 7),
    (decimal.ConversionSyntax, 12),
    (decimal.DivisionImpossible, 10),
    (decimal.DivisionUndefined, 11),
    (decimal.InvalidContext, 14),
    (decimal.InvalidOperation, 6),
]


def run(fn):
    """Runs fn(ctx) and returns (code, result): code is the layer's error code
    for the conditions raised, or None when there is none."""
    trapping = context([decimal.InvalidOperation, decimal.DivisionByZero])
    try:
        fn(trapping)
    except (decimal.InvalidOperation, decimal.DivisionByZero) as e:
        raised = e.args[0] if e.args and isinstance(e.args[0], list) else [type(e)]
        for cond, code in CONDITION_ORDER:
            if any(issubclass(r, cond) for r in raised):
                return code, None
        raise
    quiet = context()
    return None, fn(quiet)


def rescale(r, precision, scale):
    if r.is_infinite():
        return 1, None
    if r.is_nan():
        return 2, None
    ctx = context([decimal.InvalidOperation])
    try:
        q = r.quantize(D(1).scaleb(-scale), context=ctx)
    except decimal.InvalidOperation:
        return 3, None
    digits = len(q.as_tuple().digits)
    if digits > precision:
        return 3, None
    return 0, q


def operand(rng, max_digits=34, wide=False):
    """A random decimal128 operand as its canonical text."""
    roll = rng.random()
    if roll < 0.08:
        exp = rng.randint(-34, 3)
        text = ("-" if rng.random() < 0.5 else "") + "0E%d" % exp
    else:
        if roll < 0.40:
            n = rng.randint(max(1, max_digits - 4), max_digits)  # near full width
        else:
            n = rng.randint(1, max_digits)
        coeff = str(rng.randint(10 ** (n - 1), 10 ** n - 1))
        if rng.random() < 0.25:
            # make ties and carries likely: trailing 5s and 9s
            coeff = coeff[:-1] + rng.choice("59")
        if wide or rng.random() < 0.04:
            exp = rng.randint(-6176, 6111)
        else:
            exp = rng.randint(-34, 4)
        text = ("-" if rng.random() < 0.5 else "") + coeff + "E%d" % exp
    ctx = context([decimal.InvalidOperation])
    return str(ctx.create_decimal(text))


def target(rng):
    precision = rng.randint(1, 34)
    if rng.random() < 0.3:
        precision = 34
    scale = rng.randint(0, precision)
    return precision, scale


def fitting_operand(rng, precision, scale):
    """An operand whose integer part fits the target: results often pass."""
    int_digits = max(0, precision - scale)
    frac_digits = rng.randint(0, min(34, scale + 3))
    max_int = rng.randint(0, int_digits) if int_digits else 0
    int_part = rng.randint(0, 10 ** max_int - 1) if max_int else 0
    frac = rng.randint(0, 10 ** frac_digits - 1) if frac_digits else 0
    text = str(int_part)
    if frac_digits:
        text += "." + str(frac).rjust(frac_digits, "0")
    if rng.random() < 0.5:
        text = "-" + text
    ctx = context([decimal.InvalidOperation])
    return str(ctx.create_decimal(text))


OPS = {
    "add": lambda a, b: (lambda c: c.add(a, b)),
    "subtract": lambda a, b: (lambda c: c.subtract(a, b)),
    "multiply": lambda a, b: (lambda c: c.multiply(a, b)),
    "divide": lambda a, b: (lambda c: c.divide(a, b)),
}


def binary_cases(rng, out):
    for op, make in OPS.items():
        for _ in range(CASES_PER_OP):
            precision, scale = target(rng)
            if rng.random() < 0.5:
                a, b = fitting_operand(rng, precision, scale), fitting_operand(rng, precision, scale)
            else:
                a, b = operand(rng), operand(rng)
            if op == "divide" and rng.random() < 0.05:
                b = rng.choice(["0", "-0", "0E-2"])
                if rng.random() < 0.4:
                    a = rng.choice(["0", "-0.00", "0E+3"])
            code, r = run(make(D(a), D(b)))
            if code is None:
                code, r = rescale(r, precision, scale)
            out.append((op, precision, scale, a, b, code, r))


def copy_cases(rng, out):
    for _ in range(CASES_PER_OP):
        precision, scale = target(rng)
        a = fitting_operand(rng, precision, scale) if rng.random() < 0.6 else operand(rng)
        code, r = rescale(D(a), precision, scale)
        out.append(("copy", precision, scale, a, "-", code, r))


BAD_TEXTS = ["", "1 2", "1,000", "--1", "+-1", "1.2.3", ".", "e5", "1e", "1E+", "0x10", "1_000",
             "12a", "Infinit", "NaNx", "1.5E2.0"]
SPECIAL_TEXTS = ["Inf", "-Infinity", "infinity", "NaN", "-nan", "sNaN", "1E+99999", "-1E-99999",
                 "1E-40", "1E+40", "5E-1", "-5E-1", ".5", "5.", "+0.125", "1.2345678901234567890123456789012345",
                 "99999999999999999999999999999999995", "-999999999999999999999999999999999950E-35"]


def fromstr_cases(rng, out):
    texts = BAD_TEXTS + SPECIAL_TEXTS
    for _ in range(300):
        n = rng.randint(1, 40)
        digits = "".join(rng.choice("0123456789") for _ in range(n))
        point = rng.randint(0, n)
        text = digits[:point] + ("." if rng.random() < 0.7 else "") + digits[point:]
        if rng.random() < 0.3:
            text += rng.choice("Ee") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 40))
        if rng.random() < 0.4:
            text = rng.choice("+-") + text
        if text in (".", "+.", "-."):
            text = "0" + text
        texts.append(text)
    for text in texts:
        precision, scale = target(rng)
        code, r = run(lambda c, t=text: c.create_decimal(t))
        if code is None:
            code, r = rescale(r, precision, scale)
        out.append(("fromstr", precision, scale, text, "-", code, r))


def compare_cases(rng, out):
    for _ in range(300):
        a = operand(rng, max_digits=rng.randint(1, 34))
        roll = rng.random()
        if roll < 0.3:
            b = str(D(a).quantize(D(1).scaleb(D(a).as_tuple().exponent - rng.randint(0, 3)),
                                  context=context()))  # same value, more trailing zeros
        elif roll < 0.4:
            b = str(-D(a))
        else:
            b = operand(rng, max_digits=rng.randint(1, 34))
        r = D(a).compare(D(b), context=context())
        out.append(("compare", 0, 0, a, b, 0, int(r)))


def main():
    rng = random.Random(SEED)
    out = []
    binary_cases(rng, out)
    copy_cases(rng, out)
    fromstr_cases(rng, out)
    compare_cases(rng, out)
    w = sys.stdout
    w.write("# Generated by gen_arith_cases.py (seed %d) with Python %s; do not edit.\n"
            % (SEED, sys.version.split()[0]))
    w.write("# op\tprecision\tscale\ta\tb\tcode\tresult\n")
    for op, precision, scale, a, b, code, r in out:
        # empty text is written as the marker <empty>, tabs never occur
        w.write("%s\t%d\t%d\t%s\t%s\t%d\t%s\n" % (op, precision, scale, a if a != "" else "<empty>",
                                                  b, code, "-" if r is None else str(r)))


if __name__ == "__main__":
    main()
