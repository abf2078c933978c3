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
from sklearn.utils._param_validation import Interval, InvalidParameterError, StrOptions
from sklearn.utils.class_weight import compute_class_weight
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted, check_random_state

from . import _core
from ._core import ModelFileError, __version__

__all__ = ["Classifier", "ModelFileError", "Regressor", "__version__"]

_WHOLE_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)\Z")

# The library's table of settings (model/training_settings.hpp): the parameters, their defaults,
# ranges and help all come from it. The rows Python sets are those with a Python parameter.
_SETTINGS = [row for row in _core.settings_table() if row["python"]]
_ROW = {row["python"]: row for row in _SETTINGS}
_MAX_WIDTH = int(_ROW["hidden_layer_sizes"]["high"])

# Where the package departs from the table: it holds out a part of the rows only to stop early,
# and then the library's share for early stopping (a tenth, as scikit-learn) by default; held-out
# data is otherwise for scikit-learn's tools to choose (the command line holds out 0.2 to report on).
_PYTHON_DEFAULTS = {"validation_fraction": _core.early_stopping_validation_fraction}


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


def _sample_weights(sample_weight, X):
    """None, or the fit's sample weights as float32, one per row, finite and not negative
    (scikit-learn's checks and messages); a weight, or their sum, beyond the float32 range is
    refused: the fit's weighted means divide by the sum in float32."""
    if sample_weight is None:
        return None
    weights = _check_sample_weight(sample_weight, X, dtype=np.float64, only_non_negative=True)
    with np.errstate(over="ignore"):
        weights32 = weights.astype(np.float32)
    if not np.all(np.isfinite(weights32)):
        raise ValueError("sample_weight contains a value beyond the range of float32.")
    if not np.any(weights32 > 0):
        raise ValueError("sample_weight is zero for every sample.")
    if np.sum(weights32, dtype=np.float64) > np.finfo(np.float32).max:
        raise ValueError("sample_weight adds up to more than the range of float32; the weights are relative, "
                         "so they can be scaled down.")
    return weights32


def _float_parameter(value):
    """A float32 setting as the shortest Python float that converts back to its bits."""
    single = np.float32(value)
    shortest = float(str(single))
    return shortest if np.float32(shortest) == single else float(single)


def _parameter_of(row, value):
    """A setting as its Python parameter: a tuple of widths, None for a batch size of 0, a float32
    by its shortest digits."""
    if row["kind"] == "widths":
        return tuple(value)
    if row["zero_is_none"] and value == 0:
        return None
    if row["single"]:
        return _float_parameter(value)
    return value


def _default(name):
    return _PYTHON_DEFAULTS.get(name, _parameter_of(_ROW[name], _ROW[name]["default"]))


def _constraint(row):
    """scikit-learn's constraint of a row: its range as an Interval (no right end when unbounded)."""
    if row["kind"] == "flag":
        return ["boolean"]
    high = row["high"]
    left_closed, right_closed = not row["low_open"], high is not None and not row["high_open"]
    closed = {(True, True): "both", (True, False): "left", (False, True): "right", (False, False): "neither"}
    if row["kind"] == "real":
        return [Interval(numbers.Real, row["low"], high, closed=closed[left_closed, right_closed])]
    interval = Interval(
        numbers.Integral, int(row["low"]), None if high is None else int(high), closed=closed[left_closed, right_closed]
    )
    if row["kind"] == "widths":
        return ["array-like", interval]
    return [interval, None] if row["zero_is_none"] else [interval]


_KIND_TYPES = {"widths": "tuple of int", "whole": "int", "real": "float", "flag": "bool"}

# What the docstrings add to a row's help.
_PYTHON_NOTES = {
    "batch_size": "None: every row at each step.",
    "validation_fraction": "Held out (of each class, for a classifier) only when early_stopping is True.",
}


def _parameters_doc():
    """The Parameters section of both estimators, from the table."""
    lines = []
    for row in _SETTINGS:
        name = row["python"]
        kind = _KIND_TYPES[row["kind"]] + (" or None" if row["zero_is_none"] else "")
        lines.append(f"    {name} : {kind}, default={_default(name)!r}")
        text = row["help"]
        if row["kind"] != "flag":
            text += f"; in {row['range']}" + (" or None" if row["zero_is_none"] else "")
        option = row["option"]
        text += f" (``{option}``)." if option else "."
        lines.append(f"        {text}")
        if name in _PYTHON_NOTES:
            lines.append(f"        {_PYTHON_NOTES[name]}")
    return "\n".join(lines)


class _Network(BaseEstimator):
    """What both estimators share: their parameters, their checks, their model file."""

    _parameter_constraints = {
        **{row["python"]: _constraint(row) for row in _SETTINGS},
        "random_state": ["random_state"],
        "warm_start": ["boolean"],
    }

    # The parameters are the table's rows that Python sets (a test holds them to it), named in
    # full because scikit-learn reads them from this signature.
    def __init__(
        self,
        hidden_layer_sizes=_default("hidden_layer_sizes"),
        epochs=_default("epochs"),
        learning_rate=_default("learning_rate"),
        learning_rate_decay=_default("learning_rate_decay"),
        batch_size=_default("batch_size"),
        validation_fraction=_default("validation_fraction"),
        standardize=_default("standardize"),
        alpha=_default("alpha"),
        early_stopping=_default("early_stopping"),
        n_iter_no_change=_default("n_iter_no_change"),
        tol=_default("tol"),
        random_state=None,
        warm_start=False,
    ):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.epochs = epochs
        self.learning_rate = learning_rate
        self.learning_rate_decay = learning_rate_decay
        self.batch_size = batch_size
        self.validation_fraction = validation_fraction
        self.standardize = standardize
        self.alpha = alpha
        self.early_stopping = early_stopping
        self.n_iter_no_change = n_iter_no_change
        self.tol = tol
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
        wanted = self._training_settings()["settings"]

        def agree(row):
            if row["name"] == "epochs":
                return True  # the epochs to add
            if row["name"] == "validation_fraction" and not wanted["early_stopping"]:
                return True  # held out by the model's own settings, which may be a command line's
            a, b = wanted[row["name"]], recorded[row["name"]]
            if row["kind"] == "widths":
                return list(a) == list(b)
            return np.float32(a) == np.float32(b) if row["single"] else a == b

        same = {row["python"]: agree(row) for row in _SETTINGS}
        changed = [name for name, agrees in same.items() if not agrees]
        if changed:
            raise ValueError(
                f"warm_start continues the last fit with its settings; {', '.join(changed)} changed since "
                "(set warm_start=False to train a fresh network)"
            )
        return True

    def _further_weights(self, sample_weight, X):
        """The sample weights of a warm fit: the model keeps no rows, so a fit of sample weights
        goes on with the weights of the rows given again, and a fit of rows alike with none."""
        if self.model_.sample_weighted and sample_weight is None:
            raise ValueError("warm_start continues a fit of sample weights; give sample_weight again")
        if not self.model_.sample_weighted and sample_weight is not None:
            raise ValueError("warm_start continues a fit of rows alike; sample_weight cannot be given")
        return _sample_weights(sample_weight, X)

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

    def _check_unique_feature_names(self):
        """A data frame's columns, which the model file keeps as the feature names, each named once:
        refused before any work, as the command line refuses a table's header."""
        names = [str(name) for name in getattr(self, "feature_names_in_", [])]
        first = {}
        for column, name in enumerate(names, start=1):
            if name in first:
                raise ValueError(f"columns {first[name]} and {column} are both named {name!r}")
            first[name] = column

    def _feature_names(self, n_features):
        """The model file's feature names: the data frame's, else 1, 2, ... as in a file without header."""
        if hasattr(self, "feature_names_in_"):
            return [str(name) for name in self.feature_names_in_]
        return [str(column) for column in range(1, n_features + 1)]

    def _training_settings(self):
        """The library's settings of this estimator's parameters, by the table's names."""
        settings = {}
        for row in _SETTINGS:
            value = getattr(self, row["python"])
            if row["kind"] == "widths":
                value = self._hidden_widths()
            elif row["kind"] == "flag":
                value = bool(value)
            elif value is None:  # a batch size of none: the full batch
                value = 0
            settings[row["name"]] = value
        if not self.early_stopping:
            settings["validation_fraction"] = 0.0
        return dict(settings=settings)

    def _validate_stopping(self):
        """Early stopping needs rows to hold out: refused before any work, as scikit-learn
        refuses a parameter."""
        if self.early_stopping and self.validation_fraction == 0:
            raise ValueError("early_stopping needs held-out rows: validation_fraction must be above 0.")

    def _record_fit(self):
        """The fitted attributes of what the fit recorded of its course (scikit-learn's names), from
        the model file, so that a loaded or unpickled estimator has them too. A file written
        before fits were recorded gives none of them."""
        training = self.model_.training
        if training is None:
            return
        self.loss_curve_ = list(training["loss_curve"]) or None
        self.validation_scores_ = list(training["validation_scores"]) or None
        self.best_epoch_ = training["best_epoch"]
        self.best_validation_loss_ = training["best_validation_loss"]
        self.n_iter_ = training["epochs_run"]
        self.t_ = training["samples_seen"]

    @classmethod
    def _unfitted_from(cls, model):
        """An estimator of a model file's settings, with its feature names and seed. A fit that did
        not stop early held nothing out, and its validation_fraction reads as the default."""
        settings = model.settings
        parameters = {row["python"]: _parameter_of(row, settings[row["name"]]) for row in _SETTINGS}
        if not parameters["early_stopping"]:
            parameters["validation_fraction"] = _default("validation_fraction")
        estimator = cls(**parameters, random_state=model.seed)
        names = model.feature_names
        if names != [str(column) for column in range(1, len(names) + 1)]:
            estimator.feature_names_in_ = np.array(names, dtype=object)
        estimator.n_features_in_ = len(names)
        estimator.seed_ = model.seed
        estimator.model_ = model
        estimator._record_fit()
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
        self._validate_stopping()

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

    Parameters (from the library's table of settings, with the ``spiralnet fit`` options that set
    them; the defaults are the command line's, but for validation_fraction)
    ----------
{parameters}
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

    class_weight : dict, "balanced" or None, default=None
        Weights of the classes in the loss, multiplied into the sample weights: a dict of
        {class label: weight} (classes it leaves out weigh 1), or "balanced", n_samples /
        (n_classes * np.bincount(y)) (``--class-weight balanced``); None: every class weighs 1.

    Unless early_stopping is True, every row of ``fit`` is trained on (the command line's
    ``--validation-fraction 0``): held-out data is for scikit-learn's tools to choose. The OpenMP team follows the runtime's usual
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
    loss_curve_ : list of float
        The training loss of every epoch run (for a full batch, the pass each epoch's step
        starts from; for mini-batches, the mean of the batches' losses before their steps).
    validation_scores_ : list of float or None
        With early stopping, the accuracy on the held-out rows after each epoch, as scikit-learn
        1.2's ``MLPClassifier`` reports it; None otherwise.
    best_epoch_ : int or None
        With early stopping, the epoch (from 0) whose network is kept: that of the lowest
        held-out loss. None otherwise.
    best_validation_loss_ : float or None
        Its held-out loss.
    n_iter_ : int
        The epochs run.
    t_ : int
        The training samples seen: the epochs run times the rows trained on (the held-out ones
        excluded), as scikit-learn counts them.

    These come from the model file, so ``load`` and a pickle give them back; a file written
    before fits were recorded has none of them.
    """

    _parameter_constraints = {
        **_Network._parameter_constraints,
        "class_weight": [dict, StrOptions({"balanced"}), None],
    }

    # The table's parameters, then the classifier's own: class_weight is a mapping of the
    # classes, held by the classification head rather than the table of settings.
    def __init__(
        self,
        hidden_layer_sizes=_default("hidden_layer_sizes"),
        epochs=_default("epochs"),
        learning_rate=_default("learning_rate"),
        learning_rate_decay=_default("learning_rate_decay"),
        batch_size=_default("batch_size"),
        validation_fraction=_default("validation_fraction"),
        standardize=_default("standardize"),
        alpha=_default("alpha"),
        early_stopping=_default("early_stopping"),
        n_iter_no_change=_default("n_iter_no_change"),
        tol=_default("tol"),
        random_state=None,
        warm_start=False,
        class_weight=None,
    ):
        super().__init__(
            hidden_layer_sizes=hidden_layer_sizes,
            epochs=epochs,
            learning_rate=learning_rate,
            learning_rate_decay=learning_rate_decay,
            batch_size=batch_size,
            validation_fraction=validation_fraction,
            standardize=standardize,
            alpha=alpha,
            early_stopping=early_stopping,
            n_iter_no_change=n_iter_no_change,
            tol=tol,
            random_state=random_state,
            warm_start=warm_start,
        )
        self.class_weight = class_weight

    def fit(self, X, y, sample_weight=None):
        """Trains a fresh network on X and y, each row weighted by its sample weight (None: all
        alike) times its class's weight (class_weight), or with warm_start continues the last fit;
        returns self. A weight of zero is as if the row were not there, and weights of one as no
        weights, to the bit, on the full batch."""
        self._validate_sizes()
        if self._continues():
            return self._fit_further(X, y, sample_weight)
        label_name = getattr(y, "name", None)
        X, y = self._validate_data(X, y, dtype=np.float32)
        self._check_unique_feature_names()
        check_classification_targets(y)
        classes, indices = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(f"The number of classes has to be greater than one; got {len(classes)} class")
        weights = _sample_weights(sample_weight, X)
        class_weights = []
        if isinstance(self.class_weight, dict):
            with np.errstate(over="ignore"):
                class_weights = compute_class_weight(self.class_weight, classes=classes, y=y).astype(np.float32)
            if not np.all(np.isfinite(class_weights)) or np.any(class_weights < 0):
                raise ValueError(f"class_weight must be finite numbers of at least 0, got {self.class_weight!r}.")
            class_weights = [float(w) for w in class_weights]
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
            sample_weight=weights,
            balanced_class_weights=self.class_weight == "balanced",
            class_weights=class_weights,
            **self._training_settings(),
        )
        self.classes_ = classes
        self.seed_ = seed
        self._record_fit()
        return self

    def _fit_further(self, X, y, sample_weight):
        X, y = self._validate_data(X, y, dtype=np.float32, reset=False)
        weights = self._further_weights(sample_weight, X)
        check_classification_targets(y)
        classes, inverse = np.unique(y, return_inverse=True)
        position = {c: k for k, c in enumerate(self.classes_.tolist())}
        if set(classes.tolist()) != set(position):
            raise ValueError(
                "warm_start can only be used where `y` has the same classes as in the previous call to fit. "
                f"Previously got {self.classes_}, `y` has {classes}"
            )
        indices = np.array([position[c] for c in classes.tolist()], dtype=np.int64)[inverse]
        self.model_ = _core.resume(self.model_, X, indices, epochs=self.epochs, sample_weight=weights)
        self._record_fit()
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
        class_weight = model.settings["class_weight"]
        if isinstance(class_weight, list):
            class_weight = {c: _float_parameter(w) for c, w in zip(classifier.classes_.tolist(), class_weight)}
        classifier.class_weight = class_weight
        return classifier


class Regressor(RegressorMixin, _Network):
    """A fully connected network regressor: dense layers with ReLU, a linear output, the squared
    error, trained by Adam, of one target or several at once.

    Parameters (as the Classifier's, the ``spiralnet fit --task regression`` options; a held-out
    part is drawn from all rows alike, and standardize scales the targets too, for training:
    predictions are mapped back to the targets' units)
    ----------
{parameters}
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
    loss_curve_, best_epoch_, best_validation_loss_, n_iter_, t_
        As the Classifier's.
    validation_scores_ : list of float or None
        With early stopping, the R^2 of the held-out rows after each epoch (the mean over the
        targets, as scikit-learn 1.2's ``MLPRegressor`` reports ``r2_score``; computed on the
        standardised targets, which leaves it as it is up to rounding); None otherwise.
    """

    def fit(self, X, y, sample_weight=None):
        """Trains a fresh network on X and the targets y (n_samples,) or (n_samples, n_targets),
        each row weighted by its sample weight (None: all alike), or with warm_start continues the
        last fit; returns self. A weight of zero is as if the row were not there, and weights of
        one as no weights, to the bit, on the full batch."""
        self._validate_sizes()
        continues = self._continues()
        target_names = _target_names_of(y)
        X, y = self._validate_data(X, y, dtype=np.float32, multi_output=True, y_numeric=True, reset=not continues)
        self._check_unique_feature_names()
        weights = _sample_weights(sample_weight, X)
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
            self.model_ = _core.resume(
                self.model_, X, np.ascontiguousarray(targets32), epochs=self.epochs,
                sample_weight=self._further_weights(sample_weight, X),
            )
            self._record_fit()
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
            sample_weight=weights,
            **self._training_settings(),
        )
        self.n_outputs_ = targets.shape[1]
        self.seed_ = seed
        self._record_fit()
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


Classifier.__doc__ = Classifier.__doc__.replace("{parameters}", _parameters_doc())
Regressor.__doc__ = Regressor.__doc__.replace("{parameters}", _parameters_doc())


def _target_names_of(y):
    """The names of a Series' or a data frame's target columns, else None."""
    if isinstance(getattr(y, "name", None), str):
        return [y.name]
    columns = getattr(y, "columns", None)
    if columns is not None and all(isinstance(c, str) for c in columns):
        return list(columns)
    return None
