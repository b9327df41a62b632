"""The service's argument checks, for its callers written in Python."""
from typing import Any, Callable, Iterable, TypeVar

import pandas as pd

_F = TypeVar("_F", bound=Callable[..., Any])

def require_pandas_frame(value: Any, arg_name: str) -> None:
    """Raises TypeError unless `value` is a pandas DataFrame, naming the argument, the kind given and the fix.
    value: the argument given.
    arg_name: the argument's name, as the caller's signature spells it.
    """

def require_column_list(value: Any, arg_name: str) -> None:
    """Raises TypeError unless `value` can be a list of column names: a single text would be read letter by letter, and a value that cannot be iterated names no column; a frame or a Series, a set (whose order follows the hash seed) or a mapping is refused, as is a None or a list among the names.
    value: the argument given.
    arg_name: the argument's name, as the caller's signature spells it.
    """

def require_real_number(value: Any, arg_name: str) -> None:
    """Raises TypeError unless `value` is a real number; a number given as its text gets the number to pass.
    value: the argument given.
    arg_name: the argument's name, as the caller's signature spells it.
    """

def require_columns(frame: pd.DataFrame, names: Iterable[Any], table: str, purpose: str) -> None:
    """Raises, for the first of `names` that `frame` lacks or holds more than once, KeyError or ValueError naming the column, what it is for and (when missing) the columns the frame holds; TypeError for a name that is no single label.
    frame: the caller's pandas frame.
    names: the column names read from it.
    table: what the frame is, as the text names it ("training frame").
    purpose: what the columns are for ("a feature column").
    """

def require_category_cells(values: pd.Series, name: Any, table: str) -> None:
    """Raises TypeError when a column that rows are grouped by holds a cell that cannot be a category (one that cannot be hashed: a list, a dict, a set), naming the table, the column, the first such cell and the fix.
    values: the column, a pandas series.
    name: the column's name.
    table: what the frame is, as the text names it ("training frame").
    """

def declare_arguments(**kinds: str) -> Callable[[_F], _F]:
    """A decorator declaring the kind of each argument of a function written in Python, as the native entries declare theirs: the arguments are checked, in the declared order, before the body runs, and the declaration is the function's `__arguments__`.
    kinds: for each parameter, the kind it takes as the declarations read it: "pandas frame", "Spark frame", "pandas column", "column names", "column name", "integer", "count", "real number", "truth value", "text", "callable", "mapping", "int", "list", "dict", "str", "instance of <module>.<Class>", "object with the attributes <name>, <name>" (an object read by those attributes, whatever its class: one without them, one whose attribute is a method, or a frame or column is refused; each name an identifier, followed by " as a text" where the attribute must hold a str), each with " or None" where None is taken too and " or a false value" where every false value is left to the function, or "any: <why nothing is checked>". A kind that reads as none of these (a malformed attribute list among them: an empty name, "percentiles,x") raises ValueError naming it, at once.
    """
