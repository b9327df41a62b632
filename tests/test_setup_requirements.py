"""scripts/setup reads the pinned requirements from pyproject.toml and refuses an unknown extra, or a file
it cannot read, in one line before it installs anything."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]


@pytest.fixture
def setup_copy(tmp_path):
    """A copy of the repository's setup in a scratch folder, whose environment's Python runs the reader
    but logs and refuses anything that would install (`python -m pip ...`)."""
    (tmp_path / "scripts").mkdir()
    for name in ("scripts/setup", "scripts/pyproject_requirements.py", "pyproject.toml"):
        shutil.copy(REPO / name, tmp_path / name)
    python = tmp_path / ".venv" / "bin" / "python"
    python.parent.mkdir(parents=True)
    log = tmp_path / "installs"
    python.write_text(f'#!/bin/sh\nif [ "$1" = -m ]; then echo "$@" >> "{log}"; exit 3; fi\n'
                      f'exec "{sys.executable}" "$@"\n')
    python.chmod(0o755)

    def run(*extras):
        out = subprocess.run(["bash", str(tmp_path / "scripts" / "setup"), *extras],
                             capture_output=True, text=True, env={**os.environ, "PYTHONPATH": ""})
        return out, log.read_text() if log.exists() else ""

    return tmp_path, run


@pytest.mark.parametrize(
    "pyproject, extras, refusal",
    [
        (None, ("test", "nosuchextra"),
         "scripts/setup: unknown extra 'nosuchextra'; the extras are: test, examples, dev"),
        (None, ("nosuch", "other"),
         "scripts/setup: unknown extras 'nosuch', 'other'; the extras are: test, examples, dev"),
        ('[project]\ndependencies = ["a"\n', ("test",),
         "could not read the dependencies from pyproject.toml: "),
        ('[project]\nname = "caf\u00e9"\n'.encode("latin-1"), ("test",),
         "could not read the dependencies from pyproject.toml: 'utf-8' codec can't decode byte 0xe9"),
    ],
    ids=["unknown extra", "two unknown extras", "unreadable file", "file not in UTF-8"],
)
def test_setup_refuses_in_one_line_before_installing(setup_copy, pyproject, extras, refusal):
    folder, run = setup_copy
    if isinstance(pyproject, bytes):
        (folder / "pyproject.toml").write_bytes(pyproject)
    elif pyproject is not None:
        (folder / "pyproject.toml").write_text(pyproject)
    out, installs = run(*extras)
    assert out.returncode == 1
    assert out.stderr.count("\n") == 1 and out.stderr.startswith(refusal)
    assert installs == ""


def test_the_reader_lists_each_requirement_once_in_the_order_asked(setup_copy):
    folder, _ = setup_copy
    (folder / "pyproject.toml").write_text(
        '[project]\ndependencies = ["a==1", "b==2"]\n'
        '[project.optional-dependencies]\nx = ["c==3", "a==1"]\ny = ["d==4", "c==3"]\n')
    out = subprocess.run([sys.executable, str(folder / "scripts" / "pyproject_requirements.py"), "y", "x"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["a==1", "b==2", "d==4", "c==3"]
