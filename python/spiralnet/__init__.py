"""spiralnet from Python: a scikit-learn classifier backed by the library's own.

``spiralnet.Classifier`` trains the library's network (dense layers with ReLU, a softmax output,
Adam) through the extension module ``spiralnet._core``: the training, the prediction, the
standardisation of the features and the model file are the library's, run without the GIL.
This file adds scikit-learn's contract around them: checked input, labels of any type, random
states, fitted attributes.

A fitted classifier pickles (and deep-copies) as its model file's text, and ``save``/``load``
read and write the same files as the ``spiralnet`` command line, so a model trained by either
one predicts the same bits in the other.
"""

import numbers
import os
import re

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils._param_validation import Interval, InvalidParameterError
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted, check_random_state

from . import _core
from ._core import ModelFileError, __version__

__all__ = ["Classifier", "ModelFileError", "__version__"]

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


class Classifier(ClassifierMixin, BaseEstimator):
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

    _parameter_constraints = {
        "hidden_layer_sizes": ["array-like", Interval(numbers.Integral, 1, _MAX_WIDTH, closed="both")],
        "epochs": [Interval(numbers.Integral, 1, _MAX_EPOCHS, closed="both")],
        "learning_rate": [Interval(numbers.Real, 0, 1e6, closed="both")],
        "decay": [Interval(numbers.Real, 0, 1e6, closed="both")],
        "batch_size": [Interval(numbers.Integral, 1, 2**63 - 1, closed="both"), None],
        "standardize": ["boolean"],
        "random_state": ["random_state"],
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
    ):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.epochs = epochs
        self.learning_rate = learning_rate
        self.decay = decay
        self.batch_size = batch_size
        self.standardize = standardize
        self.random_state = random_state

    def fit(self, X, y):
        """Trains a fresh network on X and y; returns self."""
        self._refuse_integers_beyond_int64()
        self._validate_params()
        widths = self._hidden_widths()
        label_name = getattr(y, "name", None)
        X, y = self._validate_data(X, y, dtype=np.float32)
        check_classification_targets(y)
        classes, indices = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(f"The number of classes has to be greater than one; got {len(classes)} class")
        seed = _seed_of(self.random_state)
        n_features = X.shape[1]
        if hasattr(self, "feature_names_in_"):
            feature_names = [str(name) for name in self.feature_names_in_]
        else:
            feature_names = [str(column) for column in range(1, n_features + 1)]
        if not isinstance(label_name, str):
            label_name = str(n_features + 1)  # the label column after the features, as in a file without header
        self.model_ = _core.fit(
            X,
            indices.astype(np.int64),
            len(classes),
            hidden=widths,
            epochs=self.epochs,
            learning_rate=self.learning_rate,
            decay=self.decay,
            batch_size=self.batch_size or 0,
            standardize=bool(self.standardize),
            seed=seed,
            feature_names=feature_names,
            label_name=label_name,
            class_labels=[str(c) for c in classes],
        )
        self.classes_ = classes
        self.seed_ = seed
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

    def save(self, path):
        """Writes the model file (the command line's format); an older file stays as it was
        should the writing fail."""
        check_is_fitted(self)
        self.model_.save(os.fspath(path))

    @classmethod
    def load(cls, path):
        """A fitted classifier from a model file, with the parameters it was trained with.

        classes_ are the file's class labels, which are texts: integers when every label is
        written as a whole number, floats when every one is a decimal number, else strings.
        feature_names_in_ are the file's feature names unless they are 1, 2, ... (a table
        without header, or a fit on an array).
        """
        return cls._from_model(_core.Model.load(os.fspath(path)))

    @classmethod
    def _from_model(cls, model):
        settings = model.settings
        classifier = cls(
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
            classifier.feature_names_in_ = np.array(names, dtype=object)
        classifier.n_features_in_ = len(names)
        classifier.classes_ = _classes_from_labels(model.class_labels)
        classifier.seed_ = model.seed
        classifier.model_ = model
        return classifier

    def _refuse_integers_beyond_int64(self):
        """scikit-learn's range checks hand an int to numpy, which cannot hold one of 2**63 or more
        (or below -2**63) and raises an unrelated TypeError: such a number is refused here instead,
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

    def _hidden_widths(self):
        sizes = self.hidden_layer_sizes
        sizes = list(sizes) if hasattr(sizes, "__iter__") else [sizes]
        valid = all(isinstance(s, numbers.Integral) and not isinstance(s, bool) and 0 < s <= _MAX_WIDTH for s in sizes)
        if not sizes or not valid:
            raise ValueError(
                f"hidden_layer_sizes must be integers from 1 to {_MAX_WIDTH}, got {self.hidden_layer_sizes!r}."
            )
        return [int(s) for s in sizes]
