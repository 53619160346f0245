"""Refusals: the readers' as tavro.Error with the command line's message, bad
arguments as ValueError naming the argument."""
import gzip
import re

import pytest

import tavro
from conftest import BAD_INPUTS, EXAMPLES, SPOMBE


def reader_cases():
    """The network-reader rows of the command line's table of bad inputs."""
    cases = []
    with open(f"{BAD_INPUTS}/cases.tsv") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) < 4:
                continue
            m = re.fullmatch(r"(?:info |align --net[12]=)@IN@/(\S+)", fields[2])
            if m and not fields[3].startswith('"') and fields[0] != "network1-larger":
                cases.append(pytest.param(m.group(1), fields[3].replace("@IN@", BAD_INPUTS),
                                          id=fields[0]))
    return cases


def python_words(message):
    """The command line's message as the module words its hints: a reader's
    option by its keyword (identifier="uniprot"), not by its flag."""
    return re.sub(r"--(identifier|taxon|interaction-type|min-score)(?= chooses| cannot| keeps)|"
                  r"--(identifier|taxon|interaction-type|min-score) (\w+)(?=\))",
                  lambda m: (m.group(1) or m.group(2)).replace("-", "_") +
                  (f'="{m.group(3)}"' if m.group(3) else ""), message)


@pytest.mark.parametrize("name, message", reader_cases())
def test_reader_refusals_carry_the_command_lines_message(name, message):
    with pytest.raises(tavro.Error) as refused:
        tavro.Network.read(f"{BAD_INPUTS}/{name}")
    assert str(refused.value) == python_words(message)


def test_more_reader_refusals_match_the_command_line(cli, tmp_path):
    damaged = tmp_path / "cut.el.gz"
    damaged.write_bytes(gzip.compress(b"a b\nb c\n" * 1000)[:-12])
    nul = tmp_path / "nul.el"
    nul.write_bytes(b"a b\nc\0d e\n")
    spaced = tmp_path / "spaced.gw"
    spaced.write_text("LEDA.GRAPH\nstring\nshort\n-2\n2\n|{a b}|\n|{c}|\n1\n1 2 0 |{}|\n")
    for path in [damaged, nul, spaced]:
        said = cli("info", path, check=False).stderr.strip().splitlines()[-1]
        with pytest.raises(tavro.Error) as refused:
            tavro.Network.read(path)
        assert str(refused.value) == said


def test_a_larger_network1_is_refused_as_the_command_line_refuses_it(cli, tmp_path):
    small, large = f"{BAD_INPUTS}/net2.txt", f"{BAD_INPUTS}/six-nodes.txt"
    said = cli("align", "--net1", large, "--net2", small, "--out-dir", tmp_path, "--quiet",
               check=False).stderr.strip().splitlines()[-1]
    for run in (lambda: tavro.align(large, small, population=4, iterations=2),
                lambda: tavro.polish(large, small, iterations=10),
                lambda: tavro.score(large, small, {})):
        with pytest.raises(tavro.Error) as refused:
            run()
        # The command line's words, less its advice on its flags.
        assert said.startswith(str(refused.value) + ". Swap them: --net1")


def test_a_bad_similarity_file_is_the_readers_refusal(pair):
    n1, n2 = pair
    with pytest.raises(tavro.Error, match="similarity pairs file"):
        tavro.align(n1, n2, population=4, iterations=2, similarity={("x", "y"): 1}, alpha=0.5)


@pytest.mark.parametrize("call, argument", [
    (lambda n1, n2: tavro.align(n1, n2, seconds=-1), "seconds"),
    (lambda n1, n2: tavro.polish(n1, n2, seconds=float("nan")), "seconds"),
    (lambda n1, n2: tavro.polish(n1, n2), "seconds"),
    (lambda n1, n2: tavro.align(n1, n2, alpha=0.3), "alpha"),
    (lambda n1, n2: tavro.polish(n1, n2, iterations=5, alpha=0.3), "alpha"),
    (lambda n1, n2: tavro.align(n1, n2, similarity={("a", "b"): 1}, alpha=2), "alpha"),
    (lambda n1, n2: tavro.align(n1, n2, measure="S4"), "measure"),
    (lambda n1, n2: tavro.score(n1, n2, {}, measure=3), "measure"),
    (lambda n1, n2: tavro.align(n1, n2, strategy="greedy"), "strategy"),
    (lambda n1, n2: tavro.align(n1, n2, threads=0), "threads"),
    (lambda n1, n2: tavro.align(n1, n2, seed=-1), "seed"),
    (lambda n1, n2: tavro.align(n1, n2, iterations=0), "iterations"),
    (lambda n1, n2: tavro.align(n1, n2, population=2.5), "population"),
    (lambda n1, n2: tavro.align(n1, n2, elite=1), "elite"),
    (lambda n1, n2: tavro.align(n1, n2, polish=1, polish_iterations=5), "polish_iterations"),
    (lambda n1, n2: tavro.align(n1, n2, progress="yes"), "progress"),
    (lambda n1, n2: tavro.align(n1, n2, similarity=[1, 2], alpha=0.5), "similarity"),
    (lambda n1, n2: tavro.align(n1, n2, similarity={("a", "b"): -1}, alpha=0.5), "similarity"),
    (lambda n1, n2: tavro.align(n1, n2, similarity={("a", "b"): 1}, similarity_scale="sum"),
     "similarity_scale"),
    (lambda n1, n2: tavro.polish(n1, n2, {"nobody": n2.names[0]}, iterations=5), "start"),
    (lambda n1, n2: tavro.polish(n1, n2, {n1.names[0]: n2.names[0]}, iterations=5), "start"),
    (lambda n1, n2: tavro.polish(n1, n2, {n1.names[0]: n2.names[0], n1.names[1]: n2.names[0]},
                                 iterations=5), "start"),
    (lambda n1, n2: tavro.score(n1, n2, [("a", "b")]), "alignment"),
], ids=lambda x: x if isinstance(x, str) else "")
def test_bad_arguments_raise_value_error_naming_the_argument(call, argument, pair):
    with pytest.raises(ValueError, match=rf"^{argument}:"):
        call(*pair)


def test_a_path_for_a_network_reads_it():
    a = tavro.polish(f"{EXAMPLES}/network1.el", f"{EXAMPLES}/network2.el", iterations=10,
                     threads=1, seed=1)
    assert a.network1.source.endswith("network1.el") and len(a.mapping) == 150
    with pytest.raises(TypeError, match="net1"):
        tavro.align(42, SPOMBE)


def test_two_runs_failing_at_once_in_two_threads_keep_their_own_messages(pair, tmp_path):
    import threading
    n1, n2 = pair
    bad = []
    for r in range(2):
        path = tmp_path / f"run{r}.pairs"
        path.write_text(f"{n1.names[0]}\t{n2.names[0]}\tnot-a-number-{r}\n")
        bad.append(path)
    with pytest.raises(tavro.Error) as alone:
        tavro.align(n1, n2, population=4, iterations=2, similarity=bad[0], alpha=0.5)
    assert str(bad[0]) in str(alone.value)
    rounds = 200
    start = threading.Barrier(2)
    said = [[], []]

    def run(r):
        for _ in range(rounds):
            start.wait()
            try:
                tavro.align(n1, n2, population=4, iterations=2, threads=1, similarity=bad[r],
                            alpha=0.5)
            except tavro.Error as e:
                said[r].append(str(e))
            try:
                tavro.Network.read(str(bad[r]).replace(".pairs", ".missing.el"))
            except tavro.Error as e:
                said[r].append(str(e))
    threads = [threading.Thread(target=run, args=(r,)) for r in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in range(2):
        assert len(said[r]) == 2 * rounds
        other = str(bad[1 - r]).replace(".pairs", "")
        for message in said[r]:
            assert str(bad[r]).replace(".pairs", "") in message and other not in message, message
