import uuid
from collections import OrderedDict
from typing import Any

from orvik_dralk_utils.drift.batch.constraints.column import DataColumn
from orvik_dralk_utils.drift.batch.constraints.feature_rule import FeatureRule
from orvik_dralk_utils.drift.batch.constraints.grouped_band_rule import GroupedBandRule
from orvik_dralk_utils.drift.batch.constraints.label_share_rule import LabelShareRule
from orvik_dralk_utils.drift.batch.constraints.pair_cooccurrence_rule import PairCooccurrenceRule
from orvik_dralk_utils.drift.batch.constraints.value_band_rule import ValueBandRule
from orvik_dralk_utils.drift.batch.util.constants import ConstraintName

class FeatureRuleSet:
    """The rule set of one training dataset: `id`, `version`, `columns` (name -> DataColumn), `constraints` (rule id -> rule), `summary_stats` and `user_inputs`.
    To check a payload: give a result frame (the payload's index) a False column per rule id, then call each rule's _check_violations(payload, result_df); True marks a violating row."""
    id: uuid.UUID | str
    version: str
    columns: OrderedDict[str, DataColumn]
    constraints: OrderedDict[str, FeatureRule]
    summary_stats: Any
    user_inputs: dict[str, Any]
    def __init__(self) -> None:
        """An empty rule set with a random id; from_json or a learner fills it."""
    def add_ctr(self, ct: FeatureRule) -> None:
        """Stores a learnt rule under its id; an unlearnt rule is ignored.
        ct: the rule."""
    def del_ctr(self, id: str) -> None:
        """Removes the rule stored under `id` (KeyError when there is none).
        id: the rule's id text."""
    def add_cl(self, cl: DataColumn) -> None:
        """Stores a column under its name.
        cl: the column's DataColumn."""
    def del_cl(self, name: str) -> None:
        """Removes the column stored under `name` (KeyError when there is none).
        name: the column's name."""
    def single_column_constraints(self) -> list[FeatureRule]:
        """The single-column rules, as an ordered mapping from id to rule."""
    def two_column_constraints(self) -> list[FeatureRule]:
        """The two-column rules, as an ordered mapping from id to rule."""
    def get_label_share_rules(self) -> list[LabelShareRule]:
        """The LabelShareRule rules, as an ordered mapping from id to rule."""
    def get_value_band_rules(self) -> list[ValueBandRule]:
        """The ValueBandRule rules, as an ordered mapping from id to rule."""
    def get_pair_cooccurrence_rules(self) -> list[PairCooccurrenceRule]:
        """The PairCooccurrenceRule rules, as an ordered mapping from id to rule."""
    def get_grouped_band_rules(self) -> list[GroupedBandRule]:
        """The GroupedBandRule rules, as an ordered mapping from id to rule."""
    def get_constraints_for_column(self, column: str) -> list[FeatureRule]:
        """The rules that cover the column, as an ordered mapping from id to rule.
        column: the column's name, a text, compared without regard to letter case. Another value (None, a number) raises AttributeError naming the argument once the set holds a rule; a set without rules gives an empty mapping for any value."""
    def get_constraints_for_name(self, name: ConstraintName) -> list[FeatureRule] | None:
        """The rules of one rule kind, as an ordered mapping from id to rule.
        name: a ConstraintName member; any other value gives None."""
    def to_json(self) -> dict[str, Any]:
        """The constraints document: id, version, columns, constraints, user_inputs."""
    def from_json(self, json_obj: dict[str, Any]) -> None:
        """Adds the document's id, version, options, columns and learnt rules to this set.
        json_obj: a constraints document as to_json writes it, already parsed (json.loads of the stored text; the text itself, or any other value that is no mapping, a pandas frame or series among them, raises AttributeError); its version must end with "batch".
        The version is held to its form first (a version that is no text raises AttributeError), then tested.
        The whole document is held to its declared form before the set changes, every rule to the form of its name: a value of the wrong type (a "constraints" that is no list, a row count held as text, a stored null) raises TypeError; a value the form does not allow (a rule id held twice, a name, kind or dtype that is no member of its enumeration, a negative count, a NaN or infinite limit, min above max) or a key spelt near one the set or a rule reads while that key is absent raises ValueError; each names the path of the value, and under "columns" the column too where its name is a text (columns[1] (column 'x').count)."""
