# Type stubs of the package tavro, for editors and type checkers.
import os
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import networkx
import pandas

__version__: str

PathLike = Union[str, os.PathLike]
NetworkLike = Union["Network", PathLike]
Similarity = Union[Mapping[Tuple[str, str], float], pandas.DataFrame, PathLike, "GoSimilarity"]
Progress = Union[Callable[[Dict[str, Any]], None], bool, None]
Start = Union["Alignment", Mapping[str, str]]

class Error(RuntimeError): ...

class ReadingNote(UserWarning): ...

class Interrupted(KeyboardInterrupt):
    best: Union[Alignment, MultiAlignment]
    def __init__(self, best: Union[Alignment, MultiAlignment]) -> None: ...

class Network:
    @classmethod
    def read(cls, path: PathLike, *, taxon: Union[int, str, None] = ...,
             identifier: Optional[str] = ..., interaction_type: str = ...,
             min_score: Optional[int] = ...) -> Network: ...
    @classmethod
    def from_edges(cls, pairs: Iterable[Tuple[Any, Any]],
                   nodes: Iterable[Any] = ...) -> Network: ...
    @classmethod
    def from_networkx(cls, graph: networkx.Graph) -> Network: ...
    @classmethod
    def from_igraph(cls, graph: Any) -> Network: ...
    def info(self) -> Dict[str, int]: ...
    @property
    def names(self) -> List[str]: ...
    @property
    def source(self) -> Optional[str]: ...
    def edges(self) -> List[Tuple[str, str]]: ...
    def to_networkx(self) -> networkx.Graph: ...
    def __len__(self) -> int: ...
    def __contains__(self, name: object) -> bool: ...

class Alignment:
    fitness: float
    node_score: float
    S3: float
    EC: float
    ICS: float
    node_correctness: float
    conserved_edges: int
    induced_edges: int
    edges1: int
    edges2: int
    lccs_nodes: int
    lccs_edges: int
    seed: int
    stopped: bool
    @property
    def network1(self) -> Network: ...
    @property
    def network2(self) -> Network: ...
    @property
    def mapping(self) -> Dict[str, str]: ...
    @property
    def record(self) -> Dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...
    def write(self, path: PathLike) -> None: ...
    def conserved_subgraph(self) -> networkx.Graph: ...

class MultiAlignment:
    fitness: float
    S3: float
    EC: float
    ICS: float
    conserved_edges: int
    seed: int
    stopped: bool
    @property
    def networks(self) -> List[Network]: ...
    @property
    def clusters(self) -> List[Tuple[Optional[str], ...]]: ...
    @property
    def record(self) -> Dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...
    def write(self, path: PathLike) -> None: ...

def multi_align(networks: Sequence[NetworkLike], *, measure: str = ...,
                slots: Optional[int] = ..., seconds: Optional[float] = ...,
                iterations: Optional[int] = ..., threads: Optional[int] = ...,
                seed: Optional[int] = ...,
                similarity: Optional[Mapping[Tuple[int, int], Similarity]] = ...,
                alpha: Optional[float] = ..., start: str = ...,
                objective: str = ...,
                progress: Progress = ...) -> MultiAlignment: ...

def align(net1: NetworkLike, net2: NetworkLike, *, measure: str = ..., strategy: str = ...,
          seconds: Optional[float] = ..., iterations: Optional[int] = ...,
          threads: Optional[int] = ..., seed: Optional[int] = ...,
          similarity: Optional[Similarity] = ..., alpha: Optional[float] = ...,
          similarity_scale: Optional[str] = ..., population: int = ..., elite: float = ...,
          polish: Optional[float] = ..., polish_iterations: Optional[int] = ...,
          inner_polish: float = ..., inner_polish_iterations: Optional[int] = ...,
          progress: Progress = ...) -> Alignment: ...

def polish(net1: NetworkLike, net2: NetworkLike, start: Union[Start, str, None] = ..., *,
           measure: str = ..., seconds: Optional[float] = ..., iterations: Optional[int] = ...,
           threads: Optional[int] = ..., replicas: Optional[int] = ...,
           seed: Optional[int] = ...,
           similarity: Optional[Similarity] = ..., alpha: Optional[float] = ...,
           similarity_scale: Optional[str] = ..., progress: Progress = ...,
           search: str = ...) -> Alignment: ...

class GoSimilarity:
    name: str

def go_similarity(go: Union[PathLike, Sequence[PathLike]], go_ontology: PathLike,
                  kind: str = ..., *, least: Optional[float] = ..., most: int = ...,
                  go_column: str = ..., go_taxon: Optional[Iterable[Union[int, str]]] = ...,
                  go_exclude_evidence: Optional[Iterable[str]] = ..., go_aspects: str = ...,
                  go_share: float = ...) -> GoSimilarity: ...
def score(net1: NetworkLike, net2: NetworkLike, alignment: Start,
          truth: Union[PathLike, Iterable[Tuple[str, str]], None] = ..., *, measure: str = ...,
          similarity: Optional[Similarity] = ..., alpha: Optional[float] = ...,
          similarity_scale: Optional[str] = ...,
          go: Union[PathLike, Sequence[PathLike], None] = ..., go_ontology: Optional[PathLike] = ...,
          go_column: str = ..., go_taxon: Optional[Iterable[Union[int, str]]] = ...,
          go_exclude_evidence: Optional[Iterable[str]] = ..., go_aspects: str = ...,
          go_share: float = ..., go_shuffles: int = ..., go_seed: int = ...) -> Dict[str, float]: ...
