"""Prints what scripts/setup installs before the build: the [project] dependencies of pyproject.toml and
those of the extras named as arguments, one a line, each once, in the order the file lists them.

    python scripts/pyproject_requirements.py [EXTRA ...]

An unknown extra, or a pyproject.toml that cannot be read, is refused in one line on standard error
(exit status 1), so the setup stops before it installs the pinned dependencies. It reads the file with
tomllib, or on Python 3.10 with tomli, which scripts/setup installs first where it is missing.
"""
import pathlib
import sys

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10
    import tomli as tomllib

PYPROJECT = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"


class UnknownExtra(LookupError):
    """Extras asked for that pyproject.toml does not define."""

    def __init__(self, unknown, known):
        self.unknown, self.known = list(unknown), list(known)
        named = ", ".join(repr(e) for e in self.unknown)
        super().__init__(
            f"unknown extra{'s' if len(self.unknown) > 1 else ''} {named}; "
            f"the extras are: {', '.join(self.known) or 'none'}"
        )


def requirements(text, extras=()):
    """The [project] dependencies of the pyproject `text`, then those of `extras` in the order asked,
    each requirement once (first place kept)."""
    project = tomllib.loads(text).get("project", {})
    optional = project.get("optional-dependencies", {})
    unknown = [e for e in dict.fromkeys(extras) if e not in optional]
    if unknown:
        raise UnknownExtra(unknown, optional)
    wanted = list(project.get("dependencies", []))
    for extra in extras:
        wanted += optional[extra]
    return list(dict.fromkeys(wanted))


def main(argv):
    try:
        wanted = requirements(PYPROJECT.read_text(encoding="utf-8"), argv)
    except UnknownExtra as e:
        print(f"scripts/setup: {e}", file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError, tomllib.TOMLDecodeError) as e:
        print(f"could not read the dependencies from pyproject.toml: {e}", file=sys.stderr)
        return 1
    print("\n".join(wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
