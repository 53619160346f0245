"""Shared fixtures of the Python module's tests: the build's tavro-cli, the
repository's data, and a runner of the command line."""
import os
import subprocess

import pytest

SOURCE = os.environ.get("TAVRO_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
DATA = os.path.join(SOURCE, "data", "ppi")
EXAMPLES = os.path.join(SOURCE, "examples")
BAD_INPUTS = os.path.join(SOURCE, "tests", "bad-inputs")
SPOMBE = os.path.join(DATA, "SPombe.el")
RAT = os.path.join(DATA, "RNorvegicus.el")
ORTHOLOGS = os.path.join(DATA, "RNorvegicus-SPombe.homologene-1to1.tsv")


@pytest.fixture(scope="session")
def cli():
    """Runs the build's tavro-cli; returns the completed process."""
    path = os.environ.get("TAVRO_CLI")
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"TAVRO_CLI names no tavro-cli program ({path!r}); ctest sets it")

    def run(*args, check=True):
        done = subprocess.run([path, *map(str, args)], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"tavro-cli {' '.join(map(str, args))}: {done.stderr}")
        return done
    return run


@pytest.fixture(scope="session")
def pair():
    import tavro
    return tavro.Network.read(SPOMBE), tavro.Network.read(RAT)
