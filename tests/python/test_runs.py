"""Runs from Python are the command line's runs: the same seed, threads and
options give the same alignment, byte for byte."""
import pytest

import tavro
from conftest import ORTHOLOGS, RAT, SPOMBE

SMALL = dict(population=40, iterations=15, threads=2, seed=11)


def cli_align(cli, out, *extra):
    cli("align", "--net1", SPOMBE, "--net2", RAT, "--pop-size", 40, "--generations", 15,
        "--threads", 2, "--seed", 11, "--quiet", "--out-dir", out, "--prefix", "run", *extra)
    return (out / "run_final_alignment.txt").read_bytes()


def ortholog_pairs(tmp_path):
    """The worked example's similarities: every known pair with value 1."""
    import pandas as pd
    table = pd.read_csv(ORTHOLOGS, sep=r"\s+", header=None, usecols=[0, 1],
                        names=["rat", "yeast"])
    table["value"] = 1
    path = tmp_path / "orthologs.pairs"
    table.to_csv(path, sep="\t", header=False, index=False)
    return table, path


@pytest.mark.parametrize("case", ["plain", "edges", "similarity", "polish", "memetic"])
def test_align_writes_what_the_command_line_writes(case, cli, pair, tmp_path):
    n1, n2 = pair
    args, extra = dict(SMALL), []
    if case == "edges":
        args["measure"], extra = "ec", ["--measure", "EC"]
    elif case == "similarity":
        table, path = ortholog_pairs(tmp_path)
        args.update(similarity=table, alpha=0.2)
        extra = ["--node-sim-pairs", path, "--alpha", 0.2]
    elif case == "polish":
        args["polish_iterations"], extra = 5000, ["--polish-iterations", 5000]
    elif case == "memetic":
        args.update(strategy="memetic", inner_polish_iterations=500)
        extra = ["--strategy", "memetic", "--inner-polish-iterations", 500]
    want = cli_align(cli, tmp_path, *extra)
    a = tavro.align(n1, n2, **args)
    a.write(tmp_path / "py.txt")
    assert (tmp_path / "py.txt").read_bytes() == want
    assert not a.stopped and a.seed == 11
    if case == "similarity":
        assert a.record["parameters"]["similarity"] == "(a DataFrame of pairs)"


def test_a_networkx_network_aligns_as_its_edge_list(cli, tmp_path):
    import networkx as nx
    want = cli_align(cli, tmp_path)
    n1 = tavro.Network.from_networkx(nx.read_edgelist(SPOMBE))
    n2 = tavro.Network.from_networkx(nx.read_edgelist(RAT))
    tavro.align(n1, n2, **SMALL).write(tmp_path / "py.txt")
    assert (tmp_path / "py.txt").read_bytes() == want


@pytest.mark.parametrize("start", ["random", "extend", "file", "multilevel"])
def test_polish_writes_what_the_command_line_writes(start, cli, pair, tmp_path):
    n1, n2 = pair
    common = ["--net1", SPOMBE, "--net2", RAT, "--iterations", 20000, "--threads", 2,
              "--seed", 5, "--quiet", "--out", tmp_path / "cli.txt"]
    first = tavro.polish(n1, n2, iterations=3000, threads=1, seed=2)
    first.write(tmp_path / "start.txt")
    if start == "random":
        cli("polish", "--random-start", *common)
        a = tavro.polish(n1, n2, iterations=20000, threads=2, seed=5)
    elif start == "multilevel":
        cli("polish", "--random-start", "--search", "multilevel", *common)
        a = tavro.polish(n1, n2, iterations=20000, threads=2, seed=5, search="multilevel")
        assert a.record["results"]["search"] == "multilevel"
    elif start == "extend":
        cli("polish", "--start", "extend", *common)
        a = tavro.polish(n1, n2, "extend", iterations=20000, threads=2, seed=5)
    else:
        cli("polish", "--alignment", tmp_path / "start.txt", *common)
        # A dict start is the same start as the file.
        a = tavro.polish(n1, n2, first.mapping, iterations=20000, threads=2, seed=5)
        assert a.fitness >= first.fitness
    a.write(tmp_path / "py.txt")
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()


def test_polish_replicas_take_turns_as_on_the_command_line(cli, pair, tmp_path):
    n1, n2 = pair
    cli("polish", "--random-start", "--net1", SPOMBE, "--net2", RAT, "--iterations", 5000,
        "--threads", 3, "--replicas", 6, "--seed", 5, "--quiet", "--out", tmp_path / "cli.txt")
    a = tavro.polish(n1, n2, iterations=5000, threads=1, replicas=6, seed=5)
    a.write(tmp_path / "py.txt")
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()
    assert a.record["parameters"]["replicas"] == 6
    with pytest.raises(ValueError, match="replicas: a positive integer"):
        tavro.polish(n1, n2, iterations=10, replicas=0)


def stats_of(text):
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                values[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return values


def test_score_and_the_attributes_agree_with_the_command_line(cli, pair, tmp_path):
    n1, n2 = pair
    a = tavro.polish(n1, n2, iterations=20000, threads=2, seed=3)
    a.write(tmp_path / "a.txt")
    out = stats_of(cli("score", "--net1", SPOMBE, "--net2", RAT, "--alignment",
                       tmp_path / "a.txt", "--truth", ORTHOLOGS).stdout)
    s = tavro.score(n1, n2, a, truth=ORTHOLOGS)
    for key, cli_key in [("S3", "S3_score"), ("EC", "EC_score"), ("ICS", "ICS_score"),
                         ("conserved_edges", "conserved_edges"), ("lccs_nodes", "lccs_nodes"),
                         ("induced_edges", "induced_edges"),
                         ("truth_pairs_recovered", "truth_pairs_recovered")]:
        assert s[key] == pytest.approx(out[cli_key], abs=1e-6), key
    assert a.S3 == pytest.approx(s["S3"]) and a.conserved_edges == s["conserved_edges"]
    # Without similarities the score is the measure itself, to the last digit.
    assert s["score"] == s["S3"]
    assert tavro.score(n1, n2, a, measure="EC")["score"] == s["EC"]
    # The truth as pairs in memory, in the other column order, counts the same.
    with open(ORTHOLOGS) as f:
        known = [tuple(line.split()[:2]) for line in f]
    assert tavro.score(n1, n2, a.mapping, truth=known) == s
    # A partial alignment: the unaligned node conserves nothing.
    partial = dict(a.mapping)
    del partial[n1.names[0]]
    p = tavro.score(n1, n2, partial)
    assert p["unaligned_nodes"] == 1 and p["conserved_edges"] <= s["conserved_edges"]


# A network aligned with itself: every name is in both networks, so no reader
# can tell a pair list's columns apart, and only the order written counts.
@pytest.mark.parametrize("form", ["dict", "DataFrame"])
def test_pairs_in_memory_keep_their_columns_where_names_fit_both_ways(form, tmp_path):
    import pandas as pd
    net = tavro.Network.from_edges([("a", "b"), ("b", "c"), ("c", "d")])
    image = {"a": "b", "b": "c", "c": "d", "d": "a"}
    pairs = {("a", "b"): 1.0, ("c", "d"): 0.5}  # on the alignment; reversed, they are not
    if form == "dict":
        given = pairs
    else:
        given = pd.DataFrame([(a, b, v) for (a, b), v in pairs.items()])

    def from_file(rows, name):
        path = tmp_path / name
        path.write_text("".join(f"{a}\t{b}\t{v}\n" for a, b, v in rows))
        return tavro.score(net, net, image, similarity=path, alpha=0)["node_score"]

    in_order = from_file([(a, b, v) for (a, b), v in pairs.items()], "in-order.pairs")
    reversed_ = from_file([(b, a, v) for (a, b), v in pairs.items()], "reversed.pairs")
    assert in_order > 0 and reversed_ == 0
    assert tavro.score(net, net, image, similarity=given, alpha=0)["node_score"] == in_order


def test_the_alignment_object(pair):
    n1, n2 = pair
    a = tavro.polish(n1, n2, iterations=5000, threads=1, seed=1)
    mapping = a.mapping
    assert list(mapping) == n1.names and len(set(mapping.values())) == len(n1)
    table = a.to_pandas()
    assert list(table.columns[:2]) == ["node", "image"]
    assert list(table.node) == list(mapping) and list(table.image) == list(mapping.values())
    assert table.conserved_degree.sum() == 2 * a.conserved_edges
    g = a.conserved_subgraph()
    assert g.number_of_edges() == a.conserved_edges
    assert all(g.nodes[u]["image"] == mapping[u] for u in g)
    assert all(n2.to_networkx().has_edge(mapping[u], mapping[v]) for u, v in g.edges())
    record = a.record
    assert record["command"] == "polish" and record["seed"] == 1
    assert record["parameters"]["iterations"] == 5000 and record["parameters"]["start"] == "random"
    assert record["results"]["S3"] == pytest.approx(a.S3)
    assert record["inputs"][0]["path"] == SPOMBE


def test_progress_reaches_the_callback_and_a_bar(pair, capsys):
    n1, n2 = pair
    seen = []
    tavro.align(n1, n2, population=40, iterations=400, threads=2, seed=1, progress=seen.append)
    assert seen and all(p["phase"] == "generations" for p in seen)
    fractions = [p["fraction"] for p in seen]
    assert fractions == sorted(fractions) and fractions[-1] == 1.0
    assert seen[-1]["generation"] == 400
    tavro.polish(n1, n2, iterations=20000, threads=1, seed=1, progress=True)
    assert "polish" in capsys.readouterr().err  # tqdm draws on standard error


def test_the_run_prints_nothing_and_leaves_no_file(pair, tmp_path, capfd, monkeypatch):
    n1, n2 = pair
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    tavro.align(n1, n2, **SMALL)
    assert capfd.readouterr().out == ""
    assert list(scratch.iterdir()) == []
