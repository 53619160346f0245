"""docs/python.md runs as written: its Python blocks in order, in one
namespace, from a folder holding the checkout's examples and data (the worked
example's budget cut down to seconds)."""
import os
import re

from conftest import SOURCE

BUDGET = 'budget = dict(population=200, iterations=100, polish_iterations=20_000_000, threads=2)'
SMALL = 'budget = dict(population=20, iterations=4, polish_iterations=20_000, threads=2)'


def test_the_python_guide_runs_as_written(tmp_path, monkeypatch):
    with open(os.path.join(SOURCE, "docs", "python.md")) as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    assert len(blocks) >= 5
    code = "\n".join(blocks)
    assert BUDGET in code
    for folder in ("examples", "data"):
        os.symlink(os.path.join(SOURCE, folder), tmp_path / folder)
    monkeypatch.chdir(tmp_path)
    space = {}
    exec(compile(code.replace(BUDGET, SMALL), "docs/python.md", "exec"), space)
    table = space["table"]
    assert len(table) == 12 and set(table.known) == {271}
    assert (tmp_path / "orthologs-alpha.png").stat().st_size > 0
    assert (tmp_path / "alignment.txt").stat().st_size > 0
