"""spiralnet from Python: a scikit-learn classifier and regressor backed by the library's own.

``spiralnet.Classifier`` trains the library's network (dense layers with ReLU, a softmax output,
Adam) through the extension module ``spiralnet._core``: the training, the prediction, the
standardisation of the features and the model file are the library's, run without the GIL.
``spiralnet.Regressor`` trains the same network with a linear output and the squared error on one
or more continuous targets, standardised for training and mapped back. This file adds
scikit-learn's contract around them: checked input, labels of any type, random states, fitted
attributes.

A fitted estimator pickles (and deep-copies) as its model file's text, and ``save``/``load``
read and write the same files as the ``spiralnet`` command line, so a model trained by either
one predicts the same bits in the other.
"""

import numbers
import os
import re

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils._param_validation import Interval, InvalidParameterError
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted, check_random_state

from . import _core
from ._core import ModelFileError, __version__

__all__ = ["Classifier", "ModelFileError", "Regressor", "__version__"]

_WHOLE_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)\Z")

# The widest hidden layer and the most epochs, as the command line allows them.
_MAX_WIDTH = 2**20
_MAX_EPOCHS = 100_000_000


def _classes_from_labels(labels):
    """The classes_ of a model file's class labels, which are texts in the order of the model's
    columns. They are numbers when every label is one (by the command line's rule, which orders
    such labels by value) and the numbers ascend: integers when each is written as a whole
    number, else floats. Otherwise they are the texts, which then ascend as texts (labels fitted
    as strings keep np.unique's order, "1" < "10" < "2"). Either way classes_ come out sorted, as
    scikit-learn expects of the columns of predict_proba.
    """
    values = [_core.numeric_label(label) for label in labels]
    if all(value is not None for value in values) and all(a < b for a, b in zip(values, values[1:])):
        if all(_WHOLE_NUMBER.match(label) for label in labels):
            return np.array([int(label) for label in labels])
        return np.array(values)
    return np.array(labels)


def _classes_agree(classes, labels):
    """Whether classes_ name the model's class labels, in their order: as fit writes them (the
    text of each class) or as load reads them back."""
    if len(classes) != len(labels):
        return False
    return [str(c) for c in classes] == list(labels) or np.array_equal(classes, _classes_from_labels(labels))


def _seed_of(random_state):
    """The seed of a fit's generator: an int is the seed itself (the command line's --seed); None
    or a RandomState gives one draw from numpy's generator, so every fit gets a fresh seed."""
    if isinstance(random_state, numbers.Integral):
        return int(random_state)
    return int(check_random_state(random_state).randint(0, 2**32, dtype=np.uint64))


def _float_parameter(value):
    """A float32 setting as the shortest Python float that converts back to its bits."""
    single = np.float32(value)
    shortest = float(str(single))
    return shortest if np.float32(shortest) == single else float(single)


class _Network(BaseEstimator):
    """What both estimators share: their parameters, their checks, their model file."""

    _parameter_constraints = {
        "hidden_layer_sizes": ["array-like", Interval(numbers.Integral, 1, _MAX_WIDTH, closed="both")],
        "epochs": [Interval(numbers.Integral, 1, _MAX_EPOCHS, closed="both")],
        "learning_rate": [Interval(numbers.Real, 0, 1e6, closed="both")],
        "decay": [Interval(numbers.Real, 0, 1e6, closed="both")],
        "batch_size": [Interval(numbers.Integral, 1, 2**63 - 1, closed="both"), None],
        "standardize": ["boolean"],
        "random_state": ["random_state"],
        "warm_start": ["boolean"],
    }

    def __init__(
        self,
        hidden_layer_sizes=(64,),
        epochs=1000,
        learning_rate=0.001,
        decay=0.0,
        batch_size=None,
        standardize=True,
        random_state=None,
        warm_start=False,
    ):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.epochs = epochs
        self.learning_rate = learning_rate
        self.decay = decay
        self.batch_size = batch_size
        self.standardize = standardize
        self.random_state = random_state
        self.warm_start = warm_start

    def _continues(self):
        """Whether this fit goes on from the last one (warm_start on a fitted estimator), whose
        settings it keeps: a changed one is refused, since the model could not go on as it was
        trained. Only epochs, the epochs to add, may differ."""
        if not (self.warm_start and hasattr(self, "model_")):
            return False
        if self.model_.epochs_done == 0:
            raise ValueError(
                "warm_start: the model keeps no training state to resume from (loaded from a file written before fits recorded it)"
            )
        recorded = self.model_.settings
        wanted = self._training_settings()
        same = {
            "hidden": wanted["hidden"] == list(recorded["hidden"]),
            "learning_rate": np.float32(wanted["learning_rate"]) == np.float32(recorded["learning_rate"]),
            "decay": np.float32(wanted["decay"]) == np.float32(recorded["decay"]),
            "batch_size": wanted["batch_size"] == recorded["batch_size"],
            "standardize": wanted["standardize"] == recorded["standardize"],
        }
        changed = [name for name, agrees in same.items() if not agrees]
        if changed:
            raise ValueError(
                f"warm_start continues the last fit with its settings; {', '.join(changed)} changed since "
                "(set warm_start=False to train a fresh network)"
            )
        return True

    def save(self, path):
        """Writes the model file (the command line's format); an older file stays as it was
        should the writing fail."""
        check_is_fitted(self)
        self.model_.save(os.fspath(path))

    @classmethod
    def load(cls, path):
        """A fitted estimator from a model file of its task, with the parameters it was trained with.

        A classifier's classes_ are the file's class labels, which are texts: integers when every
        label is written as a whole number, floats when every one is a decimal number, else
        strings. A regressor of one target predicts (n_samples,), of several (n_samples,
        n_targets). feature_names_in_ are the file's feature names unless they are 1, 2, ... (a
        table without header, or a fit on an array).
        """
        return cls._from_model(_core.Model.load(os.fspath(path)))

    def _feature_names(self, n_features):
        """The model file's feature names: the data frame's, else 1, 2, ... as in a file without header."""
        if hasattr(self, "feature_names_in_"):
            return [str(name) for name in self.feature_names_in_]
        return [str(column) for column in range(1, n_features + 1)]

    def _training_settings(self):
        return dict(
            hidden=self._hidden_widths(),
            epochs=self.epochs,
            learning_rate=self.learning_rate,
            decay=self.decay,
            batch_size=self.batch_size or 0,
            standardize=bool(self.standardize),
        )

    @classmethod
    def _unfitted_from(cls, model):
        """An estimator of a model file's settings, with its feature names and seed."""
        settings = model.settings
        estimator = cls(
            hidden_layer_sizes=tuple(settings["hidden"]),
            epochs=settings["epochs"],
            learning_rate=_float_parameter(settings["learning_rate"]),
            decay=_float_parameter(settings["decay"]),
            batch_size=settings["batch_size"] or None,
            standardize=settings["standardize"],
            random_state=model.seed,
        )
        names = model.feature_names
        if names != [str(column) for column in range(1, len(names) + 1)]:
            estimator.feature_names_in_ = np.array(names, dtype=object)
        estimator.n_features_in_ = len(names)
        estimator.seed_ = model.seed
        estimator.model_ = model
        return estimator

    def _validate_sizes(self):
        """The parameters checked as scikit-learn checks them, and the hidden widths, before any
        work. scikit-learn's range checks hand an int to numpy, which cannot hold one of 2**63 or
        more (or below -2**63) and raises an unrelated TypeError: such a number is refused first,
        in scikit-learn's words."""
        for name, value in self.get_params(deep=False).items():
            if not isinstance(value, numbers.Integral) or isinstance(value, bool) or -(2**63) <= value < 2**63:
                continue
            ranges = [str(c) for c in self._parameter_constraints[name] if isinstance(c, Interval)]
            if name == "random_state":
                ranges = [f"an int in the range [0, {2**32 - 1}], a RandomState instance or None"]
            raise InvalidParameterError(
                f"The {name!r} parameter of {type(self).__name__} must be {' or '.join(ranges)}. Got {value!r} instead."
            )
        self._validate_params()
        self._hidden_widths()

    def _hidden_widths(self):
        sizes = self.hidden_layer_sizes
        sizes = list(sizes) if hasattr(sizes, "__iter__") else [sizes]
        valid = all(isinstance(s, numbers.Integral) and not isinstance(s, bool) and 0 < s <= _MAX_WIDTH for s in sizes)
        if not sizes or not valid:
            raise ValueError(
                f"hidden_layer_sizes must be integers from 1 to {_MAX_WIDTH}, got {self.hidden_layer_sizes!r}."
            )
        return [int(s) for s in sizes]


class Classifier(ClassifierMixin, _Network):
    """A fully connected network classifier: dense layers with ReLU, softmax, trained by Adam.

    Parameters (the ``spiralnet fit`` command line's, with its defaults)
    ----------
    hidden_layer_sizes : tuple of int, default=(64,)
        Widths of the hidden layers (``--hidden``).
    epochs : int, default=1000
        Passes over the training rows (``--epochs``).
    learning_rate : float, default=0.001
        Adam's learning rate (``--learning-rate``).
    decay : float, default=0.0
        Learning-rate decay: rate / (1 + decay * step) (``--decay``).
    batch_size : int or None, default=None
        Rows per step, in an order drawn from the seed; None: every row at each step.
    standardize : bool, default=True
        Scale each feature to mean 0 and deviation 1 (over the training rows) first.
    random_state : int, RandomState instance or None, default=None
        An int is the seed of the fit's generator (``--seed``); None or a RandomState draws that
        seed from numpy's generator. A seed gives the same bits for every OpenMP team size.
    warm_start : bool, default=False
        When True, ``fit`` on a fitted estimator continues its fit for ``epochs`` more epochs
        (``spiralnet fit --resume``), from the state the last fit ended in: the parameters,
        Adam's moments, step count and rate, and the generator's state (the seed is kept;
        random_state is not read again). Its classes must be the last fit's, and the other
        parameters may not change. On the same rows, 300 epochs and then 700 more give the
        model of 1000 in one go, bit for bit. scikit-learn's MLP estimators start Adam afresh at
        each warm fit; this one goes on with it.

    Every row of ``fit`` is trained on (the command line's ``--validation-fraction 0``): held-out
    data is for scikit-learn's tools to choose. The OpenMP team follows the runtime's usual
    settings (``OMP_NUM_THREADS``); the results do not depend on it.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The class labels, sorted by ``np.unique``.
    n_features_in_ : int
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Only when X had string column names (a data frame).
    seed_ : int
        The seed the fit's generator started from.
    model_ : spiralnet._core.Model
        The trained model, as the model file holds it.
    """

    def fit(self, X, y):
        """Trains a fresh network on X and y (or, with warm_start, continues the last fit); returns self."""
        self._validate_sizes()
        if self._continues():
            return self._fit_further(X, y)
        label_name = getattr(y, "name", None)
        X, y = self._validate_data(X, y, dtype=np.float32)
        check_classification_targets(y)
        classes, indices = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(f"The number of classes has to be greater than one; got {len(classes)} class")
        seed = _seed_of(self.random_state)
        n_features = X.shape[1]
        if not isinstance(label_name, str):
            label_name = str(n_features + 1)  # the label column after the features, as in a file without header
        self.model_ = _core.fit(
            X,
            indices.astype(np.int64),
            len(classes),
            seed=seed,
            feature_names=self._feature_names(n_features),
            label_name=label_name,
            class_labels=[str(c) for c in classes],
            **self._training_settings(),
        )
        self.classes_ = classes
        self.seed_ = seed
        return self

    def _fit_further(self, X, y):
        X, y = self._validate_data(X, y, dtype=np.float32, reset=False)
        check_classification_targets(y)
        classes, inverse = np.unique(y, return_inverse=True)
        position = {c: k for k, c in enumerate(self.classes_.tolist())}
        if set(classes.tolist()) != set(position):
            raise ValueError(
                "warm_start can only be used where `y` has the same classes as in the previous call to fit. "
                f"Previously got {self.classes_}, `y` has {classes}"
            )
        indices = np.array([position[c] for c in classes.tolist()], dtype=np.int64)[inverse]
        self.model_ = _core.resume(self.model_, X, indices, epochs=self.epochs)
        return self

    def __setstate__(self, state):
        """A pickled classifier, refused when its classes_ are not the model's class labels (a
        state put together by hand, or edited): predictions would name the wrong classes."""
        model = state.get("model_")
        if model is not None:
            classes = state.get("classes_")
            if classes is None or not _classes_agree(np.asarray(classes), model.class_labels):
                raise ValueError(
                    f"the pickled classes_ {classes!r} are not the model's class labels {model.class_labels!r}"
                )
        super().__setstate__(state)

    def predict_proba(self, X):
        """(n_samples, n_classes) float32: the network's probability of each class. A row whose
        probabilities are not finite (features far beyond the training range) raises ValueError."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=np.float32, reset=False)
        return self.model_.predict_proba(X)

    def predict(self, X):
        """The most probable class of each row (of equal probabilities, the first); ValueError for
        a row whose probabilities are not finite."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=np.float32, reset=False)
        return self.classes_[self.model_.predict(X)]

    @classmethod
    def _from_model(cls, model):
        if model.task != "classification":
            raise ValueError("The model file holds a regressor; load it with spiralnet.Regressor.load")
        classifier = cls._unfitted_from(model)
        classifier.classes_ = _classes_from_labels(model.class_labels)
        return classifier


class Regressor(RegressorMixin, _Network):
    """A fully connected network regressor: dense layers with ReLU, a linear output, the squared
    error, trained by Adam, of one target or several at once.

    Parameters (the ``spiralnet fit --task regression`` command line's, with its defaults)
    ----------
    hidden_layer_sizes : tuple of int, default=(64,)
    epochs : int, default=1000
    learning_rate : float, default=0.001
    decay : float, default=0.0
    batch_size : int or None, default=None
        As the Classifier's.
    standardize : bool, default=True
        Scale each feature and each target to mean 0 and deviation 1 (over the training rows)
        for training; predictions are mapped back to the targets' units.
    random_state : int, RandomState instance or None, default=None
        As the Classifier's: an int is the seed (``--seed``); the bits do not depend on the team.
    warm_start : bool, default=False
        As the Classifier's: ``fit`` continues the last fit for ``epochs`` more epochs, on
        targets of as many columns.

    The network computes in float32; ``predict`` gives float64 arrays of those float32 values,
    of shape (n_samples,) for a y of one dimension and (n_samples, n_targets) otherwise.

    Attributes
    ----------
    n_features_in_ : int
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Only when X had string column names (a data frame).
    n_outputs_ : int
        The number of targets.
    seed_ : int
    model_ : spiralnet._core.Model
    """

    def fit(self, X, y):
        """Trains a fresh network on X and the targets y (n_samples,) or (n_samples, n_targets)
        (or, with warm_start, continues the last fit); returns self."""
        self._validate_sizes()
        continues = self._continues()
        target_names = _target_names_of(y)
        X, y = self._validate_data(X, y, dtype=np.float32, multi_output=True, y_numeric=True, reset=not continues)
        targets = np.asarray(y, dtype=np.float64)
        one_dimensional = targets.ndim == 1
        targets = targets.reshape(len(targets), -1)
        with np.errstate(over="ignore"):
            targets32 = targets.astype(np.float32)
        if not np.all(np.isfinite(targets32)):
            raise ValueError("Input y contains a value beyond the range of float32.")
        if continues:
            if targets.shape[1] != self.n_outputs_:
                raise ValueError(
                    f"warm_start can only be used where `y` has the targets of the previous call to fit: "
                    f"{self.n_outputs_} columns before, {targets.shape[1]} now"
                )
            self.model_ = _core.resume(self.model_, X, np.ascontiguousarray(targets32), epochs=self.epochs)
            return self
        self._y_one_dimensional = one_dimensional
        n_features = X.shape[1]
        if target_names is None or len(target_names) != targets.shape[1]:
            # The target columns after the features, as in a file without header.
            target_names = [str(n_features + 1 + t) for t in range(targets.shape[1])]
        seed = _seed_of(self.random_state)
        self.model_ = _core.fit_regressor(
            X,
            np.ascontiguousarray(targets32),
            seed=seed,
            feature_names=self._feature_names(n_features),
            target_names=target_names,
            **self._training_settings(),
        )
        self.n_outputs_ = targets.shape[1]
        self.seed_ = seed
        return self

    def predict(self, X):
        """The network's prediction of each target, float64 of its float32 outputs."""
        check_is_fitted(self)
        X = self._validate_data(X, dtype=np.float32, reset=False)
        predictions = self.model_.predict_values(X).astype(np.float64)
        return predictions.ravel() if getattr(self, "_y_one_dimensional", False) else predictions

    @classmethod
    def _from_model(cls, model):
        if model.task != "regression":
            raise ValueError("The model file holds a classifier; load it with spiralnet.Classifier.load")
        regressor = cls._unfitted_from(model)
        regressor.n_outputs_ = len(model.target_names)
        regressor._y_one_dimensional = regressor.n_outputs_ == 1
        return regressor

    def _more_tags(self):
        return {"multioutput": True}


def _target_names_of(y):
    """The names of a Series' or a data frame's target columns, else None."""
    if isinstance(getattr(y, "name", None), str):
        return [y.name]
    columns = getattr(y, "columns", None)
    if columns is not None and all(isinstance(c, str) for c in columns):
        return list(columns)
    return None
