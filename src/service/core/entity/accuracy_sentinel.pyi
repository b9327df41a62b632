"""The accuracy sentinel: training, random search, run-time scoring and the sentinel archive."""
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
    """Predicts, row by row, whether a customer's model classifies the row correctly.
    Train with generate(score, training_frame); score at run time with _predict(input_df, probability_column_name)."""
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
    ) -> None:
        """A new, untrained sentinel; train it with generate().
        label_column: name of the label column of the training table.
        feature_columns: list of the feature columns, in the order the sentinel reads them (kept, not copied); a NumPy array or a pandas Index of the names is taken too, and trains and scores as the list would.
        categorical_columns: list of the feature columns that hold categories (encoded as integer codes), or a tuple, a NumPy array or a pandas Index of them, which train and score as the list would; None or omitted: none.
        Raises DriftException when the loaded scikit-learn version is not supported, before the arguments are looked at; TypeError naming the argument when label_column is None, a column or frame, or a list of names rather than one name, or feature_columns or categorical_columns is a single text (pass a list of names), a frame or a Series, a set or a mapping, holds None or a list among its names, or is no iterable of names at all. A feature_columns given as a tuple (pandas reads it as one label), and either given as an iterator (spent by its first read) or a dict view (keys(), values() or items(), which the archive cannot store), are refused by generate and _predict, naming it, before any work; the constructor keeps them as given."""
    def _validate_score_probabilities(self, probabilities: np.ndarray, expected_rows: int) -> np.ndarray:
        """Checks one slice's probabilities and returns them as a new float64 array.
        probabilities: the first item of the score function's answer.
        expected_rows: the slice's row count.
        Raises a plain Exception naming the fault: not a NumPy array, shape not (expected_rows, labels), not numbers, outside 0 to 1."""
    def _validate_score_predictions(self, predictions: np.ndarray, expected_rows: int) -> np.ndarray:
        """Checks one slice's predicted classes and returns them converted to the training labels' type (text for object labels).
        predictions: the second item of the score function's answer.
        expected_rows: the slice's row count.
        Raises a plain Exception when they are not a NumPy array of shape (expected_rows,) or cannot be converted (for bool labels, texts are refused whether held in a str array or among objects, and so are other objects that are no numbers, None among them, whose truth NumPy would read), DriftException for a class that is not a training label (text compared without letter case)."""
    def _get_probability_dataframe(self, probabilities: np.ndarray) -> pd.DataFrame:
        """The probability feature columns of a probability matrix, rows numbered from 0.
        probabilities: rows x classes, columns in the score function's class order (one per predicted_labels entry).
        Columns: "Probability of Class '<label>'" per predicted_labels entry, then "Probability Difference Between Top Two Classes"."""
    def _get_predicted_labels(self, probabilities: np.ndarray, predictions: np.ndarray) -> list[Any]:
        """The training label that each probability column stands for, read from rows without a tied maximum.
        probabilities: the training split's checked probabilities.
        predictions: the training split's checked predictions.
        A column the rows leave open is named "Missing Label <uuid4>"."""
    def _balance_data(self, train: pd.DataFrame, train_y: pd.Series) -> tuple[pd.DataFrame, pd.Series]:
        """Oversamples the smaller of the correct/incorrect classes up to the size of the larger one.
        train: the training table, rows numbered 0 to n-1.
        train_y: its target, 1 where the customer's model is right and 0 where it is wrong, numbered like train.
        The drawn rows come from a generator of this call seeded with RANDOM_STATE: the same input gives the same table, whatever else has drawn from NumPy's global generator.
        Returns (table, target), both numbered afresh from 0; raises DriftException when either class is absent, before train is looked at."""
    def _predict(self, input_df: pd.DataFrame, probability_column_name: str) -> pd.DataFrame:
        """Scores rows at run time with a trained sentinel; the sentinel and input_df are not changed.
        input_df: rows holding every feature column (categories uncoded, as in training) and the probability column; other columns are carried along.
        probability_column_name: the column whose cells hold the customer model's class probabilities, one sequence per row in the score function's class order.
        Returns a new frame: input_df's columns, the probability features, "prediction" (1: the customer's model is expected to be right on the row, 0: wrong) and "prediction_confidence" (the classifier's probability of that prediction).
        Rows with a missing feature value are dropped and the result is numbered from 0: join it back by position among the complete rows, not by input_df's index. With no complete row left (or none given) the result is an empty frame with the same columns and dtypes.
        Raises TypeError when input_df is no pandas frame, probability_column_name is a column or frame rather than a name, or a column list of the sentinel is a single text, an iterator or a dict view (or feature_columns a tuple); KeyError naming a feature column or the probability column that input_df lacks, with the columns it holds, and ValueError naming a feature column or the probability column that it holds twice, before any work.
        A category unseen in training raises ValueError naming the column and the values. A value is a category only where it equals one after a conversion that loses nothing: 2.5 is not the int category 2, and the texts "False" or "no" and the number 2 are not the bool category True; a numeral text such as "2" is the int category 2. ValueError is raised too for probability cells that do not hold one value per class the sentinel was trained on (naming the column, what they hold and the classes), and for infinite values in a feature column or the probability column, a NaN or a value that is not a number in the probability column, or a value that is not a number in a feature column that is not categorical (of objects, pandas' string dtype or a category; naming the column and the first such row). Probability cells of numeral texts ("0.25") are read as their numbers, as training reads the score function's probabilities."""
    def _split_and_score(
        self, score: _Score, input_df: pd.DataFrame, batch_size: int, progress_bar: bool
    ) -> tuple[np.ndarray, np.ndarray]:
        """Runs the score function over the table in slices and checks each slice's answer.
        score: the customer's score function; for each slice it returns (probabilities, predictions), two NumPy arrays. None or another value that is no pair raises TypeError, a single array or a tuple or list of another length ValueError, each saying what came back.
        input_df: the table to score, handed over in consecutive slices that keep its row labels.
        batch_size: the most rows per call of score, a positive integer.
        progress_bar: show a progress bar on standard output.
        Returns (probabilities, predictions) for the whole table in row order; (None, None) for a table without rows."""
    def generate(
        self,
        score: _Score,
        input_df: pd.DataFrame,
        optimise: bool = True,
        callback: _Callback | None = None,
        progress_bar: bool = True,
        batch_size: int = 5000,
    ) -> None:
        """Trains the sentinel in place and returns None; base_client_accuracy and base_predicted_accuracy then hold the test split's figures.
        score: the customer's score function: called with a frame of at most batch_size rows (the feature columns, categories uncoded), returns (probabilities of shape (rows, classes), predicted classes). A false value (None) raises Exception("The score function is invalid. Please send a valid function in input.") before anything else, the checks of the other arguments included; any other value that cannot be called (the fitted model itself, or a frame, a Series or pd.NA, whose truth value cannot be taken) raises TypeError naming the argument and what to pass, before any work.
        input_df: the training table, a pandas frame (another kind raises TypeError) with the label and feature columns; rows with a missing feature value are left out; every row must hold a label (a missing one is refused, not left out); not modified. pandas' nullable dtypes (string, Int64, Float64, boolean: what convert_dtypes() gives) build the same sentinel as the plain table.
        optimise: true runs a random search of 40 classifier settings; false fits fixed settings.
        callback: None, or called with each stage's text (a DriftModelStage value); during the search also with progress_step, progress_total_count and start_time, where a true answer stops the search.
        progress_bar: show progress bars on standard output.
        batch_size: the most rows per call of score, a positive integer (not its text) up to 2**63 - 1.
        Text labels (objects, pandas' string dtype, or a category of texts) are compared with the predictions without regard to letter case, in the training target and in base_client_accuracy alike; labels of numbers or truth values (a category of them too) are compared as they are. So two labels that differ in letter case only ('Yes' and 'yes') cannot be told apart: generate refuses them before any work with DriftException naming both labels, and labels of types that cannot be ordered together (1 and '1' among objects) with TypeError naming the label column and the fix. The feature check reads a feature column of objects, of pandas' string dtype or of a category alike, by its values.
        The same table with the same settings builds the same sentinel, whatever else in the process has drawn from NumPy's random generator.
        Before anything changes and before the score function is called, raises KeyError naming the label column, a feature column the table lacks or a categorical column that is no feature column (with the columns the table holds); ValueError naming a label or feature column the table holds twice; TypeError for column lists that are a single text, an iterator or a dict view (or feature_columns a tuple), for a batch_size that is no integer (naming its type; a truth value is none) and for a sparse label (as for any label dtype below); ValueError naming the label column and how many rows lack a label (None, NaN or pandas' NA): "The label column 'y' has no label in 2 of 120 rows (None, NaN or NA). The sentinel learns from labelled rows only: fill in those labels, or leave the rows out first, for example with frame.dropna(subset=['y'])."
        Raises DriftException when the table has no rows or none is left after the drop, the drop loses a label, the customer's model is never or always right, or it predicts a class that is not a training label; ValueError naming the column and the first such row when a feature column that is not categorical holds an infinite value or a value that is not a number (before the score function is called); TypeError naming the label column and the fix for a label dtype whose values cannot be compared with the predictions, and TypeError naming the column and the fix (frame.columns = frame.columns.astype(str)) for a feature column name that is not a str (before the score function is called).
        """
    @staticmethod
    def create_model_tar(
        accuracy_sentinel: AccuracySentinel | None,
        constraints: Mapping[str, Any] | None = None,
        ddm_properties: Mapping[str, Any] | None = None,
        path_prefix: str = ".",
        file_name: str = "accuracy_sentinel.tar.gz",
    ) -> None:
        """Writes the sentinel archive (gzip tar) to file_name and returns None.
        accuracy_sentinel: the AccuracySentinel to store, or None to leave it out.
        constraints: the JSON-ready rules document, a mapping; None or empty leaves it out.
        ddm_properties: the properties mapping, or None; it gains "drift_model_version" in place.
        path_prefix: a directory (str, bytes or os.PathLike), created with its parents first.
        file_name: the archive's path (str, bytes or os.PathLike), not joined to path_prefix; replaced only by a complete archive.
        Before anything is written, raises TypeError naming the argument when accuracy_sentinel is neither None nor an AccuracySentinel, constraints or ddm_properties is neither None nor a mapping, or path_prefix or file_name is no path (None among them).
        OS, pickle and tar errors become Exception("There was a problem creating tar file for drift detection model."); others pass through."""

class CustomRandomSearch(RandomizedSearchCV):
    """Randomised hyper-parameter search that evaluates one candidate at a time, with a progress bar and a callback that can stop the search."""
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
    ) -> None:
        """A random search over param_distributions that evaluates one candidate at a time.
        estimator: the estimator whose settings are searched.
        param_distributions: a mapping (or list of mappings) from setting name to a list or distribution of values.
        n_iter: how many candidates are drawn.
        scoring: the score the candidates are ranked by, as in RandomizedSearchCV.
        n_jobs: processes for the fold fits of a candidate (-1: all processors).
        refit: fit the best candidate on all the data, as in RandomizedSearchCV.
        cv: the fold splitter or count, as in RandomizedSearchCV.
        verbose: scikit-learn's verbosity.
        pre_dispatch: how many jobs are dispatched ahead, as in RandomizedSearchCV.
        random_state: the seed of the candidate draw.
        error_score: the score of a failing fit, or "raise".
        return_train_score: also score each candidate on its training folds.
        progress_bar: show a progress bar over the candidates on standard output.
        callback: None, or called after each candidate with model_stage and the keywords progress_step, progress_total_count and start_time (milliseconds); a true answer stops the search.
        model_stage: the stage text handed to callback."""
    def _run_search(self, evaluate_candidates: Callable[[list[dict[str, Any]]], Any]) -> None:
        """Evaluates the drawn candidates one by one, reporting each to the callback.
        evaluate_candidates: scikit-learn's evaluator, called with a list of one candidate at a time."""

class DriftModelStage(Enum):
    """Enumerated type for different stages involved in drift model creation."""
    READ_TRN_DATA = "READ_TRN_DATA"
    SCORE_SPLIT_TRN_DATA = "SCORE_SPLIT_TRN_DATA"
    SCORE_SPLIT_TEST_DATA = "SCORE_SPLIT_TEST_DATA"
    CREATE_DRIFT_MODEL = "CREATE_DRIFT_MODEL"
    CREATE_OPTIMIZED_DRIFT_MODEL = "CREATE_OPTIMIZED_DRIFT_MODEL"
    STORE_DRIFT_MODEL = "STORE_DRIFT_MODEL"
    DRIFT_MODEL_COMPLETE = "DRIFT_MODEL_COMPLETE"
    DRIFT_MODEL_TRAINING_FAILED = "DRIFT_MODEL_TRAINING_FAILED"
    POORLY_TRAINED_DRIFT_MODEL = "POORLY_TRAINED_DRIFT_MODEL"

class DriftException(Exception):
    """An unsupported scikit-learn version, training data no sentinel can be learnt from, or a predicted class that is not a training label."""
