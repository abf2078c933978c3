"""The peers' shared first step: the CSV read with pandas, the label column (the last) encoded
as class numbers, each feature standardised to mean 0 and deviation 1, as `spiralnet fit` does
by default; and the arguments every peer takes.

Every peer fits on all rows (no part held out, no early stopping, no regularisation) with Adam
at rate 0.001, one hidden ReLU layer and a softmax output trained by cross-entropy: the work of
`spiralnet fit DATA.csv --validation-fraction 0 --hidden H --epochs E [--batch-size B]`.
"""
import argparse
import sys
import time

import numpy as np
import pandas as pd
from sklearn.preprocessing import StandardScaler


def arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("data", help="CSV table with a header row; the last column holds the labels")
    parser.add_argument("--hidden", type=int, default=64, help="width of the hidden layer (64)")
    parser.add_argument("--epochs", type=int, default=1000, help="passes over the rows (1000)")
    parser.add_argument("--batch-size", type=int, default=0, help="rows per step (all rows)")
    parser.add_argument("--seed", type=int, default=1)
    return parser.parse_args()


def read_table(path):
    """Features as standardised float32, labels as class numbers, and the number of classes."""
    frame = pd.read_csv(path)
    labels, classes = pd.factorize(frame.iloc[:, -1], sort=True)
    features = StandardScaler().fit_transform(frame.iloc[:, :-1].to_numpy(dtype=np.float32))
    return features.astype(np.float32, copy=False), labels.astype(np.int64), len(classes)


def report(name, rows, seconds, accuracy):
    """The fit's own time, apart from Python's start, the imports and the reading."""
    print("%s: fit of %d rows in %.3f s, training accuracy %.4f" % (name, rows, seconds, accuracy), file=sys.stderr)


class Stopwatch:
    def __enter__(self):
        self.start = time.perf_counter()
        return self

    def __exit__(self, *exception):
        self.seconds = time.perf_counter() - self.start
