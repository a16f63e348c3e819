"""scripts/setup on the states a machine is really in, without installing anything: stand-in
dpkg-query, apt-cache, apt-get, sudo and id on PATH answer from a table of package states and
record what they are asked. Checks what is installed, the exit status and the lines printed.
"""

import os
import re
import shutil
import subprocess

import pytest

from conftest import ROOT

DPKG_QUERY = r"""#!/bin/bash
# dpkg-query -W -f=FORMAT PATTERN...; exits 1 when a pattern matches no package, as dpkg-query does.
format=${2#-f=}
shift 2
status=0
for pattern in "$@"; do
  found=0
  while read -r name want flag state version; do
    # shellcheck disable=SC2053 # the pattern is a glob, as dpkg-query reads it
    [[ $name == $pattern ]] || continue
    found=1
    line=${format//'${Package}'/$name}
    line=${line//'${Status}'/"$want $flag $state"}
    line=${line//'${Version}'/$version}
    printf "$line"
  done <"$STATE_DIR/dpkg"
  [ $found -eq 1 ] || { echo "dpkg-query: no packages found matching $pattern" >&2; status=1; }
done
exit $status
"""
APT_CACHE = r"""#!/bin/bash
# apt-cache policy PACKAGE: nothing for a package apt does not know, as apt-cache does.
while read -r name version; do
  if [ "$name" = "$2" ]; then
    printf '%s:\n  Installed: (none)\n  Candidate: %s\n' "$name" "$version"
  fi
done <"$STATE_DIR/apt"
"""
APT_GET = r"""#!/bin/bash
echo "apt-get $*" >>"$STATE_DIR/calls"
if [ -n "${APT_FAILS:-}" ] && [[ " $* " == *" install "* ]]; then
  echo "Reading package lists..."
  echo "E: Unable to locate package $APT_FAILS"
  exit 100
fi
echo "Reading package lists..."
"""
SUDO = r"""#!/bin/bash
echo "sudo $*" >>"$STATE_DIR/calls"
SUDO_UID=$FAKE_UID FAKE_UID=0 exec "$@"
"""
ID = r"""#!/bin/bash
echo "${FAKE_UID:-0}"
"""


# Everything installed on Debian 12, versions as its packages have them.
INSTALLED = """cmake ninja-build g++ libgtest-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 clang-tidy clang-format zip unzip wixl msitools faketime osslsigncode openssl softhsm2 libengine-pkcs11-openssl
    opensc librsvg2-bin icoutils xvfb xauth fonts-wine imagemagick optipng x11-utils xdotool python3 python3-yaml
    python3-jsonschema python3-pytest python3-pytest-xdist python3-pefile gir1.2-libmsi-1.0 python3-gi python3-debian
    shellcheck git ca-certificates file xz-utils""".split()


def debian12_installed():
    lines = [f"{p} install ok installed 1.0" for p in INSTALLED]
    lines += ["clang install ok installed 1:14.0-55.7~deb12u1", "libclang-rt-14-dev install ok installed 1:14.0.6-12"]
    return "\n".join(lines) + "\n"


# A release without the libclang-rt-dev metapackage, where only libclang-rt-N-dev names the runtime.
OFFERS = {
    "debian12_offers": ["clang 1:14.0-55.7~deb12u1", "libclang-rt-14-dev 1:14.0.6-12"],
    "debian13_offers": ["clang 1:19.0-63", "libclang-rt-19-dev 1:19.1.7-3", "libclang-rt-dev 1:19.0-63"],
}

# name | dpkg state (a sed applied to Debian 12 with everything installed) | apt offers | uid |
# sudo present | apt-get fails on | expected status | expected install | expected stderr (lines
# separated by ';'; LOG stands for the log's path)
TABLE = """\
all installed|s/^$//|debian12_offers|0|no||0||
one never installed|/^zip /d|debian12_offers|0|no||0|zip|setup: updating the package lists (log: LOG);setup: installing zip
removed, configuration left|s/^zip install ok installed/zip deinstall ok config-files/|debian12_offers|0|no||0|zip|setup: updating the package lists (log: LOG);setup: installing zip
half-installed|s/^wixl install ok installed/wixl install reinstreq half-installed/|debian12_offers|0|no||0|wixl|setup: updating the package lists (log: LOG);setup: installing wixl
apt-get fails|/^zip /d|debian12_offers|0|no|zip|1|zip|setup: updating the package lists (log: LOG);setup: installing zip;E: Unable to locate package zip;setup: apt-get could not install: zip (log: LOG)
not root, with sudo|/^zip /d|debian12_offers|1000|yes||0|zip|setup: updating the package lists (log: LOG);setup: installing zip
not root, no sudo|/^zip /d|debian12_offers|1000|no||1||setup: not root, and sudo is not installed: run scripts/setup as root, or install sudo
no libclang-rt-dev: the runtime for clang 14|/^libclang-rt/d|debian12_offers|0|no||0|libclang-rt-14-dev|setup: updating the package lists (log: LOG);setup: installing libclang-rt-14-dev
Debian 13, nothing of ours installed|/^clang /d;/^libclang/d;/^wine64 /d;/^xvfb /d|debian13_offers|0|no||0|wine64 clang xvfb libclang-rt-dev|setup: updating the package lists (log: LOG);setup: installing wine64 clang xvfb libclang-rt-dev
"""
CASES = [line.split("|") for line in TABLE.splitlines()]


@pytest.fixture
def machine(tmp_path):
    """A copy of the script and what it sources in a tree of its own (its log goes there), the stand-ins, and only the
    plain tools the script uses on PATH, so whether sudo exists is up to each case."""
    tree = tmp_path / "tree" / "scripts"
    tree.mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "setup", tree / "setup")
    (tree / "lib").mkdir()
    shutil.copy(ROOT / "scripts" / "lib" / "usage.sh", tree / "lib" / "usage.sh")
    tools, stubs, state = tmp_path / "tools", tmp_path / "stubs", tmp_path / "state"
    for folder in (tools, stubs, state):
        folder.mkdir()
    for tool in ("bash", "dirname", "readlink", "sed", "grep", "mkdir", "tail", "cat"):
        (tools / tool).symlink_to(shutil.which(tool))
    for name, text in (("dpkg-query", DPKG_QUERY), ("apt-cache", APT_CACHE), ("apt-get", APT_GET), ("sudo", SUDO),
                       ("id", ID)):
        (stubs / name).write_text(text)
        (stubs / name).chmod(0o755)
    return tmp_path


def run_case(machine, state_sed, offers, uid, sudo, fails):
    state = machine / "state"
    dpkg = subprocess.run(["sed", state_sed], input=debian12_installed(), capture_output=True, text=True, check=True)
    (state / "dpkg").write_text(dpkg.stdout)
    (state / "apt").write_text("\n".join(OFFERS[offers]) + "\n")
    if sudo == "no":
        (machine / "stubs" / "sudo").unlink()
    env = {"STATE_DIR": str(state), "FAKE_UID": uid, "APT_FAILS": fails, "LC_ALL": "C.UTF-8",
           "PATH": f"{machine / 'stubs'}:{machine / 'tools'}"}
    result = subprocess.run([machine / "tree" / "scripts" / "setup"], env=env, capture_output=True, text=True)
    calls = state / "calls"
    return result, calls.read_text() if calls.exists() else ""


@pytest.mark.parametrize("name,state,offers,uid,sudo,fails,want_status,want_install,want_err", CASES,
                         ids=[case[0] for case in CASES])
def test_setup_case(machine, name, state, offers, uid, sudo, fails, want_status, want_install, want_err):
    result, calls = run_case(machine, state, offers, uid, sudo, fails)
    log = machine / "tree" / "build" / "setup.log"
    assert result.returncode == int(want_status)
    assert result.stdout == ""
    assert result.stderr.splitlines() == ([line.replace("LOG", str(log)) for line in want_err.split(";")]
                                          if want_err else [])
    if not want_install:
        assert " install " not in calls
    else:
        assert (f"apt-get -q -y -o DPkg::Lock::Timeout=300 install --reinstall --no-install-recommends {want_install}"
                in calls.splitlines())
    if sudo == "yes" and uid != "0" and want_install:
        assert re.search(r"^sudo apt-get", calls, re.M), "not through sudo"
    if uid == "0" and want_install:
        assert not re.search(r"^sudo", calls, re.M), "as root, sudo was used"


def test_all_installed_apt_get_never_runs(machine):
    """Nothing missing: the package lists are not even asked for."""
    _, calls = run_case(machine, "s/^$//", "debian12_offers", "0", "no", "")
    assert calls == ""
