"""scripts/setup reads the pinned requirements from pyproject.toml with a small reader of its own (Python
3.10 has no TOML reader in its standard library): it must read what a TOML reader reads, and refuse what
it cannot read or an unknown extra in one line, before anything is installed."""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10: the reader that pytest itself uses there
    tomllib = pytest.importorskip("tomli")

REPO = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = REPO / "scripts" / "pyproject_requirements.py"
PYPROJECT = (REPO / "pyproject.toml").read_text()
EXTRAS = list(tomllib.loads(PYPROJECT)["project"]["optional-dependencies"])


def load_reader():
    spec = importlib.util.spec_from_file_location("pyproject_requirements", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


reader = load_reader()


def as_toml_reads_it(document, extras):
    project = tomllib.loads(document)["project"]
    wanted = list(project.get("dependencies", []))
    for extra in extras:
        wanted += project["optional-dependencies"][extra]
    return list(dict.fromkeys(wanted))


@pytest.mark.parametrize("extras", [(), *[(e,) for e in EXTRAS], tuple(EXTRAS), tuple(reversed(EXTRAS))],
                         ids=lambda extras: "+".join(extras) or "none")
def test_the_pinned_requirements(extras):
    assert reader.requirements(PYPROJECT, extras) == as_toml_reads_it(PYPROJECT, extras)


TRICKY = '''
# [project] in a comment
[build-system]
requires = ["a>=1", 'b']   # ] , "
[project]   # c
dependencies = [ # open
  "numpy==1.26.4", # a, b]
  'pandas[perf]==1.5.3',  "x ; python_version < \\"3.11\\"",
  """tri""", \'\'\'c\\d\'\'\', "e\\u00e9",
]
version.major = 1
[project.optional-dependencies]
"test" = ["pytest#1", """a\\
    b"""]
dev = []
[tool.x]
s = """
multi ] line [ "
"""
d = 1979-05-27 07:32:00Z
n = [1, [2, 3], {a = 1}]
t = {a = "b", c.d = [1,
  2]}
[[tool.arr]]
x = 1
[[tool.arr]]
x = 2
'''


@pytest.mark.parametrize(
    "document",
    [
        TRICKY,
        '[project]\ndependencies = ["a"]\noptional-dependencies = {test = ["b", "c"], "dev" = [\'d\']}\n',
        '[project]\noptional-dependencies.test = ["b"]\ndependencies = []\n',
        '[ project . "optional-dependencies" ]\nx = ["b" ,"c",]\n[project]\ndependencies = ["z"]\n',
        '[project]\r\ndependencies = [\r\n "a",\r\n]\r\n[project.optional-dependencies]\r\nx = ["b"]\r\n',
    ],
    ids=["strings comments and other tables", "inline table", "dotted key", "blanks in a header", "CRLF"],
)
def test_the_forms_toml_allows(document):
    extras = list(tomllib.loads(document)["project"].get("optional-dependencies", {}))
    assert reader.requirements(document, extras) == as_toml_reads_it(document, extras)


@pytest.mark.parametrize(
    "document, message",
    [
        ('[project]\ndependencies = ["a"\n', "line 3: ',' or ']' was expected in an array"),
        ('[project]\ndependencies = ["a"] x\n', "line 2: unexpected 'x'"),
        ('[project]\ndependencies = ["a\n', "line 2: a string is not closed on its line"),
        ('[project]\ndependencies = ["\\q"]\n', "line 2: unknown escape \\q"),
        ('[project]\ndependencies = ["a"]\ndependencies = []\n', "line 3: dependencies is defined twice"),
        ('[project]\ndependencies = [1]\n', "project.dependencies is not an array of texts"),
        ('[project]\ndependencies = "a"\n', "project.dependencies is not an array of texts"),
        ('[tool]\nx = 1\n', "there is no [project] table"),
    ],
    ids=["unclosed array", "text after a value", "unclosed string", "unknown escape", "defined twice",
         "a number", "a text", "no project"],
)
def test_what_it_cannot_read_is_refused(document, message):
    with pytest.raises(reader.PyprojectError) as err:
        reader.requirements(document)
    assert str(err.value) == message


def test_setup_refuses_an_unknown_extra_in_one_line_before_installing(tmp_path):
    # A copy of the repository's setup in a scratch folder, whose environment's Python runs the reader
    # but logs and refuses anything that would install.
    (tmp_path / "scripts").mkdir()
    for name in ("scripts/setup", "scripts/pyproject_requirements.py", "pyproject.toml"):
        shutil.copy(REPO / name, tmp_path / name)
    python = tmp_path / ".venv" / "bin" / "python"
    python.parent.mkdir(parents=True)
    log = tmp_path / "installs"
    python.write_text(f'#!/bin/sh\nif [ "$1" = -m ]; then echo "$@" >> "{log}"; exit 3; fi\n'
                      f'exec "{sys.executable}" "$@"\n')
    python.chmod(0o755)
    out = subprocess.run(["bash", str(tmp_path / "scripts" / "setup"), "test", "nosuchextra"],
                         capture_output=True, text=True, env={**os.environ, "PYTHONPATH": ""})
    assert (out.returncode, out.stdout) == (1, "")
    assert out.stderr == f"scripts/setup: unknown extra 'nosuchextra'; the extras are: {', '.join(EXTRAS)}\n"
    assert not log.exists()
