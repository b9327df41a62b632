"""Notebook driver of accuracy-sentinel training, rule learning and the sentinel archive."""
import io
from typing import Any, Callable, Mapping, Optional

import pandas as pd

from service.core.constraints.manager import FeatureRuleMgr as FeatureRuleMgr
from service.core.entity.accuracy_sentinel import AccuracySentinel as AccuracySentinel

class SentinelBuilder:
    """Wrapper class to validate the input and provide methods to train drift model and archive it.
    This class is packaged in orvik_dralk_utils library and used in notebook."""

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

    def __init__(self, training_dataframe: pd.DataFrame, drift_detection_input: Mapping[str, Any]) -> None: ...
    def _validate_drift_input(self, training_data_frame: pd.DataFrame, drift_detection_input: Mapping[str, Any]) -> None: ...
    def generate_accuracy_sentinel(
        self,
        score: Optional[Callable[[pd.DataFrame], Any]],
        optimise: Any = True,
        callback: Optional[Callable[..., Any]] = None,
        progress_bar: Any = True,
        batch_size: Any = 5000,
        check_for_ddm_quality: Any = True,
        ddm_quality_check_threshold: Any = 0.3,
    ) -> None: ...
    def learn_constraints(
        self,
        progress_bar: Any = True,
        two_column_learner_limit: Any = 200,
        categorical_unique_threshold: Any = 0.8,
        debug: Any = False,
        user_overrides: list = [],
    ) -> None: ...
    def run(
        self,
        persist_archive: bool = False,
        path_prefix: str = ".",
        file_name: str = "accuracy_sentinel.tar.gz",
        callback: Optional[Callable[..., Any]] = None,
        debug: bool = False,
        progress_bar: bool = True,
    ) -> Optional[bytes]: ...
    def create_archive(self, path_prefix: Any = ".", file_name: Any = "accuracy_sentinel.tar.gz") -> None: ...
    def get_archive(self) -> Optional[bytes]: ...
    @staticmethod
    def create_model_tar(
        accuracy_sentinel: Optional[AccuracySentinel],
        constraints: Any = None,
        path_prefix: Any = ".",
        file_name: Any = "accuracy_sentinel.tar.gz",
    ) -> None: ...
