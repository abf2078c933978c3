"""scikit-learn's contract: its own estimator checks, refused inputs with its own messages, labels
of any type, and the state that pickling, deep copies and model files keep."""

import copy
import os
import pickle
import re
import stat
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
from sklearn.exceptions import NotFittedError, SkipTestWarning
from sklearn.metrics import roc_auc_score
from sklearn.utils._param_validation import InvalidParameterError
from sklearn.base import clone
from sklearn.utils import shuffle
from sklearn.utils.estimator_checks import check_estimator, check_sample_weights_invariance

import spiralnet
from conftest import cli_probabilities, run_cli, same_bits


def _zero_weight_invariance(name, estimator):
    """check_sample_weights_invariance(kind="zeros") of scikit-learn, on its own tables, but with
    the unweighted fit on the kept rows in the order the weighted table holds them. The check
    itself compares with a fit on the rows in another order: it asks a fit to be invariant to
    the order of the rows, which float32 sums taken in the table's order are not to the last bit
    (an unweighted fit on the shuffled rows differs as much), while what weights promise is that
    a row of weight zero is the row left out. That holds to the bit."""
    X1 = np.array([[1, 3]] * 4 + [[2, 1]] * 4 + [[3, 3]] * 4 + [[4, 1]] * 4, dtype=np.float64)
    y1 = np.array([1] * 4 + [2] * 4 + [1] * 4 + [2] * 4)
    X2, y2 = np.vstack([X1, X1 + 1]), np.hstack([y1, 3 - y1])
    weights = np.r_[np.ones(16), np.zeros(16)]
    X2, y2, weights = shuffle(X2, y2, weights, random_state=0)
    kept = weights > 0
    weighted = clone(estimator).set_params(random_state=0).fit(X2, y2, sample_weight=weights)
    left_out = clone(estimator).set_params(random_state=0).fit(X2[kept], y2[kept])
    assert same_bits(weighted.predict_proba(X1), left_out.predict_proba(X1)), name
    assert same_bits(weighted.predict(X1), left_out.predict(X1)), name


def test_check_estimator():
    # A check that skips itself (as one needing pandas does without it) warns; here it fails.
    # Every check runs, the sample-weight and class-weight ones among them; the one of zero
    # weights as _zero_weight_invariance says.
    with warnings.catch_warnings():
        warnings.simplefilter("error", SkipTestWarning)
        for estimator, check in check_estimator(spiralnet.Classifier(), generate_only=True):
            if check.func is check_sample_weights_invariance and check.keywords == {"kind": "zeros"}:
                _zero_weight_invariance(*check.args, estimator)
            else:
                check(estimator)


def _fit(X, y, **parameters):
    return spiralnet.Classifier(epochs=50, random_state=0, **parameters).fit(X, y)


@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
def test_refused_inputs_get_scikit_learns_messages(iris, tmp_path):
    _, X, y = iris
    fitted = _fit(X, y)
    nan, inf, huge, overflowing = X.copy(), X.copy(), X.copy(), X.copy()
    nan[3, 1], inf[5, 2], huge[0, 0], overflowing[7, 0] = np.nan, np.inf, 1e39, 3e38
    continuous = np.linspace(0.0, 1.0, len(y))
    (tmp_path / "broken.json").write_text('{"format": ')
    cases = [
        (lambda: _fit(nan, y), ValueError, "Input X contains NaN"),
        (lambda: _fit(inf, y), ValueError, "Input X contains infinity"),
        (lambda: _fit(huge, y), ValueError, "Input X contains infinity or a value too large for dtype('float32')"),
        (lambda: fitted.predict(nan), ValueError, "Input X contains NaN"),
        (lambda: fitted.predict(X[:, :3]), ValueError, "X has 3 features, but Classifier is expecting 4 features as input"),
        (lambda: _fit(scipy.sparse.csr_matrix(X), y), TypeError, "A sparse matrix was passed, but dense data is required"),
        (lambda: _fit(X[:, 0], y), ValueError, "Expected 2D array, got 1D array instead"),
        (lambda: _fit(X, np.zeros(len(y))), ValueError, "The number of classes has to be greater than one; got 1 class"),
        (lambda: _fit(X, continuous), ValueError, "Unknown label type: 'continuous'"),
        (lambda: _fit(X, y[:-1]), ValueError, "Found input variables with inconsistent numbers of samples: [150, 149]"),
        # The model file names each feature once, as a table's header must.
        (lambda: _fit(pd.DataFrame(X, columns=["a", "b", "a", "c"]), y), ValueError, "columns 1 and 3 are both named 'a'"),
        (lambda: spiralnet.Classifier().predict(X), NotFittedError, "This Classifier instance is not fitted yet"),
        (lambda: _fit(X, y, hidden_layer_sizes=(8, 0)), ValueError,
         "hidden_layer_sizes must be integers from 1 to 1048576, got (8, 0)."),
        # Sizes beyond what could be allocated are refused before anything is.
        (lambda: _fit(X, y, hidden_layer_sizes=(2**62,)), ValueError,
         f"hidden_layer_sizes must be integers from 1 to 1048576, got ({2**62},)."),
        (lambda: _fit(X, y, hidden_layer_sizes=(2**64,)), ValueError,
         f"hidden_layer_sizes must be integers from 1 to 1048576, got ({2**64},)."),
        (lambda: spiralnet.Classifier(epochs=0).fit(X, y), InvalidParameterError,
         "The 'epochs' parameter of Classifier must be an int in the range [1, 100000000]. Got 0 instead."),
        (lambda: spiralnet.Classifier(epochs=2**64).fit(X, y), InvalidParameterError,
         f"The 'epochs' parameter of Classifier must be an int in the range [1, 100000000]. Got {2**64} instead."),
        (lambda: _fit(X, y, batch_size=2**64), InvalidParameterError, "The 'batch_size' parameter of Classifier must be"),
        (lambda: spiralnet.Classifier(random_state=-(2**64)).fit(X, y), InvalidParameterError,
         "The 'random_state' parameter of Classifier must be"),
        (lambda: _fit(X, y, learning_rate=np.nan), InvalidParameterError, "The 'learning_rate' parameter of Classifier must be"),
        (lambda: _fit(X, y, learning_rate_decay=np.inf), InvalidParameterError,
         "The 'learning_rate_decay' parameter of Classifier must be"),
        # No class is named for a row beyond the float range once standardised.
        (lambda: fitted.predict(overflowing), ValueError, "row 8, feature 1: not a finite number once standardised"),
        (lambda: fitted.predict_proba(overflowing), ValueError, "row 8, feature 1: not a finite number once standardised"),
        (lambda: _fit(X, y, batch_size=0), InvalidParameterError, "The 'batch_size' parameter of Classifier must be"),
        (lambda: _fit(X, y, learning_rate=-0.1), InvalidParameterError, "The 'learning_rate' parameter of Classifier must be"),
        (lambda: spiralnet.Classifier(random_state=2**32).fit(X, y), InvalidParameterError,
         "The 'random_state' parameter of Classifier must be"),
        (lambda: spiralnet.Classifier.load(tmp_path / "missing.json"), spiralnet.ModelFileError,
         f"cannot read {tmp_path}/missing.json: No such file or directory"),
        (lambda: spiralnet.Classifier.load(tmp_path / "broken.json"), spiralnet.ModelFileError,
         f"{tmp_path}/broken.json: not JSON: "),
        (lambda: fitted.save(tmp_path / "no" / "m.json"), spiralnet.ModelFileError, f"{tmp_path}/no/m.json"),
        # Renamed over, a pipe would be replaced by the model instead of receiving it.
        (lambda: fitted.save(tmp_path / "pipe"), spiralnet.ModelFileError,
         f"cannot write {tmp_path}/pipe: it is not a regular file"),
    ]
    os.mkfifo(tmp_path / "pipe")
    for action, error, message in cases:
        with pytest.raises(error, match=re.escape(message)):
            action()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["broken.json", "pipe"]
    assert stat.S_ISFIFO(os.stat(tmp_path / "pipe").st_mode)


# Labels of one order in several types: the network sees the same class indices, so the
# probabilities are the same bits. A model file keeps labels as texts; loaded, they are integers
# when all are whole numbers, floats when all are decimals, else strings (booleans among them).
LABELS = {
    "strings": (["setosa", "versicolor", "virginica"], ["setosa", "versicolor", "virginica"]),
    "objects": (np.array(["a", "b", "c"], dtype=object), ["a", "b", "c"]),
    "integers": ([-4, 2, 10], [-4, 2, 10]),
    "floats": ([-1.0, 2.0, 10.0], [-1.0, 2.0, 10.0]),  # whole: other floats are no classes to scikit-learn
    # Numbers as text are texts to np.unique, "10" before "2", and they come back so, still sorted.
    "numeric_strings": (["1", "10", "2"], ["1", "10", "2"]),
}


@pytest.mark.parametrize("kind", LABELS)
def test_labels_of_any_type(kind, iris, tmp_path):
    _, X, species = iris
    names, loaded_classes = LABELS[kind]
    codes = np.unique(species, return_inverse=True)[1]
    y = np.asarray(names)[codes]
    reference = _fit(X, codes)
    classifier = _fit(X, y)
    assert same_bits(classifier.classes_, np.unique(y))
    assert same_bits(classifier.predict_proba(X), reference.predict_proba(X))
    assert same_bits(classifier.predict(X), classifier.classes_[reference.predict(X)])
    classifier.save(tmp_path / "m.json")
    loaded = spiralnet.Classifier.load(tmp_path / "m.json")
    assert loaded.classes_.tolist() == loaded_classes
    assert loaded.predict(X).tolist() == classifier.predict(X).tolist()
    assert same_bits(loaded.predict_proba(X), classifier.predict_proba(X))
    assert pickle.loads(pickle.dumps(loaded)).classes_.tolist() == loaded_classes  # its classes agree with its model


def test_loaded_classes_are_sorted_as_the_columns_of_the_probabilities(iris, tmp_path):
    """The command line orders labels that are all numbers by value, so its model of the labels
    "1", "2", "10" loads with the numbers 1, 2, 10; scikit-learn's scores then pair each column
    with its class, and agree with the command line's own predictions."""
    header, X, species = iris
    texts = np.array(["1", "2", "10"])[np.unique(species, return_inverse=True)[1]]
    table = tmp_path / "numbers.csv"
    table.write_text(",".join(header) + "\n" + "".join(",".join([*map(repr, row), t]) + "\n" for row, t in zip(X, texts)))
    run_cli("fit", str(table), "--model", str(tmp_path / "m.json"), "--seed", "1", "--epochs", "50")
    loaded = spiralnet.Classifier.load(tmp_path / "m.json")
    assert loaded.classes_.tolist() == [1, 2, 10]
    labels, probabilities = cli_probabilities(run_cli("predict", "--model", str(tmp_path / "m.json"), str(table), "--probabilities"))
    assert same_bits(loaded.predict_proba(X), probabilities)
    assert loaded.predict(X).tolist() == [int(label) for label in labels]
    scored = roc_auc_score(texts.astype(int), loaded.predict_proba(X), multi_class="ovr")
    fitted = spiralnet.Classifier(epochs=50, random_state=1).fit(X, texts)  # the same labels, as strings
    assert fitted.classes_.tolist() == ["1", "10", "2"]
    assert scored > 0.9 and roc_auc_score(texts, fitted.predict_proba(X), multi_class="ovr") > 0.9


def test_booleans_come_back_from_a_model_file_as_their_names(iris, tmp_path):
    _, X, species = iris
    classifier = _fit(X, species == "setosa")
    assert same_bits(classifier.classes_, np.array([False, True]))
    classifier.save(tmp_path / "m.json")
    assert spiralnet.Classifier.load(tmp_path / "m.json").classes_.tolist() == ["False", "True"]


def test_data_frames_name_the_features_and_the_label(iris, tmp_path):
    header, X, species = iris
    frame = pd.DataFrame(X, columns=header[:-1])
    classifier = _fit(frame, pd.Series(species, name="species"))
    assert list(classifier.feature_names_in_) == header[:-1]
    classifier.save(tmp_path / "m.json")
    loaded = spiralnet.Classifier.load(tmp_path / "m.json")
    assert loaded.model_.label_name == "species" and list(loaded.feature_names_in_) == header[:-1]
    assert same_bits(loaded.predict_proba(frame), classifier.predict_proba(frame))
    # scikit-learn's rule stands (names in the order of fit); reordered by feature_names_in_, as
    # the README says, the frame predicts the same bits.
    reordered = frame[header[-2::-1]]
    with pytest.raises(ValueError, match="Feature names must be in the same order as they were in fit"):
        loaded.predict(reordered)
    assert same_bits(loaded.predict_proba(reordered[loaded.feature_names_in_]), classifier.predict_proba(frame))
    # Refitted on an array, the names are gone: 1, 2, ... in the file, none on the estimator.
    classifier.fit(X, species)
    assert not hasattr(classifier, "feature_names_in_") and classifier.model_.feature_names == ["1", "2", "3", "4"]


def test_pickles_and_deep_copies_are_the_model_file(iris):
    _, X, y = iris
    classifier = _fit(X, y, hidden_layer_sizes=(8, 8))
    assert classifier.model_.__reduce__()[1] == (classifier.model_.to_json(),)
    for twin in (pickle.loads(pickle.dumps(classifier)), copy.deepcopy(classifier)):
        assert twin.model_.to_json() == classifier.model_.to_json()
        assert same_bits(twin.predict_proba(X), classifier.predict_proba(X))
        assert same_bits(twin.classes_, classifier.classes_) and twin.get_params() == classifier.get_params()
    unfitted = pickle.loads(pickle.dumps(spiralnet.Classifier(epochs=3)))
    assert unfitted.epochs == 3 and not hasattr(unfitted, "model_")


def test_pickles_that_disagree_with_their_model_are_refused(iris):
    _, X, y = iris
    state = _fit(X, y).__getstate__()
    for classes in (state["classes_"][:2], state["classes_"][::-1], np.array(["a", "b", "c"]), None):
        edited = dict(state, classes_=classes)
        with pytest.raises(ValueError, match="the pickled classes_ .* are not the model's class labels"):
            pickle.loads(_pickled_classifier(edited))
    # A Model never made by the library (no model file behind it) cannot be made at all.
    with pytest.raises(TypeError, match="spiralnet._core.Model cannot be made empty"):
        pickle.loads(b"\x80\x02cspiralnet._core\nModel\n)\x81.")


def _pickled_classifier(state):
    """The bytes of a pickled Classifier whose state is `state`, as a hand-made pickle holds it."""
    classifier = spiralnet.Classifier()
    classifier.__dict__.update(state)
    return pickle.dumps(classifier)


def test_random_state_as_scikit_learn_means_it(iris):
    _, X, y = iris
    assert _fit(X, y).seed_ == 0 and _fit(X, y).model_.to_json() == _fit(X, y).model_.to_json()
    source = np.random.RandomState(5)
    seeds = [spiralnet.Classifier(epochs=1, random_state=source).fit(X, y).seed_ for _ in range(2)]
    again = np.random.RandomState(5)
    assert seeds == [again.randint(0, 2**32, dtype=np.uint64) for _ in range(2)] and seeds[0] != seeds[1]
    np.random.seed(11)
    fresh = spiralnet.Classifier(epochs=1).fit(X, y).seed_
    np.random.seed(11)
    assert spiralnet.Classifier(epochs=1).fit(X, y).seed_ == fresh
