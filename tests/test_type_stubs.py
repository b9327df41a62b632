"""Each extension module's type stub (.pyi, installed beside it) against the live module.

The classes and functions of the extension modules are built at run time, so editors and readers see
them only through the stubs; a stub that drifts from its module misleads both. For every extension
module found in the installed packages: the stub exists; its exported names are the module's public
names; each built class has the same members in the stub as live, with the same parameters (names,
kinds and literal defaults) wherever the live function shows a signature; and the stored fields of a
new instance are declared, in the order the instance stores them.

Exported names follow the stub rules: definitions, assignments, and imports written `import a as a` or
`from m import a as a`; other imports serve the annotations only.
"""
import ast
import importlib
import inspect
import pathlib

import pytest

from tests.extension_modules import PACKAGES, built_classes, extension_module_names, is_enum, make_instance

# Entries of a class namespace that abc puts there, not the module.
NOT_MEMBERS = {"_abc_impl"}
ANY_DEFAULT = object()


def stub_path(module):
    return pathlib.Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi")


def parse_stub(module):
    return ast.parse(stub_path(module).read_text(), filename=str(stub_path(module)))


def exported_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.Assign):
            names.update({t.id: node for t in node.targets if isinstance(t, ast.Name)})
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update({a.asname: node for a in node.names if a.asname and a.asname == a.name.split(".")[-1]})
    return {k: v for k, v in names.items() if not k.startswith("_")}


def is_classvar(annotation):
    target = annotation.value if isinstance(annotation, ast.Subscript) else annotation
    return ast.unparse(target).split(".")[-1] == "ClassVar"


def stub_class_parts(class_def, cls):
    """(members by live name, declared instance fields in order) of a class in its stub."""
    members, fields = {}, []
    for node in class_def.body:
        if isinstance(node, ast.FunctionDef):
            name = node.name
            if name.startswith("__") and not name.endswith("__"):
                name = f"_{cls.__name__.lstrip('_')}{name}"
            members[name] = node
        elif isinstance(node, ast.Assign):
            members.update({t.id: node for t in node.targets if isinstance(t, ast.Name)})
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            if node.value is not None or is_classvar(node.annotation):
                members[node.target.id] = node
            else:
                fields.append(node.target.id)
    return members, fields


def stub_class(cls):
    tree = parse_stub(importlib.import_module(cls.__module__))
    found = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls.__qualname__]
    assert found, f"{cls.__module__}.{cls.__qualname__} is missing from its stub"
    return found[0]


def live_members(cls):
    if is_enum(cls):
        return {name: member for name, member in cls.__members__.items()}
    members = {}
    for name, value in vars(cls).items():
        if name in NOT_MEMBERS or name.startswith("__") and name.endswith("__") and not callable(value):
            continue  # Python's own bookkeeping (__slotnames__ appears once an instance was pickled)
        kind = type(value)
        if kind.__module__ != "builtins":
            continue  # a foreign library's descriptor (scikit-learn's metadata request methods)
        members[name] = value
    return members


def live_signature(value):
    fn = value.__func__ if isinstance(value, (classmethod, staticmethod)) else value
    try:
        return inspect.signature(fn)
    except (TypeError, ValueError):
        return None


def stub_parameters(fn):
    """(name, kind, default) of a stub function's parameters; default is ANY_DEFAULT for `...` or a
    default that is no literal, inspect.Parameter.empty where there is none."""
    args = fn.args
    P = inspect.Parameter
    positional = [(a, P.POSITIONAL_ONLY) for a in args.posonlyargs] + [(a, P.POSITIONAL_OR_KEYWORD) for a in args.args]
    defaults = [P.empty] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = []

    def value_of(node):
        if node is P.empty or node is None:
            return P.empty
        try:
            value = ast.literal_eval(node)
        except ValueError:
            return ANY_DEFAULT
        return ANY_DEFAULT if value is Ellipsis else value

    for (arg, kind), default in zip(positional, defaults):
        out.append((arg.arg, kind, value_of(default)))
    if args.vararg:
        out.append((args.vararg.arg, P.VAR_POSITIONAL, P.empty))
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        out.append((arg.arg, P.KEYWORD_ONLY, value_of(default)))
    if args.kwarg:
        out.append((args.kwarg.arg, P.VAR_KEYWORD, P.empty))
    return out


def is_static(fn_node):
    return any(ast.unparse(d) == "staticmethod" for d in fn_node.decorator_list)


def signature_differences(where, live_sig, stub_fn, method):
    live = [(p.name, p.kind, p.default) for p in live_sig.parameters.values()]
    stub = stub_parameters(stub_fn)
    if method and not is_static(stub_fn):
        live, stub = live[1:], stub[1:]  # self or cls: bound by Python, named by convention
    if [(n, k) for n, k, _ in live] != [(n, k) for n, k, _ in stub]:
        return [f"{where}: live {live_sig}, stub ({ast.unparse(stub_fn.args)})"]
    wrong = []
    empty = inspect.Parameter.empty
    for (n, _, d), (_, _, s) in zip(live, stub):
        if s is ANY_DEFAULT or s is empty or d is empty:
            agree = (d is empty) == (s is empty)
        else:
            agree = type(s) is type(d) and s == d
        if not agree:
            wrong.append(f"{where}: default of {n} is {d!r} live, {s!r} in the stub")
    return wrong


MODULES = extension_module_names()
CLASSES = built_classes()


def test_the_packages_are_typed_and_have_extension_modules():
    for name in PACKAGES:
        package = importlib.import_module(name)
        assert (pathlib.Path(package.__file__).parent / "py.typed").is_file(), name
    assert any(m.startswith("orvik_dralk_utils.") for m in MODULES) and any(m.startswith("service.") for m in MODULES)


@pytest.mark.parametrize("name", MODULES)
def test_module_names_match_the_stub(name):
    module = importlib.import_module(name)
    assert stub_path(module).is_file(), f"no stub beside {module.__file__}"
    stub = exported_names(parse_stub(module))
    live = {k for k, v in vars(module).items() if not k.startswith("_") and not inspect.ismodule(v)}
    assert sorted(live - set(stub)) == [], "public names missing from the stub"
    assert sorted(set(stub) - live) == [], "stub names the module does not have"
    problems = []
    for key, node in stub.items():
        value = getattr(module, key)
        if isinstance(node, ast.FunctionDef):
            sig = live_signature(value)
            if sig is not None:
                problems += signature_differences(f"{name}.{key}", sig, node, method=False)
        if isinstance(node, ast.ClassDef) and value.__module__ != name:
            problems.append(f"{key} is defined in {value.__module__}; the stub should import it as {key}")
    assert problems == []


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: f"{c.__module__}.{c.__qualname__}")
def test_class_members_and_signatures_match_the_stub(cls):
    members, _ = stub_class_parts(stub_class(cls), cls)
    live = live_members(cls)
    assert sorted(set(live) - set(members)) == [], "members missing from the stub"
    assert sorted(set(members) - set(live)) == [], "stub members the class does not have"
    if is_enum(cls):
        assert list(members) == list(live), "members in another order"
        for name, node in members.items():
            assert ast.literal_eval(node.value) == live[name].value, name
        return
    problems = []
    for name, node in members.items():
        if isinstance(node, ast.FunctionDef):
            assert callable(live[name]) or isinstance(live[name], (classmethod, staticmethod, property)), name
            assert is_static(node) == isinstance(live[name], staticmethod), f"{name}: static or not"
            is_class = any(ast.unparse(d) == "classmethod" for d in node.decorator_list)
            assert is_class == isinstance(live[name], classmethod), f"{name}: classmethod or not"
            sig = live_signature(live[name])
            if sig is not None:
                problems += signature_differences(f"{cls.__qualname__}.{name}", sig, node, method=True)
    assert problems == []


def declared_fields(cls):
    """Instance fields declared by the stubs of the class and of its built bases, base classes first."""
    declared = []
    for klass in reversed(cls.__mro__):
        if klass in CLASSES:
            declared += [f for f in stub_class_parts(stub_class(klass), klass)[1] if f not in declared]
    return declared


def foreign_fields(cls):
    """Fields that a base class from another library stores: its constructor parameters."""
    names = set()
    for klass in cls.__mro__[1:]:
        if klass not in CLASSES and klass is not object and "__init__" in vars(klass):
            try:
                names |= set(inspect.signature(klass.__init__).parameters) - {"self"}
            except (TypeError, ValueError):
                pass
    return names


@pytest.mark.parametrize(
    "cls", [c for c in CLASSES if not is_enum(c)], ids=lambda c: f"{c.__module__}.{c.__qualname__}"
)
def test_stored_fields_are_declared_in_order(cls):
    stored = [f for f in vars(make_instance(cls)) if f not in foreign_fields(cls)]
    declared = declared_fields(cls)
    assert [f for f in stored if f not in declared] == [], "stored fields missing from the stub"
    assert [f for f in declared if f in stored] == stored, "stub declares the fields in another order"
