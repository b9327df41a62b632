"""The native boundary toolkit against Python's own behaviour.

Every native module answers and fails through these helpers, so each row runs a helper and the Python
code it stands for on the same input and asks for the same outcome: the same result (type and repr), or
the same error type with the same args. The helpers are reached through the test-only extension module
orvik_dralk_utils._boundary_probe.
"""
import array
import decimal
import fractions
import math
import subprocess
import sys
import types
from collections.abc import Mapping

import numpy as np
import pandas as pd
import pytest

from orvik_dralk_utils import _boundary_probe as probe


def outcome(fn, *args):
    """("value", type, repr) of a result, or ("error", type, args) of the error it raised."""
    try:
        value = fn(*args)
    except Exception as error:  # noqa: BLE001 - the error is the outcome compared
        return ("error", type(error), error.args)
    return ("value", type(value), repr(value))


def python_unpack(value, n):
    scope = {"value": value}
    exec(", ".join(f"t{i}" for i in range(n)) + ", = value", scope)
    return [scope[f"t{i}"] for i in range(n)]


class Sequence:
    """Iterable through the old __getitem__ protocol only."""

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return i


class NotIterable:
    __iter__ = None


class BadIterator:
    def __iter__(self):
        return 5


def failing_after_one():
    yield 1
    raise LookupError("broken source")


# (label, a factory of the value, so a generator is fresh for each side)
UNPACK_VALUES = [
    ("int", lambda: 5),
    ("none", lambda: None),
    ("float", lambda: 1.5),
    ("empty tuple", lambda: ()),
    ("one", lambda: (1,)),
    ("two", lambda: (1, 2)),
    ("three", lambda: [1, 2, 3]),
    ("text", lambda: "ab"),
    ("dict", lambda: {"a": 1, "b": 2}),
    ("iterator", lambda: iter([7])),
    ("getitem protocol", Sequence),
    ("__iter__ None", NotIterable),
    ("__iter__ returns no iterator", BadIterator),
    ("source fails midway", failing_after_one),
]


@pytest.mark.parametrize("n", [1, 2, 3])
@pytest.mark.parametrize("label, make", UNPACK_VALUES, ids=[r[0] for r in UNPACK_VALUES])
def test_unpack_as_python(label, make, n):
    assert outcome(probe.unpack, make(), n) == outcome(python_unpack, make(), n)


@pytest.mark.parametrize("label, make", UNPACK_VALUES, ids=[r[0] for r in UNPACK_VALUES])
def test_unpack_pair_as_python(label, make):
    assert outcome(probe.unpack_pair, make()) == outcome(lambda v: tuple(python_unpack(v, 2)), make())


KEYS = ["a", ("a", "b"), (), ((1, 2),), (None,), 1, None, frozenset({1})]


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_key_error_carries_the_key_as_a_mapping_does(key):
    assert outcome(probe.raise_key_error, key) == outcome(lambda k: {}[k], key)


class HalfUp(float):
    def __round__(self, ndigits=None):
        return "own rounding"


ROUND_VALUES = [
    0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.125, 0.375, 2.675, 1.005, -2.675, 123.456, 1e300, 1.7976931348623157e308,
    1e-300, 5e-324, 1e16 + 1.5, -0.0, 0.0, math.nan, math.inf, -math.inf,
    0, 7, -15, 25, -25, 10**30 + 5, -(10**30) - 5, True, False,
    decimal.Decimal("2.5"), decimal.Decimal("-1.235"), fractions.Fraction(5, 2), fractions.Fraction(-7, 3),
    np.float64(2.5), np.float32(0.125), np.int64(-25), HalfUp(1.5), "2.5", None, [1.5],
]
NDIGITS = [None, 0, 1, 2, 3, -1, -2, 300, -300]


@pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning")  # NumPy's, on both sides
@pytest.mark.parametrize("ndigits", NDIGITS)
@pytest.mark.parametrize("value", ROUND_VALUES, ids=lambda v: f"{type(v).__name__}:{v!r}")
def test_round_as_python(value, ndigits):
    expected = outcome(round, value) if ndigits is None else outcome(round, value, ndigits)
    assert outcome(probe.py_round, value, ndigits) == expected


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class IntOnly:
    def __int__(self):
        return 3


class FloatOnly:
    def __float__(self):
        return 2.5


NUMBERS = [
    0, -1, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 2**1024, True, False, 1.5, -0.0, math.nan, math.inf,
    "1", "1.5", None, b"1", np.int64(-5), np.uint64(2**64 - 1), np.float64(2.5), np.float32(0.1),
    Index(12), Index(2**70), IntOnly(), FloatOnly(), decimal.Decimal("1.5"), fractions.Fraction(1, 3),
]


@pytest.mark.parametrize("value", NUMBERS, ids=lambda v: f"{type(v).__name__}:{v!r}")
def test_number_conversions_as_python(value):
    # A C long long parameter takes its argument as array('q') does; a C double one as math.ldexp(x, 0),
    # which gives x back unchanged.
    assert outcome(probe.to_int64, value) == outcome(lambda v: array.array("q", [v])[0], value)
    assert outcome(probe.to_real, value) == outcome(lambda v: math.ldexp(v, 0), value)


class Odd:
    """A mapping whose look-ups fail in several ways."""

    def __getitem__(self, key):
        if key == "index":
            raise IndexError("no such position")
        if key == "sub":
            raise type("MissingKey", (KeyError,), {})("sub")
        raise KeyError(key)


class Attributes:
    plain = 1

    @property
    def missing(self):
        raise AttributeError("computed, then missing")

    @property
    def broken(self):
        raise ValueError("broken property")


class Truth:
    """A value whose bool() raises the error it is built with."""

    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


ABSENT = object()


def truth_or_absent(value):
    try:
        return bool(value)
    except (ValueError, TypeError):
        return ABSENT


LOOKUPS = [
    # (label, the helper's call, the Python it stands for, with ABSENT for "not there")
    ("dict hit", lambda: probe.dict_get({"a": 1}, "a"), lambda: {"a": 1}.get("a", ABSENT)),
    ("dict miss", lambda: probe.dict_get({"a": 1}, "b"), lambda: {"a": 1}.get("b", ABSENT)),
    ("dict tuple key", lambda: probe.dict_get({("a", 1): 2}, ("a", 1)), lambda: {("a", 1): 2}.get(("a", 1), ABSENT)),
    ("dict unhashable", lambda: probe.dict_get({}, [1]), lambda: {}.get([1], ABSENT)),
    ("dict value None", lambda: probe.dict_get({"a": None}, "a"), lambda: {"a": None}.get("a", ABSENT)),
    ("item miss", lambda: probe.item_or_absent(Odd(), "x"), lambda: ABSENT),
    ("item KeyError subclass", lambda: probe.item_or_absent(Odd(), "sub"), lambda: ABSENT),
    ("item other error", lambda: probe.item_or_absent(Odd(), "index"), lambda: Odd()["index"]),
    ("item hit", lambda: probe.item_or_absent({"k": 3}, "k"), lambda: {"k": 3}["k"]),
    ("attr hit", lambda: probe.attr_or_absent(Attributes(), "plain"), lambda: getattr(Attributes(), "plain", ABSENT)),
    ("attr miss", lambda: probe.attr_or_absent(Attributes(), "none"), lambda: getattr(Attributes(), "none", ABSENT)),
    ("attr property AttributeError", lambda: probe.attr_or_absent(Attributes(), "missing"),
     lambda: getattr(Attributes(), "missing", ABSENT)),
    ("attr property other error", lambda: probe.attr_or_absent(Attributes(), "broken"),
     lambda: getattr(Attributes(), "broken", ABSENT)),
    ("truth of a value", lambda: probe.truth_if_any([0]), lambda: truth_or_absent([0])),
    ("truth of a false value", lambda: probe.truth_if_any(""), lambda: truth_or_absent("")),
    ("truth of a frame", lambda: probe.truth_if_any(pd.DataFrame({"a": [1]})),
     lambda: truth_or_absent(pd.DataFrame({"a": [1]}))),
    ("truth of an empty series", lambda: probe.truth_if_any(pd.Series([], dtype=float)),
     lambda: truth_or_absent(pd.Series([], dtype=float))),
    ("truth of pd.NA", lambda: probe.truth_if_any(pd.NA), lambda: truth_or_absent(pd.NA)),
    ("truth of an array", lambda: probe.truth_if_any(np.array([1, 2])), lambda: truth_or_absent(np.array([1, 2]))),
    ("truth raising another error", lambda: probe.truth_if_any(Truth(LookupError("no truth"))),
     lambda: bool(Truth(LookupError("no truth")))),
]


@pytest.mark.parametrize("label, ours, python", LOOKUPS, ids=[r[0] for r in LOOKUPS])
def test_lookups_with_absent_as_python(label, ours, python):
    def as_pair():
        value = python()
        return (False, None) if value is ABSENT else (True, value)

    assert outcome(ours) == outcome(as_pair)


def test_guarded_name_is_the_bound_one_or_fails_with_name_error():
    module = types.ModuleType("scratch_globals")
    module.x = 1
    assert probe.bound_name(module, "x") == 1
    # A guarded import that failed left no name: the use fails as the module's own code would.
    assert outcome(probe.bound_name, module, "zz") == outcome(eval, "zz", vars(module))


def test_interned_text_is_pythons_interned_object():
    text = "".join(["boundary", "_interned_", str(id(object()))])
    assert probe.interned(text) is sys.intern(text)


@pytest.mark.parametrize(
    "value, module, name",
    [(np.float64(1.0), "numpy", "generic"), (1.0, "numpy", "generic"), (decimal.Decimal(1), "numbers", "Number"),
     ("1", "numbers", "Number"), (1, "numbers", "Number")],
    ids=repr,
)
def test_isinstance_of_lazily_loaded_class(value, module, name):
    assert probe.isinstance_of(value, module, name) == isinstance(value, getattr(__import__(module), name))


def keywords(a, b=0, *, c=1):
    return (a, b, c)


class Holder:
    def pair(self, x=None):
        return ("pair", self, x)


NOT_CALLABLE = 5

CALLS = [
    # (label, the helper's call, the Python call it stands for)
    ("no argument", lambda: probe.call(keywords), lambda: keywords()),
    ("one", lambda: probe.call(keywords, 1), lambda: keywords(1)),
    ("two", lambda: probe.call(keywords, 1, 2), lambda: keywords(1, 2)),
    ("bound method", lambda: probe.call(Holder().pair, 5)[::2], lambda: Holder().pair(5)[::2]),
    ("builtin", lambda: probe.call(len, "abc"), lambda: len("abc")),
    ("keyword", lambda: probe.call_with_keyword(keywords, 1, "c", 3), lambda: keywords(1, c=3)),
    ("keyword for a positional", lambda: probe.call_with_keyword(keywords, 1, "b", 3), lambda: keywords(1, b=3)),
    ("unknown keyword", lambda: probe.call_with_keyword(keywords, 1, "d", 3), lambda: keywords(1, d=3)),
    ("not callable", lambda: probe.call(NOT_CALLABLE), lambda: NOT_CALLABLE()),
    ("method", lambda: probe.call_method([3, 1], "index", 1), lambda: [3, 1].index(1)),
    ("method without argument", lambda: probe.call_method("ab", "upper"), lambda: "ab".upper()),
    ("method missing", lambda: probe.call_method([], "nope"), lambda: [].nope()),
    ("method raises", lambda: probe.call_method([3], "index", 9), lambda: [3].index(9)),
]


@pytest.mark.parametrize("label, ours, python", CALLS, ids=[r[0] for r in CALLS])
def test_calls_as_python(label, ours, python):
    assert outcome(ours) == outcome(python)


def python_raise(error_type, *args):
    raise error_type(*args)


RAISES = [
    ("text", lambda: probe.raise_error(ValueError, "bad value"), lambda: python_raise(ValueError, "bad value")),
    ("C++ text", lambda: probe.raise_error(ValueError, 12), lambda: python_raise(ValueError, "12")),
    ("own class", lambda: probe.raise_error(LookupError, "x"), lambda: python_raise(LookupError, "x")),
    ("instance of several args", lambda: probe.raise_instance(KeyError, ("a", "b")),
     lambda: python_raise(KeyError, "a", "b")),
    ("instance of no args", lambda: probe.raise_instance(ValueError, ()), lambda: python_raise(ValueError)),
    ("instance of no exception", lambda: probe.raise_instance(int, (1,)), lambda: python_raise(int, 1)),
    ("bare NotImplementedError", lambda: probe.raise_not_implemented(), lambda: python_raise(NotImplementedError)),
    ("NotImplementedError with text", lambda: probe.raise_not_implemented("later"),
     lambda: python_raise(NotImplementedError, "later")),
]


@pytest.mark.parametrize("label, ours, python", RAISES, ids=[r[0] for r in RAISES])
def test_raise_helpers_as_python(label, ours, python):
    assert outcome(ours) == outcome(python)


def test_raise_while_handling_keeps_the_caught_error_as_context():
    def fails():
        raise KeyError("inner")

    def python_while_handling(fn, error_type, message):
        try:
            return fn()
        except Exception:
            raise error_type(message)

    def chain(fn):
        try:
            fn()
        except Exception as error:
            context = error.__context__
            return (type(error), error.args, type(context), context.args, error.__cause__, error.__suppress_context__)

    try:
        raise OSError("the caller's own")
    except OSError as handled:
        ours = chain(lambda: probe.raise_while_handling(fails, ValueError, "outer"))
        assert ours == chain(lambda: python_while_handling(fails, ValueError, "outer"))
        # The error the caller is handling is left as it was.
        assert sys.exc_info()[1] is handled
    assert probe.raise_while_handling(lambda: 4, ValueError, "outer") == 4


@pytest.mark.parametrize(
    "cause", [KeyError("inner"), None, "not an exception"], ids=["an exception", "None", "no exception"]
)
@pytest.mark.parametrize("handling", [False, True], ids=["outside except", "inside except"])
@pytest.mark.parametrize("message, text", [("outer", "outer"), (12, "12")], ids=["text", "C++ text"])
def test_raise_from_chains_as_python(cause, handling, message, text):
    def python_from(error_type, message, cause):
        raise error_type(message) from cause

    def chain(fn):
        try:
            fn()
        except Exception as error:  # noqa: BLE001 - the error is the outcome compared
            context = error.__context__
            return (type(error), error.args, error.__cause__, error.__suppress_context__,
                    type(context), getattr(context, "args", None))

    ours = lambda: chain(lambda: probe.raise_from(ValueError, message, cause))  # noqa: E731
    python = lambda: chain(lambda: python_from(ValueError, text, cause))  # noqa: E731
    if not handling:
        assert ours() == python()
        return
    try:
        raise OSError("the caller's own")
    except OSError as handled:
        assert ours() == python()
        assert sys.exc_info()[1] is handled


INT64_RANGE = "it takes a whole number from -2**63 to 2**63 - 1."
COUNT_RANGE = "a count is a whole number from 1 to 2**63 - 1."


@pytest.mark.parametrize("value, error", [
    (1, None), (2**63 - 1, None), (-(2**63), None),
    (True, TypeError), (1.0, TypeError), (None, TypeError),
    (2**63, ValueError), (2**70, ValueError), (-(2**63) - 1, ValueError),
])
def test_require_int_takes_exactly_an_int_the_code_holds(value, error):
    if error is None:
        probe.require_int(value)
    elif error is TypeError:
        with pytest.raises(TypeError, match=rf"^Argument 'value' has incorrect type \(expected int, got {type(value).__name__}\)$"):
            probe.require_int(value)
    else:
        with pytest.raises(ValueError) as raised:
            probe.require_int(value)
        assert str(raised.value) == f"Argument 'value' is {value}, beyond what the code holds: {INT64_RANGE}"


def text_name_refusal(shown, type_name, text):
    return python_raise(TypeError, f"Column name {shown} is of type {type_name}, not str: column names are stored as "
                                   "texts. Convert the frame's column names first, frame.columns = "
                                   f"frame.columns.astype(str), and name this column '{text}'.")


TEXT_NAMES = [
    # (label, the helper's call, the Python it stands for)
    ("text names", lambda: probe.require_text_column_names(["a", "b c"]), lambda: None),
    ("a frame's integer labels", lambda: probe.require_text_column_names(pd.DataFrame({0: [1], 1: [2]}).columns),
     lambda: text_name_refusal("0", "int", "0")),
    ("NumPy integers", lambda: probe.require_text_column_names(np.arange(2)),
     lambda: text_name_refusal("0", "numpy.int64", "0")),
    ("the first name that is no text", lambda: probe.require_text_column_names(["a", 2.5, 3]),
     lambda: text_name_refusal("2.5", "float", "2.5")),
    ("NumPy text", lambda: probe.require_text_column_names([np.str_("a"), 1]), lambda: text_name_refusal("1", "int", "1")),
    ("no iterable", lambda: probe.require_text_column_names(3), lambda: iter(3)),
]


@pytest.mark.parametrize("label, ours, python", TEXT_NAMES, ids=[r[0] for r in TEXT_NAMES])
def test_column_names_must_be_text(label, ours, python):
    assert outcome(ours) == outcome(python)


def twice_x():
    return pd.DataFrame([[1, 2, 3]], columns=["x", "y", "x"])


def missing(table, name, purpose, holds):
    return python_raise(KeyError, f"The {table} has no column {name!r}, {purpose}; {holds}. Check the name's spelling "
                                  "and letter case.")


def repeated(table, count, name, purpose):
    return python_raise(ValueError, f"The {table} has {count} columns named {name!r}, {purpose}; rename or drop all but "
                                    "one of them.")


class Names:
    """A frame whose names are a plain list, as a Spark frame gives them."""

    def __init__(self, columns):
        self.columns = list(columns)


WIDE = pd.DataFrame([range(12)], columns=[f"c{i}" for i in range(12)])
TWO_LEVELS = pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]))
WIDE_HOLDS = "it holds 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7' and 4 more"

COLUMN_CHECKS = [
    # (label, the helper's call, the Python it stands for)
    ("columns held", lambda: probe.require_columns(WIDE, ["c1", "c0"]), lambda: None),
    ("the first column missing, the first few held", lambda: probe.require_columns(WIDE, ["c1", "agee", "x"]),
     lambda: missing("training table", "agee", "a feature column", WIDE_HOLDS)),
    ("a table without columns", lambda: probe.require_columns(pd.DataFrame(), ["a"]),
     lambda: missing("training table", "a", "a feature column", "it holds no column")),
    ("a name held twice", lambda: probe.require_columns(twice_x(), ["y", "x"], "payload", "which a rule reads"),
     lambda: repeated("payload", 2, "x", "which a rule reads")),
    ("another name held twice, not read", lambda: probe.require_columns(twice_x(), ["y"]), lambda: None),
    ("a missing name before one held twice", lambda: probe.require_columns(twice_x(), ["z", "x"]),
     lambda: missing("training table", "z", "a feature column", "it holds 'x', 'y', 'x'")),
    ("a list for a name", lambda: probe.require_columns(twice_x(), [["y"]], "payload"),
     lambda: python_raise(TypeError, "A column name of the payload must be a single label, got list: ['y']")),
    ("Spark's names: a list held twice", lambda: probe.require_columns(Names(["a", "b", "a"]), ["a"], spark=True),
     lambda: repeated("training table", 2, "a", "a feature column")),
    ("Spark's names: letter case left to Spark", lambda: probe.require_columns(Names(["Age"]), ["age"], spark=True),
     lambda: None),
    ("exact names: letter case is another name", lambda: probe.require_columns(Names(["Age"]), ["age"]),
     lambda: missing("training table", "age", "a feature column", "it holds 'Age'")),
    ("Spark's names: a missing name", lambda: probe.require_columns(Names(["Age"]), ["agee"], spark=True),
     lambda: missing("training table", "agee", "a feature column", "it holds 'Age'")),
    ("one column", lambda: probe.one_column(twice_x(), "y", "payload", "which a rule reads"), lambda: twice_x()["y"]),
    ("one column, missing", lambda: probe.one_column(twice_x(), "z", "payload", "which a rule reads"),
     lambda: missing("payload", "z", "which a rule reads", "it holds 'x', 'y', 'x'")),
    ("one column, held twice", lambda: probe.one_column(twice_x(), "x", "table", "the label column"),
     lambda: repeated("table", 2, "x", "the label column")),
    ("one column, a list of names", lambda: probe.one_column(twice_x(), ["y"], "payload", "which a rule reads"),
     lambda: python_raise(TypeError, "A column name of the payload must be a single label, got list: ['y']")),
    ("one column, a label of several columns", lambda: probe.one_column(TWO_LEVELS, "a", "table", "the label column"),
     lambda: repeated("table", 2, "a", "the label column")),
]


@pytest.mark.parametrize("label, ours, python", COLUMN_CHECKS, ids=[r[0] for r in COLUMN_CHECKS])
def test_column_check_names_the_missing_or_repeated_column(label, ours, python):
    assert outcome(ours) == outcome(python)


def kind_refusal(expected, given, fix=""):
    return python_raise(TypeError, f"Argument '{'column' if 'Series' in expected else 'training_data'}' takes "
                                   f"{expected}, not {given}" + (f": {fix}." if fix else ""))


FRAME = pd.DataFrame({"a": [1, 2]})
PANDAS, SPARK, SERIES = "a pandas DataFrame", "a Spark DataFrame", "a pandas Series (one column)"


def frame_kinds(spark):
    spark_frame = spark.createDataFrame(FRAME)
    return [
        # (label, the check, the value, the Python it stands for)
        ("a pandas frame", probe.require_pandas_frame, FRAME, lambda: None),
        ("a frame of a pandas subclass", probe.require_pandas_frame, type("Sub", (pd.DataFrame,), {})(FRAME),
         lambda: None),
        ("a Spark frame for pandas", probe.require_pandas_frame, spark_frame,
         lambda: kind_refusal(PANDAS, "a pyspark.sql.DataFrame", "convert it first with .toPandas()")),
        ("None for pandas", probe.require_pandas_frame, None, lambda: kind_refusal(PANDAS, "None", "pass the frame")),
        ("a column for a frame", probe.require_pandas_frame, FRAME["a"], lambda: kind_refusal(PANDAS, "a pandas.Series")),
        ("a list for a frame", probe.require_pandas_frame, [1], lambda: kind_refusal(PANDAS, "a list")),
        ("an int for a frame", probe.require_pandas_frame, 1, lambda: kind_refusal(PANDAS, "an int")),
        ("a Spark frame", probe.require_spark_frame, spark_frame, lambda: None),
        ("a pandas frame for Spark", probe.require_spark_frame, FRAME,
         lambda: kind_refusal(SPARK, "a pandas.DataFrame", "convert it first with spark.createDataFrame(frame)")),
        ("None for Spark", probe.require_spark_frame, None, lambda: kind_refusal(SPARK, "None", "pass the frame")),
        ("a Spark column for Spark", probe.require_spark_frame, spark_frame["a"],
         lambda: kind_refusal(SPARK, "a pyspark.sql.Column")),
        ("a pandas column", probe.require_pandas_column, FRAME["a"], lambda: None),
        ("a frame for a column", probe.require_pandas_column, FRAME,
         lambda: kind_refusal(SERIES, "a pandas.DataFrame", "pick the column, frame['name']")),
        ("None for a column", probe.require_pandas_column, None, lambda: kind_refusal(SERIES, "None", "pass the column")),
        ("a Spark column for a column", probe.require_pandas_column, spark_frame["a"],
         lambda: kind_refusal(SERIES, "a pyspark.sql.Column")),
        ("an array for a column", probe.require_pandas_column, np.arange(2),
         lambda: kind_refusal(SERIES, "a numpy.ndarray")),
        ("a name", probe.require_column_name, "y", lambda: None),
        ("None for a name, left to the column check", probe.require_column_name, None, lambda: None),
        ("a pandas column for a name", probe.require_column_name, FRAME["a"],
         lambda: python_raise(TypeError, "Argument 'label_column' takes a column name, not a pandas.Series: pass the "
                                         "column's name.")),
        ("a Spark column for a name", probe.require_column_name, spark_frame["a"],
         lambda: python_raise(TypeError, "Argument 'label_column' takes a column name, not a pyspark.sql.Column: pass "
                                         "the column's name.")),
    ]


def test_frame_kind_checks_name_the_argument_the_kind_and_the_fix(spark):
    for label, check, value, python in frame_kinds(spark):
        assert outcome(check, value) == outcome(python), label


def test_frame_kind_checks_never_load_spark():
    # A process without Spark still checks pandas frames and columns, and the checks do not import it.
    code = (
        "import sys; sys.modules['pyspark'] = None\n"
        "import pandas as pd\n"
        "from orvik_dralk_utils import _boundary_probe as probe\n"
        "probe.require_pandas_frame(pd.DataFrame({'a': [1]}))\n"
        "probe.require_pandas_column(pd.Series([1]))\n"
        "try:\n"
        "    probe.require_spark_frame(pd.DataFrame({'a': [1]}))\n"
        "except TypeError as e:\n"
        "    print(e)\n"
        "print(sorted(m for m in sys.modules if m.startswith('pyspark.')))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.splitlines() == [
        "Argument 'training_data' takes a Spark DataFrame, not a pandas.DataFrame: convert it first with "
        "spark.createDataFrame(frame).",
        "[]",
    ]


ARGUMENTS = [
    # (label, the helper's call, the Python it stands for)
    ("a list of names", lambda: probe.require_column_list(["a"]), lambda: None),
    ("a frame's columns", lambda: probe.require_column_list(WIDE.columns), lambda: None),
    ("a text read letter by letter", lambda: probe.require_column_list("price"),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a single str ('price'): "
                                     "pass ['price'].")),
    ("NumPy text", lambda: probe.require_column_list(np.str_("ab")),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a single numpy.str_ "
                                     "('ab'): pass ['ab'].")),
    ("bytes", lambda: probe.require_column_list(b"ab"),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a single bytes "
                                     "(b'ab'): pass [b'ab'].")),
    ("no iterable", lambda: probe.require_column_list(3),
     lambda: python_raise(TypeError, "Argument 'columns' has incorrect type (expected a list of column names, got "
                                     "int)")),
    ("a list of labels", lambda: probe.require_value_list([1, "yes"]), lambda: None),
    ("a label text read letter by letter", lambda: probe.require_value_list("yes"),
     lambda: python_raise(TypeError, "Argument 'favourable_class' takes a list of labels, not a single str ('yes'): "
                                     "pass ['yes'].")),
    ("no iterable of labels", lambda: probe.require_value_list(1),
     lambda: python_raise(TypeError, "Argument 'favourable_class' has incorrect type (expected a list of labels, got "
                                     "int)")),
    ("a float", lambda: probe.require_real_number(0.8), lambda: None),
    ("an int", lambda: probe.require_real_number(1), lambda: None),
    ("a NumPy number", lambda: probe.require_real_number(np.float32(0.5)), lambda: None),
    ("a number as text", lambda: probe.require_real_number("0.8"),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got str "
                                     "'0.8'): pass the number itself, 0.8, not its text")),
    ("a count as text", lambda: probe.require_real_number("10"),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got str "
                                     "'10'): pass the number itself, 10, not its text")),
    ("a text that is no number", lambda: probe.require_real_number("high"),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got str "
                                     "'high')")),
    ("None", lambda: probe.require_real_number(None),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got "
                                     "NoneType)")),
    ("a decimal setting", lambda: probe.to_real_argument(decimal.Decimal("0.25")), lambda: 0.25),
    ("a NumPy integer setting", lambda: probe.to_real_argument(np.int64(3)), lambda: 3.0),
    ("a setting as text", lambda: probe.to_real_argument("0.01"),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got str "
                                     "'0.01'): pass the number itself, 0.01, not its text")),
    ("a setting of None", lambda: probe.to_real_argument(None),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got "
                                     "NoneType)")),
    ("names listed once", lambda: probe.require_distinct_names(iter(["a", "b", ["c"]])), lambda: None),
    ("the first name listed twice", lambda: probe.require_distinct_names(["a", "b", "b", "a", "a"]),
     lambda: python_raise(ValueError, "Argument 'feature_columns' lists 'a' 3 times: list each column once.")),
    ("a callable", lambda: probe.require_callable(print), lambda: None),
    ("None for a callable", lambda: probe.require_callable(None),
     lambda: python_raise(TypeError, "Argument 'callback' has incorrect type (expected a callable, got NoneType)")),
    ("an integer", lambda: probe.require_integer(np.int64(500)), lambda: 500),
    ("an integer as text", lambda: probe.require_integer("500"),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got str "
                                     "'500'): pass the number itself, 500, not its text")),
    ("a fraction as text", lambda: probe.require_integer("0.5"),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got str "
                                     "'0.5')")),
    ("a float", lambda: probe.require_integer(500.0),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got float)")),
    ("an integer beyond 64 bits", lambda: probe.require_integer(2**64),
     lambda: python_raise(ValueError, f"Argument 'batch_size' is {2**64}, beyond what the code holds: {INT64_RANGE}")),
    ("an integer below 64 bits", lambda: probe.require_integer(-(2**63) - 1),
     lambda: python_raise(ValueError, f"Argument 'batch_size' is {-(2**63) - 1}, beyond what the code holds: "
                                      f"{INT64_RANGE}")),
    ("a NumPy integer beyond 63 bits", lambda: probe.require_integer(np.uint64(2**64 - 1)),
     lambda: python_raise(ValueError, f"Argument 'batch_size' is {2**64 - 1}, beyond what the code holds: "
                                      f"{INT64_RANGE}")),
    ("the largest integer", lambda: probe.require_integer(2**63 - 1), lambda: 2**63 - 1),
    ("a truth value for an integer", lambda: probe.require_integer(True),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got bool)")),
    ("a NumPy truth value for an integer", lambda: probe.require_integer(np.True_),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got "
                                     "numpy.bool_)")),
    ("an array of one integer", lambda: probe.require_integer(np.array([5])),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got "
                                     "numpy.ndarray)")),
    ("an array of no dimension", lambda: probe.require_integer(np.array(5)),
     lambda: python_raise(TypeError, "Argument 'batch_size' has incorrect type (expected an integer, got "
                                     "numpy.ndarray)")),
    ("a count", lambda: probe.require_count(10), lambda: 10),
    ("a NumPy integer count", lambda: probe.require_count(np.int64(3)), lambda: 3),
    ("a count written as a whole real", lambda: probe.require_count(3.0), lambda: 3),
    ("the largest count", lambda: probe.require_count(2**63 - 1), lambda: 2**63 - 1),
    *[(f"a count of {value!r}", lambda value=value: probe.require_count(value),
       lambda value=value: python_raise(ValueError, f"Argument 'bins_count' is {value!r}, outside the range where it "
                                                    f"means anything: {COUNT_RANGE}"))
      for value in (0, -1, 2.5, math.inf, math.nan, np.float64(0.5), 2**63, 10**30, 1e19,
                    # one past the largest count, written as a real: never wrapped to a negative number
                    2.0**63, np.float64(2.0**63))],
    ("the largest count written as a real", lambda: probe.require_count(2.0**63 - 1024), lambda: 2**63 - 1024),
    ("a count as text", lambda: probe.require_count("10"),
     lambda: python_raise(TypeError, "Argument 'bins_count' has incorrect type (expected a whole number, got str "
                                     "'10'): pass the number itself, 10, not its text")),
    ("a truth value for a count", lambda: probe.require_count(True),
     lambda: python_raise(TypeError, "Argument 'bins_count' has incorrect type (expected a whole number, got "
                                     "bool)")),
    ("None for a count", lambda: probe.require_count(None),
     lambda: python_raise(TypeError, "Argument 'bins_count' has incorrect type (expected a whole number, got "
                                     "NoneType)")),
    ("an array for a count", lambda: probe.require_count(np.array([3])),
     lambda: python_raise(TypeError, "Argument 'bins_count' has incorrect type (expected a whole number, got "
                                     "numpy.ndarray)")),
    ("a setting of NaN", lambda: probe.to_real_setting(math.nan),
     lambda: python_raise(ValueError, "Argument 'threshold' is nan, which is no number a setting can compare with: "
                                      "pass a number.")),
    ("a NumPy setting of NaN", lambda: probe.to_real_setting(np.float32("nan")),
     lambda: python_raise(ValueError, "Argument 'threshold' is nan, which is no number a setting can compare with: "
                                      "pass a number.")),
    ("a decimal setting of NaN", lambda: probe.to_real_setting(decimal.Decimal("NaN")),
     lambda: python_raise(ValueError, "Argument 'threshold' is Decimal('NaN'), which is no number a setting can "
                                      "compare with: pass a number.")),
    ("an infinite setting", lambda: probe.to_real_setting(-math.inf), lambda: -math.inf),
    ("a setting of a truth value", lambda: probe.to_real_setting(True), lambda: 1.0),
    ("a setting's text", lambda: probe.to_real_setting("nan"),
     lambda: python_raise(TypeError, "Argument 'threshold' has incorrect type (expected a real number, got str "
                                     "'nan'): pass the number itself, nan, not its text")),
    ("a frame for names", lambda: probe.require_column_list(FRAME),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a pandas.DataFrame: "
                                     "pass a list of the columns' names.")),
    ("a Series for names", lambda: probe.require_column_list(FRAME["a"]),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a pandas.Series: pass "
                                     "a list of the columns' names.")),
    ("a set of names", lambda: probe.require_column_list({"a"}),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a set ({'a'}): a set's "
                                     "order changes from one process to the next, and the order of the rules and "
                                     "their ids with it; pass a list, in the order wanted.")),
    ("a frozen set of names", lambda: probe.require_column_list(frozenset({"a"})),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a frozenset "
                                     "(frozenset({'a'})): a set's order changes from one process to the next, and "
                                     "the order of the rules and their ids with it; pass a list, in the order "
                                     "wanted.")),
    ("a mapping of names", lambda: probe.require_column_list(types.MappingProxyType({"a": 1})),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a mappingproxy "
                                     "(mappingproxy({'a': 1})): pass a list of the names.")),
    ("a dict of names", lambda: probe.require_column_list({"a": 1}),
     lambda: python_raise(TypeError, "Argument 'columns' takes a list of column names, not a dict ({'a': 1}): pass "
                                     "a list of the names.")),
    ("None among the names", lambda: probe.require_column_list(("a", None)),
     lambda: python_raise(TypeError, "Argument 'columns' holds None at position 1, which names no column: list the "
                                     "columns' names only.")),
    ("a list among the names", lambda: probe.require_column_list([["a", "b"]]),
     lambda: python_raise(TypeError, "Argument 'columns' holds a list (['a', 'b']) at position 0, which names no "
                                     "column: list the names themselves.")),
    ("None in an index of names", lambda: probe.require_column_list(pd.Index(["a", "b", None])),
     lambda: python_raise(TypeError, "Argument 'columns' holds None at position 2, which names no column: list the "
                                     "columns' names only.")),
    ("a tuple label among the names", lambda: probe.require_column_list([("a", "x"), 1, 2.5]), lambda: None),
    ("a dict's keys", lambda: probe.require_column_list({"a": 1, "b": 2}.keys()), lambda: None),
    ("an iterator is left unread", lambda: unread_after(probe.require_column_list, ["a", None]), lambda: ["a", None]),
    ("True", lambda: probe.require_truth_value(True), lambda: None),
    ("a number", lambda: probe.require_truth_value(0.0), lambda: None),
    ("NumPy's truth value", lambda: probe.require_truth_value(np.False_), lambda: None),
    ("NumPy's number", lambda: probe.require_truth_value(np.int8(1)), lambda: None),
    ("a decimal", lambda: probe.require_truth_value(decimal.Decimal(0)), lambda: None),
    ("a fraction", lambda: probe.require_truth_value(fractions.Fraction(1, 2)), lambda: None),
    ("a complex number", lambda: probe.require_truth_value(1j), lambda: None),
    ("a text for a switch", lambda: probe.require_truth_value("false"),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got str "
                                     "'false'): pass True or False")),
    ("bytes for a switch", lambda: probe.require_truth_value(b""),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got bytes "
                                     "b''): pass True or False")),
    ("a set for a switch", lambda: probe.require_truth_value({1, 2}),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got set): pass "
                                     "True or False")),
    ("a list for a switch", lambda: probe.require_truth_value([False]),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got list): "
                                     "pass True or False")),
    ("a frame for a switch", lambda: probe.require_truth_value(FRAME),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got "
                                     "DataFrame): pass True or False")),
    ("a Series for a switch", lambda: probe.require_truth_value(FRAME["a"]),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got Series): "
                                     "pass True or False")),
    ("an array for a switch", lambda: probe.require_truth_value(np.array(True)),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got "
                                     "numpy.ndarray): pass True or False")),
    ("a function for a switch", lambda: probe.require_truth_value(print),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got "
                                     "builtin_function_or_method): pass True or False")),
    ("None for a switch", lambda: probe.require_truth_value(None),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got "
                                     "NoneType): pass True or False")),
    ("pandas' NA for a switch", lambda: probe.require_truth_value(pd.NA),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got "
                                     "NAType): pass True or False")),
    ("a text the entry reads", lambda: probe.require_truth_value("true", with_texts=True), lambda: None),
    ("another text than those the entry reads", lambda: probe.require_truth_value("no", with_texts=True),
     lambda: python_raise(TypeError, "Argument 'switch' has incorrect type (expected a truth value, got str "
                                     "'no'): pass True or False, or one of the texts \"false\" and \"true\"")),
]


def unread_after(check, items):
    """What is left of an iterator of `items` after `check` has looked at it."""
    it = iter(items)
    check(it)
    return list(it)


@pytest.mark.parametrize("label, ours, python", ARGUMENTS, ids=[r[0] for r in ARGUMENTS])
def test_argument_and_column_checks_name_the_argument_and_the_fix(label, ours, python):
    assert outcome(ours) == outcome(python)


def near(wanted, held):
    return ValueError(f'The value spread rule \'r\' (value_spread_rule) has no content key "{wanted}" but has "{held}": '
                      "correct the key's spelling.")


class Keys(Mapping):
    """A mapping that is no dict: its keys are listed through keys()."""

    def __init__(self, **items):
        self.items_ = items

    def __getitem__(self, key):
        return self.items_[key]

    def __iter__(self):
        return iter(self.items_)

    def __len__(self):
        return len(self.items_)


class GetOnly:
    def get(self, key, default=None):
        return {"distrbution": 1}.get(key, default)


SPELLINGS = [
    # (label, mapping, keys read, the error or None)
    ("a swap of two letters", {"constriants": []}, ["constraints"], near("constraints", "constriants")),
    ("a letter dropped", {"distrbution": {}}, ["distribution"], near("distribution", "distrbution")),
    ("a plural's letter dropped", {"range": {}}, ["ranges"], near("ranges", "range")),
    ("a last letter dropped", {"source_colum": "s"}, ["source_column"], near("source_column", "source_colum")),
    ("letter case", {"Ranges": {}}, ["ranges"], near("ranges", "Ranges")),
    ("two slips in a long key", {"freqency_distributon": {}}, ["frequency_distribution"],
     near("frequency_distribution", "freqency_distributon")),
    ("a mapping that is no dict", Keys(rnages={}), ["ranges"], near("ranges", "rnages")),
    ("the read key present beside a near one", {"ranges": {}, "range": {}}, ["ranges"], None),
    ("a near key that is read itself", {"target_column": "t"}, ["source_column", "target_column"], None),
    ("a peer's longer key", {"count_actual": 3}, ["count"], None),
    ("a key of another word", {"max": 3}, ["min"], None),
    ("two slips in a short key", {"nmea": 1}, ["name"], None),
    ("three slips", {"cnstrnts": []}, ["constraints"], None),
    ("a key that is no text", {1: 2, None: 3}, ["id"], None),
    ("keys that cannot be listed", GetOnly(), ["distribution"], None),
]


@pytest.mark.parametrize("label, mapping, read, error", SPELLINGS, ids=[r[0] for r in SPELLINGS])
def test_a_key_spelt_near_one_read_is_refused(label, mapping, read, error):
    expected = ("value", type(None), "None") if error is None else ("error", type(error), error.args)
    assert outcome(probe.refuse_near_spellings, mapping, read) == expected

