"""Early stopping from Python: scikit-learn's parameters and the curves under scikit-learn's names
(loss_curve_, validation_scores_, n_iter_, t_) with best_epoch_, for both estimators, and the
same attributes after load and a pickle, which read them from the model file."""

import pickle

import numpy as np
import pytest
from sklearn.datasets import load_diabetes
from sklearn.utils._param_validation import InvalidParameterError

import spiralnet
from conftest import same_bits

# Iris at a rate where 1000 epochs over-fit; a tenth of each class (5 rows) is held out.
STOPPING = dict(early_stopping=True, learning_rate=0.03, random_state=3)


def _attributes(estimator):
    return {
        name: getattr(estimator, name)
        for name in ("loss_curve_", "validation_scores_", "best_epoch_", "best_validation_loss_", "n_iter_", "t_")
    }


def test_the_classifiers_curves_as_scikit_learn_names_them(iris):
    _, X, y = iris
    stopped = spiralnet.Classifier(**STOPPING).fit(X, y)
    assert 10 < stopped.n_iter_ < 1000
    assert len(stopped.loss_curve_) == len(stopped.validation_scores_) == stopped.n_iter_
    assert stopped.t_ == stopped.n_iter_ * 135  # the rows trained on, the held-out ones not among them
    # The accuracy on the 15 held-out rows after each epoch, as MLPClassifier's validation_scores_.
    assert all(float(np.float32(round(score * 15) / 15)) == score for score in stopped.validation_scores_)
    assert 0 <= stopped.best_epoch_ < stopped.n_iter_ - 1
    assert stopped.model_.training["stopped"] == "no improvement for 10 epochs"
    # A fit of best_epoch_ + 1 epochs without the stop holds the same network.
    shorter = spiralnet.Classifier(
        learning_rate=0.03, random_state=3, epochs=stopped.best_epoch_ + 1, early_stopping=True, n_iter_no_change=10**6
    ).fit(X, y)
    assert same_bits(shorter.predict_proba(X), stopped.predict_proba(X))
    assert shorter.loss_curve_ == stopped.loss_curve_[: stopped.best_epoch_ + 1]

    plain = spiralnet.Classifier(epochs=30, random_state=3).fit(X, y)
    assert plain.validation_scores_ is None and plain.best_epoch_ is None and plain.best_validation_loss_ is None
    assert plain.n_iter_ == len(plain.loss_curve_) == 30 and plain.t_ == 30 * 150
    assert plain.loss_curve_[-1] < plain.loss_curve_[0]


def test_the_regressors_held_out_scores_are_r2():
    X, y = load_diabetes(return_X_y=True)
    stopped = spiralnet.Regressor(early_stopping=True, learning_rate=0.01, n_iter_no_change=5, random_state=1).fit(X, y)
    assert len(stopped.validation_scores_) == stopped.n_iter_ < 1000
    assert stopped.t_ == stopped.n_iter_ * (len(X) - round(0.1 * len(X)))
    scores = np.array(stopped.validation_scores_)
    assert np.all(scores <= 1) and scores.max() > 0.3  # R^2, not a loss
    assert stopped.validation_scores_[stopped.best_epoch_] == pytest.approx(scores.max(), abs=0.05)


def test_load_and_pickles_give_the_curves_back(iris, tmp_path):
    _, X, y = iris
    for stopped in (spiralnet.Classifier(**STOPPING).fit(X, y), spiralnet.Regressor(**STOPPING).fit(X, np.arange(len(X)))):
        path = tmp_path / "model.json"
        stopped.save(path)
        loaded = type(stopped).load(path)
        unpickled = pickle.loads(pickle.dumps(stopped))
        for twin in (loaded, unpickled):
            assert _attributes(twin) == _attributes(stopped)
        assert loaded.get_params() == stopped.get_params()


def test_a_file_without_a_record_loads_without_the_curves(iris, tmp_path):
    _, X, y = iris
    text = spiralnet.Classifier(epochs=5, random_state=1).fit(X, y).model_.to_json()
    start = text.index(',\n  "training"')
    older = text[:start] + "\n}\n"
    path = tmp_path / "older.json"
    path.write_text(older)
    loaded = spiralnet.Classifier.load(path)
    assert loaded.model_.training is None and not hasattr(loaded, "loss_curve_") and not hasattr(loaded, "n_iter_")


@pytest.mark.parametrize(
    "parameters, error, message",
    [
        (dict(n_iter_no_change=0), InvalidParameterError, "'n_iter_no_change' parameter"),
        (dict(tol=-1e-3), InvalidParameterError, "'tol' parameter"),
        (dict(validation_fraction=1.0), InvalidParameterError, "'validation_fraction' parameter"),
        (dict(early_stopping="yes"), InvalidParameterError, "'early_stopping' parameter"),
        (dict(early_stopping=True, validation_fraction=0.0), ValueError, "early_stopping needs held-out rows"),
    ],
)
def test_parameters_early_stopping_refuses(parameters, error, message, iris):
    _, X, y = iris
    with pytest.raises(error, match=message):
        spiralnet.Classifier(**parameters).fit(X, y)
    # A table too small to hold a row out of any class.
    with pytest.raises(RuntimeError, match="Classifier: early stopping needs held-out rows; a validation fraction of 0.1 "
                                           "holds out none of the 4 rows"):
        spiralnet.Classifier(early_stopping=True).fit(X[[0, 1, 50, 51]], y[[0, 1, 50, 51]])
