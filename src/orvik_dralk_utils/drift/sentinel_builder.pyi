"""Notebook driver of accuracy-sentinel training, rule learning and the sentinel archive."""
import io
from typing import Any, Callable, Mapping, Optional

import pandas as pd

from service.core.constraints.manager import FeatureRuleMgr as FeatureRuleMgr
from service.core.entity.accuracy_sentinel import AccuracySentinel as AccuracySentinel

class SentinelBuilder:
    """Wrapper class to validate the input and provide methods to train drift model and archive it. This class is packaged in orvik_dralk_utils library and used in notebook."""

    # Set on every builder; the others only when `enable_drift` is true by truth value.
    enable_drift: Any
    _enable_model_drift: bool
    _enable_data_drift: bool
    training_data_frame: pd.DataFrame
    label_column: Any
    feature_columns: list
    categorical_columns: Optional[list]
    accuracy_sentinel: Optional[AccuracySentinel]
    constraints: Any
    ddm_message: Optional[str]
    ddm_properties: Optional[dict]
    optimise: Any
    score: Optional[Callable[[pd.DataFrame], Any]]
    batch_size: Any
    check_for_ddm_quality: bool
    ddm_quality_check_threshold: Any
    two_column_learner_limit: Any
    categorical_unique_threshold: Any
    user_overrides: list
    # Set by get_archive only.
    ddm_properties_json: io.BytesIO

    def __init__(self, training_dataframe: pd.DataFrame, drift_detection_input: Mapping[str, Any]) -> None:
        """Reads the settings mapping and validates it against the training frame.
        training_dataframe: the pandas training table (kept, not copied; the sentinel trains on a copy).
        drift_detection_input: the settings mapping; the keys read, with their defaults:
          "enable_drift" (True): False, 0 or None makes the builder inert: nothing but the settings' form is checked and run() returns None.
          "problem_type" (required): "binary" or "multiclass" (sentinel and rules) or "regression" (rules only).
          "label_column" (required): a column of training_dataframe, held once.
          "feature_columns" (required): a non-empty list of columns of training_dataframe.
          "categorical_columns" (None): a list of feature columns that hold categories.
          "model_drift" ({}): a mapping of the sentinel's settings:
            "score" (None): the customer's score function; training raises without one. Called with a frame of
              at most batch_size rows, it returns (probabilities, predictions) as two NumPy arrays of shapes
              (rows, classes) and (rows,).
            "optimise" (True): run the random search of the classifier's settings.
            "batch_size" (5000): the most rows per call of score.
            "check_for_ddm_quality" (True): apply the quality gate; False, 0, "false" and "False" switch it off.
            "ddm_quality_check_threshold" (0.3): the largest allowed |client accuracy - predicted accuracy|.
          "data_drift" ({}): a mapping of the rule learning's settings:
            "two_column_learner_limit" (200): two-column rules are learnt only for at most this many features.
            "categorical_unique_threshold" (0.8): handed to the rule manager.
            "user_overrides" ([]): handed to the rule manager.
        Other keys are ignored, except that a key spelt near a key read at its level (a slip of a letter or two, or of letter case) while that key is absent raises ValueError naming both.
        The settings are held to their form before anything else, an inert builder's included: AttributeError naming the key (or the argument) when drift_detection_input, "model_drift" or "data_drift" is no mapping; TypeError naming the key when "enable_drift" or "optimise" is a text (a switch takes True or False, or a number; "no" and "false" would count as true) or an array (which has no single truth value), when "check_for_ddm_quality" is an array or a text other than "false", "False", "true" and "True", or when "score" is neither None nor a callable.
        Then, in this order: a plain Exception when "problem_type" is none of the three (before training_dataframe is looked at); AttributeError when training_dataframe has no column labels (None, a list, a Series) and TypeError when it is another frame that is no pandas one; a plain Exception for the first other invalid setting; ValueError naming the label column when training_dataframe holds it twice; TypeError naming the key and the value's type when "batch_size" is no integer (a truth value is none), or "two_column_learner_limit", "categorical_unique_threshold" or (with the quality gate on) "ddm_quality_check_threshold" is no real number (a number given as text among them); ValueError naming the key when "batch_size" is below 1 or beyond what 64 bits hold, when one of those three numbers is NaN, or when "ddm_quality_check_threshold" (with the gate on) is negative."""
    def _validate_drift_input(self, training_data_frame: pd.DataFrame, drift_detection_input: Mapping[str, Any]) -> None:
        """Switches on the problem type's drifts; raises the fixed error of the first setting that training cannot use, the problem type's before training_data_frame is checked.
        training_data_frame: the training table whose column labels the settings must name.
        drift_detection_input: the settings mapping (see the constructor)."""
    def generate_accuracy_sentinel(
        self,
        score: Optional[Callable[[pd.DataFrame], Any]],
        optimise: Any = True,
        callback: Optional[Callable[..., Any]] = None,
        progress_bar: Any = True,
        batch_size: Any = 5000,
        check_for_ddm_quality: Any = True,
        ddm_quality_check_threshold: Any = 0.3,
    ) -> None:
        """Trains the sentinel on a copy of the training frame and applies the quality gate; returns None.
        score: the customer's score function (see AccuracySentinel.generate).
        optimise: run the random search of the classifier's settings.
        callback: None, or the progress callable handed to AccuracySentinel.generate.
        progress_bar: show progress bars on standard output.
        batch_size: the most rows per call of score.
        check_for_ddm_quality: apply the quality gate: True, False or a number, read by its truth (None is off), or one of the texts "false" and "False" (off) and "true" and "True" (on), as the settings read it; any other text, a list or a frame raises TypeError naming it, before training.
        ddm_quality_check_threshold: a sentinel whose predicted accuracy differs from the customer model's by more than this is dropped, with a UserWarning, and model drift is switched off for the builder. With the gate on, a value that is no real number (its text among them) raises TypeError naming it, and NaN or a negative number ValueError naming it, before training.
        With model drift off (a "regression" builder, or after a failed quality gate) it returns None at once: nothing is checked or changed. With model drift on, a training frame whose label column lacks a label in some rows (None, NaN or pandas' NA) raises ValueError naming the column and how many rows lack one, before training (as AccuracySentinel.generate does): fill in those labels or drop those rows first.
        """
    def learn_constraints(
        self,
        progress_bar: Any = True,
        two_column_learner_limit: Any = 200,
        categorical_unique_threshold: Any = 0.8,
        debug: Any = False,
        user_overrides: list = [],
    ) -> None:
        """Learns the data rules of the training frame through the rule manager into constraints; returns None.
        progress_bar: handed to the rule manager.
        two_column_learner_limit: two-column rules are learnt only when there are at most this many feature columns.
        categorical_unique_threshold: handed to the rule manager.
        debug: handed to the rule manager.
        user_overrides: handed to the rule manager.
        With data drift off it returns None at once: nothing is checked or changed. A two_column_learner_limit or categorical_unique_threshold that is no real number (its text among them) raises TypeError naming it, and one of NaN ValueError naming it, before the rule manager is called."""
    def run(
        self,
        persist_archive: bool = False,
        path_prefix: str = ".",
        file_name: str = "accuracy_sentinel.tar.gz",
        callback: Optional[Callable[..., Any]] = None,
        debug: bool = False,
        progress_bar: bool = True,
    ) -> Optional[bytes]:
        """Trains the sentinel, learns the rules and hands out the archive.
        persist_archive: true writes the archive to file_name and returns None; false returns its bytes (None when there is nothing to archive).
        path_prefix: the directory created before the file is written (text).
        file_name: the archive's path, not joined to path_prefix (text).
        callback: the progress callable of sentinel training.
        debug: handed to the rule manager.
        progress_bar: show progress bars on standard output.
        The rule learning settings are checked as learn_constraints checks them before the sentinel is trained; with model drift on, a label missing in some rows of the training frame is refused as generate_accuracy_sentinel refuses it, before anything is trained or written.
        """
    def create_archive(self, path_prefix: Any = ".", file_name: Any = "accuracy_sentinel.tar.gz") -> None:
        """Writes the archive (sentinel, properties, rules) to file_name and returns None.
        path_prefix: a directory, created with its parents first.
        file_name: the archive's path, not joined to path_prefix; replaced only by a complete archive.
        Raises a plain Exception when there is neither a sentinel nor rules."""
    def get_archive(self) -> Optional[bytes]:
        """The archive (sentinel, properties, rules) as bytes, or None when there is neither a sentinel nor rules."""
    @staticmethod
    def create_model_tar(
        accuracy_sentinel: Optional[AccuracySentinel],
        constraints: Any = None,
        path_prefix: Any = ".",
        file_name: Any = "accuracy_sentinel.tar.gz",
    ) -> None:
        """Deprecated: writes an archive of a sentinel and rules without a builder; returns None.
        accuracy_sentinel: the sentinel to store, or None.
        constraints: a rules object offering to_json(), or None.
        path_prefix: a directory, created with its parents first.
        file_name: the archive's path, not joined to path_prefix."""
