#!/usr/bin/python3
"""Writes a generated data table as comma-separated text, for measuring the table reader.

    bench/make_table.py OUT.csv [ROWS [FEATURES [SEED]]]     (defaults: 60000 784 1)

A header row (f1, ..., fN, label), then ROWS rows of FEATURES values and a label word. The
values mix the forms data files hold: a tenth are 0, the rest decimal fractions of six
significant digits, some negative, some with an exponent: about 400 MB for
the default shape. The file is written beside OUT and renamed, so a reader never sees a part.
"""
import os
import random
import sys


def value(draw):
    kind = draw.random()
    if kind < 0.1:
        return "0"
    if kind < 0.9:
        return "%.6g" % draw.random()
    if kind < 0.97:
        return "%.6g" % -draw.random()
    return "%.5e" % (draw.random() * 10.0 ** draw.randint(-20, 20))


def main():
    if not 2 <= len(sys.argv) <= 5:
        sys.exit("usage: make_table.py OUT.csv [ROWS [FEATURES [SEED]]]")
    path = sys.argv[1]
    rows, features, seed = (int(a) for a in (sys.argv[2:] + ["60000", "784", "1"][len(sys.argv) - 2:]))
    draw = random.Random(seed)
    words = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
    temporary = os.path.join(os.path.dirname(os.path.abspath(path)), "." + os.path.basename(path) + ".part")
    with open(temporary, "w", newline="") as out:
        out.write(",".join("f%d" % (i + 1) for i in range(features)) + ",label\n")
        for _ in range(rows):
            out.write(",".join(value(draw) for _ in range(features)) + "," + draw.choice(words) + "\n")
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
