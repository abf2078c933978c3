#!/usr/bin/python3
"""scikit-learn's MLPClassifier at the work of `spiralnet fit` (see table.py)."""
import warnings

from sklearn.exceptions import ConvergenceWarning
from sklearn.neural_network import MLPClassifier

from table import Stopwatch, arguments, read_table, report


def main():
    args = arguments(__doc__)
    features, labels, _ = read_table(args.data)
    rows = features.shape[0]
    model = MLPClassifier(hidden_layer_sizes=(args.hidden,), activation="relu", solver="adam",
                          learning_rate_init=0.001, alpha=0.0, batch_size=args.batch_size or rows,
                          max_iter=args.epochs, tol=0.0, n_iter_no_change=args.epochs + 1,
                          early_stopping=False, shuffle=True, random_state=args.seed)
    with warnings.catch_warnings(), Stopwatch() as fit:
        warnings.simplefilter("ignore", ConvergenceWarning)  # every epoch runs, by design
        model.fit(features, labels)
    report("scikit-learn", rows, fit.seconds, model.score(features, labels))


if __name__ == "__main__":
    main()
