"""Every script answers --help with its usage line on standard output (the first line, starting
"usage: scripts/NAME") and status 0, and refuses an option it does not know with one line on
standard error and status 2; both do nothing else: run in a copy of the project, they leave every
file and folder of it as it was. scripts/run hands every argument but --help to the launcher, so
it has no refusal of its own here.
"""

import os

import pytest

from conftest import LOCALES, ROOT, assert_one_line_refusal, copy_project, run

SCRIPTS = ["bench", "fresh-check", "fuzz", "icon", "package", "pictures", "reproduce", "run", "setup", "test"]
# Options each script refuses, tried as a new user would: a misspelt one, a single dash, and one
# given after an argument.
REFUSED = [(name, arguments) for name in SCRIPTS if name != "run"
           for arguments in (["--hlep"], ["-x"], ["somewhere", "--verbose"])]


def test_every_script_is_in_the_table():
    found = sorted(p.name for p in (ROOT / "scripts").iterdir() if p.is_file() and os.access(p, os.X_OK))
    assert found == sorted(SCRIPTS)


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    """One copy of the project for the whole table: no case may change it."""
    return copy_project(tmp_path_factory.mktemp("project") / "project")


def snapshot(folder):
    found = {}
    for directory, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return found


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("name", SCRIPTS)
def test_help_prints_the_usage_line_and_does_nothing_else(project, name, locale):
    before = snapshot(project)
    result = run([project / "scripts" / name, "--help"], locale=locale, timeout=60)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines()[0].startswith(f"usage: scripts/{name}"), result.stdout
    assert snapshot(project) == before


@pytest.mark.parametrize("name,arguments", REFUSED, ids=[f"{n} {' '.join(a)}" for n, a in REFUSED])
@pytest.mark.parametrize("locale", ["none", "other"])
def test_an_unknown_option_is_refused_in_one_line(project, name, arguments, locale):
    before = snapshot(project)
    result = run([project / "scripts" / name, *arguments], locale=locale, timeout=60)
    assert_one_line_refusal(result, f"'{arguments[-1]}'", f"usage: scripts/{name}", status=2)
    assert snapshot(project) == before
