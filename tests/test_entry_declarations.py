"""Every public entry of both packages declares the kind of each argument it takes, and one checker holds the
arguments to their declarations before the entry's body runs.

The entries are listed from the modules themselves (every module of both packages, the stand-ins installed
into them included; every public class and function defined there, and the methods of those classes), so a
new entry without a declaration fails here. An entry that takes nothing from its caller is declared by its
signature alone. For each argument declared as a frame, a column or a mapping, values of the wrong kind are
tried with every other argument harmless and the entry's own object a stand-in that fails the test when
touched: each must be refused, naming the argument, before any work."""
import importlib
import inspect
import json
import math
import pathlib
import pkgutil
import re
import types

import numpy as np
import pandas as pd
import pytest

import service.core.constraints.manager as manager_module
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.sentinel_builder import SentinelBuilder
from orvik_dralk_utils.fairness.batch.utils.indirect_bias.proxy_group_counter import ProxyGroupCounter
from service.core.constraints._entry_checks import declare_arguments
from service.core.constraints.column import DataColumn
from service.core.constraints.manager import FeatureRuleMgr
from service.core.constraints.value_spread_rule import ValueSpreadRule
from service.core.entity.accuracy_sentinel import AccuracySentinel, DriftException
from service.runtime.indirect_bias.utils.band_assigner import BandAssigner
from service.runtime.indirect_bias.utils.proxy_fairness_ops import ProxyFairnessOps

PACKAGES = ("orvik_dralk_utils", "service")
# Called by the rule set and by the service's check although the names start with an underscore.
CALLED_PRIVATE = {"_check_violations"}
# Entries that take arguments without a declaration, and why.
EXEMPT = {
    "orvik_dralk_utils.common.security.authenticator.Authenticator.__init__":
        "a built-in method, made once per request without a Python frame: it binds its two arguments itself, "
        "and the token parser refuses a bearer value it cannot read",
}
FRAME_LIKE = {"pandas frame", "Spark frame", "pandas column", "mapping"}
# An outside object read by the attributes that follow these words, whatever its class; an attribute the entry
# stores as a text is followed by TEXT_ATTRIBUTE.
READ_BY_ATTRIBUTES = "object with the attributes "
TEXT_ATTRIBUTE = " as a text"


def attributes_read(kind):
    """{name: whether it must hold a text} of each attribute read, in the declared order."""
    names = kind.removeprefix(READ_BY_ATTRIBUTES).split(", ")
    return {name.removesuffix(TEXT_ATTRIBUTE): name.endswith(TEXT_ATTRIBUTE) for name in names}


def held_attributes(read):
    """A value each attribute read may hold: a text where one is required, else a Series (any value is read)."""
    return {name: "a" if text else pd.Series([1], index=["x"]) for name, text in read.items()}


def public_modules():
    for package in PACKAGES:
        root = importlib.import_module(package)
        yield root
        for info in pkgutil.walk_packages(root.__path__, package + "."):
            if not any(part.startswith("_") for part in info.name.split(".")):
                yield importlib.import_module(info.name)


def class_entries(cls, where):
    for name, member in vars(cls).items():
        if name.startswith("_") and name != "__init__" and name not in CALLED_PRIVATE:
            continue
        if isinstance(member, property):
            # A setter takes its value from the caller as an argument does.
            if member.fset is not None:
                yield f"{where}.{name}.setter", member.fset, True
        elif isinstance(member, classmethod):
            yield f"{where}.{name}", member.__func__, True
        elif isinstance(member, staticmethod):
            yield f"{where}.{name}", member.__func__, False
        elif inspect.isfunction(member) or inspect.ismethoddescriptor(member) and callable(member):
            yield f"{where}.{name}", member, True


def list_entries():
    """{dotted name: (function, whether its first parameter is the instance or the class)}"""
    found = {}
    for module in public_modules():
        for name, obj in vars(module).items():
            if name.startswith("_") or getattr(obj, "__module__", None) != module.__name__:
                continue
            where = f"{module.__name__}.{name}"
            if inspect.isclass(obj):
                found.update({n: (f, bound) for n, f, bound in class_entries(obj, where)})
            elif callable(obj):
                found[where] = (obj, False)
    return found


ENTRIES = list_entries()


def taken(fn, bound):
    """The parameters an entry takes from its caller: all but the instance or class."""
    names = list(inspect.signature(fn).parameters)
    return names[1:] if bound else names


def test_the_listing_reaches_both_packages_and_the_stand_ins():
    for name in ("orvik_dralk_utils.drift.batch.constraints.value_band_rule.ValueBandRule._check_violations",
                 "orvik_dralk_utils.common.security.user.User.is_service_id.setter",
                 "orvik_dralk_utils.common.security.authenticator.Authenticator.iam_public_keys_url.setter",
                 "service.core.constraints.feature_rule.FeatureRule.check_violations",
                 "orvik_dralk_utils.drift.batch.constraints.column.DataColumn.compute_stats",
                 "service.core.constraints.manager.FeatureRuleMgr.learn_constraints",
                 "service.runtime.indirect_bias.utils.proxy_fairness_ops.ProxyFairnessOps.process_indirect_bias"):
        assert name in ENTRIES


def test_every_entry_declares_each_argument():
    missing = []
    for name, (fn, bound) in sorted(ENTRIES.items()):
        params = taken(fn, bound)
        if not params or name in EXEMPT:
            continue
        declared = getattr(fn, "__arguments__", None)
        if declared is None:
            missing.append(f"{name}{tuple(params)}: no declaration")
        elif list(declared) != params or "undeclared" in declared.values():
            missing.append(f"{name}: {declared} for {params}")
    assert missing == []


# The kind each entry declares for each argument, as recorded when it was last reviewed: an argument taken as it
# is shows as "any", whatever reason it gives. A declaration widened (a kind turned "any", "or None" added) or
# narrowed differs from the record and fails below, as does an entry the record does not list yet: after a
# deliberate change, write the new record with `python -m tests.test_entry_declarations` and review its diff.
RECORD = pathlib.Path(__file__).with_name("declared_kinds.json")


def declared_kinds():
    kinds = {}
    for name, (fn, bound) in sorted(ENTRIES.items()):
        declared = getattr(fn, "__arguments__", None)
        if declared:
            kinds[name] = {arg: "any" if kind.startswith("any:") else kind for arg, kind in declared.items()}
    return kinds


def test_every_declared_kind_is_the_recorded_one():
    recorded = json.loads(RECORD.read_text())
    now = declared_kinds()
    changed = {name: {"recorded": recorded.get(name), "declared": kinds}
               for name, kinds in now.items() if recorded.get(name) != kinds}
    gone = sorted(set(recorded) - set(now))
    assert not changed and not gone, (changed, gone)


def entries_named(*names):
    return {n: fn for n, (fn, bound) in ENTRIES.items() if n.rsplit(".", 1)[1] in names}


def test_payload_checks_take_pandas_frames_and_batch_learning_a_spark_frame():
    """The payload checks of both packages, and the batch rules' learning and column statistics, which read
    only Spark frames."""
    checks = entries_named("check_violations", "_check_violations")
    assert len(checks) >= 8
    # A service rule's public check reads its result table only once a complete payload row remains, and
    # hands it to _check_violations, which holds it to a frame; the service pair rule's own check reads it
    # only once a row is to be marked, and refuses it there.
    read_later = "any: read only by _check_violations, once a complete payload row remains"
    read_at_mark = "any: read only once a row is to be marked, and refused then unless a pandas frame"
    service_pair = "service.core.constraints.pair_cooccurrence_rule.PairCooccurrenceRule."
    for name, fn in checks.items():
        later = name.startswith("service.") and name.endswith(".check_violations")
        result = read_at_mark if name.startswith(service_pair) else read_later if later else "pandas frame"
        assert {k: fn.__arguments__[k] for k in ("payload", "result_df")} == {
            "payload": "pandas frame", "result_df": result}, name
    batch_learning = {n: fn for n, fn in entries_named("learn_constraints", "compute_stats").items()
                      if n.startswith("orvik_dralk_utils.drift.batch.constraints.")
                      and "training_data" in fn.__arguments__}
    assert len(batch_learning) >= 5
    for name, fn in batch_learning.items():
        assert fn.__arguments__["training_data"] in ("Spark frame", "any: not read"), name


def test_exempt_entries_exist_and_take_arguments():
    for name in EXEMPT:
        fn, bound = ENTRIES[name]
        assert taken(fn, bound) and not hasattr(fn, "__arguments__")


class NoWork:
    """The entry's own object, and every argument taken as it is: reached, it fails the test."""

    def __getattr__(self, name):
        raise AssertionError(f"work started ({name}) before the arguments were checked")

    def __call__(self, *args, **kwargs):
        raise AssertionError("work started (a call) before the arguments were checked")


# A mapping of each declared form that its check takes, by the name the declaration gives the form.
HARMLESS_FORM = {
    "inputs mapping": {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]},
    "attribute details mapping": {"feature": "a"},
    "claims mapping": {"account": {"bss": "a"}},
}


def harmless(kind, spark):
    """A value of the declared kind, which its check takes."""
    if kind.startswith("mapping (") and kind[len("mapping ("):-1] in HARMLESS_FORM:
        return HARMLESS_FORM[kind[len("mapping ("):-1]]
    kind = kind.split(" (")[0].removesuffix(" or a false value").removesuffix(" or None")
    if kind.startswith(READ_BY_ATTRIBUTES):
        return types.SimpleNamespace(**held_attributes(attributes_read(kind)))
    if kind.startswith("instance of "):
        module, _, name = kind.removeprefix("instance of ").rpartition(".")
        cls = getattr(importlib.import_module(module), name)
        return cls.__new__(cls)
    return {
        "pandas frame": lambda: pd.DataFrame({"a": [1]}),
        "Spark frame": lambda: spark.createDataFrame([(1,)], "a long"),
        "pandas column": lambda: pd.Series([1], name="a"),
        "column names": lambda: ["a"],
        "column name": lambda: "a",
        "integer": lambda: 1, "int": lambda: 1, "count": lambda: 1,
        "real number": lambda: 0.5,
        "truth value": lambda: False,
        "text": lambda: "a", "str": lambda: "a",
        "callable": lambda: print, "path": lambda: ".",
        "mapping": lambda: {}, "dict": lambda: {}, "list": lambda: [],
    }.get(kind, NoWork)()


def wrong_kinds(kind, spark):
    """(label, value) of the wrong kinds tried for a frame, column or mapping argument."""
    base = kind.split(" (")[0]
    nullable = base.endswith(" or None")
    base = base.removesuffix(" or None")
    pandas_frame = pd.DataFrame({"a": [1, 2]})
    rows = [("a Series", pd.Series([1, 2])), ("a NumPy array", np.array([[1, 2]])),
            ("a list of records", [{"a": 1}, {"a": 2}]),
            ("a Spark frame", spark.createDataFrame([(1,)], "a long")), ("a pandas frame", pandas_frame)]
    if not nullable:
        rows.append(("None", None))
    taken_kind = {"pandas frame": "a pandas frame", "Spark frame": "a Spark frame", "pandas column": "a Series"}
    return [(label, value) for label, value in rows if label != taken_kind.get(base)]


def frame_like_arguments():
    for name, (fn, bound) in sorted(ENTRIES.items()):
        for arg, kind in getattr(fn, "__arguments__", {}).items():
            base = kind.split(" (")[0].removesuffix(" or None")
            if base in FRAME_LIKE or base.startswith(("instance of ", READ_BY_ATTRIBUTES)):
                yield pytest.param(name, arg, kind, id=f"{name.rsplit('.', 2)[-2]}.{name.rsplit('.', 1)[-1]}:{arg}")


class SwitchedOn(NoWork):
    """The entry's own object where its first step reads the object's state (whether its drift is on, whether
    the column is skipped): the state reads as the one that lets the call go on to the argument checks; anything
    else read fails the test."""

    def __getattr__(self, name):
        if name.startswith("_enable"):
            return True
        if name == "skip_learning":
            return False
        return super().__getattr__(name)


def going_on():
    """Per entry, the arguments that let its first step go on to the declared kinds where the harmless value
    would end the call there or fail in it (an input without a length, details given)."""
    from orvik_dralk_utils.drift.batch.constraints.bounded_span import Range
    return {
        "orvik_dralk_utils.drift.batch.constraints.bounded_span.merge_ranges": {"ranges": [Range((0, 1), 1)]},
        "service.runtime.indirect_bias.utils.proxy_fairness_ops.ProxyFairnessOps.co_related_attributes_exist":
            {"feature_details": None},
    }


def call_with(name, arg, value, spark):
    fn, bound = ENTRIES[name]
    declared = fn.__arguments__
    values = {a: (value if a == arg else harmless(kind, spark)) for a, kind in declared.items()}
    values.update({a: v for a, v in going_on().get(name, {}).items() if a != arg})
    positional = [values[a] for a in declared if not a.startswith("*")]
    own = SwitchedOn() if hasattr(fn, "__first_step__") else NoWork()
    return fn(*([own] if bound else []), *positional)


# The errors a refusal raises: the kind checks' own, and those a mapping's form keeps for the readers behind it
# (AttributeError where they read the mapping with get, KeyError where they read a key by indexing).
REFUSALS = (TypeError, ValueError, AttributeError, KeyError)


@pytest.mark.parametrize("name, arg, kind", list(frame_like_arguments()))
def test_frames_columns_and_mappings_of_the_wrong_kind_are_refused_naming_them(spark, name, arg, kind):
    for label, value in wrong_kinds(kind, spark):
        with pytest.raises(REFUSALS) as raised:
            call_with(name, arg, value, spark)
        assert f"'{arg}'" in str(raised.value), (label, str(raised.value))


# A mapping of the wrong form for each declared form, by the name the declaration gives it: a key spelt near
# one the form reads, or a required key missing. A new form without a row here fails the test below.
WRONG_FORM = {
    "settings": {"enable_drfit": True},
    "claims mapping": {"acount": {"bss": "a"}},
    "fairness configuration": {"Parameters": {}},
    "parameters mapping": {"feature": []},
    "inputs mapping": {"class_label": "y", "favourable_class": [1], "unfavorable_class": [0]},
    "attribute details mapping": {"feature": "sex", "minorty": ["f"]},
}


def formed_mapping_arguments():
    for name, (fn, bound) in sorted(ENTRIES.items()):
        for arg, kind in getattr(fn, "__arguments__", {}).items():
            if kind.startswith("mapping") and " (" in kind:
                yield pytest.param(name, arg, kind[kind.index(" (") + 2:-1],
                                   id=f"{name.rsplit('.', 2)[-2]}.{name.rsplit('.', 1)[-1]}:{arg}")


@pytest.mark.parametrize("name, arg, form", list(formed_mapping_arguments()))
def test_a_mapping_of_the_wrong_form_is_refused_naming_it(spark, name, arg, form):
    assert form in WRONG_FORM, f"no mapping of the wrong form is tried for the form {form!r}"
    with pytest.raises(REFUSALS) as raised:
        call_with(name, arg, WRONG_FORM[form], spark)
    assert f"given as argument '{arg}'" in str(raised.value), str(raised.value)


def exact_type_arguments():
    for name, (fn, bound) in sorted(ENTRIES.items()):
        for arg, kind in getattr(fn, "__arguments__", {}).items():
            if kind in ("int", "list", "dict", "str"):
                yield pytest.param(name, arg, kind, id=f"{name.rsplit('.', 1)[-1]}:{arg}")


# A value of a near kind, which the exact type refuses: a real number, a tuple, a list of pairs, None.
NEAR_KIND = {"int": (2.0, "float"), "list": (("a",), "tuple"), "dict": ([("a", 1)], "list"), "str": (None, "NoneType")}


@pytest.mark.parametrize("name, arg, kind", list(exact_type_arguments()))
def test_exactly_typed_arguments_give_the_fixed_text(spark, name, arg, kind):
    value, given = NEAR_KIND[kind]
    with pytest.raises(TypeError) as raised:
        call_with(name, arg, value, spark)
    assert str(raised.value) == f"Argument '{arg}' has incorrect type (expected {kind}, got {given})"


def truth_arguments():
    for name, (fn, bound) in sorted(ENTRIES.items()):
        for arg, kind in getattr(fn, "__arguments__", {}).items():
            if kind == "truth value":
                yield pytest.param(name, arg, id=f"{name.rsplit('.', 1)[-1]}:{arg}")


@pytest.mark.parametrize("name, arg", list(truth_arguments()))
def test_a_truth_value_given_as_text_is_refused(spark, name, arg):
    """"no" and "false" are true as texts: a switch given as one would be read the wrong way round."""
    with pytest.raises(TypeError) as raised:
        call_with(name, arg, "no", spark)
    assert str(raised.value) == f"Argument '{arg}' has incorrect type (expected a truth value, got str 'no'): " \
                                "pass True or False"


@pytest.mark.parametrize("name, arg", list(truth_arguments()))
def test_a_switch_given_none_reads_it_as_false(spark, name, arg):
    """Every switch is read by its truth, where None is false: no entry refuses it. The other arguments are
    harmless and the entry's own object fails at the first touch, so whatever stops the call after the checks
    (that object, a stand-in read as a value) must not name the switch."""
    try:
        call_with(name, arg, None, spark)
    except Exception as raised:  # noqa: BLE001 - only a refusal naming the switch fails the test
        assert f"'{arg}'" not in str(raised), f"{type(raised).__name__}: {raised}"


def refused_by_attributes(read):
    """What an object read by the attributes `read` cannot be: one without one of them, one whose attribute is a
    method (a Series' value_counts, which is read as the counts and never called), one whose attribute stored as
    a text holds a number (a name from a frame's integer column labels), the column itself or a frame, a text or
    None."""
    names = list(read)
    held = held_attributes(read)
    rows = [(f"an object without {name}", types.SimpleNamespace(**{k: v for k, v in held.items() if k != name}),
             TypeError) for name in names]
    rows += [(f"an object whose {name} is a method", types.SimpleNamespace(**{**held, name: print}), TypeError)
             for name in names]
    rows += [(f"an object whose {name} is no text", types.SimpleNamespace(**{**held, name: 0}), TypeError)
             for name, text in read.items() if text]
    named = pd.Series([1, 2], name="a")
    frame = pd.DataFrame({name: [1] for name in names})  # its columns are attributes too
    return rows + [("a Series", named, TypeError), ("a pandas frame holding the names as columns", frame, TypeError),
                   ("a text", "a", TypeError)]


def refused_values(kind, spark):
    """(label, value, error type) of the values the kind refuses, each naming the argument."""
    frame, series = pd.DataFrame({"a": [1, 2]}), pd.Series([1, 2])
    base = kind.removesuffix(" or None")
    if base.startswith(READ_BY_ATTRIBUTES):
        rows = refused_by_attributes(attributes_read(base))
        return rows + ([("None", None, TypeError)] if base == kind else [])
    rows = {
        "truth value": [("a text", "no", TypeError), ("bytes", b"false", TypeError), ("a set", {1, 2}, TypeError),
                        ("a list", [True], TypeError), ("a dict", {"a": 1}, TypeError),
                        ("a pandas frame", frame, TypeError), ("a Series", series, TypeError),
                        ("a function", print, TypeError), ("an object", object(), TypeError),
                        ("an array", np.array([True]), TypeError)],
        "column names": [("a text", "a", TypeError), ("bytes", b"a", TypeError), ("a number", 3, TypeError),
                         ("a pandas frame", frame, TypeError), ("a Series", series, TypeError),
                         ("a Spark frame", spark.createDataFrame([(1,)], "a long"), TypeError),
                         ("a set", {"a", "b"}, TypeError), ("a dict", {"a": 1}, TypeError),
                         ("None among the names", ["a", None], TypeError),
                         ("a list among the names", [["a", "b"]], TypeError)],
        "integer": [("a truth value", True, TypeError), ("a float", 2.0, TypeError), ("its text", "5", TypeError),
                    ("an array", np.array([5]), TypeError), ("an object", object(), TypeError),
                    ("10**30", 10**30, ValueError), ("-10**30", -10**30, ValueError)],
        "int": [("a truth value", True, TypeError), ("a float", 2.0, TypeError), ("10**30", 10**30, ValueError),
                ("-10**30", -10**30, ValueError)],
        "count": [("0", 0, ValueError), ("-1", -1, ValueError), ("a fraction", 2.5, ValueError),
                  ("an infinity", math.inf, ValueError), ("NaN", math.nan, ValueError), ("10**30", 10**30, ValueError),
                  ("2.0**63, one past the largest count", 2.0**63, ValueError), ("a truth value", True, TypeError), ("its text", "10", TypeError),
                  ("an array", np.array([3]), TypeError)],
        "real number": [("NaN", math.nan, ValueError), ("NumPy's NaN", np.float64("nan"), ValueError),
                        ("its text", "0.5", TypeError), ("a set", {0.5}, TypeError),
                        ("a Series", series, TypeError), ("an object", object(), TypeError),
                        ("10**400", 10**400, OverflowError)],
        "text": [("bytes", b"a", TypeError), ("a number", 1, TypeError), ("a list", ["a"], TypeError)],
        "column name": [("a pandas frame", frame, TypeError), ("a Series", series, TypeError),
                        ("an array", np.array(["a"]), TypeError)],
    }[base]
    # A switch is read by its truth, where None is false; the other kinds take None only where declared.
    if base == kind and base != "truth value":
        rows.append(("None", None, TypeError))
    return rows


# The kinds whose values are tried here; frames, columns and mappings have their own test above.
KINDS_TRIED = {"truth value", "column names", "column name", "integer", "int", "count", "real number", "text"}


def kind_arguments():
    for name, (fn, bound) in sorted(ENTRIES.items()):
        for arg, kind in getattr(fn, "__arguments__", {}).items():
            if kind.removesuffix(" or None") in KINDS_TRIED or kind.startswith(READ_BY_ATTRIBUTES):
                yield pytest.param(name, arg, kind, id=f"{name.rsplit('.', 2)[-2]}.{name.rsplit('.', 1)[-1]}:{arg}")


@pytest.mark.parametrize("name, arg, kind", list(kind_arguments()))
def test_each_kind_refuses_what_it_cannot_take_naming_the_argument(spark, name, arg, kind):
    """Every entry that declares a kind refuses the values of that kind's table before any work: a switch that
    is no truth value (a text reads "no" as true, a set reads as true whatever it holds), names that are a frame
    or a set (whose order changes from one process to the next), an integer that 64 bits cannot hold or that is
    a truth value, a number setting of NaN. A value of the wrong type gives TypeError, a value of the right type
    that the kind cannot take ValueError."""
    failures = []
    for label, value, error in refused_values(kind, spark):
        try:
            call_with(name, arg, value, spark)
        except (TypeError, ValueError, OverflowError) as raised:
            if type(raised) is not error or f"'{arg}'" not in str(raised):
                failures.append(f"{label}: {type(raised).__name__}: {raised}")
        else:
            failures.append(f"{label}: taken")
    assert failures == []


@pytest.mark.parametrize("arg", ["group_count", "group_fav_count"])
@pytest.mark.parametrize("value, text", [
    (2.0, "(expected int, got float)"),
    (True, "(expected int, got bool)"),
    ("2", "(expected int, got str): pass the number itself, 2, not its text"),
], ids=["a real number", "a truth value", "the number's text"])
def test_group_counts_keep_the_fixed_text(spark, arg, value, text):
    frame = spark.createDataFrame([(1,)], "a long")
    counts = {"group_count": 3, "group_fav_count": 1, arg: value}
    with pytest.raises(TypeError) as raised:
        ProxyGroupCounter.get_correlated_attr_group_counts("g", [], frame, frame, **counts)
    assert str(raised.value) == f"Argument '{arg}' has incorrect type {text}"


PAYLOAD = pd.DataFrame([[1.0, 2.0, 3.0]], columns=["v", "v", "scoring_id"])


def service_rule():
    rule = ValueSpreadRule()
    rule.learn_constraints(DataColumn("v", percentiles=[1, 2, 3]), pd.DataFrame({"v": [1.0, 2.0, 3.0]}))
    return rule


def batch_rule():
    rule = ValueBandRule()
    rule.columns, rule.id, rule.content = ["v"], "vb", {"ranges": {"0.0": 3, "1.0": 2, "2.0": 4}}
    return rule


@pytest.mark.parametrize("label, check, text", [
    ("service check", lambda: service_rule().check_violations(PAYLOAD, pd.DataFrame({"scoring_id": [3.0]})),
     "2 columns named 'v'"),
    ("batch check", lambda: batch_rule()._check_violations(PAYLOAD, pd.DataFrame({"vb": [False]})),
     "2 columns named 'v'"),
])
def test_a_payload_that_repeats_a_rule_column_is_refused_naming_it(label, check, text):
    with pytest.raises(ValueError, match=text):
        check()


@pytest.mark.parametrize("names, learn, error, text", [
    (("a", "a"), lambda column, frame: column.compute_stats(frame, 1, 10), ValueError,
     "The training data has 2 columns named 'a', the column counted; rename or drop all but one of them."),
    (("b",), lambda column, frame: column.compute_stats(frame, 1, 10), KeyError,
     "The training data has no column 'a', the column counted; it holds 'b'. Check the name's spelling and "
     "letter case."),
    (("a", "a_buckets", "a_buckets"), lambda column, frame: ValueBandRule().learn_constraints(column, frame),
     ValueError, "The training data has 2 columns named 'a_buckets', the bucket column the rule counts; rename or "
                 "drop all but one of them."),
], ids=["statistics: a repeated name", "statistics: a missing column", "value bands: a repeated bucket column"])
def test_spark_entries_hold_the_columns_they_read(spark, names, learn, error, text):
    from orvik_dralk_utils.drift.batch.constraints.column import DataColumn as BatchColumn
    from orvik_dralk_utils.drift.batch.util.constants import ColumnType
    column = BatchColumn("a", ColumnType.CATEGORICAL)
    frame = spark.createDataFrame([tuple(range(len(names)))], ", ".join(f"c{i} long" for i in range(len(names))))
    with pytest.raises(error) as raised:
        learn(column, frame.toDF(*names))
    assert raised.value.args[0] == text


def test_spark_entries_refuse_a_pandas_frame_before_any_job():
    from orvik_dralk_utils.drift.batch.constraints.column import DataColumn as BatchColumn
    from orvik_dralk_utils.drift.batch.util.constants import ColumnType
    column = BatchColumn("a", ColumnType.CATEGORICAL)
    with pytest.raises(TypeError, match=r"^Argument 'training_data' takes a Spark DataFrame, not a pandas.DataFrame: "
                                        r"convert it first with spark.createDataFrame\(frame\)\.$"):
        column.compute_stats(pd.DataFrame({"a": ["x"]}), 1, 10)
    assert column.count == 0


def test_pandas_names_keep_their_letter_case_in_the_rule_manager():
    """Only Spark folds letter case: a pandas frame's "Age" is not the feature "age"."""
    with pytest.raises(KeyError) as raised:
        FeatureRuleMgr().learn_constraints(pd.DataFrame({"Age": [1.0, 2.0]}), ["age"], [])
    assert raised.value.args[0] == ("The training frame has no column 'age', a feature column; it holds 'Age'. "
                                    "Check the name's spelling and letter case.")


class TestPythonDeclarations:
    """The stand-ins written in Python declare their arguments through the same checker."""

    def test_checked_in_order_before_the_body(self):
        calls = []

        @declare_arguments(frame="pandas frame", names="column names or None", note="any: kept")
        def entry(frame, names=None, note=None):
            calls.append(names)
            return len(frame)

        assert entry.__arguments__ == {"frame": "pandas frame", "names": "column names or None", "note": "any: kept"}
        assert entry(pd.DataFrame({"a": [1]})) == 1 and calls == [None]
        with pytest.raises(TypeError, match=r"^Argument 'frame' takes a pandas DataFrame, not None: pass the frame\.$"):
            entry(None, names="a")
        with pytest.raises(TypeError, match=r"^Argument 'names' takes a list of column names, not a single str"):
            entry(pd.DataFrame(), names="a")
        assert calls == [None]
        assert inspect.signature(entry) == inspect.signature(entry.__wrapped__)

    def test_an_object_of_a_class_and_a_callable_that_may_be_false(self):
        kind = "instance of orvik_dralk_utils.drift.batch.constraints.column.DataColumn or None"

        @declare_arguments(column=kind, score="callable or a false value")
        def entry(column, score):
            return column, score

        assert entry.__arguments__ == {"column": kind, "score": "callable or a false value"}
        # the batch column statistics are the system's own class (the service's column objects are read by their
        # attributes instead)
        column = batch_column()
        assert entry(column, print) == (column, print) and entry(None, 0) == (None, 0)
        with pytest.raises(TypeError, match=r"^Argument 'column' has incorrect type \(expected DataColumn or None, got "
                                            r"Series\)$"):
            entry(pd.Series([1]), print)
        with pytest.raises(TypeError, match=r"^Argument 'score' has incorrect type \(expected a callable, got str\)$"):
            entry(column, "model.predict")

    def test_a_method_keeps_its_binding_and_an_undeclared_parameter_shows(self):
        class Holder:
            @declare_arguments(flag="truth value")
            def switch(self, flag, other):
                return flag

        assert Holder().switch(True, 1) is True
        assert Holder.switch.__arguments__ == {"flag": "truth value", "other": "undeclared"}
        with pytest.raises(TypeError, match=r"^Argument 'flag' has incorrect type \(expected a truth value, got "
                                            r"str 'no'\): pass True or False$"):
            Holder().switch("no", 1)

    def test_an_object_read_by_its_attributes(self):
        @declare_arguments(column="object with the attributes name, percentiles or None")
        def entry(column):
            return column

        assert entry.__arguments__ == {"column": "object with the attributes name, percentiles or None"}
        own = types.SimpleNamespace(name="a", percentiles=[1, 2, 3], value_counts=None)
        assert entry(own) is own and entry(None) is None and entry(DataColumn("a")).name == "a"
        with pytest.raises(TypeError, match=r"^Argument 'column' has incorrect type \(expected an object with the "
                                            r"attributes name and percentiles or None, got Series without "
                                            r"percentiles\)$"):
            entry(pd.Series([1], name="a"))

    def test_an_attribute_held_to_a_text(self):
        kind = "object with the attributes name as a text, percentiles"

        @declare_arguments(column=kind)
        def entry(column):
            return column

        assert entry.__arguments__ == {"column": kind}
        for name in ("a", np.str_("a")):
            own = types.SimpleNamespace(name=name, percentiles=None)
            assert entry(own) is own
        with pytest.raises(TypeError, match=r"^Argument 'column' has incorrect type \(expected an object whose name is "
                                            r"a text, got types.SimpleNamespace whose name is 0 \(int\)\)$"):
            entry(types.SimpleNamespace(name=0, percentiles=None))

    @pytest.mark.parametrize("kinds, error, text", [
        ({"absent": "text"}, TypeError, "has no parameter 'absent'"),
        ({"value": "object with the attributes"}, ValueError, "write 'object with the attributes <name>, <name>'"),
        # the words and their blank, then no name: an empty list, never one that checks nothing
        ({"value": "object with the attributes "}, ValueError,
         re.escape("write 'object with the attributes <name>, <name>', not 'object with the attributes ': '' is no "
                   "attribute name.")),
        ({"value": "object with the attributes name,percentiles"}, ValueError,
         "write 'object with the attributes <name>, <name>'"),
        # read up to its first fault, a list would check fewer attributes than the entry reads
        # the text (cut when long) and the faulty name
        *[({"value": f"object with the attributes {names}"}, ValueError,
           re.escape("write 'object with the attributes <name>, <name>', not 'object with the attributes name")
           + ".*" + re.escape(f": {fault!r} is no attribute name."))
          for names, fault in [("name, percentiles,x", "percentiles,x"), ("name, ", ""), ("name, , percentiles", ""),
                               ("name, 1x", "1x"), ("name, per-centiles", "per-centiles"),
                               ("name as a text, percentiles as  a text", "percentiles as  a text")]],
        ({"value": "frame"}, ValueError, "No kind of argument is called 'frame'."),
        ({"value": "any"}, ValueError, "write 'any: <reason>'"),
        ({"value": "instance of"}, ValueError, "write 'instance of <module>.<Class>'"),
    ])
    def test_a_faulty_declaration_fails_at_once(self, kinds, error, text):
        with pytest.raises(error, match=text):
            declare_arguments(**kinds)(lambda value: value)


def entries_with_exact_types():
    for name, (fn, bound) in sorted(ENTRIES.items()):
        kinds = getattr(fn, "__arguments__", {})
        if any(kind in NEAR_KIND for kind in kinds.values()):
            yield pytest.param(name, id=name.rsplit(".", 2)[-2] + "." + name.rsplit(".", 1)[-1])


def wrong_value(kind):
    """A value that no check of `kind` takes (a real number stays a number: its conversion may come first)."""
    if kind in NEAR_KIND:
        return NEAR_KIND[kind][0]
    if kind.split(" (")[0].removesuffix(" or None") == "real number":
        return 0.5
    return NoWork()


@pytest.mark.parametrize("name", list(entries_with_exact_types()))
def test_exact_types_are_tested_before_the_kinds_checked_beyond_them(name):
    """Given a frame of None (or any other wrong kind) beside an argument of the wrong exact type, the entry
    names the exact type first, in parameter order among them, as it always has."""
    fn, bound = ENTRIES[name]
    declared = fn.__arguments__
    first = next(arg for arg, kind in declared.items() if kind in NEAR_KIND)
    values = [wrong_value(kind) for arg, kind in declared.items() if not arg.startswith("*")]
    with pytest.raises(TypeError) as raised:
        fn(*([NoWork()] if bound else []), *values)
    kind = declared[first]
    assert str(raised.value) == f"Argument '{first}' has incorrect type (expected {kind}, got {NEAR_KIND[kind][1]})"


def batch_column():
    from orvik_dralk_utils.drift.batch.constraints.column import DataColumn as BatchColumn
    from orvik_dralk_utils.drift.batch.util.constants import ColumnType
    return BatchColumn("a", ColumnType.NUMERIC_CONTINUOUS)


LEARNING = {"enable_two_col_learner": True, "categorical_unique_threshold": 0.5, "max_distinct_categories": 10,
            "max_ranges_modifier": 1.0, "tail_discard_threshold": 0.01}
STATISTICS = {"total_rows": 4, "categorical_unique_threshold": 0.5, "max_distinct_categories": 10,
              "max_ranges_modifier": 1.0, "tail_discard_threshold": 0.01}


def learning_entry(entry, **wrong):
    from orvik_dralk_utils.drift.batch.constraints.learner import FeatureRuleLearner
    return lambda: getattr(FeatureRuleLearner(NoWork(), ["a"], [], NoWork()), entry)(**{**LEARNING, **wrong})


def statistics_entry(**wrong):
    from orvik_dralk_utils.drift.batch.constraints.learner import ColStatsComputer
    return lambda: ColStatsComputer(NoWork(), NoWork(), NoWork(), ["a"], [], NoWork()).compute_stats(
        **{**STATISTICS, **wrong})


def number_text(name, text):
    return f"Argument '{name}' has incorrect type (expected a real number, got str '{text}')"


UNSUPPORTED = ("Drift detection is not supported for bogus. Supported types for model drift are: ['binary', "
               "'multiclass']. Supported types for data drift are: ['binary', 'multiclass', 'regression']")
NO_SCORE = "The score function is invalid. Please send a valid function in input."
SCORE_TABLE = pd.DataFrame({"a": [1.0, 2.0], "y": [0, 1]})


def builder(frame):
    """The builder on `frame` with a problem type it does not support, the other settings sound."""
    return SentinelBuilder(frame, {"problem_type": "bogus", "label_column": "y", "feature_columns": ["a"]})


def inert_builder():
    return SentinelBuilder(None, {"enable_drift": False})


def under_scikit_learn(version, call):
    """call() while the loaded scikit-learn reports `version`."""
    import sklearn
    loaded = sklearn.__version__
    sklearn.__version__ = version
    try:
        return call()
    finally:
        sklearn.__version__ = loaded


def empty_spans_handed_back(**settings):
    """Whether merge_ranges hands an empty input back as it is (the same list), given `settings`."""
    from orvik_dralk_utils.drift.batch.constraints.bounded_span import merge_ranges
    spans = []
    return merge_ranges(spans, **settings) is spans


def spans_joined(**settings):
    from orvik_dralk_utils.drift.batch.constraints.bounded_span import Range, merge_ranges
    return merge_ranges([Range((0, 1), 1)], **settings)


def skipped_column_count(frame, total_rows=4):
    """The count a column passed over takes from compute_stats given `frame`."""
    column = batch_column()
    column.skip_learning = True
    assert column.compute_stats(frame, total_rows, 10) is None
    return column.count


def configuration_changed(new_config, names):
    """(the answer, whether the existing parameters still hold "protected_attributes")."""
    existing = {"features": [], "protected_attributes": ["a"]}
    answer = ProxyFairnessOps.is_protected_attr_config_modified(existing, new_config, names)
    return answer, "protected_attributes" in existing


CORRELATED = {"feature": "a", "correlated_attributes": [{"feature": "zip", "correlation_value": 0.5}]}
PROTECTING = {"parameters": {"features": [], "protected_attributes": ["a"]}}
FEW_ROWS = pd.DataFrame({"a": [1.0, 2.0, 3.0]})


def distribution_rows(configuration, maj_min, attribute="a"):
    """The distribution rows of the group `maj_min` of a table whose protected attribute "a" holds "x"."""
    table = pd.DataFrame({"a": ["x", "y"], "label": [1, 0], "zip": ["1", "2"]})
    inputs = {"class_label": "label", "favourable_class": [1], "unfavourable_class": [0]}
    return ProxyFairnessOps.compute_correlated_attr_distribution(table, configuration, inputs, attribute, maj_min)


def mapping_text(name, given="NoneType"):
    return f"Argument '{name}' has incorrect type (expected a mapping, got {given})"


# The orders the entries state. The learning entries: the two thresholds are converted (the categorical one
# first), then the exact integers are tested; the switch and the frame, checked beyond those, come last. The
# entries whose stated first step is no argument's type (a problem type, a score function, the library version,
# a target's two classes, the type of what the score function answered) take it before any declared kind.
STATED_ORDERS = [
    ("learning: the tail threshold before the category limit",
     learning_entry("learn_constraints", tail_discard_threshold="0.01", max_distinct_categories=1.5),
     TypeError, number_text("tail_discard_threshold", "0.01")),
    ("learning: the category threshold before the tail threshold",
     learning_entry("learn_constraints", categorical_unique_threshold="0.5", tail_discard_threshold="0.01"),
     TypeError, number_text("categorical_unique_threshold", "0.5")),
    ("one-pass learning: the tail threshold before the category limit",
     learning_entry("learn_constraints_v2", tail_discard_threshold="0.01", max_distinct_categories=None),
     TypeError, number_text("tail_discard_threshold", "0.01")),
    ("learning: the category limit before the switch",
     learning_entry("learn_constraints_v2", enable_two_col_learner="yes", max_distinct_categories=True),
     TypeError, "Argument 'max_distinct_categories' has incorrect type (expected int, got bool)"),
    ("statistics: the thresholds before the row count",
     statistics_entry(total_rows=4.0, tail_discard_threshold="0.01"), TypeError,
     number_text("tail_discard_threshold", "0.01")),
    ("statistics: the row count before the category limit",
     statistics_entry(total_rows=4.0, max_distinct_categories="10"),
     TypeError, "Argument 'total_rows' has incorrect type (expected int, got float)"),
    ("column statistics: the threshold before the row count and the frame",
     lambda: batch_column().compute_stats(None, 4.0, 10, "0.01"), TypeError,
     number_text("tail_discard_threshold", "0.01")),
    ("column statistics: the bucket limit before the frame",
     lambda: batch_column().compute_stats(None, 4, 10.0), TypeError,
     "Argument 'max_bins_for_range_constraint' has incorrect type (expected int, got float)"),
    ("builder: the problem type before a frame of None", lambda: builder(None), Exception, UNSUPPORTED),
    ("builder: the problem type before a list for the frame", lambda: builder([[1.0, 0]]), Exception, UNSUPPORTED),
    ("builder: the problem type before a Series for the frame", lambda: builder(pd.Series([1.0])), Exception,
     UNSUPPORTED),
    ("builder's validation called itself: the problem type before the frame",
     lambda: inert_builder()._validate_drift_input(None, {"problem_type": "bogus"}), Exception, UNSUPPORTED),
    ("sentinel training: a false score before a frame of None",
     lambda: AccuracySentinel("y", ["a"]).generate(None, None), Exception, NO_SCORE),
    ("sentinel training: a false score before a batch size given as text",
     lambda: AccuracySentinel("y", ["a"]).generate(None, SCORE_TABLE, batch_size="10"), Exception, NO_SCORE),
    ("sentinel training: a false score before a switch given as text",
     lambda: AccuracySentinel("y", ["a"]).generate(0, SCORE_TABLE, optimise="no", progress_bar="yes"), Exception,
     NO_SCORE),
    ("sentinel: the library's version before a text for the features",
     lambda: under_scikit_learn("1.2.2", lambda: AccuracySentinel(["y"], "a")), DriftException,
     "Unsupported version 1.2.2 of scikit-learn. Use 1.1.3."),
    ("sentinel balancing: a target without a wrong prediction before the table",
     lambda: AccuracySentinel("y", ["a"])._balance_data(None, pd.Series([1, 1, 1])), DriftException,
     "There are no incorrect predictions from the client model. The client model seems to be over-fitted. Please "
     "retry this configuration after re-training client model."),
    ("score check: a list of probabilities before a row count given as text",
     lambda: AccuracySentinel("y", ["a"])._validate_score_probabilities([[0.5, 0.5]], "1"), Exception,
     "The probabilities output of score function is not of type numpy.ndarray."),
    ("score check: a list of predictions before a row count given as text",
     lambda: AccuracySentinel("y", ["a"])._validate_score_predictions([0], "1"), Exception,
     "The predictions output of score function is not of type numpy.ndarray."),
    # First steps that end the call with a result of their own (error None: the call returns `text`), and the
    # same entries refusing the argument when their first step lets the call go on.
    ("merge_ranges: an empty input before a buffer given as text", lambda: empty_spans_handed_back(buffer="x"),
     None, True),
    ("merge_ranges: an empty input before switches given as text",
     lambda: empty_spans_handed_back(discard="no", is_integer="yes"), None, True),
    ("merge_ranges: spans to join, a buffer given as text", lambda: spans_joined(buffer="x"), TypeError,
     number_text("buffer", "x")),
    ("merge_ranges: spans to join, a switch given as text", lambda: spans_joined(discard="no"), TypeError,
     "Argument 'discard' has incorrect type (expected a truth value, got str 'no')"),
    ("column statistics: a skipped column takes its row count before a frame of None",
     lambda: skipped_column_count(None), None, 4),
    ("column statistics: a skipped column takes its row count before a list for the frame",
     lambda: skipped_column_count([[1.0]]), None, 4),
    ("column statistics: a skipped column's row count is still tested first",
     lambda: skipped_column_count(None, total_rows=4.0), TypeError,
     "Argument 'total_rows' has incorrect type (expected int, got float)"),
    ("column statistics: a learnt column's frame of None", lambda: batch_column().compute_stats(None, 4, 10),
     TypeError, "Argument 'training_data' takes a Spark DataFrame, not None"),
    ("configuration change: no protected attributes before a new configuration of None",
     lambda: configuration_changed(None, []), None, (False, False)),
    ("configuration change: protected attributes of None before a new configuration of None",
     lambda: configuration_changed(None, None), None, (False, False)),
    ("configuration change: protected attributes, a new configuration of None",
     lambda: configuration_changed(None, ["a"]), TypeError, mapping_text("new_config")),
    ("correlated attributes: details given before a configuration of None",
     lambda: ProxyFairnessOps.co_related_attributes_exist(None, "a", CORRELATED), None, True),
    ("correlated attributes: no details, a configuration of None",
     lambda: ProxyFairnessOps.co_related_attributes_exist(None, "a"), TypeError,
     mapping_text("fairness_configuration")),
    ("perturbation: an attribute not protected before details of the wrong form",
     lambda: ProxyFairnessOps.skip_perturbation({"parameters": {"features": []}}, "a", ["zip"]), None, False),
    ("perturbation: a protected attribute's details of the wrong form",
     lambda: ProxyFairnessOps.skip_perturbation(PROTECTING, "a", ["zip"]), TypeError,
     mapping_text("feature_details", "list")),
    ("bins: fewer rows than bins_count before an attribute given as a list",
     lambda: BandAssigner.get_bins_mapping(FEW_ROWS, ["a"]), None, []),
    ("bins: rows enough, an attribute given as a list",
     lambda: BandAssigner.get_bins_mapping(FEW_ROWS, ["a"], bins_count=3), TypeError,
     "Argument 'attribute' takes one column name, not a list (['a'])"),
    ("distribution rows: a group no row holds before a configuration of None",
     lambda: distribution_rows(None, maj_min="z"), None, {}),
    ("distribution rows: a group with rows, a configuration of None",
     lambda: distribution_rows(None, maj_min="x"), TypeError, mapping_text("fairness_configuration")),
    ("distribution rows: a missing protected column before a configuration of None",
     lambda: distribution_rows(None, maj_min="x", attribute="b"), KeyError,
     "\"The table has no column 'b', the protected attribute"),
]


@pytest.mark.parametrize("label, call, error, text", STATED_ORDERS, ids=[row[0] for row in STATED_ORDERS])
def test_entries_check_in_their_stated_order(label, call, error, text):
    if error is None:
        result = call()
        assert type(result) is type(text) and result == text, result
        return
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value).startswith(text), str(raised.value)


if __name__ == "__main__":
    RECORD.write_text(json.dumps(declared_kinds(), indent=1) + "\n")
