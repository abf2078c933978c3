"""spiralnet.Regressor: scikit-learn's estimator checks, several targets at once, float64 of the
network's float32 outputs, pickles, the command line's model file byte for byte, and refused
inputs with scikit-learn's messages."""

import copy
import csv
import os
import pickle
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError, SkipTestWarning
from sklearn.utils.estimator_checks import check_estimator

import spiralnet
from conftest import DATA_DIR, run_cli, same_bits


def test_check_estimator():
    # A check that skips itself warns; here it fails, so nothing passes by being skipped.
    with warnings.catch_warnings():
        warnings.simplefilter("error", SkipTestWarning)
        check_estimator(spiralnet.Regressor())


def _curves(rows, seed):
    """Two features and two targets of known functions, one far from 0."""
    X = np.random.default_rng(seed).uniform(-1, 1, (rows, 2))
    Y = np.c_[np.sin(3 * X[:, 0]) + X[:, 1], 1000 + 40 * X[:, 0] * X[:, 1]]
    return X, Y


def test_several_targets_are_learnt_at_once_and_predicted_as_float64_of_float32():
    X, Y = _curves(400, 1)
    X_new, Y_new = _curves(200, 2)
    regressor = spiralnet.Regressor(epochs=600, learning_rate=0.01, random_state=3).fit(X, Y)
    predicted = regressor.predict(X_new)
    assert predicted.shape == (200, 2) and predicted.dtype == np.float64 and regressor.n_outputs_ == 2
    assert same_bits(predicted.astype(np.float32).astype(np.float64), predicted)
    assert same_bits(predicted, regressor.model_.predict_values(X_new.astype(np.float32)).astype(np.float64))
    assert regressor.score(X_new, Y_new) > 0.95
    one = spiralnet.Regressor(epochs=5, random_state=3).fit(X, Y[:, 0])
    assert one.predict(X_new).shape == (200,) and one.n_outputs_ == 1


def test_pickles_and_deep_copies_are_the_model_file(tmp_path):
    X, Y = _curves(100, 4)
    regressor = spiralnet.Regressor(hidden_layer_sizes=(8, 8), epochs=30, random_state=0).fit(X, Y)
    for twin in (pickle.loads(pickle.dumps(regressor)), copy.deepcopy(regressor)):
        assert twin.model_.to_json() == regressor.model_.to_json()
        assert same_bits(twin.predict(X), regressor.predict(X)) and twin.get_params() == regressor.get_params()
    regressor.save(tmp_path / "r.json")
    loaded = spiralnet.Regressor.load(tmp_path / "r.json")
    assert same_bits(loaded.predict(X), regressor.predict(X)) and loaded.get_params() == regressor.get_params()


def _numeric_table(name):
    with open(os.path.join(DATA_DIR, name), newline="") as file:
        rows = list(csv.reader(file))
    return pd.DataFrame([[float(v) for v in row] for row in rows[1:]], columns=rows[0])


@pytest.mark.parametrize("options, parameters", [
    ([], {}),
    (["--hidden", "16,8", "--batch-size", "32", "--no-standardize"], {"hidden_layer_sizes": (16, 8), "batch_size": 32, "standardize": False}),
])
def test_the_command_lines_model_file_byte_for_byte(options, parameters, tmp_path):
    path = os.path.join(DATA_DIR, "wine.csv")
    cli_model = tmp_path / "cli.json"
    run_cli("fit", path, "--task", "regression", "--target", "alcohol,proline", "--model", str(cli_model),
            "--seed", "7", "--epochs", "60", "--validation-fraction", "0", *options)
    table = _numeric_table("wine.csv")
    targets = table[["alcohol", "proline"]]
    features = table.drop(columns=["alcohol", "proline"])
    regressor = spiralnet.Regressor(epochs=60, random_state=7, **parameters).fit(features, targets)
    assert regressor.model_.to_json() == cli_model.read_text()
    (tmp_path / "features.csv").write_text(features.to_csv(index=False))
    printed = run_cli("predict", "--model", str(cli_model), str(tmp_path / "features.csv")).splitlines()
    assert printed[0] == "alcohol,proline"
    from_cli = np.array([[np.float32(v) for v in line.split(",")] for line in printed[1:]], dtype=np.float32)
    assert same_bits(regressor.predict(features).astype(np.float32), from_cli)
    assert same_bits(spiralnet.Regressor.load(cli_model).predict(features), regressor.predict(features))


@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
def test_refused_inputs_get_scikit_learns_messages(tmp_path):
    X, Y = _curves(50, 5)
    fitted = spiralnet.Regressor(epochs=5, random_state=0).fit(X, Y)
    nan, huge = Y.copy(), Y.copy()
    nan[3, 1], huge[4, 0] = np.nan, 1e39
    spiralnet.Classifier(epochs=2, random_state=0).fit(X, X[:, 0] > 0).save(tmp_path / "classifier.json")
    cases = [
        (lambda: spiralnet.Regressor(epochs=5).fit(X, nan), ValueError, "Input y contains NaN"),
        (lambda: spiralnet.Regressor(epochs=5).fit(X, huge), ValueError, "Input y contains a value beyond the range of float32."),
        (lambda: spiralnet.Regressor(epochs=5).fit(X, Y[:-1]), ValueError,
         "Found input variables with inconsistent numbers of samples: [50, 49]"),
        (lambda: fitted.predict(X[:, :1]), ValueError, "X has 1 features, but Regressor is expecting 2 features as input"),
        (lambda: spiralnet.Regressor(epochs=5).fit(pd.DataFrame(X, columns=["x", "x"]), Y), ValueError,
         "columns 1 and 2 are both named 'x'"),
        (lambda: spiralnet.Regressor().predict(X), NotFittedError, "This Regressor instance is not fitted yet"),
        (lambda: spiralnet.Regressor.load(tmp_path / "classifier.json"), ValueError,
         "The model file holds a classifier; load it with spiralnet.Classifier.load"),
        (lambda: spiralnet.Classifier.load(tmp_path / "r.json"), spiralnet.ModelFileError, "No such file"),
    ]
    fitted.save(tmp_path / "regressor.json")
    cases.append((lambda: spiralnet.Classifier.load(tmp_path / "regressor.json"), ValueError,
                  "The model file holds a regressor; load it with spiralnet.Regressor.load"))
    for action, error, message in cases:
        with pytest.raises(error, match=re.escape(message)):
            action()
