"""Sizes far beyond any network and values the model cannot take are refused with ValueError
naming them, before anything is trained: never a crash of the interpreter, never a model of NaN."""

import numpy as np
import pytest

import spiralnet

# Each case: the hidden widths, the number of features, the whole message. Widths beyond 2^20
# are refused as a parameter; widths within it whose product passes the element limit by the
# library, before anything is allocated.
SIZES = {
    "2^62 x 4 wraps to 0": ((2**62,), 4, r"hidden_layer_sizes must be integers from 1 to 1048576, got \(4611686018427387904,\)\."),
    "2^61 x 8 wraps to 0": ((2**61,), 8, r"hidden_layer_sizes must be integers from 1 to 1048576, got \(2305843009213693952,\)\."),
    "2^60 x 16 wraps to 0": ((2**60,), 16, r"hidden_layer_sizes must be integers from 1 to 1048576, got \(1152921504606846976,\)\."),
    "2^17 x 2^16 hidden": ((2**17, 2**16), 2,
                           r"Classifier: layer 2's weights: 131072 x 65536 elements, more than the limit of 2\^32"),
}


@pytest.mark.parametrize("hidden, features, message", SIZES.values(), ids=SIZES.keys())
def test_a_network_beyond_the_element_limit_is_refused(hidden, features, message):
    X = np.random.default_rng(1).random((10, features), dtype=np.float32)
    with pytest.raises(ValueError, match="^" + message + "$"):
        spiralnet.Classifier(hidden_layer_sizes=hidden, epochs=2).fit(X, np.array([0, 1] * 5))


def test_a_feature_beyond_the_float_range_once_standardised_is_refused_by_its_row():
    fit = spiralnet.Classifier(epochs=2, random_state=1)
    X = np.array([[3e38, 2], [-3e38, 4], [-3e38, 4], [1, 1]], dtype=np.float32)
    with pytest.raises(ValueError, match="^row 1, feature 1: not a finite number once standardised$"):
        fit.fit(X, [0, 1, 0, 1])
    fit.fit(np.array([[1, 2], [2, 2], [3, 2], [1, 2.5]], dtype=np.float32), [0, 1, 0, 1])
    with pytest.raises(ValueError, match="^row 2, feature 2: not a finite number once standardised$"):
        fit.predict_proba(np.array([[1, 2], [1, 3e38]], dtype=np.float32))
