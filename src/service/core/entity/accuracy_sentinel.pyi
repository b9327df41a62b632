from enum import Enum
from typing import Any, Callable, ClassVar, Mapping, Sequence

import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.model_selection import RandomizedSearchCV

# The customer's score function: rows in, (probabilities of shape (rows, classes), predictions) out.
_Score = Callable[[pd.DataFrame], tuple[np.ndarray, np.ndarray]]
# Told the stage's text value at each training step; with keywords progress_step, progress_total_count
# and start_time during the search, where a true answer stops the search.
_Callback = Callable[..., Any]

class AccuracySentinel:
    RANDOM_STATE: ClassVar[int]
    label_column: str
    feature_columns: list[str]
    categorical_columns: list[str]
    categorical_map: dict[str, np.ndarray]
    training_labels: np.ndarray | list[Any]
    predicted_labels: list[Any]
    ddm_features: list[str]
    dd_model: GradientBoostingClassifier | None
    base_client_accuracy: float
    base_predicted_accuracy: float
    def __init__(
        self, label_column: str, feature_columns: Sequence[str], categorical_columns: Sequence[str] | None = None
    ) -> None: ...
    def _validate_score_probabilities(self, probabilities: np.ndarray, expected_rows: int) -> np.ndarray: ...
    def _validate_score_predictions(self, predictions: np.ndarray, expected_rows: int) -> np.ndarray: ...
    def _get_probability_dataframe(self, probabilities: np.ndarray) -> pd.DataFrame: ...
    def _get_predicted_labels(self, probabilities: np.ndarray, predictions: np.ndarray) -> list[Any]: ...
    def _balance_data(self, train: pd.DataFrame, train_y: pd.Series) -> tuple[pd.DataFrame, pd.Series]: ...
    def _predict(self, input_df: pd.DataFrame, probability_column_name: str) -> pd.DataFrame: ...
    def _split_and_score(
        self, score: _Score, input_df: pd.DataFrame, batch_size: int, progress_bar: bool
    ) -> tuple[np.ndarray, np.ndarray]: ...
    def generate(
        self,
        score: _Score,
        input_df: pd.DataFrame,
        optimise: bool = True,
        callback: _Callback | None = None,
        progress_bar: bool = True,
        batch_size: int = 5000,
    ) -> None: ...
    @staticmethod
    def create_model_tar(
        accuracy_sentinel: AccuracySentinel | None,
        constraints: Mapping[str, Any] | None = None,
        ddm_properties: Mapping[str, Any] | None = None,
        path_prefix: str = ".",
        file_name: str = "accuracy_sentinel.tar.gz",
    ) -> None: ...

class CustomRandomSearch(RandomizedSearchCV):
    _required_parameters: ClassVar[list[str]]
    progress_bar: bool
    callback: _Callback | None
    model_stage: str | None
    def __init__(
        self,
        estimator: Any,
        param_distributions: Mapping[str, Any] | Sequence[Mapping[str, Any]],
        progress_bar: bool = True,
        callback: _Callback | None = None,
        n_iter: int = 10,
        scoring: Any = None,
        n_jobs: int | None = None,
        refit: Any = True,
        cv: Any = "warn",
        verbose: int = 0,
        pre_dispatch: int | str = "2*n_jobs",
        random_state: Any = None,
        error_score: Any = "raise",
        return_train_score: bool = False,
        model_stage: str | None = None,
    ) -> None: ...
    def _run_search(self, evaluate_candidates: Callable[[list[dict[str, Any]]], Any]) -> None: ...

class DriftModelStage(Enum):
    READ_TRN_DATA = "READ_TRN_DATA"
    SCORE_SPLIT_TRN_DATA = "SCORE_SPLIT_TRN_DATA"
    SCORE_SPLIT_TEST_DATA = "SCORE_SPLIT_TEST_DATA"
    CREATE_DRIFT_MODEL = "CREATE_DRIFT_MODEL"
    CREATE_OPTIMIZED_DRIFT_MODEL = "CREATE_OPTIMIZED_DRIFT_MODEL"
    STORE_DRIFT_MODEL = "STORE_DRIFT_MODEL"
    DRIFT_MODEL_COMPLETE = "DRIFT_MODEL_COMPLETE"
    DRIFT_MODEL_TRAINING_FAILED = "DRIFT_MODEL_TRAINING_FAILED"
    POORLY_TRAINED_DRIFT_MODEL = "POORLY_TRAINED_DRIFT_MODEL"

class DriftException(Exception): ...
