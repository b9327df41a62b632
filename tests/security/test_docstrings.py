"""The stubs of the token and credentials modules carry the words `help()` shows: for every class, and
every constructor, method and property the stub documents, its docstring equals the live one, and
every public member of a live class has a docstring of its own."""
import ast
import importlib
import inspect
import pathlib

import pytest

MODULES = [
    "orvik_dralk_utils.common.security.authenticator",
    "orvik_dralk_utils.common.security.apikey_fetcher",
    "orvik_dralk_utils.common.security.user",
]
# Stub classes that describe a module-level callable rather than a class of the module.
STUB_CALLABLES = {"_CloudKeyFetcher": "get_cloud_pubkey", "_VantorKeyFetcher": "get_vantor_pubkey"}


def stub_docs(module):
    """(live object, member name or None, stub docstring) for every docstring in the module's stub."""
    path = pathlib.Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi")
    for node in ast.parse(path.read_text()).body:
        if not isinstance(node, ast.ClassDef):
            continue
        if node.name in STUB_CALLABLES:
            call = next(n for n in node.body if isinstance(n, ast.FunctionDef) and n.name == "__call__")
            yield getattr(module, STUB_CALLABLES[node.name]), None, ast.get_docstring(call)
            continue
        if node.name.startswith("_"):
            continue
        cls = getattr(module, node.name)
        yield cls, None, ast.get_docstring(node)
        for member in node.body:
            if isinstance(member, ast.FunctionDef) and ast.get_docstring(member) is not None:
                yield cls, member.name, ast.get_docstring(member)


@pytest.mark.parametrize("name", MODULES)
def test_stub_words_are_the_live_words(name):
    module = importlib.import_module(name)
    for owner, member, stub in stub_docs(module):
        live = owner if member is None else inspect.getattr_static(owner, member)
        label = f"{name}:{getattr(owner, '__qualname__', owner)}.{member}"
        assert stub is not None, label
        assert inspect.cleandoc(live.__doc__ or "") == stub, label


@pytest.mark.parametrize("name", MODULES)
def test_every_public_member_has_its_own_docstring(name):
    module = importlib.import_module(name)
    classes = [v for v in vars(module).values() if isinstance(v, type) and v.__module__ == name]
    assert classes
    for cls in classes:
        for member, value in vars(cls).items():
            if member.startswith("_") and member != "__init__":
                continue
            if callable(value) or isinstance(value, property):
                assert value.__doc__ and value.__doc__ != object.__init__.__doc__, f"{cls.__name__}.{member}"
