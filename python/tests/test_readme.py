"""The README's Python examples run as written, from the repository's top folder."""

import ast
import os
import re

from conftest import REPOSITORY, run_python


def test_the_readme_examples_run():
    with open(os.path.join(REPOSITORY, "README.md")) as file:
        section = file.read().split("\n## From Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 2
    lines = run_python("\n".join(blocks), folder=REPOSITORY).splitlines()
    assert float(lines[0]) >= 0.9, lines
    best_parameters, best_score = lines[1].rsplit(" ", 1)
    assert set(ast.literal_eval(best_parameters)) == {"hidden_layer_sizes", "learning_rate"}
    assert float(best_score) >= 0.9, lines
