"""What help() and an editor show of the service constraint classes: every public class and every
constructor and method (private ones included) explains each of its parameters on a line of its own
("name: ..."), and the stub beside each module carries the very same docstrings, so the two never
tell a reader different things."""
import ast
import enum
import importlib
import inspect
import pathlib

import pytest

MODULES = [
    f"service.core.constraints.{name}"
    for name in ("column", "constants", "feature_rule", "pair_cooccurrence_rule", "grouped_spread_rule",
                 "value_spread_rule")
]
NOT_EXPLAINED = {"self", "cls"}


def own_classes(module):
    return [v for v in vars(module).values() if inspect.isclass(v) and v.__module__ == module.__name__]


def own_functions(cls):
    for name, value in vars(cls).items():
        if name.startswith("__") and name != "__init__":
            continue
        fn = value.__func__ if isinstance(value, (classmethod, staticmethod)) else value
        if inspect.isfunction(fn):
            yield name, fn


def stub_docstrings(module):
    """{qualified name: docstring} of the module, its classes and their functions in the stub."""
    path = pathlib.Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi")
    tree = ast.parse(path.read_text())
    docs = {module.__name__: ast.get_docstring(tree)}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            docs[node.name] = ast.get_docstring(node)
            for f in node.body:
                if isinstance(f, ast.FunctionDef):
                    name = f.name
                    if name.startswith("__") and not name.endswith("__"):
                        name = f"_{node.name}{name}"
                    docs[f"{node.name}.{name}"] = ast.get_docstring(f)
    return docs


def live_docstrings(module):
    docs = {module.__name__: inspect.cleandoc(module.__doc__)}
    for cls in own_classes(module):
        docs[cls.__name__] = inspect.cleandoc(cls.__doc__)
        if issubclass(cls, enum.Enum):
            continue
        for name, fn in own_functions(cls):
            docs[f"{cls.__name__}.{name}"] = inspect.cleandoc(fn.__doc__ or "")
    return docs


@pytest.mark.parametrize("name", MODULES)
def test_every_parameter_is_explained(name):
    module = importlib.import_module(name)
    unexplained = []
    for cls in own_classes(module):
        if issubclass(cls, enum.Enum):
            continue
        for fname, fn in own_functions(cls):
            lines = (fn.__doc__ or "").splitlines()
            if not lines:
                unexplained.append(f"{cls.__name__}.{fname}: no docstring")
            for param in inspect.signature(fn).parameters:
                if param not in NOT_EXPLAINED and not any(line.startswith(f"{param}: ") for line in lines):
                    unexplained.append(f"{cls.__name__}.{fname}({param})")
    assert unexplained == []


@pytest.mark.parametrize("name", MODULES)
def test_stubs_carry_the_live_docstrings(name):
    module = importlib.import_module(name)
    stub = stub_docstrings(module)
    differing = {k: (v, stub.get(k)) for k, v in live_docstrings(module).items() if stub.get(k) != v}
    assert differing == {}
