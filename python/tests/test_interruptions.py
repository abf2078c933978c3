"""Ctrl-C and the GIL: a fit gives way to a signal between its steps, and a model file that keeps
its reader waiting (a FIFO no one writes yet) holds up neither the other threads nor Ctrl-C.
Each case runs in a process of its own, which the test signals as a user would."""

import os
import signal
import subprocess
import sys
import time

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
    os.mkfifo(tmp_path / "model.json")
    # A thread waits in load's open() of the FIFO while the main thread goes on running Python
    # and then writes the file. Were the GIL held during the wait, the process would stand still:
    # the timeout ends it, and the test fails.
    script = (
        "import threading, spiralnet\n"
        "loaded = []\n"
        "reader = threading.Thread(target=lambda: loaded.append(spiralnet.Classifier.load('model.json')))\n"
        "reader.start()\n"
        "counted = sum(1 for _ in range(200_000))\n"
        "with open('model.json', 'w') as writer:\n"
        "    writer.write(open('saved.json').read())\n"
        "reader.join()\n"
        "print(counted, loaded[0].model_.to_json() == open('saved.json').read())\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "200000 True\n"
