"""The installed extension modules of both packages and the classes they build, found by walking the
packages, so a new module is covered by the tests that use this without being listed anywhere."""
import enum
import importlib
import importlib.machinery
import importlib.util
import inspect
import pkgutil

PACKAGES = ("orvik_dralk_utils", "service")


def extension_module_names():
    """Dotted names of every extension module under the installed packages, sorted."""
    names = []
    for package_name in PACKAGES:
        package = importlib.import_module(package_name)
        for info in pkgutil.walk_packages(package.__path__, package_name + "."):
            spec = importlib.util.find_spec(info.name)
            if isinstance(spec.loader, importlib.machinery.ExtensionFileLoader):
                names.append(info.name)
    return sorted(names)


def built_classes():
    """Every class that an extension module defines (its __module__ is the module), in module order."""
    classes = []
    for name in extension_module_names():
        module = importlib.import_module(name)
        for value in vars(module).values():
            if inspect.isclass(value) and value.__module__ == name:
                classes.append(value)
    return classes


def is_enum(cls):
    return issubclass(cls, enum.Enum)


def _constructors():
    import pandas as pd
    from sklearn.tree import DecisionTreeClassifier

    from orvik_dralk_utils.drift.batch.util.constants import ColumnType

    def with_environment(make):
        # The token classes ask the environment for their endpoints while they are built.
        def build(cls):
            import os
            from unittest import mock

            settings = {"ENABLE_VANTOR": "false", "CLOUD_IAM_PUBLIC_KEYS_URL": "https://keys.invalid/set",
                        "GATEWAY_URL": "https://gateway.invalid"}
            with mock.patch.dict(os.environ, settings):
                return make(cls)

        return build

    security = "orvik_dralk_utils.common.security"
    # How to make an instance of each class whose constructor needs arguments, by dotted path; any other
    # class is made with no arguments.
    return {
        f"{security}.apikey_fetcher.ApikeyFetcher": with_environment(lambda cls: cls("token", "account", "iam-id")),
        f"{security}.authenticator.Authenticator": with_environment(lambda cls: cls("Bearer token")),
        f"{security}.authenticator.CloudTokenAuthenticator": lambda cls: cls("token", "https://keys.invalid/set"),
        f"{security}.authenticator.VantorTokenAuthenticator": lambda cls: cls("token", "https://keys.invalid/key"),
        f"{security}.user.User": lambda cls: cls({"account": {"bss": "account"}}),
        "orvik_dralk_utils.drift.batch.constraints.bounded_span.Range": lambda cls: cls((0.0, 1.0), 3),
        "orvik_dralk_utils.drift.batch.constraints.column.DataColumn": lambda cls: cls("x", ColumnType.CATEGORICAL),
        "orvik_dralk_utils.drift.batch.constraints.joint_rule_miner.JointRuleMiner": lambda cls: cls(
            ["c", "x", "x_buckets"], ["x_buckets"], {"x": [(0.0, 1.0)]}, ["c"], {"c": ["a"]}, [], [("c", "c")]
        ),
        "orvik_dralk_utils.drift.batch.constraints.learner.FeatureRuleLearner": lambda cls: cls(None, ["x"], [], print),
        "orvik_dralk_utils.drift.batch.constraints.learner.ColStatsComputer": lambda cls: cls(
            None, None, None, ["x"], [], print
        ),
        "orvik_dralk_utils.drift.batch.constraints.learner.SingleColCtrLearner": lambda cls: cls(None, None, ["x"], [], print),
        "orvik_dralk_utils.drift.batch.constraints.learner.ConstraintLearner": lambda cls: cls(
            None, None, ["x"], [], print
        ),
        "orvik_dralk_utils.drift.batch.constraints.learner.TwoColCtrLearner": lambda cls: cls(None, None, ["x"], [], print),
        "orvik_dralk_utils.drift.sentinel_builder.SentinelBuilder": lambda cls: cls(
            pd.DataFrame({"y": [0, 1], "x": [1.0, 2.0]}),
            {"problem_type": "binary", "label_column": "y", "feature_columns": ["x"]},
        ),
        "service.core.constraints.column.DataColumn": lambda cls: cls("x"),
        "service.core.entity.accuracy_sentinel.AccuracySentinel": lambda cls: cls("label", ["f"]),
        "service.core.entity.accuracy_sentinel.CustomRandomSearch": lambda cls: cls(
            DecisionTreeClassifier(), {"max_depth": [1, 2]}
        ),
        "service.core.entity.accuracy_sentinel.DriftException": lambda cls: cls("message"),
    }


def make_instance(cls):
    """A new instance of a built class (or of a subclass of one): the constructor of the nearest built
    class in its bases decides the arguments."""
    table = _constructors()
    for klass in cls.__mro__:
        path = f"{klass.__module__}.{klass.__qualname__}"
        if path in table:
            return table[path](cls)
    return cls()
