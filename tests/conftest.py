"""What the Linux-side checks share: the project's folders, running a command in a chosen locale,
the one-line refusal every script promises, and readers for the programs (PE) and the MSIs.

Run with Debian's interpreter, which sees Debian's python3-* packages:
    /usr/bin/python3 -m pytest -n N tests/...
--windows-build names the `windows` build folder the programs are read from (build/windows by
default); the tests that need it are skipped when it holds no programs.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# The locales a script must behave the same in: the caller's; none at all, as in a GitHub job
# container; and another language, whose translated messages must not change what is read.
LOCALES = ("caller", "none", "other")
_LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC", "LC_TIME")


def environment(locale="caller", extra=None, drop=()):
    """The environment a command runs in: os.environ in LOCALE, with EXTRA set and DROP unset."""
    env = dict(os.environ)
    if locale == "none":
        for name in _LOCALE_VARIABLES:
            env.pop(name, None)
    elif locale == "other":
        for name in _LOCALE_VARIABLES:
            env.pop(name, None)
        env.update(LANG="de_DE.UTF-8", LANGUAGE="de:fr")
    elif locale != "caller":
        raise ValueError(f"unknown locale {locale!r}")
    for name in drop:
        env.pop(name, None)
    env.update(extra or {})
    return env


def run(command, *, locale="caller", env=None, drop=(), cwd=None, input=None, timeout=600, check=False):
    """Runs COMMAND (a list), its output as text; returns the CompletedProcess."""
    result = subprocess.run(
        [str(part) for part in command],
        cwd=cwd,
        env=environment(locale, env, drop),
        input=input,
        capture_output=True,
        text=True,
        errors="replace",
        timeout=timeout,
        check=False,
    )
    if check and result.returncode != 0:
        raise AssertionError(
            f"{' '.join(map(str, command))} exited with {result.returncode}:\n{result.stdout}{result.stderr}"
        )
    return result


def assert_one_line_refusal(result, *needles, status=None, stdout_empty=True):
    """RESULT failed (with STATUS, when given) saying why in exactly one line on standard error
    that holds every NEEDLE, and wrote nothing on standard output."""
    lines = result.stderr.splitlines()
    assert result.returncode != 0, f"expected a refusal, got status 0:\n{result.stdout}{result.stderr}"
    if status is not None:
        assert result.returncode == status, f"status {result.returncode}, not {status}: {result.stderr}"
    assert len(lines) == 1, f"expected one line on standard error, got {len(lines)}:\n{result.stderr}"
    for needle in needles:
        assert needle in lines[0], f"{needle!r} not in {lines[0]!r}"
    if stdout_empty:
        assert result.stdout == "", f"standard output not empty: {result.stdout!r}"


class PE:
    """A Windows program's headers, sections, imports and resources, read by pefile."""

    def __init__(self, path):
        import pefile

        self.path = Path(path)
        self.data = self.path.read_bytes()
        self.pe = pefile.PE(data=self.data)
        self.pefile = pefile

    @property
    def size(self):
        return len(self.data)

    def imports(self):
        """{dll (lower case): [function names]}"""
        found = {}
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []):
            names = [i.name.decode() for i in entry.imports if i.name]
            found.setdefault(entry.dll.decode().lower(), []).extend(names)
        return found

    def section_names(self):
        return [s.Name.rstrip(b"\0").decode(errors="replace") for s in self.pe.sections]

    def resources(self, type_id):
        """[(name or id, language, bytes)] of resource type TYPE_ID, in the directory's order."""
        found = []
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        if root is None:
            return found
        for kind in root.entries:
            if kind.id != type_id:
                continue
            for entry in kind.directory.entries:
                key = str(entry.name) if entry.name is not None else entry.id
                for language in entry.directory.entries:
                    data = language.data.struct
                    found.append((key, language.id, self.pe.get_data(data.OffsetToData, data.Size)))
        return found

    def version_strings(self):
        strings = {}
        for info in getattr(self.pe, "FileInfo", []) or []:
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        return strings


class MSI:
    """An MSI database's tables and summary, read by msitools' own library (libmsi)."""

    def __init__(self, path):
        import gi

        gi.require_version("Libmsi", "1.0")
        from gi.repository import Libmsi

        self.Libmsi = Libmsi
        self.path = Path(path)
        self.db = Libmsi.Database.new(str(self.path), Libmsi.DbFlags.READONLY, None)

    def table(self, name):
        """Every row of NAME as a dict of column name to value (str, int or None)."""
        query = self.Libmsi.Query.new(self.db, f"SELECT * FROM `{name}`")
        query.execute(None)
        names = query.get_column_info(self.Libmsi.ColInfo.NAMES)
        types = query.get_column_info(self.Libmsi.ColInfo.TYPES)
        count = names.get_field_count()
        columns = [names.get_string(i) for i in range(1, count + 1)]
        kinds = [types.get_string(i)[0].lower() for i in range(1, count + 1)]
        rows = []
        while True:
            try:
                record = query.fetch()
            except Exception:  # libmsi ends a query with an error, not None
                break
            if record is None:
                break
            row = {}
            for i, (column, kind) in enumerate(zip(columns, kinds), start=1):
                if record.is_null(i):
                    row[column] = None
                elif kind in "il":
                    row[column] = record.get_int(i)
                else:
                    row[column] = record.get_string(i)
            rows.append(row)
        query.close()
        return rows

    def properties(self):
        return {row["Property"]: row["Value"] for row in self.table("Property")}


@pytest.fixture(scope="session")
def root():
    return ROOT


def pytest_addoption(parser):
    parser.addoption("--windows-build", default=str(ROOT / "build" / "windows"),
                     help="the windows build folder the programs and packages are read from")


@pytest.fixture(scope="session")
def windows_build(request):
    build = Path(request.config.getoption("--windows-build")).resolve()
    if not (build / "zor-terminal.exe").is_file():
        pytest.skip(f"no windows build in {build} (scripts/test's windows step makes one)")
    return build


@pytest.fixture
def pe():
    return PE


@pytest.fixture
def msi():
    return MSI


@pytest.fixture
def project_copy(tmp_path):
    """A copy of the project's tracked and new files (not build/ or .git), as a new clone holds them."""
    listed = run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], check=True)
    copy = tmp_path / "project"
    for name in filter(None, listed.stdout.split("\0")):
        source = ROOT / name
        if not source.is_file() and not source.is_symlink():
            continue
        target = copy / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    return copy


# Lines a test gives for the run's record (record_property("report", LINE)): the programs' sizes,
# say. Shown at the end of the run, from every worker.
_reported = []


def pytest_runtest_logreport(report):
    if report.when == "call":
        _reported.extend(value for key, value in report.user_properties if key == "report")


def pytest_terminal_summary(terminalreporter):
    if _reported:
        terminalreporter.section("figures")
        for line in sorted(set(_reported)):
            terminalreporter.write_line(line)
