"""Ctrl-C and the GIL: a fit gives way to a signal between its steps, and a model file that keeps
its reader waiting (a FIFO no one writes yet) holds up neither the other threads nor Ctrl-C.
Each case runs in a process of its own, which the test signals as a user would."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np

import spiralnet

# Prints "ready" once the interpreter is about to start the slow call, which would take far
# longer than the test's patience (a fit of 10^8 epochs, or a FIFO no one opens for writing).
SLOW_CALLS = {
    "fit": "spiralnet.Classifier(epochs=100_000_000, random_state=0).fit(X, y)",
    "fit_in_batches": "spiralnet.Classifier(epochs=100_000_000, batch_size=8, random_state=0).fit(X, y)",
    "load_from_a_fifo": "spiralnet.Classifier.load(fifo)",
}


def _interrupted(call, tmp_path):
    fifo = tmp_path / "model.json"
    os.mkfifo(fifo)
    script = (
        "import numpy as np, spiralnet\n"
        "X = np.random.RandomState(0).rand(40, 3); y = (X[:, 0] > 0.5).astype(int)\n"
        f"fifo = {str(fifo)!r}\n"
        "print('ready', flush=True)\n"
        f"{call}\n"
    )
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "ready\n"
    time.sleep(0.3)  # into the call: its steps, or its wait for the FIFO
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=60)  # the call itself would run for hours
    return process.returncode, err


def test_ctrl_c_stops_a_fit_and_a_waiting_load(tmp_path):
    for name, call in SLOW_CALLS.items():
        folder = tmp_path / name
        folder.mkdir()
        status, err = _interrupted(call, folder)
        assert status == -signal.SIGINT, (name, err)  # Python ends itself by the signal after KeyboardInterrupt
        assert err.rstrip().endswith("KeyboardInterrupt"), (name, err)


def test_other_threads_run_while_load_waits_for_a_fifo(iris, tmp_path):
    _, X, y = iris
    classifier = spiralnet.Classifier(epochs=5, random_state=0).fit(X, y)
    classifier.save(tmp_path / "saved.json")
    fifo = tmp_path / "model.json"
    os.mkfifo(fifo)
    loaded = []
    reader = threading.Thread(target=lambda: loaded.append(spiralnet.Classifier.load(fifo)))
    reader.start()
    # This thread keeps running Python while the reader waits in open(): it then writes the file.
    counted = sum(1 for _ in range(200_000))
    with open(fifo, "w") as writer:
        writer.write((tmp_path / "saved.json").read_text())
    reader.join(timeout=60)
    assert counted == 200_000 and not reader.is_alive()
    assert loaded[0].model_.to_json() == classifier.model_.to_json()
    assert np.array_equal(loaded[0].predict(X), classifier.predict(X))
