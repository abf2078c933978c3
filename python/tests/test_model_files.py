"""The estimator and the command line train the same model: for a seed, the Python fit writes the
command line's model file byte for byte (every parameter is in it as the shortest text of its
bits) and predicts the command line's probabilities at every team size, and each one's files
predict the same bits in the other."""

import json
import threading

import numpy as np
import pandas as pd
import pytest

import spiralnet
from conftest import DATA_DIR, cli_probabilities, run_cli, run_python, same_bits

# Each case: a shipped table, the command line's options and the same settings in Python.
CASES = {
    "iris-defaults": ("iris.csv", [], {}),
    "wine-mini-batches": (
        "wine.csv",
        ["--hidden", "16,8", "--epochs", "60", "--batch-size", "32", "--learning-rate", "0.005", "--learning-rate-decay", "0.001"],
        {"hidden_layer_sizes": (16, 8), "epochs": 60, "batch_size": 32, "learning_rate": 0.005, "learning_rate_decay": 0.001},
    ),
    # Early stopping holds out a tenth by default in both.
    "iris-early-stopping": (
        "iris.csv",
        ["--early-stopping", "--learning-rate", "0.03", "--batch-size", "16", "--validation-fraction", "0.1"],
        {"early_stopping": True, "learning_rate": 0.03, "batch_size": 16},
    ),
}

FIT_IN_A_PROCESS = """
import csv, sys
import numpy as np, pandas as pd
import spiralnet
rows = list(csv.reader(open({path!r}, newline="")))
X = pd.DataFrame([[float(v) for v in row[:-1]] for row in rows[1:]], columns=rows[0][:-1])
y = pd.Series([row[-1] for row in rows[1:]], name=rows[0][-1])
classifier = spiralnet.Classifier(random_state=7, **{parameters!r}).fit(X, y)
sys.stdout.write(classifier.model_.to_json() + classifier.predict_proba(X).tobytes().hex())
"""


@pytest.mark.parametrize("case", CASES)
def test_a_seed_gives_the_command_lines_model_at_every_team_size(case, tmp_path):
    table, options, parameters = CASES[case]
    path = f"{DATA_DIR}/{table}"
    cli_model = tmp_path / "cli.json"
    run_cli("fit", path, "--model", str(cli_model), "--seed", "7", "--validation-fraction", "0", *options)
    _, probabilities = cli_probabilities(run_cli("predict", "--model", str(cli_model), path, "--probabilities"))
    expected = cli_model.read_text() + probabilities.tobytes().hex()
    for threads in (1, 4):
        assert run_python(FIT_IN_A_PROCESS.format(path=path, parameters=parameters), threads) == expected, threads


PREDICT_IN_A_PROCESS = """
import sys
import numpy as np
import spiralnet
X = np.random.default_rng(5).uniform(-2, 2, (16000, 64)).astype(np.float32)
model = spiralnet.{estimator}.load({path!r})
sys.stdout.write(model.{method}(X).tobytes().hex())
"""


@pytest.mark.parametrize("estimator, method", [("Classifier", "predict_proba"), ("Regressor", "predict")])
def test_predictions_at_the_team_chosen_by_timing_are_those_of_one_thread(estimator, method, tmp_path):
    # Rows wide enough for the network of 1024 hidden neurons that a chunk of them is timed, and
    # enough chunks that teams are tried: without OMP_NUM_THREADS the prediction chooses one.
    X = np.random.default_rng(5).uniform(-2, 2, (16000, 64)).astype(np.float32)
    y = (X[:, 0] > 0).astype(int)
    model = getattr(spiralnet, estimator)(hidden_layer_sizes=(1024,), epochs=1, batch_size=500, random_state=2)
    model.fit(X, y).save(tmp_path / "model.json")
    script = PREDICT_IN_A_PROCESS.format(estimator=estimator, path=str(tmp_path / "model.json"), method=method)
    assert run_python(script, threads=None) == getattr(model, method)(X).tobytes().hex()


def test_model_files_cross_both_ways(wine, tmp_path):
    header, X, y = wine
    path = f"{DATA_DIR}/wine.csv"

    # The command line's model, loaded in Python, predicts the bits the command line prints.
    cli_model = tmp_path / "cli.json"
    run_cli("fit", path, "--model", str(cli_model), "--seed", "3", "--epochs", "80")
    loaded = spiralnet.Classifier.load(cli_model)
    labels, probabilities = cli_probabilities(run_cli("predict", "--model", str(cli_model), path, "--probabilities"))
    frame = pd.DataFrame(X, columns=header[:-1])
    assert same_bits(loaded.predict_proba(frame), probabilities)
    assert list(loaded.predict(frame)) == [int(label) for label in labels]
    assert list(loaded.feature_names_in_) == header[:-1] and loaded.n_features_in_ == 13
    assert same_bits(loaded.classes_, np.array([1, 2, 3]))
    assert loaded.get_params() == dict(spiralnet.Classifier().get_params(), epochs=80, random_state=3)
    loaded.save(tmp_path / "again.json")
    assert (tmp_path / "again.json").read_text() == cli_model.read_text()

    # A Python model of an array (features 1, 2, ...) predicts in the command line, on a table
    # without header, the bits it predicts in Python.
    python_model = tmp_path / "python.json"
    classifier = spiralnet.Classifier(hidden_layer_sizes=(32,), epochs=80, random_state=4).fit(X, y)
    classifier.save(python_model)
    assert json.loads(python_model.read_text())["feature_names"] == [str(c) for c in range(1, 14)]
    headless = tmp_path / "headless.csv"
    headless.write_text("".join(line for line in open(path).readlines()[1:]))
    labels, probabilities = cli_probabilities(
        run_cli("predict", "--model", str(python_model), str(headless), "--no-header", "--probabilities")
    )
    assert same_bits(classifier.predict_proba(X), probabilities)
    assert labels == list(classifier.predict(X))


def test_one_version_for_the_package_the_command_line_and_the_files(iris, tmp_path):
    _, X, y = iris
    assert run_cli("--version") == f"spiralnet {spiralnet.__version__}\n"
    spiralnet.Classifier(epochs=2, random_state=0).fit(X, y).save(tmp_path / "m.json")
    assert json.loads((tmp_path / "m.json").read_text())["writer_version"] == spiralnet.__version__


def test_two_fits_in_two_threads_are_each_the_single_fit(iris, wine):
    fits = [(iris[1], iris[2], {"random_state": 1}), (wine[1], wine[2], {"random_state": 2, "batch_size": 16})]
    alone = [spiralnet.Classifier(**parameters).fit(X, y).model_.to_json() for X, y, parameters in fits]
    together = [None, None]

    def fit(k):
        X, y, parameters = fits[k]
        together[k] = spiralnet.Classifier(**parameters).fit(X, y).model_.to_json()

    threads = [threading.Thread(target=fit, args=(k,)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone


# Both estimators' parameters are the rows of the library's settings table that Python sets (and
# the seed, warm_start, and the classifier's class_weight, which its head holds), their checks and
# docstrings its ranges; a fitted estimator's file gives back every parameter it was fitted with.
@pytest.mark.parametrize("estimator", [spiralnet.Classifier, spiralnet.Regressor])
def test_the_parameters_are_the_settings_table_and_load_gives_them_back(estimator, iris, tmp_path):
    rows = {row["python"]: row for row in spiralnet._core.settings_table() if row["python"]}
    own = {"class_weight"} if estimator is spiralnet.Classifier else set()
    assert set(estimator().get_params()) == set(rows) | {"random_state", "warm_start"} | own
    for name, row in rows.items():
        assert f"    {name} : " in estimator.__doc__, name
        assert row["kind"] == "flag" or f"in {row['range']}" in estimator.__doc__, name

    _, X, labels = iris
    y = labels if estimator is spiralnet.Classifier else X[:, 3]
    X = X if estimator is spiralnet.Classifier else X[:, :3]
    parameters = dict(hidden_layer_sizes=(5, 3), epochs=7, learning_rate=0.01, learning_rate_decay=0.002,
                      batch_size=16, validation_fraction=0.25, standardize=False, alpha=0.5, early_stopping=True,
                      n_iter_no_change=4, tol=0.002, random_state=5, warm_start=False)
    estimator(**parameters).fit(X, y).save(tmp_path / "m.json")
    loaded = estimator.load(tmp_path / "m.json")
    assert loaded.get_params() == dict(parameters, **{name: None for name in own})
    settings = json.loads((tmp_path / "m.json").read_text())["settings"]
    assert [key for key in settings if key != "standardize_targets"] == [row["name"] for row in
                                                                          spiralnet._core.settings_table()]
    assert settings["validation_fraction"] == 0.25 and settings["learning_rate_decay"] == 0.002
