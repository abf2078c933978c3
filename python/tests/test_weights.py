"""Sample and class weights from Python and from the command line: the same model both ways,
weights of one are no weights and a row of weight zero is the row left out (to the bit, full
batch, at every team size), "balanced" is its formula, it finds more of a rare class, load gives
the class weights back, and bad weights are refused with one line."""

import csv
import subprocess

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.metrics import recall_score
from sklearn.model_selection import train_test_split
from sklearn.utils._param_validation import InvalidParameterError
from sklearn.utils.estimator_checks import check_class_weight_balanced_classifiers

import spiralnet
from conftest import CLI, run_cli, run_python, same_bits


def _weighted_table(iris, folder, weights):
    """iris.csv with a column "w" of these weights before the label, as a file and as frames."""
    header, X, y = iris
    path = folder / "iris_weighted.csv"
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(header[:-1] + ["w", header[-1]])
        for features, weight, label in zip(X, weights, y):
            writer.writerow([repr(float(v)) for v in features] + [repr(float(weight)), label])
    return path, pd.DataFrame(X, columns=header[:-1]), pd.Series(y, name=header[-1])


FIT_IN_A_PROCESS = """
import sys, numpy as np, pandas as pd, spiralnet
frame = pd.read_pickle({frame!r})
X, w, y = frame.drop(columns=["w", "species"]), frame["w"].to_numpy(), frame["species"]
model = spiralnet.{estimator}(random_state=7, epochs=200, **{parameters!r}).fit(X, {target}, sample_weight=w)
sys.stdout.write(model.model_.to_json())
"""

CASES = {
    # name: (weights of the rows, command-line options, Python parameters)
    "uneven weights": (lambda r: (r % 7) * 0.25, [], {}),
    "uneven weights, classes balanced": (lambda r: 1.0 + (r % 3), ["--class-weight", "balanced"], {"class_weight": "balanced"}),
    "uneven weights, mini-batches": (lambda r: (r % 5) * 0.5, ["--batch-size", "16"], {"batch_size": 16}),
}


@pytest.mark.parametrize("case", CASES)
def test_the_command_lines_weights_give_pythons_model_at_every_team_size(case, iris, tmp_path):
    weight_of, options, parameters = CASES[case]
    weights = np.array([weight_of(r) for r in range(len(iris[2]))])
    path, X, y = _weighted_table(iris, tmp_path, weights)
    cli_model = tmp_path / "cli.json"
    run_cli("fit", str(path), "--model", str(cli_model), "--seed", "7", "--epochs", "200", "--validation-fraction", "0",
            "--weights", "w", *options)
    frame = tmp_path / "frame.pkl"
    X.assign(w=weights, species=y).to_pickle(frame)
    script = FIT_IN_A_PROCESS.format(frame=str(frame), estimator="Classifier", target="y", parameters=parameters)
    for threads in (1, 4):
        assert run_python(script, threads) == cli_model.read_text(), threads
    balanced = "; classes balanced" if "balanced" in options else ""
    assert f"\nweights: sample weights{balanced}\n" in run_cli("inspect", str(cli_model))


@pytest.mark.parametrize("estimator", [spiralnet.Classifier, spiralnet.Regressor])
def test_unit_weights_are_none_and_a_zero_weight_is_the_row_left_out(estimator, iris):
    _, X, labels = iris
    y = labels if estimator is spiralnet.Classifier else X[:, 0] * 2 - X[:, 3]
    rows = np.arange(len(y))
    zero = rows % 4 == 1
    weights = np.where(zero, 0.0, 1.0)

    def fitted(X, y, **fit):
        return estimator(random_state=3, epochs=150).fit(X, y, **fit)

    def outputs(model):
        return model.predict_proba(X) if estimator is spiralnet.Classifier else model.predict(X)

    none = fitted(X, y)
    assert same_bits(outputs(fitted(X, y, sample_weight=np.ones(len(y)))), outputs(none))
    assert same_bits(outputs(fitted(X, y, sample_weight=weights)), outputs(fitted(X[~zero], y[~zero])))


def test_balanced_is_its_formula_on_labels_that_are_not_0_to_n():
    # check_class_weight_balanced_linear_classifier compares coefficients; a network has none,
    # so here the whole fit is compared, to the bit.
    X = np.array([[-1.0, -1.0], [-1.0, 0], [-0.8, -1.0], [1.0, 1.0], [1.0, 0.0]])
    y = np.array([1, 1, 1, -1, -1])
    manual = {1: len(y) / (np.sum(y == 1) * 2.0), -1: len(y) / (np.sum(y == -1) * 2.0)}
    balanced = spiralnet.Classifier(random_state=0, class_weight="balanced").fit(X, y)
    by_hand = spiralnet.Classifier(random_state=0, class_weight=manual).fit(X, y)
    plain = spiralnet.Classifier(random_state=0).fit(X, y)
    assert same_bits(balanced.predict_proba(X), by_hand.predict_proba(X))
    assert not same_bits(balanced.predict_proba(X), plain.predict_proba(X))


def _imbalanced_breast_cancer(seed):
    """scikit-learn's breast-cancer table with one malignant row (class 0) kept for ten benign
    ones, seeded; half of it to train on, stratified."""
    data = load_breast_cancer()
    rng = np.random.default_rng(seed)
    benign = np.flatnonzero(data.target == 1)
    malignant = rng.choice(np.flatnonzero(data.target == 0), size=len(benign) // 10, replace=False)
    rows = np.sort(np.r_[benign, malignant])
    return train_test_split(data.data[rows], data.target[rows], test_size=0.5, stratify=data.target[rows], random_state=seed)


@pytest.mark.parametrize("seed", [1, 2])
def test_balanced_finds_more_of_the_rare_class(seed):
    X_train, X_test, y_train, y_test = _imbalanced_breast_cancer(seed)
    plain = spiralnet.Classifier(random_state=seed, epochs=300).fit(X_train, y_train)
    balanced = spiralnet.Classifier(random_state=seed, epochs=300, class_weight="balanced").fit(X_train, y_train)
    assert recall_score(y_test, balanced.predict(X_test), pos_label=0) > recall_score(
        y_test, plain.predict(X_test), pos_label=0
    )
    # scikit-learn's own check of "balanced" (not among check_estimator's): a better weighted F1.
    check_class_weight_balanced_classifiers(
        "Classifier", spiralnet.Classifier(epochs=300, random_state=seed), X_train, y_train, X_test, y_test, weights=None
    )


def test_load_gives_the_weights_back(iris, tmp_path):
    _, X, y = iris
    weights = np.linspace(0.0, 2.0, len(y))
    cases = [
        ({"class_weight": {"setosa": 2.5, "virginica": 0.75}}, {"setosa": 2.5, "versicolor": 1.0, "virginica": 0.75}, True),
        ({"class_weight": "balanced"}, "balanced", False),
        ({}, None, True),
    ]
    for parameters, class_weight, weighted in cases:
        classifier = spiralnet.Classifier(random_state=2, epochs=30, **parameters)
        classifier.fit(X, y, sample_weight=weights if weighted else None)
        classifier.save(tmp_path / "model.json")
        loaded = spiralnet.Classifier.load(tmp_path / "model.json")
        assert loaded.class_weight == class_weight and loaded.model_.sample_weighted == weighted
        assert same_bits(loaded.predict_proba(X), classifier.predict_proba(X))
        # The parameters given back train the same model again.
        again = spiralnet.Classifier(**loaded.get_params()).fit(X, y, sample_weight=weights if weighted else None)
        assert again.model_.to_json() == classifier.model_.to_json()


def test_bad_weights_are_refused_with_scikit_learns_messages(iris):
    _, X, y = iris
    negative = np.ones(len(y))
    negative[4] = -1.0
    cases = [
        (dict(sample_weight=negative), {}, ValueError, "Negative values in data passed to `sample_weight`"),
        (dict(sample_weight=np.ones(3)), {}, ValueError, r"sample_weight.shape == \(3,\), expected \(150,\)!"),
        (dict(sample_weight=np.zeros(len(y))), {}, ValueError, "sample_weight is zero for every sample."),
        (dict(sample_weight=np.full(len(y), 1e39)), {}, ValueError, "sample_weight contains a value beyond the range"),
        (dict(sample_weight=np.full(len(y), 1e37)), {}, ValueError, "sample_weight adds up to more than the range of float32"),
        ({}, {"class_weight": "even"}, InvalidParameterError, "The 'class_weight' parameter of Classifier must be"),
        ({}, {"class_weight": {"setosa": -1.0}}, ValueError, "class_weight must be finite numbers of at least 0"),
        ({}, {"class_weight": {"rose": 2.0}}, ValueError, r"The classes, \['setosa', 'versicolor', 'virginica'\], are not"),
    ]
    for fit, parameters, error, message in cases:
        with pytest.raises(error, match=message):
            spiralnet.Classifier(epochs=5, **parameters).fit(X, y, **fit)


def test_the_command_line_refuses_bad_weights_with_one_line(iris, tmp_path):
    header, X, y = iris
    weights = np.ones(len(y))
    weights[6] = -0.5
    path, _, _ = _weighted_table(iris, tmp_path, weights)
    model = str(tmp_path / "model.json")
    cases = [  # (options, exit status, the one line on standard error): 1 for the table, 2 for the options
        (["--weights", "w"], 1, f"spiralnet: {path}: row 7: column 'w': the weight -0.5 is negative; weights are numbers of at least 0"),
        (["--weights", "species"], 1, f"spiralnet: {path}: --weights names the column 'species', which is the label column"),
        (["--weights", "mass"], 1, f"spiralnet: {path}: no column named 'mass' (--weights)"),
        (["--weights", "w", "--task", "regression", "--target", "sepal_length", "--class-weight", "balanced"], 2,
         "spiralnet: --class-weight: weighs a classification's classes; a regression has none (see --help)"),
    ]
    for options, status, message in cases:
        result = subprocess.run([CLI, "fit", str(path), "--model", model, *options], capture_output=True, text=True)
        assert (result.returncode, result.stderr) == (status, message + "\n"), options
        assert not (tmp_path / "model.json").exists()
    # Each weight a float, their sum beyond the float range: the weighted means could not be had.
    heavy, _, _ = _weighted_table(iris, tmp_path, np.full(len(y), 1e37))
    result = subprocess.run([CLI, "fit", str(heavy), "--model", model, "--weights", "w"], capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (1, f"spiralnet: {heavy}: column 'w': the weights add up to 1.5e+39, more "
                                                     "than the largest float; they weigh the rows against each other, so "
                                                     "they can be scaled down\n")
    assert not (tmp_path / "model.json").exists()
