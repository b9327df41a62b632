from typing import Any, Iterable, Mapping, MutableMapping, Sequence

import pandas as pd

class ProxyFairnessOps:
    """Class for utility methods on the fairness configuration and the distribution of correlated attributes

    Fairness configuration: {"parameters": {"features": [attribute details], "protected_attributes": [names], "process_indirect_bias": flag}}.
    Attribute details: {"feature": name, "majority", "minority": lists of groups (values, or [lower, upper] ranges), "correlated_attributes": proxy list, "correlated_majority", "correlated_minority": majority/minority mappings, "is_protected_attribute": True}.
    Proxy list and majority/minority mappings: as AssociationScanner and BandAssigner return them.
    Distribution row: {"correlated_feature_value": value or [lower, upper] bin, "count": the value's rows with the label, "label": label or [lower, upper] label range, "total_rows_percent": the value's rows / the group's rows, rounded to 2 places, times 100, "is_favourable": whether the label is favourable}.
    A frame of another kind (a Spark frame, a column, None) where a pandas frame goes raises TypeError naming the argument, the kind it takes and the kind given, and a column name the frame holds twice ValueError naming it, before any work.
    Only int64 and float64 columns (NumPy's element types) are numeric: their groups and values may be [lower, upper] ranges, and their values are binned. Every other column (bool, boolean, Int64, Float64, int32, float32, category ...) is read by its distinct values, compared by equality. A group given as text is read by the protected attribute's dtype: as that text on an object or string column, as True or False on a bool column, else as a Python literal: a text that is none (F on a category column of texts) raises the literal reader's ValueError or SyntaxError naming the column and the group, so pass such a group as the column holds it, a text as its quoted literal ("'F'"). A string column is read as the object column of its texts.
    """

    @classmethod
    def get_protected_attributes(cls, fairness_config: Mapping[str, Any], subscription: Mapping[str, Any]) -> list[Any]:
        """The protected attributes of the subscription's output schema.

        fairness_config: the configuration's "parameters" mapping.
        subscription: mapping read at entity.asset_properties.output_data_schema.fields.
        Returns the names of "features", in order, whose schema field has the modeling_role "meta-field".
        """

    @classmethod
    def get_feature_details(cls, attribute: Any, features: Iterable[Mapping[str, Any]]) -> Any:
        """The details of one attribute.

        attribute: the attribute's name.
        features: the list of attribute details.
        Returns the first entry whose "feature" equals the name (the entry itself), or None.
        """

    @classmethod
    def is_protected_attr_config_modified(
        cls, existing_config: MutableMapping[str, Any], new_config: Mapping[str, Any],
        protected_attributes: Sequence[Any] | None
    ) -> bool:
        """Whether the protected attributes or their groups changed.

        existing_config: the existing "parameters" mapping; loses "protected_attributes" when protected_attributes is empty.
        new_config: the new "parameters" mapping; its details gain the keys only the existing details hold. Not looked at when protected_attributes is None or empty: the answer is then False.
        protected_attributes: the new list of protected attribute names, or None.
        """

    @classmethod
    def get_formatted_range(cls, range: Sequence[Any]) -> str:
        """The range text of a range.

        range: any indexable pair [lower, upper] (a list, a tuple, a NumPy array ...); each edge is written as its str() whatever its kind: [18, 30] gives "18-30", ['a', 'b'] "a-b" and [None, 3] "None-3". Refused are only: None, a text, bytes, a set, a dict or any other value that is no sequence (TypeError); a sequence of fewer than two values (IndexError) or of more (ValueError); and an edge that is a NaN or infinite real number (ValueError).
        Returns "lower-upper".
        """

    @classmethod
    def is_protected_attribute(cls, fairness_configuration: Mapping[str, Any], fairness_attribute: Any) -> bool:
        """Whether an attribute is protected.

        fairness_configuration: the whole configuration.
        fairness_attribute: the attribute's name, looked up in parameters.protected_attributes.
        """

    @classmethod
    def co_related_attributes_exist(
        cls, fairness_configuration: Mapping[str, Any], fairness_attribute: Any, feature_details: Any = None
    ) -> bool:
        """Whether an attribute's details list correlated attributes.

        fairness_configuration: the whole configuration; not looked at when feature_details is given.
        fairness_attribute: the attribute's name.
        feature_details: its details; when empty or None they are looked up in the configuration.
        """

    @classmethod
    def skip_perturbation(
        cls, fairness_configuration: Mapping[str, Any], fairness_attribute: Any, feature_details: Any = None
    ) -> bool:
        """Whether an attribute is protected and has no correlated attributes.

        fairness_configuration: the whole configuration.
        fairness_attribute: the attribute's name.
        feature_details: its details; when empty or None they are looked up in the configuration. Not looked at for an attribute that is not protected: the answer is then False.
        """

    @classmethod
    def compute_correlated_attr_distribution(
        cls, data: pd.DataFrame, fairness_configuration: Mapping[str, Any], inputs: Mapping[str, Any],
        fairness_attribute: Any, maj_min: Any, is_majority: Any = False
    ) -> dict[Any, list[dict[str, Any]]]:
        """Distribution rows of each correlated attribute over the labels, within one group.

        data: pandas frame with the protected attribute, the label column and the correlated attributes, each held once (a name held twice raises ValueError naming it).
        fairness_configuration: the whole configuration; the stored correlations of the group are used. It is read only for a group that has rows, and then held to its form (a value that is no mapping raises TypeError naming it).
        inputs: {"class_label": label column, "favourable_class": [labels], "unfavourable_class": [labels]}; a label that is a list is a [lower, upper] range; a text given for a list of labels raises TypeError.
        fairness_attribute: the protected attribute's column name.
        maj_min: the group: a value, a [lower, upper] range, or its text (read as a Python literal on a column that is neither object, string nor bool: "'F'" for the text F of a category column).
        is_majority: true reads "correlated_majority", false "correlated_minority"; it takes True, False, a number or None, which reads as false, and anything else (a text such as "false", a list) raises TypeError naming it.
        A protected attribute, label column or stored correlated attribute that data lacks raises KeyError naming it, what it was for and the columns held.
        Returns {attribute: [distribution rows]}; {} when no row is in the group.
        """

    @classmethod
    def get_attr_value_disribution(
        cls, df: pd.DataFrame, attr_value: Any, label: Any, label_column: Any, is_favourable: Any,
        total_rows_percent: Any
    ) -> dict[str, Any] | None:
        """One distribution row.

        df: pandas frame of the rows holding the value.
        attr_value: the value or bin, placed in the row.
        label: the label, or a [lower, upper] label range.
        label_column: the label column's name.
        is_favourable: placed in the row.
        total_rows_percent: a real number, placed in the row; a number given as text raises TypeError.
        Returns the row, or None when no row of df holds the label.
        """

    @classmethod
    def get_numerical_range(cls, range_str: Any) -> list[int | float]:
        """The range of a range text.

        range_str: text "lower-upper", as get_formatted_range writes it. A hyphen that opens an edge is its sign and one after an exponent mark the exponent's, so negative edges and exponents read back: "-5.5--3" gives [-5.5, -3]. Only the first two edges are read. None raises TypeError, a text without a hyphen IndexError, and an edge that is no number ValueError.
        Returns [lower, upper], each as get_numeric_value gives it: read through a float, so an integer edge beyond 2**53 comes back as the nearest float's integer.
        """

    @classmethod
    def get_numeric_value(cls, value: Any) -> int | float:
        """A number read from a value.

        value: a number or its text.
        Returns an int when the value is whole, else a float.
        """

    @classmethod
    def process_indirect_bias(cls, fairness_config: Mapping[str, Any], subscription: Mapping[str, Any]) -> bool:
        """Whether indirect-bias processing has to run.

        fairness_config: the whole configuration; gets parameters.protected_attributes and each protected attribute's "is_protected_attribute".
        subscription: mapping whose output schema marks the protected attributes.
        True when parameters.process_indirect_bias is "true" or a protected attribute lacks valid correlation information.
        """

    @classmethod
    def does_correlation_information_exist(cls, attribute_details: Mapping[str, Any]) -> bool:
        """Whether attribute details hold valid correlation information.

        attribute_details: one entry of parameters.features.
        """

    @classmethod
    def validate_correlated_attributes(cls, correlated_attributes: Any) -> bool:
        """Whether a stored proxy list is well formed.

        correlated_attributes: the proxy list; every entry a dict with a "correlation_value".
        """

    @classmethod
    def validate_maj_min_mapping(
        cls, correlated_maj_min: Any, maj_min: Any, correlated_attributes: Sequence[Mapping[str, Any]]
    ) -> bool:
        """Whether a stored majority/minority mapping fits the groups and the proxy list.

        correlated_maj_min: the stored mapping.
        maj_min: the configured groups; each needs one entry.
        correlated_attributes: the proxy list whose attributes each entry must name.
        """

    @classmethod
    def get_correlations_for_maj_min_group(cls, correlated_maj_min: Any, maj_min_group: Any) -> Any:
        """The stored correlations of one group.

        correlated_maj_min: the stored majority/minority mapping.
        maj_min_group: the group.
        Returns the "correlations" of the first entry whose "feature_value" equals the group, or None.
        """

    @classmethod
    def get_distinct_attribute_values(cls, df: pd.DataFrame, attribute: Any) -> list[dict[str, Any]]:
        """The values of an attribute as value entries.

        df: pandas frame.
        attribute: the column name.
        Returns [{"feature_value": value}]: the bins of general_utils.get_numerical_bins for an int64 or float64 column of at least 5 rows, else the distinct values in order of appearance.
        """
