"""The class builder's contract, checked over every class the extension modules build.

Callers pickle these classes, subclass them, give them free attributes and call their classmethods
through a subclass, exactly as they would with a plain Python class at the same dotted path; readers and
libraries see every constructor's and method's parameters, and help() shows no internal names. The classes
are found by walking the installed packages, so a new module's classes are covered as soon as it exists;
tests/extension_modules.py says how to construct the few whose constructor needs arguments, and
CLASSMETHOD_CALLS below how to call each classmethod.
"""
import copyreg
import importlib
import inspect
import pickle
import pydoc

import pandas as pd
import pytest

from tests.extension_modules import built_classes, is_enum, make_instance

# Arguments of each classmethod, by dotted path of the class and name of the method.
CLASSMETHOD_CALLS = {
    "service.core.constraints.column.DataColumn.from_series": (pd.Series([1.0, 2.0, 2.0], name="a"),),
}

# Stateless classes whose classmethods are operations, not constructors; each module's own tests show
# that those operations reach their siblings through a subclass.
OPERATION_CLASSES = {
    "orvik_dralk_utils.fairness.batch.utils.date_util.DateUtil",
    "orvik_dralk_utils.fairness.batch.utils.sql_utils.SQLUtils",
    "orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder.ProxyFinder",
    "orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_finder.BandAssigners",
    "orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_group_counter.ProxyGroupCounter",
    "service.runtime.indirect_bias.utils.association_scanner.AssociationScanner",
    "service.runtime.indirect_bias.utils.band_assigner.BandAssigner",
    "service.runtime.indirect_bias.utils.proxy_fairness_ops.ProxyFairnessOps",
    "orvik_dralk_utils._boundary_probe.ClassLevel",
}

CLASSES = [c for c in built_classes() if not is_enum(c)]
PLAIN = [c for c in CLASSES if not issubclass(c, BaseException)]


def path_of(cls):
    return f"{cls.__module__}.{cls.__qualname__}"


def subclass_of(cls):
    # A subclass as a caller writes one: its own module, a free attribute, a constructor that records
    # the call and defers to the built one.
    def __init__(self, *args, **kwargs):
        type(self).constructed += 1
        cls.__init__(self, *args, **kwargs)

    return type("Sub", (cls,), {"__module__": __name__, "constructed": 0, "__init__": __init__})


def classmethods_of(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, classmethod)]


@pytest.mark.parametrize("cls", CLASSES, ids=path_of)
def test_dotted_module_and_qualname(cls):
    assert cls.__qualname__ == cls.__name__ and "<" not in cls.__qualname__
    module = importlib.import_module(cls.__module__)
    assert getattr(module, cls.__qualname__) is cls
    assert module.__name__ == cls.__module__ and module.__file__


@pytest.mark.parametrize("cls", PLAIN, ids=path_of)
def test_pickles_as_a_plain_class_in_field_order(cls, monkeypatch):
    instance = make_instance(cls)
    fields = list(vars(instance))
    # What a plain Python class with the same bases gives for the same state.
    plain = type(cls.__name__, cls.__bases__, {"__module__": cls.__module__})
    twin = plain.__new__(plain)
    twin.__dict__.update(vars(instance))
    ours, theirs = instance.__reduce_ex__(2), twin.__reduce_ex__(2)
    assert ours[0] is theirs[0] is copyreg.__newobj__
    assert ours[1] == (cls,) and theirs[1] == (plain,)
    # A class without fields pickles no state at all.
    assert list(ours[2] or {}) == list(theirs[2] or {}) and ours[2] == theirs[2]
    assert ours[3:] == theirs[3:]
    assert list(ours[2] or {})[: len(fields)] == fields

    # Reading back needs no constructor call.
    data = pickle.dumps(instance)

    def refuse(*args, **kwargs):
        raise AssertionError("the constructor ran while unpickling")

    monkeypatch.setattr(cls, "__init__", refuse)
    back = pickle.loads(data)
    assert type(back) is cls and list(vars(back)) == list(vars(instance))


@pytest.mark.parametrize("cls", [c for c in CLASSES if issubclass(c, BaseException)], ids=path_of)
def test_exceptions_pickle_with_their_message(cls):
    back = pickle.loads(pickle.dumps(make_instance(cls)))
    assert type(back) is cls and back.args == make_instance(cls).args


@pytest.mark.parametrize("cls", CLASSES, ids=path_of)
def test_subclass_with_a_free_attribute(cls):
    sub = subclass_of(cls)
    instance = make_instance(sub)
    assert type(instance) is sub and isinstance(instance, cls) and sub.constructed == 1
    instance.free_attribute = [1]
    assert instance.free_attribute == [1]
    if cls in PLAIN:
        assert list(vars(instance)) == list(vars(make_instance(cls))) + ["free_attribute"]


@pytest.mark.parametrize(
    "cls, name",
    [(c, n) for c in CLASSES for n in classmethods_of(c)],
    ids=lambda v: v if isinstance(v, str) else path_of(v),
)
def test_classmethods_dispatch_through_the_subclass(cls, name):
    if path_of(cls) in OPERATION_CLASSES:
        sub = subclass_of(cls)
        assert getattr(sub, name).__self__ is sub
        return
    key = f"{path_of(cls)}.{name}"
    assert key in CLASSMETHOD_CALLS, f"say in CLASSMETHOD_CALLS how to call {key}"
    sub = subclass_of(cls)
    made = getattr(sub, name)(*CLASSMETHOD_CALLS[key])
    assert type(made) is sub and sub.constructed == 1
    assert type(getattr(cls, name)(*CLASSMETHOD_CALLS[key])) is cls


def own_callables(cls):
    for name, value in vars(cls).items():
        if name.startswith("__") and name != "__init__":
            continue
        if isinstance(value, (classmethod, staticmethod)) or (callable(value) and not inspect.isclass(value)):
            yield name, getattr(cls, name)


@pytest.mark.parametrize("cls", CLASSES, ids=path_of)
def test_constructor_and_methods_show_their_signatures(cls):
    unsigned, elsewhere, undocumented = [], [], []
    for name, fn in own_callables(cls):
        try:
            inspect.signature(fn)
        except (TypeError, ValueError):
            unsigned.append(name)
        if getattr(fn, "__module__", cls.__module__) != cls.__module__:
            elsewhere.append(name)
        if not name.startswith("_") and not (fn.__doc__ or "").strip():
            undocumented.append(name)
    assert unsigned == [] and elsewhere == [] and undocumented == []
    if cls in PLAIN:
        assert "self" not in inspect.signature(cls).parameters
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert "_native_init" not in text and "pybind11_detail_function_record" not in text


def class_level():
    from orvik_dralk_utils import _boundary_probe

    return _boundary_probe.ClassLevel


CLASS_LEVEL_CALLS = [
    # (label, call on the class or a subclass, expected result or error type and message)
    ("cls form gets the class", lambda c: c.with_cls(1), lambda c: (c, 1, 2)),
    ("cls form by keyword", lambda c: c.with_cls(y=3, x=1), lambda c: (c, 1, 3)),
    ("no-cls form", lambda c: c.without_cls(1), lambda c: (1, 2)),
    ("no-cls form by keyword", lambda c: c.without_cls(y=3, x=1), lambda c: (1, 3)),
    ("no-cls form through an instance", lambda c: c().without_cls(5, 6), lambda c: (5, 6)),
    ("no-cls form without parameters", lambda c: c.nothing(), lambda c: "nothing"),
    ("no-cls form, argument missing", lambda c: c.without_cls(),
     lambda c: (TypeError, "without_cls() missing 1 required positional argument: 'x'")),
    ("no-cls form, argument too many", lambda c: c.nothing(1),
     lambda c: (TypeError, "nothing() takes 1 positional argument but 2 were given")),
]


@pytest.mark.parametrize("through_subclass", [False, True], ids=["class", "subclass"])
@pytest.mark.parametrize("label, call, expected", CLASS_LEVEL_CALLS, ids=[r[0] for r in CLASS_LEVEL_CALLS])
def test_class_level_operations_with_and_without_cls(label, call, expected, through_subclass):
    cls = subclass_of(class_level()) if through_subclass else class_level()
    want = expected(cls)
    if isinstance(want, tuple) and len(want) == 2 and isinstance(want[0], type) and issubclass(want[0], Exception):
        with pytest.raises(want[0]) as caught:
            call(cls)
        assert str(caught.value).endswith(want[1])
    else:
        assert call(cls) == want


def test_class_level_signatures_hide_cls():
    cls = class_level()
    assert str(inspect.signature(cls.without_cls)) == "(x, y=2)"
    assert str(inspect.signature(cls.with_cls)) == "(x, y=2)"
    assert str(inspect.signature(cls.nothing)) == "()"


@pytest.mark.parametrize(
    "definition, error",
    [
        ("classmethod_arity_error", r"Scratch\.op: the C\+\+ callable takes 3 parameters, the signature lists 2$"),
        ("undocumented_constructor_error", r"Scratch\.__init__: a constructor needs a docstring"),
    ],
)
def test_faulty_definition_fails_the_import(definition, error):
    from orvik_dralk_utils import _boundary_probe

    with pytest.raises(RuntimeError, match=error):
        getattr(_boundary_probe, definition)()
