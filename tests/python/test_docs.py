"""docs/python.md and the README's Python run as written: their Python
blocks in order, in one namespace, from a folder holding the checkout's
examples and data (the worked example's budget cut down to seconds)."""
import os
import re

from conftest import SOURCE

BUDGET = 'budget = dict(population=200, iterations=100, polish_iterations=20_000_000, threads=2)'
SMALL = 'budget = dict(population=20, iterations=4, polish_iterations=20_000, threads=2)'


def python_of(*path):
    with open(os.path.join(SOURCE, *path)) as f:
        return re.findall(r"```python\n(.*?)```", f.read(), re.S)


def run_in(tmp_path, monkeypatch, code):
    for folder in ("examples", "data"):
        os.symlink(os.path.join(SOURCE, folder), tmp_path / folder)
    monkeypatch.chdir(tmp_path)
    space = {}
    exec(compile(code, "example", "exec"), space)
    return space


def test_the_python_guide_runs_as_written(tmp_path, monkeypatch):
    blocks = python_of("docs", "python.md")
    assert len(blocks) >= 5
    code = "\n".join(blocks)
    assert BUDGET in code
    table = run_in(tmp_path, monkeypatch, code.replace(BUDGET, SMALL))["table"]
    assert len(table) == 12 and set(table.known) == {271}
    assert (tmp_path / "orthologs-alpha.png").stat().st_size > 0
    assert (tmp_path / "alignment.txt").stat().st_size > 0
    assert (tmp_path / "clusters.tsv").stat().st_size > 0


def test_the_readmes_python_runs_as_written(tmp_path, monkeypatch, capsys):
    (code,) = python_of("README.md")
    budget = "population=200, iterations=100,\n                polish_iterations=20_000_000"
    assert budget in code
    run_in(tmp_path, monkeypatch, code.replace(budget, "population=20, iterations=4, "
                                                       "polish_iterations=20_000"))
    s3, recovered = capsys.readouterr().out.split()
    assert 0 < float(s3) < 1 and 0 <= int(recovered) <= 271
