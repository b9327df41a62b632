"""The sentinel archive: members, headers and JSON text, the file writer's errors, replacing an
earlier archive safely, and the stored sentinel read back by a plain-class reader in a fresh process."""
import collections
import gzip
import io
import json
import os
import pathlib
import pickle
import re
import stat
import subprocess
import sys
import tarfile
import textwrap

import numpy as np
import pandas as pd
import pytest
import sklearn

from service.core.entity.accuracy_sentinel import AccuracySentinel
from tests.penguins import CATEGORIES, FEATURES

# pytest replaces the module's process-wide warning filter for every test; hide deprecation notices as
# the module does in a normal process.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

FIELDS = [
    "label_column", "feature_columns", "categorical_columns", "categorical_map", "training_labels",
    "predicted_labels", "ddm_features", "dd_model", "base_client_accuracy", "base_predicted_accuracy",
]
ERROR = "There was a problem creating tar file for drift detection model."
RULES = {"fields": [{"name": "island", "type": "categorical"}], "constraints": [], "note": "Zürich 😀"}


@pytest.fixture(scope="module")
def sentinel(penguins, penguin_model):
    frame, model = penguins, penguin_model
    s = AccuracySentinel("species", FEATURES, CATEGORIES)
    s.generate(lambda rows: (model.predict_proba(rows), model.predict(rows)), frame, optimise=False,
               progress_bar=False)
    return s


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def read_archive(path):
    with tarfile.open(path, "r:gz") as tar:
        members = tar.getmembers()
        return members, {m.name: tar.extractfile(m).read() for m in members}


def props_text(props):
    return json.dumps(props, indent=4)


@pytest.mark.parametrize(
    "with_sentinel, constraints, names",
    [
        (True, RULES, ["accuracy_sentinel.pkl", "ddm_properties.json", "data_drift_constraints.json"]),
        (True, None, ["accuracy_sentinel.pkl", "ddm_properties.json"]),
        (True, {}, ["accuracy_sentinel.pkl", "ddm_properties.json"]),
        (False, RULES, ["ddm_properties.json", "data_drift_constraints.json"]),
        (False, None, ["ddm_properties.json"]),
    ],
    ids=["sentinel and rules", "sentinel without rules", "sentinel with empty rules", "rules only", "properties only"],
)
def test_members_headers_and_order(in_tmp, sentinel, with_sentinel, constraints, names):
    AccuracySentinel.create_model_tar(sentinel if with_sentinel else None, constraints, {"a": 1})
    path = in_tmp / "accuracy_sentinel.tar.gz"
    members, content = read_archive(path)
    assert [m.name for m in members] == names
    for m in members:
        assert m.isfile() and m.size == len(content[m.name])
        assert (m.mode, m.mtime, m.uid, m.gid, m.uname, m.gname) == (0o644, 0, 0, 0, "", "")
    raw = gzip.decompress(path.read_bytes())
    assert len(raw) % 10240 == 0 and raw[-1024:] == b"\0" * 1024
    if "data_drift_constraints.json" in content:
        text = content["data_drift_constraints.json"].decode("ascii")
        assert text == json.dumps(RULES, indent=4) and "\\u00fc" in text and "\\ud83d\\ude00" in text
    if with_sentinel:
        assert content["accuracy_sentinel.pkl"] == pickle.dumps(sentinel)
    assert list(in_tmp.iterdir()) == [path]


def test_properties_document(in_tmp, monkeypatch):
    monkeypatch.setattr(sklearn, "__version__", "1.1.3")
    AccuracySentinel.create_model_tar(None)
    _, content = read_archive("accuracy_sentinel.tar.gz")
    doc = content["ddm_properties.json"]
    assert doc == b'{\n    "drift_model_version": "scikit-learn-1.1.3"\n}' and len(doc) == 51

    props = {"drift_model_version": "old", "model_drift_enabled": "false", "base_model_accuracy": 0.5, "x": [1, {}]}
    AccuracySentinel.create_model_tar(None, None, props, ".", "b.tar.gz")
    assert props == {"drift_model_version": "scikit-learn-1.1.3", "model_drift_enabled": "false",
                     "base_model_accuracy": 0.5, "x": [1, {}]}
    _, content = read_archive("b.tar.gz")
    assert content["ddm_properties.json"].decode() == props_text(props)
    assert list(json.loads(content["ddm_properties.json"])) == list(props)

    empty = {}
    AccuracySentinel.create_model_tar(None, ddm_properties=empty, file_name="c.tar.gz")
    assert empty == {"drift_model_version": "scikit-learn-1.1.3"}


def test_directories_and_file_name_are_separate(in_tmp):
    AccuracySentinel.create_model_tar(None, None, None, "out/sub", "a.tar.gz")
    assert (in_tmp / "out" / "sub").is_dir() and not any((in_tmp / "out" / "sub").iterdir())
    assert (in_tmp / "a.tar.gz").is_file()
    AccuracySentinel.create_model_tar(None, path_prefix="out/sub", file_name="out/sub/b.tar.gz")
    assert (in_tmp / "out" / "sub" / "b.tar.gz").is_file()
    AccuracySentinel.create_model_tar(None, file_name=in_tmp / "c.tar.gz")  # a path object is a path too
    assert sorted(p.name for p in in_tmp.iterdir()) == ["a.tar.gz", "c.tar.gz", "out"]


@pytest.mark.parametrize(
    "prefix, file_name, cause",
    [
        ("", "a.tar.gz", FileNotFoundError),
        ("plain_file", "a.tar.gz", FileExistsError),
        (".", "missing_dir/a.tar.gz", FileNotFoundError),
        (".", "a_dir", OSError),
        (".", "a_dir/", IsADirectoryError),
        (".", "", FileNotFoundError),
    ],
    ids=["empty prefix", "prefix is a file", "missing directory", "name is a directory", "name ends in a slash",
         "empty name"],
)
def test_os_errors_become_the_plain_error(in_tmp, prefix, file_name, cause):
    (in_tmp / "plain_file").write_text("x")
    (in_tmp / "a_dir").mkdir()
    before = sorted(p.name for p in in_tmp.rglob("*"))
    with pytest.raises(Exception) as err:
        AccuracySentinel.create_model_tar(None, None, None, prefix, file_name)
    assert type(err.value) is Exception and str(err.value) == ERROR
    assert isinstance(err.value.__context__, cause)
    assert err.value.__cause__ is None
    assert sorted(p.name for p in in_tmp.rglob("*")) == before


def test_error_raised_while_the_caller_handles_another_keeps_the_write_error_as_context(in_tmp):
    try:
        raise KeyError("outer")
    except KeyError:
        with pytest.raises(Exception) as err:
            AccuracySentinel.create_model_tar(None, None, None, "", "a.tar.gz")
    assert isinstance(err.value.__context__, FileNotFoundError)


def unreachable():
    pass


unreachable.__qualname__ = "no_such_function"


def good_archive(path, sentinel):
    AccuracySentinel.create_model_tar(sentinel, RULES, {"k": "v"}, ".", str(path))
    return path.read_bytes()


def test_failed_write_keeps_the_earlier_archive(in_tmp, sentinel):
    target = in_tmp / "model.tar.gz"
    earlier = good_archive(target, sentinel)
    broken = AccuracySentinel("species", FEATURES)
    broken.dd_model = unreachable  # found by no name: a pickling error

    with pytest.raises(Exception) as err:
        AccuracySentinel.create_model_tar(broken, RULES, None, ".", str(target))
    assert type(err.value) is Exception and str(err.value) == ERROR
    assert isinstance(err.value.__context__, pickle.PicklingError)
    assert target.read_bytes() == earlier

    # Other refusals of the serialisation pass through unchanged.
    broken.dd_model = lambda rows: rows
    with pytest.raises(AttributeError, match="Can't pickle local object"):
        AccuracySentinel.create_model_tar(broken, RULES, None, ".", str(target))
    assert target.read_bytes() == earlier

    # A value the JSON writer cannot write: its type error passes through unchanged.
    props = {"when": object()}
    with pytest.raises(TypeError, match="not JSON serializable"):
        AccuracySentinel.create_model_tar(sentinel, None, props, ".", str(target))
    assert props["drift_model_version"].startswith("scikit-learn-")
    assert target.read_bytes() == earlier
    assert sorted(p.name for p in in_tmp.iterdir()) == ["model.tar.gz"]


class FullDisk(io.FileIO):
    """A file on a full disk: writes and the flush on close fail with ENOSPC (the file is still closed)."""

    def write(self, data):
        raise OSError(28, "No space left on device")

    def close(self):
        super().close()
        raise OSError(28, "No space left on device")


def test_full_disk_leaves_no_temporary_file(in_tmp, sentinel, monkeypatch):
    target = in_tmp / "model.tar.gz"
    earlier = good_archive(target, sentinel)
    real_open = open

    def open_on_full_disk(path, mode="r", *args, **kwargs):
        if str(path).endswith(".tmp") and "x" in mode:
            return FullDisk(path, "xb")
        return real_open(path, mode, *args, **kwargs)

    monkeypatch.setattr("builtins.open", open_on_full_disk)
    with pytest.raises(Exception) as err:
        AccuracySentinel.create_model_tar(sentinel, RULES, None, ".", str(target))
    monkeypatch.undo()
    assert type(err.value) is Exception and str(err.value) == ERROR
    assert isinstance(err.value.__context__, OSError) and err.value.__context__.errno == 28
    assert sorted(p.name for p in in_tmp.iterdir()) == ["model.tar.gz"]  # the temporary file is gone
    assert target.read_bytes() == earlier


def test_replacing_keeps_permissions_and_follows_a_link(in_tmp, sentinel):
    target = in_tmp / "model.tar.gz"
    good_archive(target, sentinel)
    os.chmod(target, 0o600)
    good_archive(target, sentinel)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    link = in_tmp / "link.tar.gz"
    link.symlink_to(target)
    AccuracySentinel.create_model_tar(None, None, None, ".", str(link))
    assert link.is_symlink()
    assert [m.name for m in read_archive(target)[0]] == ["ddm_properties.json"]


def test_create_model_tar_signature(in_tmp):
    with pytest.raises(TypeError):
        AccuracySentinel.create_model_tar()
    assert list(in_tmp.iterdir()) == []


class Lookalike:
    """An object with a sentinel's fields that is none of the project's sentinels."""

    def __init__(self, sentinel):
        self.__dict__.update(vars(sentinel))


def path_text(name, given):
    return f"Argument '{name}' has incorrect type (expected a path: str, bytes or os.PathLike, got {given})"


# (the arguments by keyword, beside a sentinel, the refusal's text)
WRONG_ARCHIVE_ARGUMENTS = [
    # every argument is held to its declared kind, in parameter order, before anything is written
    ({"accuracy_sentinel": "not a sentinel", "constraints": "not a document"},
     "Argument 'accuracy_sentinel' has incorrect type (expected AccuracySentinel or None, got str)"),
    ({"accuracy_sentinel": "not a sentinel"},
     "Argument 'accuracy_sentinel' has incorrect type (expected AccuracySentinel or None, got str)"),
    ({"accuracy_sentinel": Lookalike},
     "Argument 'accuracy_sentinel' has incorrect type (expected AccuracySentinel or None, got Lookalike)"),
    ({"accuracy_sentinel": False},
     "Argument 'accuracy_sentinel' has incorrect type (expected AccuracySentinel or None, got bool)"),
    ({"constraints": "not a document"},
     "Argument 'constraints' has incorrect type (expected a mapping or None, got str)"),
    ({"constraints": json.dumps(RULES)}, "Argument 'constraints' has incorrect type (expected a mapping or None, got str)"),
    ({"constraints": [RULES]}, "Argument 'constraints' has incorrect type (expected a mapping or None, got list)"),
    ({"ddm_properties": [("k", "v")]},
     "Argument 'ddm_properties' has incorrect type (expected a mapping or None, got list)"),
    ({"ddm_properties": "k=v"}, "Argument 'ddm_properties' has incorrect type (expected a mapping or None, got str)"),
    ({"path_prefix": None}, path_text("path_prefix", "NoneType")),
    ({"file_name": None}, path_text("file_name", "NoneType")),
    ({"file_name": 7}, path_text("file_name", "int")),
]


@pytest.mark.parametrize(
    "arguments, message", WRONG_ARCHIVE_ARGUMENTS,
    ids=["a text and a text", "a text for the sentinel", "a lookalike sentinel", "false for no sentinel", "rules as a text",
         "rules as JSON text", "rules in a list", "properties as pairs", "properties as a text", "no prefix",
         "no file name", "file name a number"],
)
def test_wrong_arguments_are_refused_before_anything_is_written(in_tmp, sentinel, arguments, message):
    given = {"accuracy_sentinel": sentinel, "constraints": RULES, "ddm_properties": {"k": "v"},
             "path_prefix": "out", "file_name": "out/a.tar.gz", **arguments}
    if given["accuracy_sentinel"] is Lookalike:
        given["accuracy_sentinel"] = Lookalike(sentinel)
    properties = given["ddm_properties"]
    with pytest.raises(TypeError) as caught:
        AccuracySentinel.create_model_tar(**given)
    assert str(caught.value) == message
    assert list(in_tmp.iterdir()) == []  # not even the directory
    assert properties == {"k": "v"} or not isinstance(properties, dict)


@pytest.mark.parametrize("path", [b"out/a.tar.gz", pathlib.PurePosixPath("out/a.tar.gz")], ids=["bytes", "path"])
def test_paths_of_every_kind_are_taken(in_tmp, sentinel, path):
    AccuracySentinel.create_model_tar(sentinel, collections.OrderedDict(RULES), None, os.fsencode("out"), path)
    assert [m.name for m in read_archive(in_tmp / "out" / "a.tar.gz")[0]] == [
        "accuracy_sentinel.pkl", "ddm_properties.json", "data_drift_constraints.json"]


def test_pickle_is_what_a_plain_class_at_the_same_path_gives(sentinel, monkeypatch):
    import service.core.entity.accuracy_sentinel as module

    class Plain:
        pass

    Plain.__module__, Plain.__qualname__, Plain.__name__ = module.__name__, "AccuracySentinel", "AccuracySentinel"
    twin = Plain()
    twin.__dict__.update(vars(sentinel))  # the very same field objects, in the same order
    ours = pickle.dumps(sentinel)
    monkeypatch.setattr(module, "AccuracySentinel", Plain)
    assert pickle.dumps(twin) == ours
    assert pickle.dumps(twin, protocol=2) == (monkeypatch.undo() or pickle.dumps(sentinel, protocol=2))


def test_stored_sentinel_round_trip_without_constructor(sentinel, monkeypatch):
    data = pickle.dumps(sentinel)
    monkeypatch.setattr(sklearn, "__version__", "0.1")  # a version check would refuse this
    back = pickle.loads(data)
    assert type(back) is AccuracySentinel and list(vars(back)) == FIELDS
    assert back.categorical_map.keys() == sentinel.categorical_map.keys()
    assert back.training_labels.tolist() == sentinel.training_labels.tolist()
    assert back.predicted_labels == sentinel.predicted_labels and back.ddm_features == sentinel.ddm_features
    assert back.base_client_accuracy == sentinel.base_client_accuracy


# --------------------------------------------------------------------------------------------------
# A reader outside the system: a plain Python class standing at the sentinel's class path.

PLAIN_MODULE = '''
import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.preprocessing import LabelEncoder


class AccuracySentinel:
    RANDOM_STATE = 111

    def __init__(self, label_column, feature_columns, categorical_columns=None):
        self.label_column = label_column
        self.feature_columns = feature_columns
        self.categorical_columns = categorical_columns or []
        self.categorical_map = {}
        self.training_labels = []
        self.predicted_labels = []
        self.ddm_features = []
        self.dd_model = None
        self.base_client_accuracy = 0
        self.base_predicted_accuracy = 0

    def _probability_frame(self, probabilities):
        frame = pd.DataFrame(probabilities, columns=["Probability of Class '{}'".format(x) for x in self.predicted_labels])
        ordered = np.sort(probabilities)
        frame["Probability Difference Between Top Two Classes"] = ordered[:, -1] - ordered[:, -2]
        return frame

    def _encoded(self, frame):
        frame = frame.copy()
        for name in self.categorical_columns:
            frame[name] = LabelEncoder().fit(self.categorical_map[name]).transform(frame[name])
        return frame

    def fit_simply(self, frame, probabilities, correct):
        """A small training of its own: just enough to store a usable sentinel."""
        self.training_labels = np.unique(frame[self.label_column])
        self.predicted_labels = list(self.training_labels)
        for name in self.categorical_columns:
            self.categorical_map[name] = np.unique(frame[name])
        table = pd.concat([self._encoded(frame[self.feature_columns]).reset_index(drop=True),
                           self._probability_frame(probabilities)], axis=1)
        self.ddm_features = list(table.columns)
        self.dd_model = GradientBoostingClassifier(n_estimators=20, random_state=0).fit(table, correct)
        self.base_client_accuracy = float(np.mean(correct))
        self.base_predicted_accuracy = float(np.mean(self.dd_model.predict(table)))

    def _predict(self, input_df, probability_column_name):
        rows = input_df.dropna(subset=self.feature_columns).reset_index(drop=True)
        probs = self._probability_frame(np.stack(rows[probability_column_name]))
        encoded = pd.concat([self._encoded(rows), probs], axis=1)
        out = pd.concat([rows.copy(), probs], axis=1)
        out["prediction"] = self.dd_model.predict(encoded[self.ddm_features])
        out["prediction_confidence"] = np.max(self.dd_model.predict_proba(encoded[self.ddm_features]), axis=1)
        return out
'''

READER = '''
import pickle, sys, tarfile
import numpy as np
import pandas as pd
plain_root, archive, rows_path, out_dir = sys.argv[1:5]
sys.path.insert(0, plain_root)
import service.core.entity.accuracy_sentinel as plain
assert plain.__file__.startswith(plain_root), plain.__file__

with tarfile.open(archive, "r:gz") as tar:
    stored = tar.extractfile("accuracy_sentinel.pkl").read()
restored = pickle.loads(stored)
assert type(restored) is plain.AccuracySentinel
assert list(vars(restored)) == {fields!r}
assert restored.training_labels.dtype == object and restored.dd_model.n_estimators_ > 0
rows = pd.read_pickle(rows_path)
restored._predict(rows, "probs").to_pickle(out_dir + "/plain_scores.pkl")

# A sentinel made by the plain class itself, for the system's class to read.
made = plain.AccuracySentinel("species", restored.feature_columns, ["island", "sex"])
kept = rows.dropna(subset=made.feature_columns)
probs = np.stack(kept["probs"])
correct = (np.argmax(probs, axis=1) % 2 == 0).astype(int)
made.fit_simply(kept, probs, correct)
open(out_dir + "/plain_made.pkl", "wb").write(pickle.dumps(made))
made._predict(rows, "probs").to_pickle(out_dir + "/plain_made_scores.pkl")
'''.format(fields=FIELDS)


def write_plain_package(root):
    package = root / "service" / "core" / "entity"
    package.mkdir(parents=True)
    for folder in (root / "service", root / "service" / "core", package):
        (folder / "__init__.py").write_text("")
    (package / "accuracy_sentinel.py").write_text(textwrap.dedent(PLAIN_MODULE))


def test_plain_class_reader_in_a_fresh_process(tmp_path, sentinel, penguins, penguin_model):
    frame, model = penguins, penguin_model
    archive = tmp_path / "accuracy_sentinel.tar.gz"
    AccuracySentinel.create_model_tar(sentinel, RULES, {"model_drift_enabled": "true"}, str(tmp_path), str(archive))
    rows = frame.sample(60, random_state=11).copy()
    complete = rows[FEATURES].notna().all(axis=1).to_numpy()
    probs = np.tile([0.2, 0.3, 0.5], (len(rows), 1))
    probs[complete] = model.predict_proba(rows.loc[complete, FEATURES])
    rows["probs"] = list(probs)
    rows_path = tmp_path / "rows.pkl"
    rows.to_pickle(rows_path)
    plain_root = tmp_path / "plain"
    write_plain_package(plain_root)

    subprocess.run([sys.executable, "-c", READER, str(plain_root), str(archive), str(rows_path), str(tmp_path)],
                   check=True, capture_output=True, text=True)

    ours = sentinel._predict(rows, "probs")
    pd.testing.assert_frame_equal(pd.read_pickle(tmp_path / "plain_scores.pkl"), ours)
    assert len(ours) == complete.sum() < len(rows)

    # And the other way round: the plain class's own sentinel is read by ours and scores the same.
    made = pickle.loads((tmp_path / "plain_made.pkl").read_bytes())
    assert type(made) is AccuracySentinel and list(vars(made)) == FIELDS
    pd.testing.assert_frame_equal(made._predict(rows, "probs"), pd.read_pickle(tmp_path / "plain_made_scores.pkl"))


# --------------------------------------------------------------------------------------------------
# The README's recipe for reading an archive back, run as written in a fresh process.


def readme_recipe():
    text = (pathlib.Path(__file__).parents[2] / "README.md").read_text()
    section = text.split("## Reading a sentinel archive back\n", 1)[1].split("\n## ", 1)[0]
    return textwrap.dedent(re.search(r"\n\n((?:    .*\n|\n)+)", section).group(1))


def test_readme_recipe_in_a_fresh_process(tmp_path, sentinel, penguins, penguin_model):
    AccuracySentinel.create_model_tar(sentinel, RULES, {"model_drift_enabled": "true"}, str(tmp_path),
                                      str(tmp_path / "accuracy_sentinel.tar.gz"))
    rows = penguins.sample(60, random_state=5).copy()
    complete = rows[FEATURES].notna().all(axis=1).to_numpy()
    probs = np.tile([0.2, 0.3, 0.5], (len(rows), 1))
    probs[complete] = penguin_model.predict_proba(rows.loc[complete, FEATURES])
    rows["probabilities"] = list(probs)
    rows.to_pickle(tmp_path / "scored_rows.pkl")
    script = readme_recipe() + textwrap.dedent("""
        assert type(sentinel).__module__ == "service.core.entity.accuracy_sentinel"
        scored.to_pickle("scored.pkl")
        print(json.dumps([properties, float(predicted_accuracy)]))
    """)
    # The recipe names its files relative to the working directory; the import path must not be.
    paths = os.environ.get("PYTHONPATH", "").split(os.pathsep)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in paths if p))
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, check=True, capture_output=True,
                          text=True)

    properties, predicted_accuracy = json.loads(done.stdout.splitlines()[-1])
    assert properties == {"model_drift_enabled": "true", "drift_model_version": f"scikit-learn-{sklearn.__version__}"}
    ours = sentinel._predict(rows, "probabilities")
    pd.testing.assert_frame_equal(pd.read_pickle(tmp_path / "scored.pkl"), ours)
    assert predicted_accuracy == ours["prediction"].mean() and 0 <= predicted_accuracy <= 1
