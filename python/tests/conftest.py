"""Shared pieces of the Python suite: the shipped tables, the command line, and a fresh folder.

The command line and the data are found through SPIRALNET_CLI and SPIRALNET_DATA_DIR, which the
ctest entry sets (with PYTHONPATH on the built package)."""

import csv
import os
import subprocess
import sys

# The suite's fits are small: one thread each keeps them from contending for the shared cores.
# Set before the OpenMP runtime is loaded; the team-size test starts its own processes.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import pytest  # noqa: E402

CLI = os.environ.get("SPIRALNET_CLI", "")
DATA_DIR = os.environ.get("SPIRALNET_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "data"))
REPOSITORY = os.path.dirname(os.path.abspath(DATA_DIR))


def read_table(name):
    """A shipped table as the command line reads it: header, float64 features (each decimal read
    once to the nearest double, which the float32 cast then rounds) and the label texts."""
    with open(os.path.join(DATA_DIR, name), newline="") as file:
        rows = list(csv.reader(file))
    header, body = rows[0], rows[1:]
    X = np.array([[float(value) for value in row[:-1]] for row in body])
    y = np.array([row[-1] for row in body])
    return header, X, y


def run_cli(*arguments):
    """spiralnet with these arguments; fails the test on a non-zero status."""
    assert CLI, "SPIRALNET_CLI names the spiralnet program (ctest sets it)"
    result = subprocess.run([CLI, *arguments], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def run_python(script, threads=1, folder=None):
    """This interpreter running script in a process of its own with an OpenMP team of `threads`
    (None: without OMP_NUM_THREADS, the library's own choice)."""
    environment = dict(os.environ, OMP_NUM_THREADS=str(threads))
    if threads is None:
        del environment["OMP_NUM_THREADS"]
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment, cwd=folder)
    assert result.returncode == 0, result.stderr
    return result.stdout


def cli_probabilities(output):
    """The labels and float32 probabilities `spiralnet predict --probabilities` printed."""
    lines = output.splitlines()[1:]
    labels = [line.split(",")[0] for line in lines]
    probabilities = np.array([[np.float32(v) for v in line.split(",")[1:]] for line in lines], dtype=np.float32)
    return labels, probabilities


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.fixture(scope="session")
def iris():
    return read_table("iris.csv")


@pytest.fixture(scope="session")
def wine():
    return read_table("wine.csv")


def pytest_sessionfinish(session, exitstatus):
    """In CI a skipped test fails the run: nothing in this suite may quietly not run."""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if os.environ.get("CI") == "true" and reporter is not None and reporter.stats.get("skipped"):
        reporter.write_line("a skipped test fails the run in CI (CI=true)")
        session.exitstatus = 1
