"""scripts/lib/tidy-file, clang-tidy with remembered clean verdicts, on a small project made here: a
file is analysed again whenever anything its verdict depends on changes, a finding is never
remembered, and clang's "N warnings generated." lines are not shown. The steps follow one another
on one project, each after its change.
"""

import json
import subprocess

from conftest import ROOT


def database(project, extra=""):
    command = (f"clang++ -std=c++20 {extra} -I{project / 'first'} -I{project / 'src'} -I{project / 'other'} "
               f"-o a.o -c {project / 'src' / 'a.cpp'}")
    (project / "build" / "compile_commands.json").write_text(json.dumps(
        [{"directory": str(project / "build"), "command": command, "file": str(project / "src" / "a.cpp")}]))


def append(path, text):
    with open(path, "a") as file:
        file.write(text)


def drop_last_line(path):
    path.write_text("".join(path.read_text().splitlines(keepends=True)[:-1]))


def test_tidy_file_verdicts(tmp_path):
    p = tmp_path
    for folder in ("src", "other", "first", "build"):
        (p / folder).mkdir()
    # Findings count in src/ only; other/ stands for code that is not ours, whose warnings clang
    # counts in a "1 warning generated." line.
    (p / ".clang-tidy").write_text("Checks: '-*,modernize-use-nullptr'\nWarningsAsErrors: '*'\nHeaderFilterRegex: '/src/'\n")
    (p / "other" / "b.h").write_text("inline int* other() { return 0; }\n")
    (p / "src" / "a.h").write_text("inline int g() { return 1; }\n")
    (p / "src" / "a.cpp").write_text("#include <a.h>\n#include <b.h>\nint f() { return g(); }\n")
    database(p)
    # verdict, status, what, the change before it (first/ comes before src/ on the include path
    # and starts empty)
    steps = [
        ("clean", 0, "first analysis", lambda: None),
        ("clean (unchanged)", 0, "nothing changed", lambda: None),
        ("clean", 0, "a comment in an included header (it could be a NOLINT)", lambda: append(p / "src/a.h", "// note\n")),
        ("clean (unchanged)", 0, "nothing changed since", lambda: None),
        ("clean", 0, "a macro definition in an included header", lambda: append(p / "src/a.h", "#define UNUSED 1\n")),
        ("clean", 0, "the code that is not ours", lambda: append(p / "other/b.h", "// note\n")),
        ("clean", 0, "the file itself", lambda: append(p / "src/a.cpp", "// note\n")),
        ("FINDINGS", 1, "a finding in an included header", lambda: append(p / "src/a.h", "inline int* h() { return 0; }\n")),
        ("FINDINGS", 1, "the same again: a finding is never remembered", lambda: None),
        ("clean (unchanged)", 0, "the finding removed: back to a remembered state", lambda: drop_last_line(p / "src/a.h")),
        ("clean", 0, "the configuration", lambda: append(p / ".clang-tidy", "CheckOptions: []\n")),
        ("clean", 0, "the compile command", lambda: database(p, "-DSOMETHING")),
        ("clean", 0, "a new header found first on the include path",
         lambda: (p / "first/a.h").write_text("inline int g() { return 2; }\n")),
    ]
    wrong = []
    for verdict, status, what, change in steps:
        change()
        result = subprocess.run([ROOT / "scripts/lib/tidy-file", "build", "src/a.cpp"], cwd=p, capture_output=True,
                                text=True, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"})
        out = result.stdout + result.stderr
        actual = (out.splitlines() or [""])[0].split("  ")[0]
        if (actual, result.returncode) != (verdict, status) or "generated." in out:
            wrong.append(f"{what}: expected {verdict} (status {status}), got status {result.returncode}:\n{out}")
    assert wrong == []
