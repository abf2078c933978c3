#!/usr/bin/python3
"""The team of `spiralnet predict`: one thread, the default team of an older spiralnet, and
today's default (a team chosen by timing the first chunks of rows), on a quiet set of cores and
on cores that busy loops hold.

    bench/predict_team.py --before OLD_SPIRALNET [--runs 5] [--table FASHION_LIKE.csv]
                          [--work FOLDER] [--quiet-cores 0-5] [--loaded-cores 0-3] [--one-core 4]

The table is build/peers/fashion_like.csv unless named (bench/make_table.py makes it). The
model is 784-128-10, fitted for one epoch on the table, and the 10,000-row table is the
table's first rows; both are made once in the work folder (default: the table's). Each row of the result is a table size and a load; its runs alternate the three
commands, so that each sees the same machine, and give whole-process medians (wall time) and
the medians of the predict phase as -v reports it. One thread runs pinned to one core; the
defaults run on the quiet cores, or on the loaded cores with four busy loops pinned to them,
which are ended as soon as that row is measured.
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPIRALNET = os.path.join(ROOT, "build", "release", "tools", "cli", "spiralnet")


def prepared(table, folder):
    """The model and the 10,000-row table, made in folder if missing."""
    stem = os.path.splitext(os.path.basename(table))[0]
    os.makedirs(folder, exist_ok=True)
    model = os.path.join(folder, stem + ".predict-model.json")
    if not os.path.exists(model):
        subprocess.run([SPIRALNET, "fit", table, "--model", model, "--hidden", "128", "--epochs", "1",
                        "--batch-size", "128", "--validation-fraction", "0", "--seed", "1", "--threads", "1", "-q"],
                       check=True)
    head = os.path.join(folder, stem + ".10000.csv")
    if not os.path.exists(head):
        with open(table) as source, open(head + ".part", "w") as out:
            for _ in range(10001):
                out.write(source.readline())
        os.replace(head + ".part", head)
    return model, head


def timed(command):
    """Wall seconds of the whole process, and its predict phase in seconds."""
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("predict_team: %s failed: %s" % (" ".join(command), result.stderr.strip()))
    phase = re.search(r"spiralnet: predict: ([0-9.]+) ms", result.stderr)
    return seconds, float(phase.group(1)) / 1000 if phase else float("nan")


def busy_loops(cores, count=4):
    return [subprocess.Popen(["taskset", "-c", cores, "sh", "-c", "while :; do :; done"]) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="an older spiralnet, whose predict has no team choice")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--table", default=os.path.join(ROOT, "build", "peers", "fashion_like.csv"))
    parser.add_argument("--work", help="where the model and the smaller table are made (default: the table's folder)")
    parser.add_argument("--quiet-cores", default="0-5")
    parser.add_argument("--loaded-cores", default="0-3")
    parser.add_argument("--one-core", default="4")
    options = parser.parse_args()
    model, head = prepared(options.table, options.work or os.path.dirname(os.path.abspath(options.table)))
    environment = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    os.environ.clear()
    os.environ.update(environment)

    print("| Rows | Load | --threads 1 | default before | default after | after / one thread | after / before |")
    print("|---|---|---|---|---|---|---|")
    for rows, table in (("10,000", head), ("60,000", options.table)):
        for load in ("quiet", "loaded"):
            cores = options.quiet_cores if load == "quiet" else options.loaded_cores
            predict = ["predict", "--model", model, table, "-v"]
            commands = {
                "one": ["taskset", "-c", options.one_core, SPIRALNET, *predict, "--threads", "1"],
                "before": ["taskset", "-c", cores, options.before, *predict],
                "after": ["taskset", "-c", cores, SPIRALNET, *predict],
            }
            loops = busy_loops(cores) if load == "loaded" else []
            if loops:
                commands["one"][2] = cores.split("-")[0]  # one thread among the loops too
            try:
                times = {name: [] for name in commands}
                for _ in range(options.runs):
                    for name, command in commands.items():
                        times[name].append(timed(command))
            finally:
                for loop in loops:
                    loop.send_signal(signal.SIGKILL)
                    loop.wait()
            whole = {name: statistics.median(t[0] for t in runs) for name, runs in times.items()}
            phase = {name: statistics.median(t[1] for t in runs) for name, runs in times.items()}

            def cell(name):
                return "%.3f s (predict %.1f ms)" % (whole[name], phase[name] * 1000)

            print("| %s | %s on %s | %s | %s | %s | %.2f (%.2f) | %.2f (%.2f) |" % (
                rows, load, cores, cell("one"), cell("before"), cell("after"), whole["after"] / whole["one"],
                phase["after"] / phase["one"], whole["after"] / whole["before"], phase["after"] / phase["before"]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
