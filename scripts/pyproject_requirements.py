"""Prints what scripts/setup installs before the build: the [project] dependencies of pyproject.toml and
those of the extras named as arguments, one a line, each once, in the order the file lists them.

    python scripts/pyproject_requirements.py [EXTRA ...]

An unknown extra, or a pyproject.toml that cannot be read, is refused in one line on standard error
(exit status 1), so the setup stops before it creates or installs anything.

Python 3.10 has no TOML reader in its standard library, and this runs before anything is installed, so
it reads the part of TOML that a pyproject is written in: tables, keys (bare, quoted, dotted), strings
(all four forms), arrays, inline tables and comments. Other values (numbers, booleans, dates) are
read past as written, never used. What it cannot read is an error, never a guess.
"""
import pathlib
import re
import sys

PYPROJECT = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"

_BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")
# Numbers, booleans and dates, including a date and time separated by a blank.
_BARE_VALUE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}[Tt ][0-9]{2}:[0-9A-Za-z:.+-]*|[A-Za-z0-9_:.+-]+")
_ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", "e": "\x1b", '"': '"', "\\": "\\"}


class _Raw:
    """A number, boolean or date, as written: read past, never used, and no text."""

    def __init__(self, text):
        self.text = text


class PyprojectError(ValueError):
    """A pyproject.toml that this reader cannot read, or whose dependency lists are not lists of texts."""


class UnknownExtra(LookupError):
    """Extras asked for that pyproject.toml does not define."""

    def __init__(self, unknown, known):
        self.unknown, self.known = list(unknown), list(known)
        named = ", ".join(repr(e) for e in self.unknown)
        super().__init__(
            f"unknown extra{'s' if len(self.unknown) > 1 else ''} {named}; "
            f"the extras are: {', '.join(self.known) or 'none'}"
        )


class _Reader:
    def __init__(self, text):
        self.text = text.replace("\r\n", "\n")
        self.pos = 0

    def fail(self, what):
        line = self.text.count("\n", 0, self.pos) + 1
        raise PyprojectError(f"line {line}: {what}")

    def peek(self, n=1):
        return self.text[self.pos:self.pos + n]

    def blanks(self):
        while self.peek() in (" ", "\t"):
            self.pos += 1

    def blanks_comments_newlines(self):
        while True:
            self.blanks()
            if self.peek() == "#":
                self.to_line_end()
            if self.peek() == "\n":
                self.pos += 1
            else:
                return

    def to_line_end(self):
        end = self.text.find("\n", self.pos)
        self.pos = len(self.text) if end < 0 else end

    def line_end(self):
        """Blanks and a comment, then the end of the line or of the file."""
        self.blanks()
        if self.peek() == "#":
            self.to_line_end()
        if self.peek() == "\n":
            self.pos += 1
        elif self.peek():
            self.fail(f"unexpected {self.peek()!r}")

    def key(self):
        parts = []
        while True:
            self.blanks()
            if self.peek() in ('"', "'"):
                if self.peek(3) in ('"""', "'''"):
                    self.fail("a multi-line string cannot be a key")
                parts.append(self.string())
            else:
                match = _BARE_KEY.match(self.text, self.pos)
                if not match:
                    self.fail("a key was expected")
                parts.append(match.group())
                self.pos = match.end()
            self.blanks()
            if self.peek() != ".":
                return parts
            self.pos += 1

    def string(self):
        quote = self.peek()
        if self.peek(3) == quote * 3:
            return self.multiline_string(quote)
        self.pos += 1
        out = []
        while True:
            c = self.peek()
            if c in ("", "\n"):
                self.fail("a string is not closed on its line")
            self.pos += 1
            if c == quote:
                return "".join(out)
            out.append(self.escape() if c == "\\" and quote == '"' else c)

    def escape(self):
        c = self.peek()
        self.pos += 1
        if c in _ESCAPES:
            return _ESCAPES[c]
        width = {"x": 2, "u": 4, "U": 8}.get(c)
        digits = self.text[self.pos:self.pos + width] if width else ""
        if not width or not re.fullmatch(r"[0-9A-Fa-f]+", digits) or len(digits) != width:
            self.fail(f"unknown escape \\{c}")
        self.pos += width
        return chr(int(digits, 16))

    def multiline_string(self, quote):
        self.pos += 3
        if self.peek() == "\n":  # a newline right after the opening quotes is not part of the text
            self.pos += 1
        out = []
        while True:
            if self.peek(3) == quote * 3:
                # Up to two more quotes right before the closing three belong to the text.
                extra = 0
                while extra < 2 and self.text[self.pos + 3 + extra:self.pos + 4 + extra] == quote:
                    extra += 1
                out.append(quote * extra)
                self.pos += 3 + extra
                return "".join(out)
            c = self.peek()
            if not c:
                self.fail("a multi-line string is not closed")
            self.pos += 1
            if c == "\\" and quote == '"':
                rest = re.match(r"[ \t]*\n", self.text[self.pos:])
                if rest:  # a line-ending backslash drops the newline and the blanks after it
                    self.pos += rest.end()
                    while self.peek() in (" ", "\t", "\n"):
                        self.pos += 1
                else:
                    out.append(self.escape())
            else:
                out.append(c)

    def value(self):
        c = self.peek()
        if c in ('"', "'"):
            return self.string()
        if c == "[":
            self.pos += 1
            items = []
            while True:
                self.blanks_comments_newlines()
                if self.peek() == "]":
                    self.pos += 1
                    return items
                items.append(self.value())
                self.blanks_comments_newlines()
                if self.peek() == ",":
                    self.pos += 1
                elif self.peek() != "]":
                    self.fail("',' or ']' was expected in an array")
        if c == "{":
            self.pos += 1
            table = {}
            self.blanks()
            if self.peek() == "}":
                self.pos += 1
                return table
            while True:
                self.assign(table)
                self.blanks()
                if self.peek() == "}":
                    self.pos += 1
                    return table
                if self.peek() != ",":
                    self.fail("',' or '}' was expected in an inline table")
                self.pos += 1
        match = _BARE_VALUE.match(self.text, self.pos)
        if not match:
            self.fail("a value was expected")
        self.pos = match.end()
        return _Raw(match.group())

    def assign(self, table):
        path = self.key()
        if self.peek() != "=":
            self.fail("'=' was expected after a key")
        self.pos += 1
        self.blanks()
        target = self.descend(table, path[:-1])
        if path[-1] in target:
            self.fail(f"{'.'.join(path)} is defined twice")
        target[path[-1]] = self.value()

    def descend(self, table, path):
        for part in path:
            table = table.setdefault(part, {})
            if isinstance(table, list):
                table = table[-1]
            if not isinstance(table, dict):
                self.fail(f"{part} is not a table")
        return table

    def document(self):
        root = {}
        current = root
        while True:
            self.blanks_comments_newlines()
            if not self.peek():
                return root
            if self.peek(2) == "[[":
                self.pos += 2
                path = self.key()
                if self.peek(2) != "]]":
                    self.fail("']]' was expected")
                self.pos += 2
                tables = self.descend(root, path[:-1]).setdefault(path[-1], [])
                if not isinstance(tables, list):
                    self.fail(f"{'.'.join(path)} is not an array of tables")
                current = {}
                tables.append(current)
            elif self.peek() == "[":
                self.pos += 1
                path = self.key()
                if self.peek() != "]":
                    self.fail("']' was expected")
                self.pos += 1
                current = self.descend(root, path)
            else:
                self.assign(current)
            self.line_end()


def _texts(value, where):
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise PyprojectError(f"{where} is not an array of texts")
    return value


def requirements(text, extras=()):
    """The [project] dependencies of the pyproject `text`, then those of `extras` in the order asked,
    each requirement once (first place kept)."""
    project = _Reader(text).document().get("project")
    if not isinstance(project, dict):
        raise PyprojectError("there is no [project] table")
    wanted = list(_texts(project.get("dependencies", []), "project.dependencies"))
    optional = project.get("optional-dependencies", {})
    if not isinstance(optional, dict):
        raise PyprojectError("project.optional-dependencies is not a table")
    unknown = [e for e in dict.fromkeys(extras) if e not in optional]
    if unknown:
        raise UnknownExtra(unknown, optional)
    for extra in extras:
        wanted += _texts(optional[extra], f"project.optional-dependencies.{extra}")
    return list(dict.fromkeys(wanted))


def main(argv):
    try:
        wanted = requirements(PYPROJECT.read_text(encoding="utf-8"), argv)
    except UnknownExtra as e:
        print(f"scripts/setup: {e}", file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError, PyprojectError) as e:
        print(f"could not read the dependencies from pyproject.toml: {e}", file=sys.stderr)
        return 1
    print("\n".join(wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
