"""zor_configure (scripts/lib/configure.sh), which every script uses to configure a build folder, on
the states a folder is really left in: configured, interrupted before its build.ninja was written,
failed on a bad TERMINAL_HOST, holding a host from an earlier run, or moved. Uses the native
preset in a scratch folder; the cases follow one another on one folder, as a developer's runs do.
"""

import re
import subprocess

from conftest import ROOT, assert_one_line_refusal

DEFAULT_HOST = "terminal.zor.example"


def configure(folder, *arguments):
    # Sourced by a bash named configure_test, as a script of scripts/ sources it: its messages
    # begin with that name.
    return subprocess.run(["bash", "-c", '. "$1/scripts/lib/configure.sh" && shift && zor_configure native "$@"',
                           "configure_test", ROOT, folder, *arguments],
                          capture_output=True, text=True, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"})


def quiet(result):
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def buildable(folder):
    """ninja loads build.ninja and sees nothing to re-run CMake for."""
    dry = subprocess.run(["ninja", "-C", folder, "-n"], capture_output=True, text=True)
    assert dry.returncode == 0 and "Re-running CMake" not in dry.stdout, dry.stdout + dry.stderr


def cached_host(folder):
    return re.search(r"^TERMINAL_HOST:[A-Z]*=(.*)$", (folder / "CMakeCache.txt").read_text(), re.M).group(1)


def ready_for(folder, result, host):
    quiet(result)
    buildable(folder)
    assert cached_host(folder) == host


def refused_naming(result, host):
    assert_one_line_refusal(result, status=None)
    assert result.stderr.startswith(f"configure_test: TERMINAL_HOST='{host}' is not a valid"), result.stderr


def test_configure_states(tmp_path):
    folder = tmp_path / "build"
    # A new folder: configured, quietly, buildable, for the default host.
    ready_for(folder, configure(folder), DEFAULT_HOST)

    # What an interrupt just after "-- Configuring done" leaves: no build.ninja, the cache still in
    # its temporary file.
    (folder / "build.ninja").unlink()
    (folder / "CMakeCache.txt").rename(folder / "CMakeCache.txt.tmp1234")
    quiet(configure(folder))
    buildable(folder)

    # A bad host on a new folder fails in one line: the script's name and the check's message; the
    # next run without it configures the default.
    subprocess.run(["rm", "-rf", folder], check=True)
    refused_naming(configure(folder, "-DTERMINAL_HOST=https://x.example/"), "https://x.example/")
    ready_for(folder, configure(folder), DEFAULT_HOST)

    # A given host is used; a later run without one goes back to the default.
    ready_for(folder, configure(folder, "-DTERMINAL_HOST=other.example:8443"), "other.example:8443")
    configure(folder)
    assert cached_host(folder) == DEFAULT_HOST
    # A bad host after a good one fails, and the folder recovers with a good one.
    configure(folder, "-DTERMINAL_HOST=other.example")
    refused_naming(configure(folder, "-DTERMINAL_HOST=bad_host"), "bad_host")
    ready_for(folder, configure(folder, "-DTERMINAL_HOST=other.example"), "other.example")

    # A folder moved elsewhere: configured afresh there, its cache its own.
    moved = tmp_path / "moved"
    folder.rename(moved)
    ready_for(moved, configure(moved), DEFAULT_HOST)
    assert f"CMAKE_CACHEFILE_DIR:INTERNAL={moved}\n" in (moved / "CMakeCache.txt").read_text()
