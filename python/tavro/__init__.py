"""TAVRO++ from Python: global alignment of two undirected networks.

Every node of the smaller network (Network 1) maps to a distinct node of the
larger one (Network 2), searching for the mapping that conserves the most
edges (S3, EC or ICS), optionally blended with node similarities.

    >>> import tavro
    >>> n1 = tavro.Network.read("SPombe.el")
    >>> n2 = tavro.Network.read("RNorvegicus.el")
    >>> a = tavro.align(n1, n2, population=200, iterations=100, seed=1)
    >>> a.S3, a.mapping[n1.names[0]]

The runs are those of tavro-cli (the same core): the same seed, thread count
and options give the same alignment. They release the GIL, report progress to
a callback (a tqdm bar with ``progress=True``), and stop on KeyboardInterrupt
or Ctrl-C with their best alignment kept: ``Interrupted.best``.
"""

import os as _os
import tempfile as _tempfile
import warnings as _warnings

from . import _core
from ._core import Error

__all__ = ["Network", "ReadingNote", "Alignment", "MultiAlignment", "Interrupted", "Error", "align",
           "polish", "score", "multi_align", "go_similarity", "GoSimilarity", "__version__"]
__version__ = _core.__version__

_MEASURES = {"S3": 2, "EC": 0, "ICS": 1}
_STRATEGIES = ("roulette", "rank", "tournament", "memetic", "seeded", "polish")


class ReadingNote(UserWarning):
    """What the reader of a network download kept and left out (rows by
    reason, the organism kept), and what it warned about."""


class Interrupted(KeyboardInterrupt):
    """A run stopped by KeyboardInterrupt; ``best`` is its best alignment so far.

    Raised like KeyboardInterrupt (a bare ``except Exception`` does not catch
    it), so a loop of runs still stops; catch it to keep the result::

        try:
            a = tavro.align(n1, n2, seconds=3600)
        except tavro.Interrupted as stop:
            a = stop.best
    """

    def __init__(self, best):
        super().__init__("the run was interrupted; its best alignment is in .best")
        self.best = best


# ------------------------------------------------------------------ networks

class Network:
    """An undirected network, read from a file or made from Python objects.

    Node numbers follow the order of first appearance (a graph's own node
    order for NetworkX and igraph), as the command line numbers an edge list,
    so that seeded runs give the same results either way. Repeated pairs are
    merged and self-loops dropped, and both are counted (``info()``).
    """

    __slots__ = ("_n",)

    def __init__(self, core):
        self._n = core

    @classmethod
    def read(cls, path, *, taxon=None, identifier=None, interaction_type="physical",
             min_score=None):
        """Read a network file: an edge list (two names a line), SIF (.sif),
        LEDA graph (.gw), or a BioGRID TAB, PSI-MITAB or STRING links download,
        each also gzipped (.gz).

        The keywords choose the rows of a download, as tavro-cli's options:
        ``taxon`` an NCBI taxon (9606: human) or "all"; by default the
        organism of most interactors when it holds 90% of them, else every
        row. ``identifier`` "entrez", "systematic", "symbol", "uniprot",
        "biogrid" or "string"; ``interaction_type`` "physical", "genetic" or
        "all"; ``min_score`` STRING's combined score, 0 to 1000 (700).

        What the reader kept and left out is issued as a ReadingNote warning
        and lands in the record["notes"] of the runs of this network. Raises
        tavro.Error with the command line's message when the file cannot be
        read or is malformed.
        """
        if taxon is None:
            taxon_number = 0
        elif taxon == "all":
            taxon_number = -1
        elif isinstance(taxon, int) and not isinstance(taxon, bool) and taxon > 0:
            taxon_number = taxon
        else:
            raise ValueError(f"taxon: a positive NCBI taxon or 'all', not {taxon!r}")
        if identifier not in (None, "entrez", "systematic", "symbol", "uniprot", "biogrid",
                              "string"):
            raise ValueError("identifier: one of entrez, systematic, symbol, uniprot, biogrid, "
                             f"string, not {identifier!r}")
        if interaction_type not in ("physical", "genetic", "all"):
            raise ValueError("interaction_type: physical, genetic or all, not "
                             f"{interaction_type!r}")
        if min_score is not None and not (isinstance(min_score, int) and 0 <= min_score <= 1000):
            raise ValueError(f"min_score: an integer from 0 to 1000, not {min_score!r}")
        core = _core.Network.read(_os.fspath(path), identifier or "", interaction_type,
                                  taxon_number, -1 if min_score is None else min_score)
        for note in core.notes:
            _warnings.warn(f"{_os.fspath(path)}: {note}", ReadingNote, stacklevel=2)
        return cls(core)

    @classmethod
    def from_edges(cls, pairs, nodes=()):
        """A network of the given (name, name) pairs; ``nodes`` may add nodes
        first (also ones without edges). Names are turned into strings and may
        not be empty or hold white space."""
        edges = []
        for k, pair in enumerate(pairs):
            try:
                a, b = pair
            except (TypeError, ValueError):
                raise ValueError(f"pairs: item {k} is not a pair of names: {pair!r}") from None
            edges.append((str(a), str(b)))
        return cls(_core.Network.from_names([str(n) for n in nodes], edges))

    @classmethod
    def from_networkx(cls, graph):
        """A network of a NetworkX graph, in its node order (node names by
        ``str``); directions and edge attributes are ignored."""
        return cls.from_edges(graph.edges(), nodes=graph.nodes())

    @classmethod
    def from_igraph(cls, graph):
        """A network of an igraph Graph, in its vertex order, named by the
        ``name`` attribute when the graph has one, else by vertex index."""
        if "name" in graph.vs.attributes():
            names = [str(n) for n in graph.vs["name"]]
        else:
            names = [str(i) for i in range(graph.vcount())]
        return cls.from_edges(((names[a], names[b]) for a, b in graph.get_edgelist()),
                              nodes=names)

    def info(self):
        """What ``tavro-cli info`` prints, as a dict: nodes, edges,
        duplicates_merged, self_loops_dropped, components, largest_component,
        largest_degree."""
        return self._n.info()

    @property
    def names(self):
        """Node names in node-number order."""
        return self._n.names

    @property
    def source(self):
        """The file the network was read from, or None."""
        return self._n.source or None

    def edges(self):
        """The distinct edges as (name, name) pairs."""
        names = self._n.names
        return [(names[a], names[b]) for a, b in self._n.edges()]

    def to_networkx(self):
        """The network as a networkx.Graph, nodes in this network's order."""
        import networkx as nx
        g = nx.Graph()
        g.add_nodes_from(self._n.names)
        g.add_edges_from(self.edges())
        return g

    def __len__(self):
        return len(self._n.names)

    def __contains__(self, name):
        return self._n.number(str(name)) >= 0

    def __repr__(self):
        i = self._n.info()
        where = f" from {self._n.source}" if self._n.source else ""
        return f"<tavro.Network{where}: {i['nodes']} nodes, {i['edges']} edges>"


def _network(value, argument):
    if isinstance(value, Network):
        return value
    if isinstance(value, (str, _os.PathLike)):
        return Network.read(value)
    raise TypeError(f"{argument}: a tavro.Network or a file path, not {type(value).__name__}")


# ---------------------------------------------------------------- alignments

class Alignment:
    """An alignment of Network 1 into Network 2, with its scores.

    Attributes: ``mapping`` (dict name -> name), ``fitness`` (what the run
    maximised), ``S3``, ``EC``, ``ICS``, ``node_score``, ``node_correctness``
    (share of nodes mapped to the node of the same name), ``conserved_edges``,
    ``induced_edges``, ``edges1``, ``edges2``, ``lccs_nodes`` and
    ``lccs_edges`` (the largest connected conserved subgraph), ``seed``,
    ``stopped`` (ended early by an interruption) and ``record`` (the run
    record as a dict, as tavro-cli writes it to PREFIX_run.json).
    """

    def __init__(self, result):
        self._r = result
        for name, value in result.scores.items():
            setattr(self, name, value)
        self.seed = result.seed
        self.stopped = result.stopped

    @property
    def network1(self):
        """The Network that was aligned (the smaller)."""
        return Network(self._r.network1)

    @property
    def network2(self):
        """The Network it was aligned into."""
        return Network(self._r.network2)

    @property
    def mapping(self):
        """Network 1 name -> Network 2 name, in Network 1's node order."""
        names1, names2 = self._r.network1.names, self._r.network2.names
        return {names1[i]: names2[v] for i, v in enumerate(self._r.image)}

    @property
    def record(self):
        """The run record as a dict: program, version, command, seed, threads,
        the networks' sizes, the files read, wall and processor seconds and
        the results, as in the command line's PREFIX_run.json."""
        import json
        return json.loads(self._r.record)

    def to_pandas(self):
        """A DataFrame of one row per Network 1 node, named as the node table
        (PREFIX_nodes.tsv) names them: node, image (its Network 2 node),
        degree1, degree2 (of the image) and conserved_degree (conserved edges
        at the node)."""
        import pandas as pd
        names1, names2 = self._r.network1.names, self._r.network2.names
        degree1, degree2, conserved = self._r.degrees
        return pd.DataFrame({"node": names1,
                             "image": [names2[v] for v in self._r.image],
                             "degree1": degree1, "degree2": degree2,
                             "conserved_degree": conserved})

    def write(self, path):
        """Write the alignment file ("name1 name2" lines), byte for byte what
        tavro-cli writes for the same alignment, whole or not at all."""
        self._r.write(_os.fspath(path))

    def conserved_subgraph(self):
        """The conserved edges as a networkx.Graph on Network 1's names; each
        node's ``image`` attribute is its Network 2 node."""
        import networkx as nx
        names1, names2 = self._r.network1.names, self._r.network2.names
        image = self._r.image
        g = nx.Graph()
        edges = self._r.conserved_edges()
        used = sorted({u for e in edges for u in e})
        g.add_nodes_from((names1[u], {"image": names2[image[u]]}) for u in used)
        g.add_edges_from((names1[a], names1[b]) for a, b in edges)
        return g

    def __repr__(self):
        state = ", stopped" if self.stopped else ""
        return (f"<tavro.Alignment: fitness {self.fitness:.6f}, S3 {self.S3:.6f}, "
                f"EC {self.EC:.6f}, ICS {self.ICS:.6f}{state}>")


class MultiAlignment:
    """A multiple alignment: every network mapped one-to-one into shared
    cluster slots.

    Attributes: ``clusters`` (one tuple per used slot, in slot order, of each
    network's node name or None), ``fitness``, ``S3``, ``EC``, ``ICS`` (the
    multiple-network measures of tavro-cli multi-align), ``conserved_edges``,
    ``seed``, ``stopped`` and ``record`` (the run record as a dict).
    """

    def __init__(self, result):
        self._r = result
        for name, value in result.scores.items():
            setattr(self, name, value)
        self.seed = result.seed
        self.stopped = result.stopped

    @property
    def networks(self):
        """The Networks, in the order given."""
        return [Network(n) for n in self._r.networks]

    @property
    def clusters(self):
        """One tuple per used slot: each network's node there, or None."""
        at = [[None] * self._r.n_slots for _ in self._r.networks]
        for i, (n, slots) in enumerate(zip(self._r.networks, self._r.slots)):
            names = n.names
            for u, x in enumerate(slots):
                at[i][x] = names[u]
        return [c for c in zip(*at) if any(v is not None for v in c)]

    def _labels(self):
        return [n.source or f"network{i + 1}" for i, n in enumerate(self._r.networks)]

    def to_pandas(self):
        """A DataFrame of the clusters: one row per used slot, a column per
        network (named by its file, or network1, network2, ...), None where
        a network has no node."""
        import pandas as pd
        return pd.DataFrame(self.clusters, columns=self._labels())

    def write(self, path):
        """Write the cluster file, byte for byte what tavro-cli multi-align
        writes to PREFIX_clusters.tsv for networks read from the same files."""
        self._r.write(self._labels(), _os.fspath(path))

    @property
    def record(self):
        """The run record as a dict (command, seed, threads, results)."""
        import json
        return json.loads(self._r.record)

    def __repr__(self):
        state = ", stopped" if self.stopped else ""
        return (f"<tavro.MultiAlignment of {len(self._r.networks)} networks: fitness "
                f"{self.fitness:.6f}, S3 {self.S3:.6f}{state}>")


# ------------------------------------------------------------ the arguments

def _measure(measure):
    if not isinstance(measure, str) or measure.upper() not in _MEASURES:
        raise ValueError(f"measure: S3, EC or ICS (any case), not {measure!r}")
    return _MEASURES[measure.upper()]


def _positive(value, argument, kind=float, allow_zero=False):
    if value is None:
        return None
    try:
        v = kind(value)
    except (TypeError, ValueError):
        raise ValueError(f"{argument}: a number, not {value!r}") from None
    if v != v or v < 0 or (v == 0 and not allow_zero) or v == float("inf"):
        raise ValueError(f"{argument}: must be a positive number, not {value!r}")
    return v


def _seed(seed):
    if seed is None:
        return _core.clock_seed()
    if not isinstance(seed, int) or isinstance(seed, bool) or not 0 <= seed <= 4294967295:
        raise ValueError(f"seed: an integer from 0 to 4294967295, not {seed!r}")
    return seed


def _threads(threads):
    if threads is None:
        return _core.processors()
    if not isinstance(threads, int) or isinstance(threads, bool) or not 1 <= threads <= 1024:
        raise ValueError(f"threads: an integer from 1 to 1024, not {threads!r}")
    return threads


def _check_name(name, argument):
    text = str(name)
    if not text or any(c.isspace() or c in ',"' for c in text):
        raise ValueError(f"{argument}: a name with white space, a comma or a quote: {text!r}")
    return text


class GoSimilarity:
    """A node similarity made from GO annotations (tavro-cli's --node-sim-go),
    for the similarity argument of align, polish and score: see go_similarity."""

    def __init__(self, request, name):
        self._request, self.name = request, name

    def __repr__(self):
        return f"GoSimilarity({self.name})"


def go_similarity(go, go_ontology, kind="jaccard", *, least=None, most=50, go_column="auto",
                  go_taxon=None, go_exclude_evidence=None, go_aspects="PFC", go_share=0.05):
    """The similarity of annotated proteins, for similarity= (blended with alpha).

    go, go_ontology  one annotation file for both networks (GAF 2.x or NCBI
                     gene2go) or a pair (Network 1's, Network 2's), and the OBO
                     ontology they name.
    kind             "jaccard" (of the propagated term sets) or "resnik"
                     (best-match average).
    least            pairs at least this similar (default 0.3 for jaccard, 3
                     for resnik); most: at most so many a Network 1 protein.
    """
    if kind not in ("jaccard", "resnik"):
        raise ValueError(f"kind: 'jaccard' or 'resnik', not {kind!r}")
    r = _go_request(go, go_ontology, go_column, go_taxon, go_exclude_evidence, go_aspects,
                    go_share, 0, 1)
    if least is not None and not least >= 0:
        raise ValueError(f"least: 0 or more, not {least!r}")
    r.kind, r.least = kind, -1.0 if least is None else float(least)
    r.most = _count(most, "most", 50)
    return GoSimilarity(r, f"GO {kind} of {', '.join(r.files)}")


class _Similarity:
    """The similarity argument as a file the core reads: a path as given, a
    dict or DataFrame as a pair list in a scratch file (the one pair reader,
    with its rules for unknown names, repeats and swapped columns), or the
    request of a GoSimilarity."""

    def __init__(self, similarity, alpha, default_alpha, scale):
        self.path, self.pairs, self._scratch, self.name, self.go = None, False, None, "", None
        if scale not in (None, "max", "none", "evalue"):
            raise ValueError(f"similarity_scale: 'max', 'none' or 'evalue', not {scale!r}")
        self.scale = scale or ""
        if similarity is None:
            if alpha is not None:
                raise ValueError("alpha: weighs nothing without similarity (give similarity "
                                 "too)")
            self.alpha = default_alpha
            return
        self.alpha = default_alpha if alpha is None else _positive(alpha, "alpha",
                                                                   allow_zero=True)
        if not 0 <= self.alpha <= 1:
            raise ValueError(f"alpha: between 0 and 1, not {alpha!r}")
        if isinstance(similarity, (str, _os.PathLike)):
            self.path = self.name = _os.fspath(similarity)
            return
        if isinstance(similarity, GoSimilarity):
            self.go, self.name = similarity._request, similarity.name
            return
        self.name = f"(a {type(similarity).__name__} of pairs)"
        rows = _similarity_rows(similarity)
        f = _tempfile.NamedTemporaryFile("w", prefix="tavro-similarity-", suffix=".pairs",
                                        delete=False)
        self._scratch = f.name
        with f:
            for a, b, v in rows:
                f.write(f"{a}\t{b}\t{v!r}\n")
        self.path, self.pairs = self._scratch, True

    def close(self):
        if self._scratch:
            _os.unlink(self._scratch)
            self._scratch = None


def _similarity_rows(similarity):
    if hasattr(similarity, "itertuples") and hasattr(similarity, "columns"):
        if len(similarity.columns) != 3:
            raise ValueError("similarity: a DataFrame of three columns (name1, name2, value), "
                             f"not {len(similarity.columns)}")
        items = ((a, b, v) for a, b, v in similarity.itertuples(index=False, name=None))
    elif isinstance(similarity, dict):
        items = ((a, b, v) for (a, b), v in similarity.items())
    else:
        raise ValueError("similarity: a dict {(name1, name2): value}, a DataFrame of three "
                         f"columns or a file path, not {type(similarity).__name__}")
    rows = []
    for a, b, v in items:
        try:
            value = float(v)
        except (TypeError, ValueError):
            raise ValueError(f"similarity: the value of {a!r}, {b!r} is not a number: "
                             f"{v!r}") from None
        if value != value or value < 0 or value == float("inf"):
            raise ValueError(f"similarity: the value of {a!r}, {b!r} must be finite and at "
                             f"least 0, not {v!r}")
        rows.append((_check_name(a, "similarity"), _check_name(b, "similarity"), value))
    if not rows:
        raise ValueError("similarity: no pairs")
    return rows


def _image(alignment, n1, n2, argument):
    """Network 1 node numbers -> Network 2 node numbers (-1 when left out)."""
    if isinstance(alignment, Alignment):
        if alignment._r.network1 is not n1._n or alignment._r.network2 is not n2._n:
            alignment = alignment.mapping
        else:
            return list(alignment._r.image)
    if not isinstance(alignment, dict):
        raise ValueError(f"{argument}: a tavro.Alignment or a dict name -> name, not "
                         f"{type(alignment).__name__}")
    image = [-1] * len(n1)
    taken = set()
    for a, b in alignment.items():
        u, v = n1._n.number(str(a)), n2._n.number(str(b))
        if u < 0:
            raise ValueError(f"{argument}: {a!r} is not a node of Network 1")
        if v < 0:
            raise ValueError(f"{argument}: {b!r} is not a node of Network 2")
        if v in taken:
            raise ValueError(f"{argument}: two nodes map to {b!r}")
        taken.add(v)
        image[u] = v
    return image


class _Progress:
    """The progress argument: a callable given each progress dict, True for a
    tqdm bar (when tqdm is installed), or None/False for nothing."""

    def __init__(self, progress, what):
        self.callback, self.bar = None, None
        if progress is True:
            try:
                from tqdm.auto import tqdm
            except ImportError:
                return
            self.bar = tqdm(total=1000, desc=what, leave=True,
                            bar_format="{desc}{percentage:3.0f}%|{bar}| {elapsed}<{remaining}")
            self.phase = None
            self.callback = self._show
        elif callable(progress):
            self.callback = progress
        elif progress not in (None, False):
            raise ValueError(f"progress: a callable, True or None, not {progress!r}")

    def _show(self, p):
        if p["phase"] != self.phase:
            # The polish after the generations starts a bar of its own.
            if self.phase is not None:
                self.bar.reset()
            self.phase = p["phase"]
        self.bar.set_description(f"{p['phase']}, best {p['fitness']:.6f}", refresh=False)
        self.bar.update(int(p["fraction"] * 1000) - self.bar.n)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _finish(result, stopped_by, kind=None):
    best = (kind or Alignment)(result)
    if stopped_by is None:
        return best
    if isinstance(stopped_by, KeyboardInterrupt):
        raise Interrupted(best) from stopped_by
    stopped_by.best = best
    raise stopped_by


# -------------------------------------------------------------------- runs

def align(net1, net2, *, measure="S3", strategy="roulette", seconds=None, iterations=None,
          threads=None, seed=None, similarity=None, alpha=None, similarity_scale=None,
          population=15000, elite=0.5, polish=None, polish_iterations=None,
          inner_polish=1.0, inner_polish_iterations=None, progress=None):
    """Align net1 (the smaller) into net2 with the genetic algorithm: tavro-cli align.

    net1, net2     tavro.Network (or a file path, read as Network.read does).
    measure        "S3", "EC" or "ICS" (any case).
    strategy       "roulette" (the window's), "rank", "tournament", "memetic"
                   (the best child of every generation polished), "seeded"
                   (polished members in the first population) or "polish"
                   (no generations: the best first member polished).
    seconds        stop the generations after this many seconds (None: none).
    iterations     generations (default 2000, as --generations).
    threads        worker threads (default: the processor count).
    seed           0..4294967295 (default: from the clock; Alignment.seed).
    similarity     node similarities: a dict {(name1, name2): value}, a pandas
                   DataFrame of three columns, or a file path (read by its
                   name as --node-sim reads it). A dict or DataFrame is read as
                   --node-sim-pairs reads a pair list: pairs not listed are 0,
                   the values divided by the largest unless
                   similarity_scale="none".
    alpha          weight of the edge measure against the node score (0..1,
                   default 0.5; needs similarity).
    population, elite, polish (seconds), polish_iterations, inner_polish,
    inner_polish_iterations: as --pop-size, --elite, --polish, ...
    progress       a callable given a dict (phase, generation, generations,
                   fitness, S3, elapsed, fraction) about 20 times a second at
                   most, on the calling thread; True for a tqdm bar. An
                   exception it raises stops the run and is raised with the
                   best alignment as its ``best`` attribute.

    Returns an Alignment. The GIL is released while the run goes on. On
    KeyboardInterrupt the run stops at once as tavro-cli does on SIGINT and
    tavro.Interrupted is raised, carrying the best alignment as ``best``.
    Stop requests are the process's: they stop every run going on.
    """
    n1, n2 = _network(net1, "net1"), _network(net2, "net2")
    q = _core.AlignRequest()
    q.measure = _measure(measure)
    if strategy not in _STRATEGIES:
        raise ValueError(f"strategy: one of {', '.join(_STRATEGIES)}, not {strategy!r}")
    q.strategy = strategy
    q.time_limit = _positive(seconds, "seconds") or 0.0
    q.generations = _count(iterations, "iterations", 2000)
    q.population = _count(population, "population", 15000)
    if not (isinstance(elite, (int, float)) and 0 < elite < 1):
        raise ValueError(f"elite: a fraction between 0 and 1 exclusive, not {elite!r}")
    q.elite = float(elite)
    if polish is not None and polish_iterations is not None:
        raise ValueError("polish_iterations: give polish (seconds) or polish_iterations, not both")
    q.polish_seconds = _positive(polish, "polish") or 0.0
    q.polish_iterations = _count(polish_iterations, "polish_iterations", 0)
    q.inner_polish = _positive(inner_polish, "inner_polish")
    q.inner_polish_iterations = _count(inner_polish_iterations, "inner_polish_iterations", 0)
    q.threads = _threads(threads)
    q.seed = _seed(seed)
    return _run(lambda callback: _core.align(n1._n, n2._n, q, callback), q, similarity, alpha,
                similarity_scale, progress, "align")


def polish(net1, net2, start=None, *, measure="S3", seconds=None, iterations=None,
           threads=None, replicas=None, seed=None, similarity=None, alpha=None,
           similarity_scale=None, progress=None, search="auto"):
    """Improve an alignment by replica-exchange annealing: tavro-cli polish.

    start          an Alignment or a dict name -> name covering Network 1; None
                   or "random" starts from a random alignment (as
                   --random-start), "extend" seeds and extends along conserved
                   neighbourhoods (as --start extend, for large networks).
    seconds        wall-time budget, or
    iterations     moves per replica instead (repeatable with a seed); one of
                   the two is needed.
    threads        threads running the replicas (default: processor count).
    replicas       annealing replicas of the ladder, taking turns on fewer
                   threads (as --replicas; default: one a thread, at least 8);
                   with iterations the result depends on them, not on threads.
    search         from a random start: "flat" (the networks themselves),
                   "multilevel" (coarsened networks aligned first, refined
                   level by level) or "auto" (multilevel from 10,000 nodes of
                   Network 1 without similarities), as --search.
    The other arguments are align's. Returns an Alignment; KeyboardInterrupt
    and a raising progress callback end the run as in align.
    """
    n1, n2 = _network(net1, "net1"), _network(net2, "net2")
    q = _core.PolishRequest()
    q.measure = _measure(measure)
    if seconds is None and iterations is None:
        raise ValueError("seconds: give seconds or iterations")
    if seconds is not None and iterations is not None:
        raise ValueError("iterations: give seconds or iterations, not both")
    q.seconds = _positive(seconds, "seconds") or 0.0
    q.iterations = _count(iterations, "iterations", 0)
    q.threads = _threads(threads)
    q.replicas = _count(replicas, "replicas", 0)
    q.seed = _seed(seed)
    if search not in _core.polish_searches():
        raise ValueError(f"search: {', '.join(_core.polish_searches())}, not {search!r}")
    if search == "multilevel" and start not in (None, "random"):
        raise ValueError("search: multilevel makes its own start; give no start or \"random\"")
    q.search = search
    image = None
    if start is None or isinstance(start, str):
        if start is not None and start not in _core.polish_starts():
            raise ValueError(f"start: {', '.join(_core.polish_starts())}, an Alignment or a "
                             f"dict, not {start!r}")
        q.start = start or "random"
    else:
        image = _image(start, n1, n2, "start")
        if -1 in image:
            missing = n1.names[image.index(-1)]
            raise ValueError(f"start: Network 1 node {missing!r} is not mapped")
    return _run(lambda callback: _core.polish(n1._n, n2._n, image, q, callback), q, similarity,
                alpha, similarity_scale, progress, "polish")


def multi_align(networks, *, measure="S3", slots=None, seconds=None, iterations=None,
                threads=None, seed=None, similarity=None, alpha=None, start="tree",
                objective="balanced", progress=None):
    """Align two or more networks at once into shared clusters: tavro-cli multi-align.

    networks       a list of tavro.Network (or file paths), two or more.
    slots          cluster slots (default: the largest network's node count).
    seconds        wall-time budget, or
    iterations     moves per replica instead (repeatable with a seed).
    similarity     node similarities between pairs of networks: a dict
                   {(i, j): pairs} with i, j indices into ``networks`` and
                   pairs a pair-list file, a dict {(name_i, name_j): value} or
                   a DataFrame of three columns (divided by their largest).
    alpha          weight of the edge measure against the node scores (0..1,
                   default 1; needs similarity).
    start          with three networks or more, as --start: "tree" (half the
                   budget polishes every pair, the clusters composed along the
                   pairs of highest S3), "star" (every network polished onto the
                   largest) or "random".
    objective      as --objective: "balanced" (the default: the geometric mean
                   of the pairwise measures the clusters imply), "pairs" (their
                   mean, every pair of networks weighing alike) or "shared" (the
                   measure over the slot pairs).
    measure, threads, seed, progress: as polish. Returns a MultiAlignment;
    KeyboardInterrupt and a raising callback end the run as in align.
    """
    nets = [_network(n, f"networks[{k}]") for k, n in enumerate(networks)]
    if len(nets) < 2:
        raise ValueError("networks: two or more networks")
    q = _core.MultiRequest()
    q.measure = _measure(measure)
    most = max(len(n) for n in nets)
    if slots is not None:
        if not isinstance(slots, int) or isinstance(slots, bool) or slots < most:
            raise ValueError(f"slots: an integer of at least the largest network's {most} "
                             f"nodes, not {slots!r}")
        q.slots = slots
    if seconds is None and iterations is None:
        raise ValueError("seconds: give seconds or iterations")
    if seconds is not None and iterations is not None:
        raise ValueError("iterations: give seconds or iterations, not both")
    q.seconds = _positive(seconds, "seconds") or 0.0
    q.iterations = _count(iterations, "iterations", 0)
    q.threads = _threads(threads)
    q.seed = _seed(seed)
    if start not in _core.multi_starts():
        raise ValueError(f"start: {', '.join(_core.multi_starts())}, not {start!r}")
    q.start = start
    if objective not in _core.multi_objectives():
        raise ValueError(f"objective: {', '.join(_core.multi_objectives())}, not {objective!r}")
    q.objective = objective
    lists = []
    try:
        if similarity is None:
            if alpha is not None:
                raise ValueError("alpha: weighs nothing without similarity (give similarity "
                                 "too)")
        else:
            if not isinstance(similarity, dict):
                raise ValueError("similarity: a dict {(i, j): pairs}, not "
                                 f"{type(similarity).__name__}")
            for key, pairs in similarity.items():
                if (not isinstance(key, tuple) or len(key) != 2 or
                        not all(isinstance(x, int) and 0 <= x < len(nets) for x in key) or
                        key[0] == key[1]):
                    raise ValueError(f"similarity: {key!r} is not two different network indices "
                                     f"from 0 to {len(nets) - 1}")
                lists.append(_Similarity(pairs, 1.0, 1.0, None))
                q.similarity = q.similarity + [(key[0], key[1], lists[-1].path)]
        q.alpha = 1.0 if alpha is None else _positive(alpha, "alpha", allow_zero=True)
        if not 0 <= q.alpha <= 1:
            raise ValueError(f"alpha: between 0 and 1, not {alpha!r}")
        shown = _Progress(progress, "multi-align")
        try:
            result, stopped_by = _core.multi_align([n._n for n in nets], q, shown.callback)
        finally:
            shown.close()
    finally:
        for s in lists:
            s.close()
    return _finish(result, stopped_by, MultiAlignment)


def _count(value, argument, default):
    if value is None:
        return default
    if not isinstance(value, int) or isinstance(value, bool) or value < 1:
        raise ValueError(f"{argument}: a positive integer, not {value!r}")
    return value


def _run(run, q, similarity, alpha, scale, progress, what):
    sim = _Similarity(similarity, alpha, 0.5, scale)
    shown = _Progress(progress, what)
    try:
        q.similarity, q.similarity_pairs, q.similarity_scale = sim.path, sim.pairs, sim.scale
        q.similarity_name = sim.name
        q.similarity_go = sim.go
        q.alpha = sim.alpha
        result, stopped_by = run(shown.callback)
    finally:
        shown.close()
        sim.close()
    return _finish(result, stopped_by)


def _go_request(go, ontology, column, taxon, exclude_evidence, aspects, share, shuffles, seed):
    """The GO options of score checked, as the core takes them; None without go."""
    if go is None:
        if ontology is not None:
            raise ValueError("go_ontology: needs go (the annotation files)")
        return None
    files = [go] if isinstance(go, (str, _os.PathLike)) else list(go)
    if not 1 <= len(files) <= 2:
        raise ValueError("go: one annotation file for both networks, or two (one a network)")
    if ontology is None:
        raise ValueError("go: needs go_ontology (the OBO file the annotations name)")
    if column not in ("auto", "id", "symbol", "synonym"):
        raise ValueError(f"go_column: auto, id, symbol or synonym, not {column!r}")
    if not aspects or set(aspects) - set("PFC"):
        raise ValueError(f"go_aspects: letters of P, F and C, not {aspects!r}")
    if not 0 <= share <= 1:
        raise ValueError(f"go_share: from 0 to 1, not {share!r}")
    if shuffles < 0:
        raise ValueError(f"go_shuffles: 0 or more, not {shuffles!r}")
    r = _core.GoRequest()
    r.files = [_os.fspath(f) for f in files]
    r.ontology = _os.fspath(ontology)
    r.column = column
    r.taxa = [str(t) for t in (taxon or [])]
    r.exclude_evidence = list(exclude_evidence or [])
    r.aspects = aspects
    r.share = float(share)
    r.shuffles = int(shuffles)
    r.seed = int(seed)
    return r


def score(net1, net2, alignment, truth=None, *, measure="S3", similarity=None, alpha=None,
          similarity_scale=None, go=None, go_ontology=None, go_column="auto", go_taxon=None,
          go_exclude_evidence=None, go_aspects="PFC", go_share=0.05, go_shuffles=100,
          go_seed=1):
    """Score an alignment as tavro-cli score does, as a dict.

    alignment      an Alignment, or a dict name -> name (nodes may be left out:
                   scored as unaligned).
    truth          known pairs (a file of "name1 name2" lines, or an iterable of
                   pairs, in either column order): adds truth_pairs_known,
                   truth_pairs_recovered and truth_node_correctness.
    similarity, alpha: as align (alpha defaults to 1 here, as score's --alpha).

    go             GO annotations (GAF 2.x or NCBI gene2go): one file for both
                   networks, or a pair of files (Network 1's, Network 2's); needs
                   go_ontology (OBO). Adds go_pairs_annotated, go_shared_fraction,
                   go_jaccard_mean, go_resnik_mean, each with _random_mean,
                   _random_sd and _z over go_shuffles shuffled alignments (seeded
                   by go_seed), and go_shuffles. go_column ("auto", "id", "symbol",
                   "synonym"), go_taxon and go_exclude_evidence (lists),
                   go_aspects ("PFC") and go_share: as score's --go options.

    Keys: score, node_score, EC, ICS, S3, node_correctness, conserved_edges,
    edges1, edges2, induced_edges, lccs_nodes, lccs_edges, unaligned_nodes.
    """
    n1, n2 = _network(net1, "net1"), _network(net2, "net2")
    m = _measure(measure)
    image = _image(alignment, n1, n2, "alignment")
    sim = _Similarity(similarity, alpha, 1.0, similarity_scale)
    scratch = None
    try:
        truth_path = None
        if truth is not None:
            if isinstance(truth, (str, _os.PathLike)):
                truth_path = _os.fspath(truth)
            else:
                f = _tempfile.NamedTemporaryFile("w", prefix="tavro-truth-", delete=False)
                scratch = f.name
                with f:
                    for pair in truth:
                        a, b = pair
                        f.write(f"{_check_name(a, 'truth')}\t{_check_name(b, 'truth')}\n")
                truth_path = scratch
        return _core.score(n1._n, n2._n, image, m, sim.alpha, sim.path, sim.pairs, sim.scale,
                           truth_path, _go_request(go, go_ontology, go_column, go_taxon,
                                                   go_exclude_evidence, go_aspects, go_share,
                                                   go_shuffles, go_seed), sim.go)
    finally:
        sim.close()
        if scratch:
            _os.unlink(scratch)



def __dir__():
    # The public names only: not the modules and helpers this one uses.
    return sorted(__all__)
