"""Where scikit-learn users put an estimator: a Pipeline, cross-validation, and a grid search in
one process, in worker processes, in threads and on a Dask cluster of two worker processes, each
of which finds the same best parameters and the same scores."""

import joblib
import numpy as np
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import spiralnet

GRID = {"hidden_layer_sizes": [(8,), (32,)], "learning_rate": [0.002, 0.02]}


def _search(X, y, n_jobs=None):
    search = GridSearchCV(
        spiralnet.Classifier(epochs=40, random_state=0), GRID, cv=StratifiedKFold(3, shuffle=True, random_state=0),
        n_jobs=n_jobs,
    )
    return search.fit(X, y)


def _outcome(search):
    return search.best_params_, search.cv_results_["mean_test_score"].tolist(), search.best_score_


def test_pipeline_and_cross_validation(wine):
    _, X, y = wine
    pipeline = make_pipeline(StandardScaler(), spiralnet.Classifier(standardize=False, epochs=200, random_state=1))
    scores = cross_val_score(pipeline, X, y, cv=StratifiedKFold(5, shuffle=True, random_state=0))
    assert scores.mean() >= 0.9, scores
    assert cross_val_score(pipeline, X, y, cv=StratifiedKFold(5, shuffle=True, random_state=0)).tolist() == scores.tolist()


def test_grid_search_in_worker_processes_and_in_threads(iris):
    _, X, y = iris
    expected = _outcome(_search(X, y))
    assert _outcome(_search(X, y, n_jobs=2)) == expected
    with joblib.parallel_backend("threading", n_jobs=2):
        assert _outcome(_search(X, y)) == expected


def test_grid_search_on_a_dask_cluster(iris):
    from dask.distributed import Client, LocalCluster

    _, X, y = iris
    expected = _outcome(_search(X, y))
    with LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, host="127.0.0.1", dashboard_address=None
    ) as cluster, Client(cluster) as client:
        with joblib.parallel_backend("dask"):
            found = _outcome(_search(X, y))
        workers = client.run(lambda: __import__("spiralnet").__file__)
    assert found == expected
    assert len(workers) == 2
