from typing import Any, Iterable, Mapping, Sequence

import pandas as pd
from sklearn.linear_model import LinearRegression as LinearRegression
from sklearn.linear_model import LogisticRegression as LogisticRegression
from sklearn.model_selection import train_test_split as train_test_split

class ColumnTypeError(TypeError, KeyError):
    """A column that the proxy search reads is of a dtype it does not read. It is a TypeError, and a KeyError as well for callers that caught the KeyError such a column gave before."""

    def __str__(self) -> str: ...

class AssociationScanner:
    """Class for utility methods related to finding co-related attributes of a given protected attribute

    Proxy list: [{"feature": column name, "correlation_value": share}], strongest first, at most five.
    "correlation_value" is the attribute's share of the absolute model weights of all candidates, rounded to 4 places; it is not a correlation. With three or more protected values (codes) among the training rows, the weights are the first row of the classifier's coefficients, that of the smallest code (-1 when a training row's text is missing), so a column that only tells two other values apart can be left out; the Spark search (ProxyFinder) sums each feature's absolute weights over the rows instead.
    Candidates are the int64, float64, object and string columns only (text columns as category codes, a string column as the object column of its texts); every other column (bool, boolean, Int64, Float64, int32, float32, category ...) is left out, and named with its dtype in an info line on this module's logger and in the refusal of too few candidates.
    An object or string protected attribute gets a logistic regression, an int64 or float64 one a linear regression; one of another dtype (bool, boolean, Int64, category, int32 ...) raises ColumnTypeError (a TypeError and a KeyError) naming the dtype and how to convert it.
    A column the search reads (a candidate, the label column or the protected attribute) whose name the table holds twice raises ValueError naming it; other columns may share a name.
    A table too small to split into training and test rows raises ValueError giving the row count: a text protected attribute needs at least 3 rows (two training rows), a number one at least 6 (its error is measured against the spread of two test rows). The training rows of a text one must hold two of its classes: one class only raises ValueError naming the attribute and how to reorder the rows.
    A label column or protected attribute the table lacks raises KeyError naming it and the columns held, and a threshold of proxy_fairness_settings given as text raises TypeError naming it, before any work.
    A search needs at least two candidate columns: none raises ValueError and one statistics.StatisticsError naming it, before any model is fit.
    The model's training and test rows are split in row order: the last 20 % of the rows are the test rows.
    Missing values: a missing text in an object column is coded as a category of its own (-1); a missing number (NaN) in a float64 candidate or protected attribute raises ValueError naming the columns, before any model is fit: fill them or drop those rows first. So does an infinite one (inf or -inf): replace it or drop those rows first.
    Quality gate: a test accuracy below proxy_fairness_settings.MODEL_ACCURACY_THRESHOLD, or a test RMSE above the test rows' standard deviation, gives an empty proxy list, with an info line on this module's logger that gives the figure and its bound.
    Selection: the shares above mean - stdev (mean + stdev when that is not positive); of their five largest, those of at least CO_RELATED_ATTR_COEFF_THRESHOLD; when none is, the leading ones until their sum reaches CUMULATIVE_CO_RELATION_COEFF_THRESHOLD, or none when all five fall short.
    The thresholds are read from proxy_fairness_settings at every search.
    A frame of another kind (a Spark frame, a column, None) where a pandas frame goes raises TypeError naming the argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError naming it, before any work.
    """

    @classmethod
    def pre_processing_df(
        cls, dataset: pd.DataFrame, protected_attribute: Any, target: Any
    ) -> tuple[pd.DataFrame, list[Any], list[Any]]:
        """Prepares a table for the model.

        dataset: the caller's pandas frame; not changed. A column name it holds twice raises ValueError naming it when that column is read: an int64, float64, object or string column, the label column or the protected attribute.
        protected_attribute: the protected attribute's column name; only checked to be held once.
        target: the label column's name; KeyError naming it and the columns held when the frame has no such column.
        Returns (prepared frame: the int64, then float64, then object and string columns, each of these text columns as category codes with -1 for missing (a string column coded as the object column of its texts); every column name but target; the text column names).
        """

    @classmethod
    def category_finder(cls, protected_attribute: Any, obj_df_headers: Sequence[Any]) -> str:
        """The model kind of a protected attribute.

        protected_attribute: its column name.
        obj_df_headers: the object column names that pre_processing_df returns; a text (one name) raises TypeError.
        Returns "categorical" when the attribute is among them, else "continuous".
        """

    @classmethod
    def find_correlation_coefficient(
        cls, dataset: pd.DataFrame, protected_attribute: Any, target: Any, pa_type: str
    ) -> tuple[list[float], float] | None:
        """Fits the model that predicts the protected attribute from the other columns.

        dataset: the prepared frame from pre_processing_df.
        protected_attribute: the model's label column; KeyError naming it and the columns held when the frame has no such column.
        target: the label column of the customer's model; not a predictor.
        pa_type: "categorical" (logistic regression) or "continuous" (linear regression).
        The last 20 % of the rows, in row order, are the test rows.
        A missing value (NaN) in a predictor or in the protected attribute raises ValueError naming the columns, before any model is fit; so does an infinite one (inf or -inf), and a frame too small for the kind: fewer than 3 rows (too few to split into training and test rows), or for "continuous" fewer than 6 (too few test rows to measure the error against their spread). For "categorical", training rows that hold one class of the protected attribute only raise ValueError naming it.
        Returns (absolute weight per predictor column in column order, test accuracy or test RMSE / test standard deviation); None for another pa_type. For "categorical" with three or more codes among the training rows, the weights are those of the smallest code's row of the classifier's coefficients.
        """

    @classmethod
    def co_related_attributes_identifier(
        cls, final_dataset: pd.DataFrame, headers: Any, obj_df_headers: Sequence[Any], protected_attribute: Any,
        target: Any
    ) -> list[dict[str, Any]]:
        """The proxy list of a prepared table (see the class).

        final_dataset: the prepared frame from pre_processing_df.
        headers: not read.
        obj_df_headers: the object column names from pre_processing_df; a text (one name) raises TypeError.
        protected_attribute: the protected attribute's column name.
        target: the label column's name; never a predictor.
        """

    @classmethod
    def get_co_relation_information(cls, co_related_features: Mapping[Any, Any]) -> list[dict[str, Any]]:
        """A proxy list from a mapping.

        co_related_features: mapping of attribute name to share.
        Returns [{"feature": name, "correlation_value": share}] in the mapping's order.
        """

    @classmethod
    def get_co_related_attributes_list(cls, correlations: Iterable[Mapping[str, Any]]) -> list[Any]:
        """The attribute names of a proxy list.

        correlations: a proxy list, or any sequence of mappings.
        Returns each entry's "feature" (None where absent), in order.
        """

    @classmethod
    def find_co_related_attributes(
        cls, dataset: pd.DataFrame, protected_attribute: Any, target: Any
    ) -> list[dict[str, Any]]:
        """The proxy list of a protected attribute in a table (see the class).

        dataset: pandas frame with the protected attribute, the label column and the candidates, each under a name of its own; not changed.
        protected_attribute: the protected attribute's column name.
        target: the label column's name; never a candidate.
        """
