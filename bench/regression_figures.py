#!/usr/bin/python3
"""The regressor beside scikit-learn's MLPRegressor, at equal work: the README's figures.

  PYTHONPATH=build/release/python OMP_NUM_THREADS=1 /usr/bin/python3 bench/regression_figures.py

1. y = sin(3x) on 1,000 points drawn from [-1, 1): R^2 on 1,000 fresh points, and the fit time.
2. scikit-learn's diabetes table (442 x 10): 5-fold cross-validated R^2 (KFold, shuffled, seed 0)
   and the time of the five fits.

Both estimators get the same work: one hidden layer of 64 ReLU neurons, Adam at the same rate
for the same number of epochs on the same batches (all rows, or 32 for sin), no weight penalty,
no early stop, and features and targets scaled to mean 0 and deviation 1 over the training rows
(spiralnet's own standardisation; a StandardScaler pipeline and a TransformedTargetRegressor for
MLPRegressor). Each figure is the median of five seeds, with its range.
"""

import statistics
import sys
import time
import warnings

import numpy as np
import threadpoolctl
from sklearn.compose import TransformedTargetRegressor
from sklearn.datasets import load_diabetes
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import KFold, cross_val_score
from sklearn.neural_network import MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import spiralnet

SEEDS = range(5)


def spiralnet_model(seed, epochs, learning_rate, batch_size):
    return spiralnet.Regressor(hidden_layer_sizes=(64,), epochs=epochs, learning_rate=learning_rate,
                               batch_size=batch_size, random_state=seed)


def mlp_model(seed, epochs, learning_rate, batch_size, rows):
    mlp = MLPRegressor(hidden_layer_sizes=(64,), solver="adam", learning_rate_init=learning_rate, max_iter=epochs,
                       batch_size=batch_size or rows, alpha=0.0, tol=0.0, n_iter_no_change=epochs + 1,
                       shuffle=True, random_state=seed)
    return TransformedTargetRegressor(regressor=make_pipeline(StandardScaler(), mlp), transformer=StandardScaler())


def summary(values, digits):
    return f"{statistics.median(values):.{digits}f} [{min(values):.{digits}f}, {max(values):.{digits}f}]"


def sine():
    rng = np.random.default_rng(0)
    X = rng.uniform(-1, 1, (1000, 1))
    X_new = rng.uniform(-1, 1, (1000, 1))
    y, y_new = np.sin(3 * X[:, 0]), np.sin(3 * X_new[:, 0])
    work = dict(epochs=300, learning_rate=0.01, batch_size=32)
    for name, make in (("spiralnet.Regressor", lambda s: spiralnet_model(s, **work)),
                       ("MLPRegressor", lambda s: mlp_model(s, rows=len(X), **work))):
        scores, seconds = [], []
        for seed in SEEDS:
            model = make(seed)
            start = time.perf_counter()
            model.fit(X, y)
            seconds.append(time.perf_counter() - start)
            scores.append(model.score(X_new, y_new))
        print(f"sin(3x), 1000 points, {work}: {name}: R^2 on fresh points {summary(scores, 4)}, "
              f"fit {summary(seconds, 3)} s")


def diabetes():
    X, y = load_diabetes(return_X_y=True)
    work = dict(epochs=200, learning_rate=0.001, batch_size=None)
    folds = KFold(n_splits=5, shuffle=True, random_state=0)
    for name, make in (("spiralnet.Regressor", lambda s: spiralnet_model(s, **work)),
                       ("MLPRegressor", lambda s: mlp_model(s, rows=len(X), **work))):
        scores, seconds = [], []
        for seed in SEEDS:
            start = time.perf_counter()
            scores.append(cross_val_score(make(seed), X, y, cv=folds, scoring="r2").mean())
            seconds.append(time.perf_counter() - start)
        print(f"diabetes 442 x 10, 5-fold CV, {work}: {name}: R^2 {summary(scores, 4)}, "
              f"five fits {summary(seconds, 3)} s")


if __name__ == "__main__":
    warnings.simplefilter("ignore", ConvergenceWarning)
    # A batch of every row is asked for by a size above the fold's rows, which MLPRegressor clips, saying so.
    warnings.filterwarnings("ignore", "Got `batch_size` less than 1 or larger than sample size")
    print(f"scikit-learn {__import__('sklearn').__version__}, numpy {np.__version__}, Python {sys.version.split()[0]}")
    # The BLAS under numpy, as threadpoolctl finds it (the peers are compared on OpenBLAS).
    for pool in threadpoolctl.threadpool_info():
        print(f"{pool['user_api']}: {pool['internal_api']} {pool.get('version')} ({pool.get('architecture')})")
    sine()
    diabetes()
