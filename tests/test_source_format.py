"""The C++ sources keep the repository's clang-format style (.clang-format at the root).

The check runs the formatter pinned in pyproject (installed by the `test` and `dev` extras); another
version formats differently, so with none or another one installed the check is skipped, not guessed.
"""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]


def pinned_version():
    return re.search(r'"clang-format==([0-9.]+)"', (REPO / "pyproject.toml").read_text()).group(1)


def pinned_formatter():
    beside = pathlib.Path(sys.executable).parent / "clang-format"
    for candidate in (str(beside) if beside.exists() else None, shutil.which("clang-format")):
        if candidate is None:
            continue
        shown = subprocess.run([candidate, "--version"], capture_output=True, text=True).stdout
        if re.search(rf"version {re.escape(pinned_version())}\b", shown):
            return candidate
    return None


def test_sources_are_formatted():
    formatter = pinned_formatter()
    if formatter is None:
        pytest.skip(f"clang-format {pinned_version()} is not installed (bash scripts/setup dev)")
    sources = sorted(p for p in (REPO / "src").rglob("*") if p.suffix in (".cpp", ".hpp"))
    assert sources
    out = subprocess.run(
        [formatter, "--dry-run", "-Werror", "--style=file", *map(str, sources)],
        cwd=REPO, capture_output=True, text=True,
    )
    unformatted = sorted({line.split(":", 1)[0] for line in out.stderr.splitlines() if ": error:" in line})
    assert out.returncode == 0 and not unformatted, (
        f"not formatted (run {formatter} -i on them): {unformatted}\n{out.stderr[-2000:]}"
    )
