"""warm_start=True: a second fit continues the first from the state it ended in, so that 300
epochs and then 700 more give the model of 1000 in one go, bit for bit, at every team size and
as the command line's fit --resume writes it; a fit that could not go on as the model was
trained is refused and leaves the model as it was."""

import json
import os

import numpy as np
import pytest

import spiralnet
from conftest import DATA_DIR, run_cli, run_python, same_bits

# Each case: the estimator, its table (a regressor's target is its last column), its parameters,
# and the command line's options for the same fit.
CASES = {
    "classifier-full-batch": ("Classifier", "iris.csv", {}, []),
    "classifier-mini-batches": (
        "Classifier",
        "iris.csv",
        {"batch_size": 16, "hidden_layer_sizes": (8,)},
        ["--batch-size", "16", "--hidden", "8"],
    ),
    "regressor-mini-batches": ("Regressor", "wine.csv", {"batch_size": 32}, ["--task", "regression", "--batch-size", "32"]),
}

# The model files of 300 epochs continued for 700 and of 1000 in one go, and the fitted
# attributes of the fit's course that each estimator then holds.
WARM_IN_A_PROCESS = """
import json, sys
sys.path.insert(0, {tests!r})
from conftest import read_table
import spiralnet
header, X, labels = read_table({table!r})
y = labels if {estimator!r} == "Classifier" else labels.astype(float)
make = getattr(spiralnet, {estimator!r})
warm = make(random_state=5, epochs=300, warm_start=True, **{parameters!r}).fit(X, y)
warm.set_params(epochs=700).fit(X, y)
whole = make(random_state=5, epochs=1000, **{parameters!r}).fit(X, y)
course = lambda e: [e.n_iter_, e.t_, e.loss_curve_, e.best_epoch_, e.best_validation_loss_, e.validation_scores_]
sys.stdout.write(json.dumps([warm.model_.to_json(), whole.model_.to_json(), course(warm), course(whole)]))
"""


@pytest.mark.parametrize("case", CASES)
def test_a_warm_fit_goes_on_to_the_bits_of_one_whole_fit(case, tmp_path):
    estimator, table, parameters, options = CASES[case]
    script = WARM_IN_A_PROCESS.format(
        tests=os.path.dirname(os.path.abspath(__file__)), table=table, estimator=estimator, parameters=parameters
    )
    texts = {threads: run_python(script, threads) for threads in (1, 4)}
    warm, whole, warm_course, whole_course = json.loads(texts[1])
    assert '"epochs": 1000,' in warm and '"epochs_done": 1000,' in warm
    assert warm == whole
    assert warm_course == whole_course and warm_course[0] == 1000
    assert texts[4] == texts[1]

    # The command line's resumed fit of the same table writes the same file from the seed on
    # (before it, the names: the Python fit was on an array, the command line's on a header).
    model = tmp_path / "m.json"
    path = f"{DATA_DIR}/{table}"
    run_cli("fit", path, "--model", str(model), "--seed", "5", "--epochs", "300", "--validation-fraction", "0", "-q", *options)
    run_cli("fit", path, "--resume", str(model), "--epochs", "700", "-q")
    cli_text = model.read_text()
    start = '  "seed": 5,'
    assert cli_text[cli_text.index(start):] == warm[warm.index(start):]


def test_warm_start_refuses_what_would_not_go_on_as_trained(iris):
    header, X, y = iris
    classifier = spiralnet.Classifier(random_state=1, epochs=20, warm_start=True).fit(X, y)
    model = classifier.model_
    refusals = [
        ("classes", {}, X[y != "virginica"], y[y != "virginica"], "warm_start can only be used where `y` has the same classes"),
        ("features", {}, X[:, :3], y, "X has 3 features, but Classifier is expecting 4 features as input"),
        ("rate", {"learning_rate": 0.01}, X, y, "learning_rate changed since"),
        ("widths", {"hidden_layer_sizes": (8,)}, X, y, "hidden_layer_sizes changed since"),
        ("penalty", {"alpha": 0.5}, X, y, "alpha changed since"),
    ]
    for name, parameters, X_more, y_more, message in refusals:
        refused = spiralnet.Classifier(random_state=1, epochs=20, warm_start=True).fit(X, y).set_params(**parameters)
        before = refused.model_.to_json()
        with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
            refused.fit(X_more, y_more)
        assert refused.model_.to_json() == before, name

    # A model of a file that keeps no state loads and predicts, but cannot go on.
    old = spiralnet.Classifier.load(f"{DATA_DIR}/../tests/fixtures/iris_version_1.json").set_params(warm_start=True)
    with pytest.raises(ValueError, match="keeps no training state to resume from"):
        old.fit(X, y)

    # Without warm_start a fit starts afresh; the first warm fit of an unfitted estimator does too.
    classifier.set_params(warm_start=False).fit(X, y)
    assert classifier.model_.to_json() == model.to_json()


def test_a_warm_regressor_keeps_its_targets(iris):
    header, X, _ = iris
    regressor = spiralnet.Regressor(random_state=2, epochs=10, warm_start=True).fit(X[:, :2], X[:, 2:])
    with pytest.raises(ValueError, match="2 columns before, 1 now"):
        regressor.fit(X[:, :2], X[:, 2])
    regressor.fit(X[:, :2], X[:, 2:])
    assert regressor.model_.settings["epochs"] == 20
    assert regressor.predict(X[:, :2]).shape == (len(X), 2)


@pytest.mark.parametrize("estimator", ["Classifier", "Regressor"])
def test_a_warm_fit_of_sample_weights_goes_on_with_them(estimator, iris):
    # The model keeps no rows: a fit of sample weights goes on with the weights of its rows,
    # to the bits of one whole fit of them, and a fit of rows alike takes none.
    header, X, labels = iris
    y = labels if estimator == "Classifier" else X[:, 3]
    weights = (np.arange(len(X)) % 4) * 0.5
    make = getattr(spiralnet, estimator)
    warm = make(random_state=3, epochs=30, batch_size=16, warm_start=True).fit(X, y, sample_weight=weights)
    before = warm.model_.to_json()
    with pytest.raises(ValueError, match="warm_start continues a fit of sample weights; give sample_weight again"):
        warm.fit(X, y)
    assert warm.model_.to_json() == before
    warm.set_params(epochs=20).fit(X, y, sample_weight=weights)
    whole = make(random_state=3, epochs=50, batch_size=16).fit(X, y, sample_weight=weights)
    assert warm.model_.to_json() == whole.model_.to_json()

    alike = make(random_state=3, epochs=5, warm_start=True).fit(X, y)
    with pytest.raises(ValueError, match="warm_start continues a fit of rows alike; sample_weight cannot be given"):
        alike.fit(X, y, sample_weight=weights)


def test_a_loaded_model_reads_its_state_only_when_it_is_needed(iris, tmp_path):
    """load keeps the state's text and reads it for a warm fit, a save or a pickle: each gives
    what the model it was saved from gives. A state damaged inside (a moment too few) does not
    stop a prediction; what needs the state refuses it with the whole reading's line."""
    import pickle

    header, X, y = iris
    fitted = spiralnet.Classifier(random_state=3, epochs=30, warm_start=True).fit(X, y)
    path = tmp_path / "m.json"
    fitted.save(path)
    loaded = spiralnet.Classifier.load(path)
    assert same_bits(loaded.predict_proba(X), fitted.predict_proba(X))
    assert loaded.model_.epochs_done == 30
    again = tmp_path / "again.json"
    loaded.save(again)
    assert again.read_bytes() == path.read_bytes()
    assert pickle.loads(pickle.dumps(loaded)).model_.to_json() == path.read_text()
    loaded.set_params(warm_start=True, epochs=20).fit(X, y)
    fitted.set_params(epochs=20).fit(X, y)
    assert loaded.model_.to_json() == fitted.model_.to_json()

    damaged = json.loads(path.read_text())
    damaged["state"]["layers"][0]["bias_cache"].pop()
    broken = tmp_path / "broken.json"
    broken.write_text(json.dumps(damaged))
    message = f"{broken}: state.layers[0].bias_cache: expected 64 numbers, found 63"
    with pytest.raises(spiralnet.ModelFileError) as whole:
        spiralnet._core.Model.from_json(broken.read_text(), str(broken))
    assert str(whole.value) == message
    reader = spiralnet.Classifier.load(broken)
    assert same_bits(reader.predict_proba(X), spiralnet.Classifier.load(path).predict_proba(X))
    for needs_the_state in (lambda: reader.save(tmp_path / "copy.json"), lambda: pickle.dumps(reader),
                            lambda: reader.set_params(warm_start=True).fit(X, y)):
        with pytest.raises(spiralnet.ModelFileError) as refused:
            needs_the_state()
        assert str(refused.value) == message
    assert not (tmp_path / "copy.json").exists()
