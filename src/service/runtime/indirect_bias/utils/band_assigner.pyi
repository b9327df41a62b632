from typing import Any, Iterable, Mapping

import pandas as pd

class BandAssigner:
    """Class for utility methods that map the values of correlated attributes over the majority and minority groups of a protected attribute

    Majority/minority mapping: one {"feature_value": group as given, "correlations": [...]} per group, in the groups' order.
    Correlation: {"feature": attribute, "values": [{"feature_value": value or [lower, upper] bin, "relative_weight": share of the group's rows, rounded to 4 places}]}.
    int64 and float64 attributes (NumPy's element types) are binned by general_utils.get_numerical_bins (groups of at least 4 rows); every other attribute (bool, boolean, Int64, Float64, int32, float32, category ...) lists its ten largest value shares as pandas' value_counts reports them (a category's equal shares in the category's order), missing values left out. A string column is read as the object column of its texts.
    Bin edges are stored as integers on int64 columns and rounded to 2 places on float64 columns; a bin holds the rows from its lower to its upper edge, both included.
    A frame of another kind (a Spark frame, a column, None) where a pandas frame goes raises TypeError naming the argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError naming it, before any work.
    """

    @classmethod
    def get_indirect_majority_minority_for_categorical_attr(
        cls, dataset: pd.DataFrame, protected_attribute: Any, co_related_attributes: list[Any], majority: Iterable[Any],
        minority: Iterable[Any]
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]:
        """Majority and minority mappings for groups that are single values.

        dataset: pandas frame with the protected attribute and the correlated attributes, each held once (a name held twice raises ValueError naming it); not changed.
        protected_attribute: the protected attribute's column name.
        co_related_attributes: list of the correlated attributes' column names; a name listed twice is read once and mapped at each listing.
        A text given for co_related_attributes, majority or minority raises TypeError naming it, and a column the table lacks KeyError naming it and the columns held, before any group is mapped.
        majority, minority: lists of groups, each a value of the protected attribute.
        Returns (majority mapping, minority mapping).
        """

    @classmethod
    def get_mapping_for_co_related_attributes(
        cls, dataset: pd.DataFrame, co_related_attributes: Iterable[Any],
        numerical_bins_map: Mapping[Any, Any] | None = None
    ) -> list[dict[str, Any]]:
        """The correlations of one group.

        dataset: pandas frame of the group's rows.
        co_related_attributes: the correlated attributes' column names; a text raises TypeError, and a column that a frame with rows lacks KeyError naming it.
        numerical_bins_map: mapping of attribute to bins; accepted, does not change the result.
        Returns one {"feature", "values"} correlation per attribute, in order.
        """

    @classmethod
    def get_bins_mapping(
        cls, dataset: pd.DataFrame, attribute: Any, bins: Any = None, bins_count: int = 4
    ) -> list[dict[str, Any]]:
        """The value entries of the bins of one int64 or float64 attribute.

        dataset: pandas frame of one group's rows.
        attribute: the column name; KeyError naming it when a frame of at least bins_count rows lacks it; not looked at for a frame of fewer rows.
        bins: not used; the bins come from general_utils.get_numerical_bins.
        bins_count: a frame with fewer rows gets no bins; a text raises TypeError.
        Returns one entry per bin that holds rows, in the bins' order.
        """

    @classmethod
    def get_indirect_majority_minority_for_numerical_attr(
        cls, dataset: pd.DataFrame, protected_attribute: Any, co_related_attributes: list[Any],
        majority: Iterable[Any], minority: Iterable[Any]
    ) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]:
        """Majority and minority mappings for groups that are numeric ranges.

        dataset: pandas frame with the protected attribute and the correlated attributes, each held once (a name held twice raises ValueError naming it); not changed.
        protected_attribute: the protected attribute's column name.
        co_related_attributes: list of the correlated attributes' column names; a name listed twice is read once and mapped at each listing.
        A text given for co_related_attributes, majority or minority raises TypeError naming it, and a column the table lacks KeyError naming it and the columns held, before any group is mapped.
        majority, minority: lists of groups, each a [lower, upper] range, both bounds included.
        Returns (majority mapping, minority mapping).
        """

    @classmethod
    def get_numerical_bins(
        cls, dataset: pd.DataFrame, co_related_attributes: Iterable[Any], bins_count: int = 10
    ) -> dict[Any, list[list[Any]]]:
        """Natural-breaks bins of several attributes.

        dataset: pandas frame; one without rows raises ValueError when an attribute is to be binned.
        co_related_attributes: column names; those not int64 or float64 are left out. A text raises TypeError, a column the frame lacks KeyError naming it.
        bins_count: number of natural-breaks classes, a whole number from 1 (an int, a NumPy integer or a whole real such as 3.0); a number that is none (0, -1, 2.5, inf) raises ValueError naming it, as does one above the distinct values of an attribute to be binned, and another kind (a text, a truth value, None) TypeError naming it.
        Returns {attribute: [[lower, upper], ...]}: the first bin starts at the lowest break; on float64 columns every bin is [break, next break], on int64 columns the later ones start at break + 1.
        Cost: jenkspy's jenks_breaks runs on every row's value of each binned attribute, and its time grows with the square of the rows: about 0.1 s at 4,000 rows, 1.6 s at 16,000 and 30 s at 64,000, per attribute.
        """

    @classmethod
    def get_formatted_correlation_values(cls, correlation_values: Mapping[Any, Any]) -> list[dict[str, Any]]:
        """Value entries from a mapping.

        correlation_values: mapping of value to share.
        Returns [{"feature_value": value, "relative_weight": share}] in the mapping's order.
        """

    @classmethod
    def get_correlated_maj_min(cls, maj_min_value: Any, correlations: Any) -> dict[str, Any]:
        """One group's entry of a majority/minority mapping.

        maj_min_value: the group.
        correlations: its correlations.
        Returns {"feature_value": maj_min_value, "correlations": correlations}.
        """
