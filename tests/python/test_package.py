"""The package as an editor and help() see it: stubs that match the code,
docstrings on everything public, the command line's version."""
import ast
import inspect
import os

import tavro


def stub_functions():
    path = os.path.join(os.path.dirname(tavro.__file__), "__init__.pyi")
    with open(path) as f:
        tree = ast.parse(f.read())
    found = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("__"):
            a = node.args
            names = [x.arg for x in a.posonlyargs + a.args + a.kwonlyargs]
            found.setdefault(node.name, []).append([n for n in names if n not in ("self", "cls")])
    return found


def test_the_stubs_name_the_parameters_of_the_code():
    stubs = stub_functions()
    for name in ("align", "polish", "score", "multi_align"):
        assert stubs[name] == [list(inspect.signature(getattr(tavro, name)).parameters)], name
    for cls in (tavro.Network, tavro.Alignment, tavro.MultiAlignment):
        for name, member in vars(cls).items():
            if name.startswith("_"):
                continue
            assert name in stubs, f"{cls.__name__}.{name} has no stub"
            func = member.__func__ if isinstance(member, classmethod) else member
            if callable(func):
                params = [p for p in inspect.signature(func).parameters if p not in ("self", "cls")]
                assert params in stubs[name], f"{cls.__name__}.{name}"


def test_everything_public_has_a_docstring():
    for name in tavro.__all__:
        item = getattr(tavro, name)
        if not isinstance(item, str):
            assert inspect.getdoc(item), name
    for cls in (tavro.Network, tavro.Alignment, tavro.MultiAlignment):
        for name, member in vars(cls).items():
            if not name.startswith("_"):
                assert inspect.getdoc(getattr(cls, name)), f"{cls.__name__}.{name}"
    assert "similarity" in inspect.getdoc(tavro.align)


def test_the_version_is_the_command_lines(cli):
    assert cli("--version").stdout.strip() == f"tavro-cli {tavro.__version__}"


def test_dir_shows_the_public_names_only():
    assert "os" not in dir(tavro) and "tempfile" not in dir(tavro)
    assert set(tavro.__all__) <= set(dir(tavro))
