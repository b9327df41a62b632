"""The pandas/NumPy reference of the accuracy sentinel's scoring in slices and of its training with
fixed settings: the checked slices are stacked once, and balancing appends the drawn rows
and the copies with concatenations. The benchmark checks that the native module gives the same
results, then compares their speed; the tests check the native steps against the same functions."""
import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.metrics import accuracy_score
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import LabelEncoder

RANDOM_STATE = 111


def split_and_score(score, input_df, batch_size, check_probabilities, check_predictions):
    """Scores `input_df` in slices of `batch_size` rows, checks each slice's two outputs with the given
    checks (each takes the output and the slice's row count), and stacks the checked slices once."""
    probabilities, predictions = [], []
    for start in range(0, len(input_df), batch_size):
        end = min(start + batch_size, len(input_df))
        p, q = score(input_df.iloc[start:end])
        probabilities.append(check_probabilities(p, end - start))
        predictions.append(check_predictions(q, end - start))
    if not probabilities:
        return None, None
    return np.vstack(probabilities), np.hstack(predictions)


def top_two_difference(probabilities):
    """Per row, the largest probability minus the second largest."""
    ordered = np.sort(probabilities)
    with np.errstate(invalid="ignore"):  # -inf minus -inf is NaN
        return ordered[:, -1] - ordered[:, -2]


def balance(train, train_y):
    """Appends copies of the minority class's rows (drawn with a generator of its own, seeded with
    RANDOM_STATE) until both classes of `train_y` (1 and 0) are equally frequent."""
    generator = np.random.RandomState(RANDOM_STATE)
    c, i = int((train_y == 1).sum()), int((train_y == 0).sum())
    minority, m, big = (0, i, c) if c > i else (1, c, i)
    supplemental = train.iloc[train_y[train_y == minority].index]
    supplemental_y = pd.Series([minority] * m)
    repeat = int(big / m)
    remaining = big - m * repeat
    train = pd.concat([train, supplemental.sample(remaining, random_state=generator)], ignore_index=True)
    train_y = pd.concat([train_y, supplemental_y.sample(remaining, random_state=generator)], ignore_index=True)
    if repeat > 1:
        train = pd.concat([train] + [supplemental] * (repeat - 1), ignore_index=True)
        train_y = pd.concat([train_y] + [supplemental_y] * (repeat - 1), ignore_index=True)
    return train, train_y


class ReferenceSentinel:
    def __init__(self, label_column, feature_columns, categorical_columns=None):
        self.label_column = label_column
        self.feature_columns = feature_columns
        self.categorical_columns = [] if categorical_columns is None else categorical_columns
        self.categorical_map = {}
        self.training_labels = []
        self.predicted_labels = []
        self.ddm_features = []
        self.dd_model = None
        self.base_client_accuracy = 0
        self.base_predicted_accuracy = 0

    # -- score-output checks ------------------------------------------------------------------------
    def validate_probabilities(self, probabilities, expected_rows):
        if not isinstance(probabilities, np.ndarray):
            raise Exception("The probabilities output of score function is not of type numpy.ndarray.")
        expected_shape = (expected_rows, len(self.training_labels))
        if probabilities.shape != expected_shape:
            raise Exception(f"The shape of probabilities output of score function is {probabilities.shape} "
                            f"but should be {expected_shape}")
        converted = probabilities.astype(np.float64)
        if not np.all((converted >= 0) & (converted <= 1)):
            raise Exception("The probabilities output of score function does not lie between 0 and 1.")
        return converted

    def validate_predictions(self, predictions, expected_rows):
        if not isinstance(predictions, np.ndarray):
            raise Exception("The predictions output of score function is not of type numpy.ndarray.")
        if predictions.shape != (expected_rows,):
            raise Exception(f"The shape of predictions output of score function is {predictions.shape} "
                            f"but should be {(expected_rows,)}")
        classnames_dtype = np.asarray(self.training_labels).dtype.name
        if classnames_dtype == "object":
            classnames_dtype = "str"
        converted = predictions.astype(classnames_dtype)
        if len(self.training_labels) >= 1:
            predicted_classes = np.unique(converted)
            if pd.Series(self.training_labels).dtype == object:
                known = [str(x).lower() for x in self.training_labels]
                missing = [c for c in predicted_classes if str(c).lower() not in known]
            else:
                missing = [c for c in predicted_classes if c not in list(self.training_labels)]
            if missing:
                raise Exception("unknown class")
        return converted

    # -- scoring in slices --------------------------------------------------------------------------
    def split_and_score(self, score, input_df, batch_size):
        return split_and_score(score, input_df, batch_size, self.validate_probabilities, self.validate_predictions)

    # -- probability features -----------------------------------------------------------------------
    def predicted_labels_of(self, probabilities, predictions):
        labels = [None] * len(self.training_labels)
        for prob, pred in zip(probabilities, predictions):
            top = np.argwhere(prob == np.amax(prob)).flatten()
            if len(top) > 1:
                continue
            if pred not in labels:
                labels[top[0]] = pred
            if labels.count(None) == 1:
                left = [x for x in self.training_labels if x not in labels]
                labels[labels.index(None)] = left[0]
                break
        return labels

    def probability_frame(self, probabilities):
        frame = pd.DataFrame(probabilities, columns=[f"Probability of Class '{x}'" for x in self.predicted_labels])
        frame["Probability Difference Between Top Two Classes"] = top_two_difference(probabilities)
        return frame

    # -- training with fixed settings ---------------------------------------------------------------
    def _encode(self, frame):
        for name in self.categorical_columns:
            frame[name] = LabelEncoder().fit(self.categorical_map[name]).transform(frame[name])

    def generate(self, score, input_df, batch_size=5000):
        new_input = input_df.dropna(subset=self.feature_columns)
        train_df = new_input[self.feature_columns]
        train_y_df = new_input[self.label_column]
        self.training_labels = np.unique(train_y_df)
        for name in self.categorical_columns:
            self.categorical_map[name] = LabelEncoder().fit(train_df[name]).classes_
        train_df, test_df, train_y_df, test_y_df = train_test_split(
            train_df, train_y_df, test_size=0.2, stratify=train_y_df, random_state=RANDOM_STATE)
        for part in (train_df, test_df, train_y_df, test_y_df):
            part.reset_index(drop=True, inplace=True)
        train_probs, train_preds = self.split_and_score(score, train_df, batch_size)
        self.predicted_labels = self.predicted_labels_of(train_probs, train_preds)
        self._encode(train_df)
        ddm_train = pd.concat([train_df, self.probability_frame(train_probs)], axis=1)
        self.ddm_features = list(ddm_train.columns)
        # the prediction check's test of text labels: a category of texts is one
        text = pd.Series(self.training_labels).dtype == object
        if text:
            matches = pd.Series(train_preds).astype(str).str.lower() == train_y_df.astype(str).str.lower()
        else:
            matches = train_preds == train_y_df
        ddm_train, ddm_train_y = balance(ddm_train, matches.replace(to_replace={True: 1, False: 0}))
        rate = 0.05 if ddm_train.shape[0] * ddm_train.shape[1] < 1000000 else 0.1
        self.dd_model = GradientBoostingClassifier(
            random_state=RANDOM_STATE, learning_rate=rate, n_estimators=1500, verbose=0, n_iter_no_change=5,
            min_samples_split=0.005, min_samples_leaf=0.0005, max_leaf_nodes=10)
        self.dd_model.fit(ddm_train, ddm_train_y)
        test_probs, test_preds = self.split_and_score(score, test_df, batch_size)
        if text:
            test_preds = pd.Series(test_preds).astype(str).str.lower()
            test_y_df = test_y_df.astype(str).str.lower()
        self.base_client_accuracy = accuracy_score(test_y_df, test_preds)
        ddm_test = pd.concat([test_df, self.probability_frame(test_probs)], axis=1)
        self._encode(ddm_test)
        predicted = self.dd_model.predict(ddm_test)
        self.base_predicted_accuracy = predicted.sum() / len(predicted)
