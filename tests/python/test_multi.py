"""tavro.multi_align is tavro-cli multi-align: the same cluster file for the
same seed, threads and moves."""
import pytest

import tavro
from conftest import EXAMPLES

NETS = [f"{EXAMPLES}/network1.el", f"{EXAMPLES}/network2.el", f"{EXAMPLES}/network1.sif"]


@pytest.mark.parametrize("case", ["plain", "random", "similarity", "shared", "pairs"])
def test_multi_align_writes_what_the_command_line_writes(case, cli, tmp_path):
    import pandas as pd
    args, extra = {}, []
    if case == "random":
        args, extra = dict(start="random"), ["--start", "random"]
    if case in ("shared", "pairs"):
        args, extra = dict(objective=case), ["--objective", case]
    if case == "similarity":
        # Networks 1 and 3 are one network: its nodes are their own orthologues.
        names = tavro.Network.read(NETS[0]).names[:40]
        table = pd.DataFrame({"a": names, "b": names, "value": 2.0})
        table.to_csv(tmp_path / "same.pairs", sep="\t", header=False, index=False)
        args = dict(similarity={(0, 2): table}, alpha=0.5)
        extra = ["--node-sim-pairs", 1, 3, tmp_path / "same.pairs", "--alpha", 0.5]
    nets = [a for n in NETS for a in ("--net", n)]
    # Both start from the tree of pairwise polishes unless told otherwise.
    cli("multi-align", *nets, "--iterations", 20000, "--threads", 2,
        "--seed", 4, "--quiet", "--out-dir", tmp_path, "--prefix", "m", *extra)
    m = tavro.multi_align([tavro.Network.read(n) for n in NETS], iterations=20000, threads=2,
                          seed=4, **args)
    m.write(tmp_path / "py.tsv")
    assert (tmp_path / "py.tsv").read_bytes() == (tmp_path / "m_clusters.tsv").read_bytes()
    assert m.record["results"]["S3"] == pytest.approx(m.S3)
    # Every node of every network in exactly one cluster.
    for i, n in enumerate(m.networks):
        placed = [c[i] for c in m.clusters if c[i] is not None]
        assert sorted(placed) == sorted(n.names)
    assert list(m.to_pandas().columns) == NETS


@pytest.mark.parametrize("kwargs, argument", [
    (dict(networks=NETS[:1], iterations=10), "networks"),
    (dict(networks=NETS, iterations=10, slots=3), "slots"),
    (dict(networks=NETS, iterations=10, similarity={(0, 0): {("a", "a"): 1}}), "similarity"),
    (dict(networks=NETS, iterations=10, similarity={(0, 5): {("a", "a"): 1}}), "similarity"),
    (dict(networks=NETS, iterations=10, alpha=0.5), "alpha"),
    (dict(networks=NETS), "seconds"),
    (dict(networks=NETS, iterations=10, measure="S5"), "measure"),
    (dict(networks=NETS, iterations=10, start="circle"), "start"),
    (dict(networks=NETS, iterations=10, objective="sum"), "objective"),
])
def test_bad_arguments_name_the_argument(kwargs, argument):
    with pytest.raises(ValueError, match=rf"^{argument}:"):
        tavro.multi_align(**kwargs)
