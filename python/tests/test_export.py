"""An exported model run by programs this project did not write: the ONNX file passes ONNX's own
checker and strict shape inference, OpenCV's importer runs it, and a numpy forward pass over its
initializers agrees, each with `spiralnet predict --probabilities` (to 1e-6, labels exactly)
or, for a regressor, with `spiralnet predict` (to 1e-5 relative); and a table scored on
a Dask cluster with a loaded Classifier gets the command line's labels."""

import json
import os
import re

import cv2  # Debian's python3-opencv
import numpy as np
import onnx  # Debian's python3-onnx
import pytest
from onnx import numpy_helper

from conftest import DATA_DIR, REPOSITORY, cli_probabilities, run_cli, run_python

TOLERANCE = 1e-6


# A regressor's predictions agree with the command line's to 1e-5 of their size. Not 1e-6 on
# the standardised scale: the restore's last rounding lands on the float grid of the value, and
# for wine's alcohol (mean 13, scale 0.81) one step there is already 1.2e-6 on that scale; nor is
# there a standardised scale for a model that learns its targets as they are. Relative is sound
# here because the wine targets (alcohol 11 to 15, proline 278 to 1680) are far from 0.
REGRESSION_TOLERANCE = 1e-5


def _without_columns(source, path, dropped):
    """The table at source without the named columns (`predict` reads a regressor's first
    target column beside the features, and no other)."""
    with open(source) as file:
        rows = [line.rstrip("\n").split(",") for line in file]
    kept = [c for c, name in enumerate(rows[0]) if name not in dropped]
    with open(path, "w") as file:
        file.writelines(",".join(row[c] for c in kept) + "\n" for row in rows)


def _generated_table(path):
    """500 rows of five features on very different scales and three classes named by words."""
    rng = np.random.default_rng(20261220)
    X = rng.normal(size=(500, 5)) * np.array([1.0, 10.0, 0.01, 100.0, 3.0]) + np.array([0.0, 50.0, 0.0, -20.0, 1.0])
    score = X[:, 0] + X[:, 1] / 10.0 - X[:, 3] / 100.0
    labels = np.where(score < 4.5, "low", np.where(score < 5.5, "middle", "high"))
    with open(path, "w") as file:
        file.write("a,b,c,d,e,level\n")
        for row, label in zip(X, labels):
            file.write(",".join(repr(float(np.float32(v))) for v in row) + f",{label}\n")


REGRESSION = ["--task", "regression", "--target", "alcohol,proline"]

# Each case: a table and the fit's options; together they cover one and two hidden layers, a
# model that uses its features as they are, and regressors of two targets with and without
# any scaling of features and targets.
CASES = {
    "iris": ("iris.csv", ["--epochs", "200"]),
    "wine-two-hidden-layers": ("wine.csv", ["--epochs", "100", "--hidden", "16,8"]),
    "generated": ("generated.csv", ["--epochs", "150", "--hidden", "32"]),
    "iris-unstandardized": ("iris.csv", ["--epochs", "100", "--hidden", "5", "--no-standardize"]),
    "wine-regression": ("wine.csv", REGRESSION + ["--epochs", "200", "--hidden", "16,8"]),
    "wine-regression-unstandardized": ("wine.csv", REGRESSION + ["--epochs", "100", "--no-standardize"]),
}


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    """Per case: the table's features, the command line's labels and probabilities, and the ONNX file."""
    folder = tmp_path_factory.mktemp("export")
    _generated_table(folder / "generated.csv")
    result = {}
    for case, (table, options) in CASES.items():
        path = str(folder / table) if table == "generated.csv" else os.path.join(DATA_DIR, table)
        model, graph = str(folder / f"{case}.json"), str(folder / f"{case}.onnx")
        run_cli("fit", path, "--model", model, "--seed", "4", *options)
        run_cli("export", "--model", model, "--onnx", graph)
        with open(model) as file:
            model_file = json.load(file)
        if model_file.get("task") == "regression":
            features_path = str(folder / f"{case}.csv")
            _without_columns(path, features_path, model_file["target_names"])
            lines = run_cli("predict", "--model", model, features_path).splitlines()
            assert lines[0].split(",") == model_file["target_names"]
            outputs = np.array([[float(v) for v in line.split(",")] for line in lines[1:]])
            indices = None
        else:
            features_path = path
            labels, outputs = cli_probabilities(run_cli("predict", "--model", model, path, "--probabilities"))
            indices = np.array([model_file["class_labels"].index(label) for label in labels])
        with open(features_path) as file:
            columns = file.readline().rstrip("\n").split(",")
        rows = np.genfromtxt(features_path, delimiter=",", skip_header=1, dtype=str)
        order = [columns.index(name) for name in model_file["feature_names"]]
        X = rows[:, order].astype(np.float64).astype(np.float32)  # each decimal to a double, then float
        result[case] = dict(X=X, indices=indices, outputs=outputs, graph=graph, model=model_file)
    return result


def _agrees_with_the_command_line(case, outputs):
    """The classifier's probabilities to TOLERANCE and its labels exactly, or the regressor's
    predictions to REGRESSION_TOLERANCE of their size."""
    if case["indices"] is None:
        assert outputs.shape == case["outputs"].shape
        assert np.max(np.abs(outputs - case["outputs"]) / np.abs(case["outputs"])) <= REGRESSION_TOLERANCE
    else:
        assert outputs.shape == case["outputs"].shape
        assert np.max(np.abs(outputs - case["outputs"])) <= TOLERANCE
        assert np.array_equal(np.argmax(outputs, axis=1), case["indices"])


@pytest.mark.parametrize("case", CASES)
def test_the_onnx_checker_and_strict_shape_inference_accept_the_graph(exported, case):
    model = onnx.load(exported[case]["graph"])
    onnx.checker.check_model(model, full_check=True)
    inferred = onnx.shape_inference.infer_shapes(model, check_type=True, strict_mode=True)
    assert model.ir_version == 8 and [(o.domain, o.version) for o in model.opset_import] == [("", 13)]
    model_file = exported[case]["model"]
    outputs = {o.name: o.type.tensor_type for o in inferred.graph.output}
    hidden = len(model_file["widths"]) - 2
    standardization = ["Sub", "Div"] if model_file["standardization"] else []
    metadata = {p.key: p.value for p in model.metadata_props}
    assert metadata["task"] == model_file.get("task", "classification")  # a classifier's file does not say
    assert json.loads(metadata["feature_names"]) == model_file["feature_names"]
    if model_file.get("task") == "regression":
        assert list(outputs) == ["predictions"]
        assert [d.dim_param or d.dim_value for d in outputs["predictions"].shape.dim] == ["N", len(model_file["target_names"])]
        restore = ["Mul", "Add"] if model_file["target_standardization"] else []
        assert [n.op_type for n in model.graph.node] == standardization + ["Gemm", "Relu"] * hidden + ["Gemm"] + restore
        assert json.loads(metadata["target_names"]) == model_file["target_names"]
    else:
        classes = len(model_file["class_labels"])
        assert [d.dim_param or d.dim_value for d in outputs["probabilities"].shape.dim] == ["N", classes]
        assert [d.dim_param or d.dim_value for d in outputs["label"].shape.dim] == ["N"]
        assert [n.op_type for n in model.graph.node] == standardization + ["Gemm", "Relu"] * hidden + ["Gemm", "Softmax", "ArgMax"]
        assert json.loads(metadata["class_labels"]) == model_file["class_labels"]
        assert metadata["label_name"] == model_file["label_name"]
    assert re.fullmatch(r"\d+\.\d+\.\d+", metadata["spiralnet_version"]) and model.producer_name == "spiralnet"


@pytest.mark.parametrize("case", CASES)
def test_opencv_runs_the_graph_to_the_command_lines_outputs(exported, case):
    case = exported[case]
    net = cv2.dnn.readNetFromONNX(case["graph"])
    net.setInput(case["X"])
    if case["indices"] is None:
        _agrees_with_the_command_line(case, net.forward("predictions"))
    else:
        probabilities, labels = net.forward(["probabilities", "label"])
        _agrees_with_the_command_line(case, probabilities)
        assert np.array_equal(labels.reshape(-1).astype(np.int64), case["indices"])


@pytest.mark.parametrize("case", CASES)
def test_a_numpy_forward_pass_over_the_initializers_agrees(exported, case):
    case = exported[case]
    graph = onnx.load(case["graph"]).graph
    tensors = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    x = case["X"]
    if "mean" in tensors:
        x = (x - tensors["mean"]) / tensors["scale"]
    layers = len(case["model"]["widths"]) - 1
    for layer in range(layers):
        weights, biases = tensors[f"layer{layer}_weights"], tensors[f"layer{layer}_biases"]
        # Stored as (outputs, inputs): the transpose of the model file's (inputs, outputs) rows.
        inputs, outputs = case["model"]["widths"][layer : layer + 2]
        assert weights.shape == (outputs, inputs) and weights.dtype == np.float32
        file_weights = np.array(case["model"]["layers"][layer]["weights"], dtype=np.float32).reshape(inputs, outputs)
        assert weights.tobytes() == np.ascontiguousarray(file_weights.T).tobytes()
        # Each sum from 0 over ascending inputs, as the library takes it (a BLAS product would
        # reorder it), for all rows at once.
        sums = np.zeros((x.shape[0], outputs), dtype=np.float32)
        for k in range(inputs):
            sums = sums + x[:, k : k + 1] * weights[:, k]
        x = sums + biases
        if layer + 1 < layers:
            x = np.maximum(x, 0)
    if case["indices"] is None:
        if "target_scale" in tensors:
            x = x * tensors["target_scale"] + tensors["target_mean"]
        _agrees_with_the_command_line(case, x)
    else:
        exponentials = np.exp(x - x.max(axis=1, keepdims=True))
        _agrees_with_the_command_line(case, exponentials / exponentials.sum(axis=1, keepdims=True))


def _readme_dask_example():
    with open(os.path.join(REPOSITORY, "README.md")) as file:
        section = file.read().split("\n## Taking a model elsewhere\n", 1)[1].split("\n## ", 1)[0]
    (block,) = re.findall(r"```python\n(.*?)```", section, re.S)
    return block


def test_the_readme_scores_a_table_on_a_dask_cluster_as_the_command_line_does(tmp_path):
    table = tmp_path / "spiral.csv"
    table.write_text(run_cli("spiral", "--points", "2000", "--classes", "3", "--seed", "11"))
    run_cli("fit", str(table), "--model", str(tmp_path / "spiral.json"), "--seed", "2", "--epochs", "30")
    expected = [line.split(",")[0] for line in run_cli("predict", "--model", str(tmp_path / "spiral.json"), str(table)).splitlines()[1:]]

    # Small blocks, so that the 6,000 rows make several partitions over both workers.
    example = _readme_dask_example()
    assert 'blocksize="64MB"' in example
    script = tmp_path / "score.py"
    script.write_text(example.replace('blocksize="64MB"', 'blocksize="32KB"'))
    partitions = run_python(f"import runpy; runpy.run_path({str(script)!r}, run_name='__main__')", folder=tmp_path)
    assert int(partitions) > 2
    lines = (tmp_path / "predicted.csv").read_text().splitlines()
    assert lines[0] == "class"
    assert lines[1:] == expected, f"{sum(a != b for a, b in zip(lines[1:], expected))} of {len(expected)} differ"
