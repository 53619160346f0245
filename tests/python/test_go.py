"""tavro.score(..., go=...): the GO measures of the command line, by the same
names and values, and the refusals of the options."""
import os

import pytest

import tavro
from conftest import SOURCE

GO = os.path.join(SOURCE, "tests", "fixtures", "go")
NET1, NET2 = os.path.join(GO, "net1.txt"), os.path.join(GO, "net2.txt")
ALIGNMENT = os.path.join(GO, "alignment.txt")
GAF, OBO = os.path.join(GO, "two-species.gaf"), os.path.join(GO, "mini.obo")


def stats_of(text):
    values = {}
    for line in text.splitlines():
        words = line.split()
        if len(words) == 2 and words[0].startswith("go_"):
            values[words[0]] = float(words[1])
    return values


def test_the_measures_are_the_command_lines(cli):
    out = stats_of(cli("score", "--net1", NET1, "--net2", NET2, "--alignment", ALIGNMENT,
                       "--go", GAF, "--go-ontology", OBO, "--go-exclude-evidence", "IEA",
                       "--go-share", "0.5", "--go-shuffles", "30", "--go-seed", "5").stdout)
    n1, n2 = tavro.Network.read(NET1), tavro.Network.read(NET2)
    alignment = {f"A{k}": f"B{k}" for k in range(1, 5)}
    s = tavro.score(n1, n2, alignment, go=GAF, go_ontology=OBO, go_exclude_evidence=["IEA"],
                    go_share=0.5, go_shuffles=30, go_seed=5)
    assert s["go_pairs_annotated"] == 3
    assert s["go_shared_fraction"] == pytest.approx(2 / 3)
    assert s["go_jaccard_mean"] == pytest.approx((1 + 0.75 + 4 / 6) / 3)
    assert len(out) == 17
    for name, value in out.items():
        if value == value:  # z of a measure every shuffle gives alike: nan
            assert s[name] == pytest.approx(value, abs=1e-6), name
    # One file a network reads the same here.
    both = tavro.score(n1, n2, alignment, go=[GAF, GAF], go_ontology=OBO,
                       go_exclude_evidence=["IEA"], go_share=0.5, go_shuffles=30, go_seed=5)
    assert both["go_resnik_mean_z"] == pytest.approx(s["go_resnik_mean_z"])


@pytest.mark.parametrize("options, message", [
    (dict(go=GAF), "go: needs go_ontology"),
    (dict(go_ontology=OBO), "go_ontology: needs go"),
    (dict(go=[GAF, GAF, GAF], go_ontology=OBO), "go: one annotation file"),
    (dict(go=GAF, go_ontology=OBO, go_aspects="PX"), "go_aspects: letters of P, F and C"),
    (dict(go=GAF, go_ontology=OBO, go_column="name"), "go_column: auto, id, symbol or synonym"),
])
def test_refused_options(options, message):
    n1, n2 = tavro.Network.read(NET1), tavro.Network.read(NET2)
    with pytest.raises(ValueError, match=message):
        tavro.score(n1, n2, {"A1": "B1"}, **options)


def test_a_damaged_file_is_an_error_naming_its_line(tmp_path):
    bad = tmp_path / "bad.gaf"
    bad.write_text("!gaf-version: 1.0\n")
    n1, n2 = tavro.Network.read(NET1), tavro.Network.read(NET2)
    with pytest.raises(Exception, match=r"line = 1\): GAF version 1.0 is not read"):
        tavro.score(n1, n2, {"A1": "B1"}, go=bad, go_ontology=OBO)


def test_a_similarity_from_annotations_drives_a_polish_as_the_command_lines(cli, tmp_path):
    cli("polish", "--net1", NET1, "--net2", NET2, "--random-start", "--iterations", "3000",
        "--seed", "4", "--threads", "1", "--go", GAF, "--go-ontology", OBO,
        "--node-sim-go", "jaccard", "--alpha", "0.5", "--out", tmp_path / "p")
    n1, n2 = tavro.Network.read(NET1), tavro.Network.read(NET2)
    sim = tavro.go_similarity(GAF, OBO, "jaccard")
    a = tavro.polish(n1, n2, iterations=3000, seed=4, threads=1, similarity=sim, alpha=0.5)
    with open(tmp_path / "p") as f:
        command_line = dict(line.split() for line in f)
    assert a.mapping == command_line
    # The score blends the same similarity: A1-B1 shares every term (1).
    s = tavro.score(n1, n2, {"A1": "B1"}, similarity=sim, alpha=0)
    assert s["node_score"] == pytest.approx(1 / 4)
    with pytest.raises(ValueError, match="kind: 'jaccard' or 'resnik'"):
        tavro.go_similarity(GAF, OBO, "cosine")
