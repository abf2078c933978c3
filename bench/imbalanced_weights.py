#!/usr/bin/python3
"""class_weight="balanced" on an imbalanced table: the README's before/after table.

  PYTHONPATH=build/release/python OMP_NUM_THREADS=1 /usr/bin/python3 bench/imbalanced_weights.py

scikit-learn's breast-cancer table (569 x 30: 212 malignant, 357 benign) is cut to one malignant
row for ten benign ones (all 357 benign rows and 35 malignant ones drawn with the seed), then
split in halves, stratified by the seed. spiralnet.Classifier trains on one half with its
defaults (64 hidden neurons, 1000 full-batch epochs at 0.001, standardised features), with no
class weights and with class_weight="balanced", and is scored on the other half: the recall and
precision of the rare class (malignant) and the balanced accuracy. One line per seed, then the
medians.
"""

import statistics

import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.metrics import balanced_accuracy_score, precision_score, recall_score
from sklearn.model_selection import train_test_split

import spiralnet

SEEDS = range(1, 6)
MALIGNANT = 0


def imbalanced_halves(data, seed):
    rng = np.random.default_rng(seed)
    benign = np.flatnonzero(data.target != MALIGNANT)
    malignant = rng.choice(np.flatnonzero(data.target == MALIGNANT), size=len(benign) // 10, replace=False)
    rows = np.sort(np.r_[benign, malignant])
    return train_test_split(data.data[rows], data.target[rows], test_size=0.5, stratify=data.target[rows],
                            random_state=seed)


def scores(class_weight, halves, seed):
    X_train, X_test, y_train, y_test = halves
    predicted = spiralnet.Classifier(class_weight=class_weight, random_state=seed).fit(X_train, y_train).predict(X_test)
    return (recall_score(y_test, predicted, pos_label=MALIGNANT),
            precision_score(y_test, predicted, pos_label=MALIGNANT, zero_division=0),
            balanced_accuracy_score(y_test, predicted))


def main():
    data = load_breast_cancer()
    print("| seed | malignant rows (train, test) | recall, none | recall, balanced | precision, none | "
          "precision, balanced | balanced accuracy, none | balanced accuracy, balanced |")
    print("|---|---|---|---|---|---|---|---|")
    rows = []
    for seed in SEEDS:
        halves = imbalanced_halves(data, seed)
        none, balanced = scores(None, halves, seed), scores("balanced", halves, seed)
        rows.append(none + balanced)
        counts = f"{np.sum(halves[2] == MALIGNANT)}, {np.sum(halves[3] == MALIGNANT)}"
        print(f"| {seed} | {counts} | {none[0]:.3f} | {balanced[0]:.3f} | {none[1]:.3f} | {balanced[1]:.3f} | "
              f"{none[2]:.3f} | {balanced[2]:.3f} |")
    medians = [statistics.median(column) for column in zip(*rows)]
    print(f"| median | | {medians[0]:.3f} | {medians[3]:.3f} | {medians[1]:.3f} | {medians[4]:.3f} | "
          f"{medians[2]:.3f} | {medians[5]:.3f} |")


if __name__ == "__main__":
    main()
