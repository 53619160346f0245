"""Networks from files, edge pairs, NetworkX and igraph: the same network
whichever way it came, numbered as the command line numbers an edge list."""
import gzip
import os
import shutil

import pytest

import tavro
from conftest import EXAMPLES, SPOMBE, RAT


def read_pairs(path):
    with open(path) as f:
        return [tuple(line.split()[:2]) for line in f if line.strip()]


def ways(path, tmp_path):
    """The network of an edge-list file made in every way the module offers."""
    import igraph
    import networkx as nx
    pairs = read_pairs(path)
    packed = tmp_path / (os.path.basename(path) + ".gz")
    with open(path, "rb") as src, gzip.open(packed, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return {
        "file": tavro.Network.read(path),
        "gzipped file": tavro.Network.read(packed),
        "pairs": tavro.Network.from_edges(pairs),
        "networkx": tavro.Network.from_networkx(nx.read_edgelist(path)),
        "igraph": tavro.Network.from_igraph(igraph.Graph.TupleList(pairs, directed=False)),
    }


# The second lists 942 pairs twice.
@pytest.mark.parametrize("path", [os.path.join(EXAMPLES, "network1.el"), RAT])
def test_every_way_gives_the_same_network(path, tmp_path):
    made = ways(path, tmp_path)
    want = made.pop("file")
    for how, n in made.items():
        info, expected = n.info(), dict(want.info())
        if how == "networkx":
            # A NetworkX graph has merged repeated pairs itself: none are left.
            expected["duplicates_merged"] = 0
        assert info == expected, how
        # The same numbering, not only the same counts: seeded runs depend on it.
        assert n.names == want.names, how
        assert n.edges() == want.edges(), how


def test_networkx_keeps_isolated_nodes_and_its_node_order():
    import networkx as nx
    g = nx.Graph()
    g.add_nodes_from(["z", "lonely", "a"])
    g.add_edges_from([("a", "z"), ("a", "b")])
    n = tavro.Network.from_networkx(g)
    assert n.names == ["z", "lonely", "a", "b"]
    assert n.info()["components"] == 2
    assert "lonely" in n and "x" not in n
    assert sorted(map(sorted, n.to_networkx().edges())) == [["a", "b"], ["a", "z"]]


def test_pairs_merge_repeats_and_drop_loops_as_the_reader_does(tmp_path):
    lines = ["a b", "b a", "a a", "b c", "b c", "c c"]
    path = tmp_path / "net.el"
    path.write_text("\n".join(lines) + "\n")
    n = tavro.Network.from_edges([tuple(x.split()) for x in lines])
    assert n.info() == tavro.Network.read(path).info()
    assert n.info()["duplicates_merged"] == 2 and n.info()["self_loops_dropped"] == 2


@pytest.mark.parametrize("pairs, nodes, argument", [
    ([("a", "b c")], (), "white space"),
    ([("a", "")], (), "empty"),
    ([("a",)], (), "pairs"),
    ([], ["x y"], "white space"),
])
def test_names_the_files_could_not_carry_are_refused(pairs, nodes, argument):
    with pytest.raises((tavro.Error, ValueError), match=argument):
        tavro.Network.from_edges(pairs, nodes=nodes)


def test_info_is_the_command_lines(cli):
    out = cli("info", SPOMBE).stdout.splitlines()[-1]
    i = tavro.Network.read(SPOMBE).info()
    assert out == (f"{SPOMBE}: {i['nodes']} vertices, {i['edges']} edges, "
                   f"{i['duplicates_merged']} duplicate entries merged, "
                   f"{i['self_loops_dropped']} self-loops dropped, {i['components']} connected "
                   f"components, largest component {i['largest_component']} vertices, "
                   f"largest degree {i['largest_degree']}")


@pytest.mark.parametrize("name", ["network1.gw", "network1.sif"])
def test_the_other_formats_read_as_the_edge_list(name):
    want = tavro.Network.read(os.path.join(EXAMPLES, "network1.el")).info()
    assert tavro.Network.read(os.path.join(EXAMPLES, name)).info()["edges"] == want["edges"]


DOWNLOADS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                         "fixtures", "downloads")
RAT_TAB = os.path.join(DOWNLOADS, "rat-made-up.tab3.txt")
WORM_TAB = os.path.join(DOWNLOADS, "worm-made-up.tab3.txt")


def test_a_download_keeps_its_own_organism_and_says_so(cli):
    # 49 of the rat file's 50 interactors are rat's: the default keeps those.
    with pytest.warns(tavro.ReadingNote, match="kept organism 10116, 49 of 50 interactors") as w:
        rat = tavro.Network.read(RAT_TAB)
    assert len(rat) == 49 and str(w[0].message).startswith(RAT_TAB + ": BioGRID TAB 3.0")
    # Its hint names the module's own keyword, not a command-line flag.
    assert str(w[0].message).endswith(': taxon="all" keeps them'), w[0].message
    asked = tavro.Network.read(RAT_TAB, taxon=10116)
    assert asked.names == rat.names and asked.edges() == rat.edges()
    assert len(tavro.Network.read(RAT_TAB, taxon="all")) == 50
    with pytest.raises(tavro.Error, match="No row of network file .* was kept"):
        tavro.Network.read(WORM_TAB, taxon=10116)
    worm = tavro.Network.read(WORM_TAB, taxon=6239, identifier="symbol")
    assert all(name.startswith("G") for name in worm.names)
    # The summary lands in the run's record, as on the command line.
    a = tavro.polish(rat, worm, iterations=2000, threads=1, seed=1)
    notes = a.record["notes"]
    assert any("kept organism 10116" in n for n in notes), notes
    assert any("6239" in n and "of other organisms than 6239" in n for n in notes), notes
    for bad in [{"taxon": 0}, {"taxon": "human"}, {"identifier": "gene"},
                {"interaction_type": "both"}, {"min_score": 1001}]:
        with pytest.raises(ValueError, match=next(iter(bad))):
            tavro.Network.read(RAT_TAB, **bad)
