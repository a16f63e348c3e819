"""Holds tests/docs/docs_check to small trees: for each group of its rules, one tree that is right
in every way the rules read (links, anchors, images, commands; the scripts' options and --help,
CMake functions, the bundle's runs, workflows, the certificate, the limits the tree sets, the
pages' budgets, generated blocks, the shipped README), and copies with one seeded drift each, each
of which must be refused with exactly one line naming the file, the line and the fault.

  /usr/bin/python3 -m pytest tests/docs"""

import os
import re
import stat
import subprocess
import textwrap

import pytest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docs_check")


def write(root, rel, text, executable=False):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text).lstrip("\n") if not executable else text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def script(root, rel, body):
    write(root, rel, "#!/bin/sh\n" + textwrap.dedent(body).lstrip("\n"), executable=True)


def run(root, *options):
    env = {**os.environ, "LC_ALL": "C.UTF-8"}
    env.pop("LANGUAGE", None)
    out = subprocess.run([CHECK, *options, str(root)], capture_output=True, text=True, env=env, timeout=120)
    return out.returncode, [line for line in out.stdout.split("\n") if line], out.stderr


def edit(root, rel, old, new):
    path = os.path.join(root, rel)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert old in text, f"the seeded edit finds no {old!r} in {rel}"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


# --- Links, anchors, images and commands ----------------------------------------------------

def links_tree(root):
    script(root, "scripts/test", "")
    write(root, "docs/images/box.png", "PNG")
    write(root, "scripts/package-notes", "copy run-tests.cmd here\n")
    write(root, "README.md", """
        # Title

        ![A box with an OK button.](docs/images/box.png)
        See [the design](docs/design.md#finding-rundll32exe), [again](docs/design.md#notes-1),
        [up](#title) and [outside](https://example.com/x#y). In code, `[not](a link.md)` is no link.

        ```sh
        scripts/test            # everything
        ZOR_X=1 scripts/test | cat && git --version
        build/windows/wine-run build/windows/zor-terminal.exe \\
          --version
        ```

        ```
        output/that-is-not-run --at all
        ```

        ```bat
        msiexec /i zor-terminal-1-windows-amd64.msi /qn
        cd "%TEMP%"
        run-tests.cmd
        ```
        """)
    write(root, "docs/design.md", """
        # Design
        ## Finding `rundll32.exe`
        ## Notes
        ## Notes
        Back to [the README](../README.md#title).
        """)


LINK_DRIFTS = [
    ("a link to a file that is not there", "README.md", "docs/design.md#finding", "docs/desing.md#finding",
     r"^README.md:4: the link docs/desing.md#finding-rundll32exe names docs/desing.md, which is not in the tree$"),
    ("an anchor its target does not have", "README.md", "design.md#notes-1", "design.md#notes-2",
     r"^README.md:4: .*docs/design.md has no heading #notes-2$"),
    ("an anchor in the same file that no heading has", "README.md", "[up](#title)", "[up](#titel)",
     r"^README.md:5: the link #titel: README.md has no heading #titel$"),
    ("an image without alt text", "README.md", "![A box with an OK button.]", "![]",
     r"^README.md:3: the image docs/images/box.png has no alt text$"),
    ("a script that is not there", "README.md", "scripts/test            # everything", "scripts/tset",
     r"^README.md:8: the command scripts/tset is not an executable file of the project$"),
    ("a program that is not on PATH", "README.md", "git --version", "zor-no-such-tool --version",
     r"^README.md:9: the command zor-no-such-tool is neither"),
    ("a Windows command the project does not make", "README.md", "\nrun-tests.cmd\n", "\nrun-test.cmd\n",
     r"^README.md:21: the Windows command run-test.cmd is neither"),
    ("a link up the tree to a file that is not there", "docs/design.md", "../README.md#title", "../READ.md",
     r"^docs/design.md:5: the link ../READ.md names READ.md"),
]


# --- The documents against the tree ---------------------------------------------------------

def drift_tree(root):
    script(root, "scripts/setup", "apt-get install -y foo\n")
    script(root, "scripts/run", '"$root/scripts/setup"\nexec wine "$@"\n')
    script(root, "scripts/test", '"$root/scripts/setup"\n')
    script(root, "scripts/fresh-check", """
        if [ "$1" = --help ]; then echo 'usage: scripts/fresh-check [--new] bookworm|trixie'; exit 0; fi
        if [ "$1" = --new ]; then new=1; fi
        """)
    script(root, "scripts/reproduce", "echo reproduce\n")  # answers no --help yet
    script(root, "scripts/list-runs", "echo '- unit'\necho '- gui'\n")
    script(root, "scripts/lib/test-certificate", "openssl req -x509 -days 30 -out ca.pem\n")
    script(root, ".ci/run", "exec scripts/test\n")
    write(root, "cmake/WindowsTest.cmake", """
        set(ZOR_RELEASE_PROGRAMS launcher)
        function(zor_windows_test name target minutes)
          cmake_parse_arguments(PARSE_ARGV 3 run "CONSOLE;DESKTOP;CTEST_ONLY" "ELEVATED" "ARGS;HELPERS")
        endfunction()
        """)
    # A run of CTest alone is no run of the bundle's; a release program is none of its test programs.
    write(root, "tests/bundle/CMakeLists.txt", """
        zor_windows_test(unit unit_test 4 HELPERS standin)
        zor_windows_test(unit_console unit_test 4 CONSOLE CTEST_ONLY ARGS $<TARGET_FILE:other>)
        zor_windows_test(gui unit_test 10 DESKTOP ARGS --gui $<TARGET_FILE:launcher>)
        """)
    write(root, "CMakeLists.txt", 'set(ZOR_VERSION "20261031")\nadd_test(NAME unit_tests COMMAND unit_test)\n')
    write(root, "tests/bundle/run_tests.cpp", "constexpr unsigned kTotalLimitMinutes = 15;\n")
    write(root, "tests/unit/unit_test.cpp", "TEST(A, a) {}\nTEST(A, b) {}\nTEST_F(B, c) {}\n")
    write(root, "cmake/msi.cmake", """
        foreach(var IN ITEMS SETTINGS STAGE)
          if(NOT DEFINED ${var})
            message(FATAL_ERROR "msi.cmake needs -D${var}=...")
          endif()
        endforeach()
        if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
          message(FATAL_ERROR "msi.cmake needs SOURCE_DATE_EPOCH")
        endif()
        if(NOT DEFINED RELEASE)
          set(RELEASE 1)
        endif()
        message("${SETTINGS} ${STAGE}")
        """)
    write(root, "cmake/Release.cmake", "set(ZOR_SIZE_BUDGET 65536)\n")
    write(root, "res/zor-terminal.wxs.in",
          '<File Id="a" Name="README.txt"/><File Id="b" Name="LICENSE.txt"/><File Id="c" Name="THIRD-PARTY-NOTICES.txt"/>\n')
    write(root, ".github/workflows/ci.yml", """
        on: push
        jobs:
          test:
            timeout-minutes: 60
            steps:
              - run: scripts/test
          package:
            steps:
              - run: ZOR_SIGN_PKCS12=x scripts/test
        """)
    write(root, ".github/workflows/release.yml", """
        on:
          push:
            tags: ["[0-9]*"]
        jobs:
          sign:
            env:
              ZOR_SIGN_PKCS11_MODULE: x
        """)
    write(root, "README.md", """
        # Launcher

        Opens the terminal. Windows users: [installing it](docs/install.md).

        | reader | document |
        |--------|----------|
        | a user | [docs/install.md](docs/install.md) |

        ## Quick start

        ```sh
        scripts/run --version   # builds and runs it
        scripts/test            # every test
        ```

        What they cost: the table `scripts/test` ends with, kept in `build/test-logs/`.
        """)
    write(root, "docs/install.md", """
        # Installing

        ## Download

        The zip or the MSI of 20261031 (`zor-terminal-RELEASE-windows-amd64.msi`), from OWNER/REPO.

        ## Install

        Double-click the MSI. It puts `zor-terminal.exe`, `README.txt`, `LICENSE.txt` and `THIRD-PARTY-NOTICES.txt` in a folder.

        ## Remove

        Settings, Apps.
        """)
    write(root, "docs/testing.md", """
        # Testing

        A CI job stops after 60 minutes. The certificate `scripts/lib/test-certificate` makes
        is valid for 30 days. Signing asks for 10 requests: both programs, the custom action DLL, both
        MSIs, the two older MSIs, the driver and its 2 test programs. The scripts that build run `scripts/setup` first.
        Each program has a budget of 64 KiB. Real releases are signed by the `sign` job
        with `ZOR_SIGN_PKCS11_MODULE`. What CI runs is `scripts/test`, in the job `test`.

        | job | what |
        |-----|------|
        | `package` | signs with `ZOR_SIGN_PKCS12` |

        The runs:

        <!-- generated by `scripts/list-runs`; tests/docs/docs_check --update writes it anew -->
        - unit
        - gui
        <!-- end of the generated text -->
        """)
    write(root, "docs/building.md", """
        # Building

        ```sh
        SOURCE_DATE_EPOCH=1 cmake -DSETTINGS=s.cmake -DSTAGE=stage -DRELEASE=2 -P cmake/msi.cmake
        scripts/fresh-check --new bookworm
        scripts/run --anything
        ```

        One line per run: `zor_windows_test(NAME TARGET MINUTES [CONSOLE] [DESKTOP] [CTEST_ONLY] [ELEVATED FILTER] [ARGS ARG...] [HELPERS TARGET...])`,
        such as `zor_windows_test(unit unit_test 4)`.
        The check of a fresh root: `scripts/fresh-check [--new] bookworm|trixie`; a release again: `scripts/reproduce DIR [BUILD_DIR]`.
        """)
    write(root, "docs/bundle.md", """
        # The bundle

        | run | program | time limit (minutes) |
        |-----|---------|----------------------|
        | `unit` | `tests\\unit_test.exe` | 4 |
        | `gui` | the same with `--gui` | 10 |

        | test | what it runs |
        |------|--------------|
        | `unit_tests` | `unit_test` |

        All runs together may take at most 15 minutes (`kTotalLimitMinutes`). A hang: "still running
        after 600 s, stopped".

        ```
        ok    unit (3 tests)
        ok    gui (2 tests)
        2 passed, 0 failed
        ```
        """)
    write(root, "docs/administering.md", """
        # Administering

        ```bat
        msiexec /i zor-terminal-RELEASE-windows-amd64.msi /qn /l*v install.log
        reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall /s /f "ZOR Terminal" /d
        ```
        """)
    write(root, "tests/bundle/README.txt.in", "Each run has a time limit (4 to 10 minutes, and 15 for all together).\n")
    write(root, "res/README.txt.in", """
        The same launcher.
            msiexec /i @ZOR_PACKAGE_NAME@.msi /qn /l*v install.log
            reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall /s /f "ZOR Terminal" /d
        """)
    write(root, "CONTRIBUTING.md", "# Contributing\n\nThanks.\n")


def filler(count, tag):
    """COUNT words no other page has, so that no sentence is written twice."""
    return " ".join(f"{tag}{i}" for i in range(count))


DRIFTS = [
    ("a CMake function's form without its time limit", "docs/building.md",
     "NAME TARGET MINUTES [CONSOLE]", "NAME TARGET [CONSOLE]",
     r"^docs/building.md:9: zor_windows_test\(NAME TARGET \[CONSOLE\].*takes 3 positional parameters \(NAME TARGET MINUTES\)"),
    ("a CMake function's form without one of its keywords", "docs/building.md", " [DESKTOP]", "",
     r"^docs/building.md:9: zor_windows_test\(.*is not the function.s form"),
    ("a CMake function called with too few arguments", "docs/building.md",
     "zor_windows_test(unit unit_test 4)", "zor_windows_test(unit unit_test)",
     r"^docs/building.md:10: zor_windows_test\(unit unit_test\) gives 2 positional arguments; the function takes 3"),
    ("cmake -P without a -D setting the script stops without", "docs/building.md", " -DSTAGE=stage", "",
     r"^docs/building.md:4: cmake -P cmake/msi.cmake stops without -DSTAGE="),
    ("cmake -P without an environment variable the script stops without", "docs/building.md",
     "SOURCE_DATE_EPOCH=1 cmake", "cmake",
     r"^docs/building.md:4: cmake -P cmake/msi.cmake stops without SOURCE_DATE_EPOCH in the environment"),
    ("cmake -P with a -D setting the script never reads", "docs/building.md", "-DRELEASE=2", "-DRELAESE=2",
     r"^docs/building.md:4: cmake -P cmake/msi.cmake reads no -DRELAESE$"),
    ("a script given an option it does not take", "docs/building.md", "--new bookworm\n", "--newer bookworm\n",
     r"^docs/building.md:5: scripts/fresh-check takes no option --newer$"),
    ("an inline command with an option the script does not take", "docs/testing.md",
     "`scripts/test`, in the job", "`scripts/fresh-check --fast`, in the job",
     r"^docs/testing.md:7: scripts/fresh-check takes no option --fast$"),
    ("a path that is not in the tree", "docs/testing.md", "`scripts/lib/test-certificate`", "`scripts/lib/test-cert`",
     r"^docs/testing.md:3: scripts/lib/test-cert is not in the tree$"),
    ("a setting nothing reads", "docs/testing.md", "`ZOR_SIGN_PKCS12` |", "`ZOR_SIGN_P12` |",
     r"^docs/testing.md:11: the setting ZOR_SIGN_P12 is read nowhere in the tree$"),
    ("a job no workflow has", "docs/testing.md", "in the job `test`", "in the job `tests`",
     r"^docs/testing.md:7: no workflow has a job tests$"),
    ("a job table naming a job no workflow has", "docs/testing.md", "| `package` |", "| `packages` |",
     r"^docs/testing.md:11: no workflow has a job packages$"),
    ("a test no CMake file adds", "docs/bundle.md", "| `unit_tests` |", "| `unit_testz` |",
     r"^docs/bundle.md:10: no CMake file names a test unit_testz$"),
    ("a hang after a limit no run has", "docs/bundle.md", "after 600 s", "after 900 s",
     r"^docs/bundle.md:12: no run of the bundle has a limit of 900 s"),
    ("a closing line that counts other runs", "docs/bundle.md", "2 passed, 0 failed", "3 passed, 1 failed",
     r'^docs/bundle.md:18: "3 passed, 1 failed" counts 4 runs; the bundle makes 2$'),
    ("a transcript of a run the bundle does not make", "docs/bundle.md", "ok    gui (", "ok    hangs (",
     r"^docs/bundle.md:17: the bundle makes no run hangs$"),
    ("a test count the program's source does not give", "docs/bundle.md", "unit (3 tests", "unit (14 tests",
     r"^docs/bundle.md:16: unit has 3 tests \(unit_test.cpp\), not 14$"),
    ("a run's limit that is not its table's", "docs/bundle.md", "| 10 |", "| 15 |",
     r"^docs/bundle.md:6: gui's limit is 10 minutes \(zor_windows_test\), not 15$"),
    ("all runs together given another limit", "docs/bundle.md", "at most 15 minutes", "at most 45 minutes",
     r"^docs/bundle.md:12: all runs together may take 15 minutes \(kTotalLimitMinutes\), not 45$"),
    ("the bundle's README with other limits", "tests/bundle/README.txt.in", "4 to 10 minutes", "3 to 12 minutes",
     r"^tests/bundle/README.txt.in:1: the runs. limits are 4 to 10 minutes, not 3 to 12$"),
    ("the test certificate's days not the script's", "docs/testing.md", "is valid for 30 days", "is valid for two days",
     r"^docs/testing.md:3: scripts/lib/test-certificate makes certificates valid for 30 days, not two$"),
    ("time-stamp requests that are not what signing asks for", "docs/testing.md", "asks for 10 requests",
     "asks for 12 requests", r"^docs/testing.md:4: signing asks for 10 time-stamps .*, not 12$"),
    ("the bundle's test programs miscounted", "docs/testing.md", "its 2 test programs", "its five test programs",
     r"^docs/testing.md:4: the bundle holds 2 test programs .*, not five$"),
    ("every script said to run scripts/setup when one does not", "docs/testing.md",
     "The scripts that build run", "Every script runs",
     r"^docs/testing.md:5: not every script runs scripts/setup: scripts/fresh-check"),
    ("a file said to be what CI runs that no workflow runs", "docs/testing.md",
     "What CI runs is `scripts/test`", "What CI runs is `.ci/run`",
     r"^docs/testing.md:7: .ci/run is not what CI runs: no workflow runs it$"),
    ("real releases said to be signed with a setting the release workflow does not set", "docs/testing.md",
     "with `ZOR_SIGN_PKCS11_MODULE`", "with `ZOR_SIGN_PKCS12`",
     r"^docs/testing.md:6: real releases are signed by the release workflow, which sets no ZOR_SIGN_PKCS12$"),
    ("the MSI's files without the notices", "docs/install.md", " and `THIRD-PARTY-NOTICES.txt`", "",
     r"^docs/install.md:9: the MSIs install THIRD-PARTY-NOTICES.txt too"),
    ("a sentence written in two places", "docs/install.md", "Settings, Apps.",
     "Double-click the MSI. It puts `zor-terminal.exe`, `README.txt`, `LICENSE.txt` and `THIRD-PARTY-NOTICES.txt` in a folder.",
     r"^docs/install.md:13: this sentence is also at docs/install.md:9"),
    # Measured figures: a limit of the tree passes (60 minutes, 30 days, 64 KiB above); a time or
    # a size a run measured does not, wherever it stands.
    ("a time of the test loop", "README.md", "Opens the terminal.", "Opens the terminal; `scripts/test` takes about 8 minutes.",
     r"^README.md:3: 8 minutes: a measured figure belongs in generated output"),
    ("a time in a table", "README.md", "| a user | [docs/install.md](docs/install.md) |",
     "| `tests/package/package_test build/windows` | 2 min |",
     r"^README.md:7: 2 min: a measured figure belongs in generated output"),
    ("a download's size", "docs/testing.md", "A CI job stops", "A fresh root downloads 483 MB. A CI job stops",
     r"^docs/testing.md:3: 483 MB: a measured figure belongs in generated output"),
    ("the programs' size in bytes", "docs/testing.md", "a budget of 64 KiB.", "a budget of 64 KiB, and weighs 77,824 bytes.",
     r"^docs/testing.md:6: 77,824 bytes: a measured figure belongs in generated output"),
    ("a limit the tree does not set", "docs/testing.md", "stops after 60 minutes", "stops after 50 minutes",
     r"^docs/testing.md:3: 50 minutes: a measured figure belongs in generated output"),
    # History belongs in the commits.
    ("a commit's hash", "docs/install.md", "The zip or the MSI", "The zip (since c318668)",
     r"^docs/install.md:5: c318668 looks like a commit"),
    ("a history marker", "docs/install.md", "The zip or the MSI", "The zip no longer comes alone",
     r'^docs/install.md:5: "no longer" tells history'),
    # A release in an example is RELEASE or the tree's own; one placeholder for the repository.
    ("an example with another release", "docs/install.md", "The zip or the MSI of 20261031", "The zip of 20261101",
     r"^docs/install.md:5: release 20261101: an example names RELEASE, or 20261031"),
    ("another placeholder for the repository", "docs/install.md", "from OWNER/REPO", "from OWNER/NAME",
     r"^docs/install.md:5: OWNER/NAME: the repository's placeholder is OWNER/REPO"),
    # A synopsis is the script's --help usage line.
    ("a synopsis its script's --help does not give", "docs/building.md", "`scripts/fresh-check [--new] bookworm|trixie`",
     "`scripts/fresh-check [--new] [--again] bookworm|trixie`",
     r"^docs/building.md:11: scripts/fresh-check \[--new\] \[--again\] bookworm\|trixie is not scripts/fresh-check's synopsis; "
     r"its --help says: scripts/fresh-check \[--new\] bookworm\|trixie$"),
    # Generated blocks are current.
    ("a generated block edited by hand", "docs/testing.md", "- gui\n", "- gui\n- fuzz\n",
     r"^docs/testing.md:15: the text generated by `scripts/list-runs` is out of date"),
    ("a generated block without its end", "docs/testing.md", "<!-- end of the generated text -->", "",
     r"^docs/testing.md:15: a generated block without its end marker"),
    # The administrator's commands are the shipped README's.
    ("an msiexec line the shipped README does not have", "docs/administering.md", "/qn /l*v install.log", "/qb",
     r"^docs/administering.md:4: this line is not in res/README.txt.in"),
    # The front page.
    ("a README table cell of a paragraph", "README.md", "| a user | [docs/install.md](docs/install.md) |",
     "| a user | " + "x" * 210 + " |", r"^README.md:7: a table cell of 21[0-9] characters"),
    ("a quick start of other commands", "README.md", "scripts/run --version   # builds and runs it", "scripts/setup",
     r"^README.md:9: the quick start is the two commands scripts/run --version and scripts/test"),
    ("a README that does not lead a Windows user to installing", "README.md", "(docs/install.md)", "(docs/testing.md)",
     r"^README.md:1: no link to a page that tells a Windows user where to download, how to install and how to remove"),
    # Each reader's page within its budget (words as `wc -w` counts them).
    ("a README past its budget", "README.md", "Opens the terminal.", "Opens the terminal. " + filler(600, "r"),
     r"^README.md:1: 6[0-9][0-9] words; this page's budget is 600$"),
    ("a Windows user's page past its budget", "docs/install.md", "Settings, Apps.", "Settings, Apps. " + filler(300, "i"),
     r"^docs/install.md:1: 3[0-9][0-9] words; this page's budget is 300$"),
    ("a contributor's page past its budget", "CONTRIBUTING.md", "Thanks.", "Thanks. " + filler(1300, "c"),
     r"^CONTRIBUTING.md:1: 13[0-9][0-9] words; this page's budget is 1300$"),
]


@pytest.mark.parametrize("make", [links_tree, drift_tree], ids=["links", "drift"])
def test_a_right_tree_passes_silently(tmp_path, make):
    make(tmp_path)
    status, out, _ = run(tmp_path)
    assert (status, out) == (0, [])


@pytest.mark.parametrize("make,rel,old,new,expected",
                         [(links_tree, *d[1:]) for d in LINK_DRIFTS] + [(drift_tree, *d[1:]) for d in DRIFTS],
                         ids=[d[0] for d in LINK_DRIFTS + DRIFTS])
def test_a_seeded_drift_is_refused_in_one_line(tmp_path, make, rel, old, new, expected):
    make(tmp_path)
    edit(tmp_path, rel, old, new)
    status, out, _ = run(tmp_path)
    assert status == 1 and len(out) == 1 and re.search(expected, out[0]), out


def test_pages_each_within_budget_are_refused_past_the_total(tmp_path):
    drift_tree(tmp_path)
    budgets = {"README.md": 600, "docs/install.md": 300, "docs/administering.md": 1200, "SECURITY.md": 450,
               "CONTRIBUTING.md": 1300, "docs/release.md": 1200, "docs/testing-on-windows.md": 1500,
               "docs/testing.md": 2500, "docs/packaging.md": 3500, "docs/design.md": 2000, "docs/building.md": 1000}
    for n, (rel, budget) in enumerate(budgets.items()):
        path = tmp_path / rel
        text = path.read_text(encoding="utf-8") if path.exists() else f"# Page {n}\n"
        have = len(text.split())
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text + "\n" + filler(budget - have, f"p{n}x") + "\n", encoding="utf-8")
    status, out, _ = run(tmp_path)
    assert status == 1 and len(out) == 1, out
    assert re.fullmatch(r"README.md:1: the readers' pages have 15[0-9]{3} words together; at most 15000", out[0]), out


def test_a_synopsis_of_a_script_without_help_is_skipped_and_listed(tmp_path):
    drift_tree(tmp_path)
    status, out, err = run(tmp_path)
    assert (status, out) == (0, [])
    assert "scripts/reproduce's synopsis not compared with its --help: it does not answer --help yet" in err


def test_update_writes_a_generated_block_anew(tmp_path):
    drift_tree(tmp_path)
    edit(tmp_path, "docs/testing.md", "- gui\n", "- stale\n")
    assert run(tmp_path, "--update")[:2] == (0, [])
    assert "- unit\n- gui\n<!-- end" in (tmp_path / "docs/testing.md").read_text(encoding="utf-8")
    assert run(tmp_path)[:2] == (0, [])


def test_the_lists_are_read_from_the_sources(tmp_path):
    drift_tree(tmp_path)
    write(tmp_path, "tests/windows/probe_test.cpp", """
        TEST(A, b) {
            if (n) GTEST_SKIP() << "the volume of " << path << " has no junctions; none";
            GTEST_SKIP() << "under Wine only";
        }
        """)
    runs = subprocess.run([CHECK, "--list", "runs", str(tmp_path)], capture_output=True, text=True, check=True).stdout
    assert runs.split("\n")[2:5] == ["| `unit` | `unit_test` | 4 | - |",
                                     "| `gui` | `unit_test` | 10 | needs an interactive desktop |",
                                     "| all together | | 15 | |"], runs
    skips = subprocess.run([CHECK, "--list", "skips", str(tmp_path)], capture_output=True, text=True, check=True).stdout
    assert skips == "- `probe_test`: the volume of … has no junctions; none\n- `probe_test`: under Wine only\n", skips
