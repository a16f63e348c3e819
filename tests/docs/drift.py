"""The documents against the tree: what tests/docs/docs_check adds to its links and commands so
that a document cannot drift from the scripts, the build and the other documents unseen. Each
rule reads its truth from the file that decides it (a script's own options, a CMake function's
parameters, the bundle's table of runs, the certificate a script makes), never from a copy:

  - a project script given an option its code never reads;
  - `cmake -P FILE` without a -D setting or environment variable FILE stops without, or with a
    -D setting FILE never reads;
  - a CMake function of the tree shown with other positional parameters or keywords than its
    `function()` and `cmake_parse_arguments()` take;
  - a path of the tree, a ZOR_ setting, a CTest test or a workflow job named in the text that is
    not there;
  - the test bundle: a run, a time limit, a closing count or a test count its table and sources
    do not give;
  - the signing figures: the throwaway certificate's days, the package test's time-stamp requests;
  - a figure measured by a run (the test loop's and the package test's times, the download, the
    programs' sizes) written outside its one home, and a sentence written twice;
  - claims the tree decides: which scripts run scripts/setup, what CI runs, how real releases
    are signed, which files the MSIs install;
  - the README as a front page: its length, short table cells, the quick start's two commands,
    and a link to the page that tells a Windows user how to get, install and remove the programs,
    itself short, as CONTRIBUTING.md is for a contributor.

check(root, md_files, all_files, parsed) gives one "FILE:LINE: what" line per fault."""

import os
import re

# Where each measured figure lives; any other document links there instead of repeating it.
HOMES = {
    "time": "docs/testing.md",  # the test loop's steps, the quick start's commands, the package test
    "download": "docs/testing.md",  # what a fresh Debian root downloads and installs
    "size": ("docs/building.md", "docs/design.md"),  # the programs' size; design.md holds its history
}
# The plain-text documents that ship with the packages: read for facts, not for Markdown.
TEXT_DOCUMENTS = ("res/README.txt.in", "tests/bundle/README.txt.in")
README_MAX_WORDS = 1008  # half of the 2,016 words the README had when it was a reference too
USER_PAGE_MAX_LINES = 40  # what a Windows user reads before installing, using and removing
CONTRIBUTING_MAX_LINES = 150  # what a contributor reads before changing a behaviour
CELL_MAX_CHARS = 200  # a front page's or a contributor's table cell: one short line
NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
                "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirty": 30}
DURATION = r"\b\d+(?:\.\d+)?\s*(?:s|seconds?|min|minutes?)\b"


def read(root, rel):
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def code_lines(text):
    """A script's lines without its comments: what it runs, not what it says."""
    return "\n".join(line for line in text.split("\n") if not line.lstrip().startswith("#"))


class Doc:
    """A document's prose (outside code blocks), its code blocks and its tables, with line numbers."""

    def __init__(self, rel, text, markdown):
        self.rel = rel
        self.lines = text.split("\n")
        self.prose = []  # (line, text)
        self.blocks = []  # (language, [(line, text)])
        fence = None
        for number, line in enumerate(self.lines, 1):
            if markdown:
                if fence is not None:
                    if re.match(r"^\s*" + re.escape(fence[0]) + r"\s*$", line):
                        self.blocks.append((fence[1], fence[2]))
                        fence = None
                    else:
                        fence[2].append((number, line))
                    continue
                opening = re.match(r"^\s*(```+|~~~+)\s*([A-Za-z0-9_+-]*)", line)
                if opening:
                    fence = [opening.group(1), opening.group(2).lower(), []]
                    continue
            self.prose.append((number, line))
        if fence is not None:
            self.blocks.append((fence[1], fence[2]))

    def spans(self):
        """(line, text) of every inline code span in the prose."""
        for number, line in self.prose:
            for m in re.finditer(r"(`+)(.+?)\1", line):
                yield number, m.group(2).strip()

    def sentences(self):
        """(line, sentence) of the prose, paragraphs and list items joined across lines; tables
        are left out (their rows are read by tables())."""
        para, start = [], None

        def flush():
            if para:
                text = " ".join(t for _, t in para)
                offsets, pos = [], 0
                for n, t in para:
                    offsets.append((pos, n))
                    pos += len(t) + 1
                start = 0
                for m in list(re.finditer(r"(?<=[.!?])\s+(?=[A-Z`(\"*\[])", text)) + [None]:
                    end = m.start() if m else len(text)
                    s = text[start:end].strip()
                    if s:
                        yield [n for p, n in offsets if p <= start][-1], s
                    start = m.end() if m else end

        for number, line in self.prose + [(None, "")]:
            stripped = line.strip()
            new_item = re.match(r"^([-*+]|\d+\.)\s", stripped) or stripped.startswith("#")
            if not stripped or stripped.startswith("|") or new_item:
                yield from flush()
                para = []
                if stripped and not stripped.startswith("|"):
                    para = [(number, re.sub(r"^([-*+]|\d+\.|#+)\s+", "", stripped))]
                continue
            para.append((number, stripped))
        yield from flush()

    def tables(self):
        """Each table as (header cells, [(line, cells)])."""
        rows = []
        for number, line in self.prose + [(None, "")]:
            if line.strip().startswith("|"):
                cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
                rows.append((number, cells))
                continue
            if len(rows) >= 2:
                yield rows[0][1], [r for r in rows[2:]]
            rows = []


# ---------------------------------------------------------------------------------------------
# What the tree says

def cmake_functions(root, files):
    """name -> (positional parameters, set of keywords, options) of every function() with its
    cmake_parse_arguments()."""
    found = {}
    for rel in files:
        if not (rel.endswith(".cmake") or os.path.basename(rel) == "CMakeLists.txt"):
            continue
        text = read(root, rel)
        for m in re.finditer(r"(?im)^\s*function\(\s*(\w+)([^)]*)\)", text):
            params = m.group(2).split()
            body = text[m.end():text.find("endfunction", m.end())]
            keywords, variadic = set(), False
            p = re.search(r'cmake_parse_arguments\(\s*(?:PARSE_ARGV\s+\d+\s+)?\w+\s+"([^"]*)"\s+"([^"]*)"\s+"([^"]*)"', body)
            if p:
                for group in p.groups():
                    keywords.update(k for k in group.split(";") if k)
            if "ARGN" in body or "ARGV" in body:
                variadic = True
            found[m.group(1)] = (params, keywords, variadic)
    return found


def cmake_requirements(text):
    """The -D settings and environment variables a `cmake -P` script stops without."""
    needed, env = set(), set()
    for m in re.finditer(r"foreach\(\s*(\w+)\s+IN\s+ITEMS\s+([^)]*)\)\s*if\(\s*NOT\s+DEFINED\s+\$\{\1\}\s*\)\s*message\(\s*FATAL_ERROR", text):
        needed.update(m.group(2).split())
    for m in re.finditer(r"if\(\s*NOT\s+DEFINED\s+(\w+)\s*\)\s*message\(\s*FATAL_ERROR", text):
        needed.add(m.group(1))
    for m in re.finditer(r"if\(\s*NOT\s+DEFINED\s+ENV\{(\w+)\}\s*\)\s*message\(\s*FATAL_ERROR", text):
        env.add(m.group(1))
    return needed, env


def bundle_runs(root):
    """The bundle's runs (name, target, minutes, flags, args) in order, and the driver's total."""
    text = read(root, "tests/bundle/CMakeLists.txt")
    runs = []
    for m in re.finditer(r"(?m)^zor_bundle_run\(([^)]*)\)", text):
        words = re.findall(r'"[^"]*"|\S+', m.group(1))
        if len(words) >= 3:
            runs.append({"name": words[0], "target": words[1], "minutes": words[2], "rest": words[3:]})
    helpers = []
    for m in re.finditer(r"(?m)^zor_bundle_helper\(([^)]*)\)", text):
        helpers += m.group(1).split()
    total = re.search(r"kTotalLimitMinutes\s*=\s*(\d+)", read(root, "tests/bundle/run_tests.cpp"))
    return runs, helpers, int(total.group(1)) if total else None


def workflow_jobs(root, files):
    jobs = set()
    for rel in files:
        if rel.startswith(".github/workflows/") and rel.endswith((".yml", ".yaml")):
            text = read(root, rel)
            part = text[text.find("\njobs:"):] if "\njobs:" in text else ""
            jobs.update(re.findall(r"(?m)^  ([A-Za-z0-9_-]+):\s*$", part))
    return jobs


def test_count(root, files, target):
    """The cases of a test program whose source is TARGET.cpp and has only TEST and TEST_F."""
    sources = [f for f in files if os.path.basename(f) == target + ".cpp"]
    if len(sources) != 1:
        return None
    text = read(root, sources[0])
    if re.search(r"(?m)^(TEST_P|TYPED_TEST|INSTANTIATE)", text):
        return None
    return len(re.findall(r"(?m)^TEST(?:_F)?\(", text))


# ---------------------------------------------------------------------------------------------
# The rules

def command_words(text):
    """Shell-like words of a command, quotes kept off."""
    return [w.strip("'\"") for w in re.findall(r"'[^']*'|\"[^\"]*\"|\S+", text)]


def commands_of(doc):
    """(line, words) for each command in a shell block and each inline span that is a command."""
    for language, block in doc.blocks:
        if language not in ("sh", "bash", "console", "shell"):
            continue
        joined, start = "", None
        for number, line in block + [(None, "")]:
            if start is None:
                start = number
            if line.rstrip().endswith("\\"):
                joined += line.rstrip()[:-1] + " "
                continue
            joined += line
            text = re.sub(r"(^|\s)#.*$", "", joined).strip()
            for part in re.split(r"\|\||&&|[|;]", text):
                if part.strip() and start is not None:
                    yield start, command_words(part)
            joined, start = "", None
    for number, span in doc.spans():
        for part in re.split(r"\|\||&&|[|;]", span):
            if part.strip():
                yield number, command_words(part)


def check(root, md_files, all_files, parsed):
    faults = []
    md_files = sorted(set(md_files))  # git lists a file that is being merged once per side
    files = sorted({f for f in all_files if os.path.isfile(os.path.join(root, f))})
    tracked = set(files)
    folders = {os.path.dirname(f) for f in files}
    while any(os.path.dirname(f) not in folders for f in folders if f):
        folders |= {os.path.dirname(f) for f in folders}
    docs = [Doc(rel, read(root, rel), True) for rel in md_files]
    docs += [Doc(rel, read(root, rel), False) for rel in TEXT_DOCUMENTS if rel in tracked]
    # What the tree reads and runs: neither the documents nor these checks, whose tables name
    # settings that are not there on purpose.
    non_docs = [f for f in files if not f.endswith(".md") and not f.startswith(("docs/", "tests/docs/"))
                and f not in TEXT_DOCUMENTS]
    tree_text = "\n".join(read(root, f) for f in non_docs if not f.endswith((".png", ".ico", ".json")))
    functions = cmake_functions(root, files)
    runs, helpers, total = bundle_runs(root)
    jobs = workflow_jobs(root, files)
    # The CTest tests: every word of the CMake files that add tests (a name may come from a list).
    cmake_text = "\n".join(read(root, f) for f in files if f.endswith(".cmake") or os.path.basename(f) == "CMakeLists.txt")
    ctest_names = set(re.findall(r"[\w-]+", cmake_text)) if "add_test(" in cmake_text else set()
    workflows_text = "\n".join(read(root, f) for f in files if f.startswith(".github/workflows/"))
    # The workflow a pushed tag runs: the one that makes real releases.
    release_text = "\n".join(t for t in (read(root, f) for f in files if f.startswith(".github/workflows/"))
                             if re.search(r"(?m)^\s+tags:", t))

    def fault(doc, line, what):
        faults.append(f"{doc.rel}:{line}: {what}")

    def executable(word):
        rel = os.path.normpath(word)
        return rel in tracked and os.access(os.path.join(root, rel), os.X_OK)

    for doc in docs:
        markdown = doc.rel.endswith(".md")
        history = doc.rel == "CHANGELOG.md"  # what earlier releases were: not held to today's tree

        # A project script given an option it does not read; cmake -P without what it requires.
        for line, words in commands_of(doc):
            assigned = set()
            while words and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]) or words[0] in ("sudo", "env")):
                assigned.add(words[0].split("=")[0])
                words = words[1:]
            if not words:
                continue
            if "/" in words[0] and executable(words[0]):
                code = code_lines(read(root, os.path.normpath(words[0])))
                if re.search(r'(?m)^\S.*"\$@"', code):
                    continue  # it hands its arguments on to the program it runs
                # Options it hands on to a script of the project it runs are taken too.
                for helper in sorted(set(re.findall(r"\b(scripts/lib/[\w.-]+)", code))):
                    code += "\n" + code_lines(read(root, helper))
                for word in words[1:]:
                    option = re.match(r"^(--[A-Za-z][A-Za-z0-9-]*)", word)
                    if option and not re.search(r"(?<![\w-])" + re.escape(option.group(1)) + r"(?![\w-])", code):
                        fault(doc, line, f"{words[0]} takes no option {option.group(1)}")
            if words[0] == "cmake" and "-P" in words:
                script = words[words.index("-P") + 1] if words.index("-P") + 1 < len(words) else ""
                if not script:
                    continue  # the command named, not shown
                if script not in tracked:
                    fault(doc, line, f"cmake -P {script}: no such script in the tree")
                    continue
                text = read(root, script)
                needed, env = cmake_requirements(text)
                given = {m.group(1) for w in words for m in [re.match(r"^-D(\w+)=", w)] if m}
                for name in sorted(needed - given):
                    fault(doc, line, f"cmake -P {script} stops without -D{name}=…, which the command does not give")
                for name in sorted(env - assigned):
                    fault(doc, line, f"cmake -P {script} stops without {name} in the environment, which the command does not set")
                for name in sorted(given):
                    if not re.search(r"\b" + name + r"\b", code_lines(text)):
                        fault(doc, line, f"cmake -P {script} reads no -D{name}")

        # A CMake function shown with arguments it does not take.
        for line, text in list(doc.spans()) + [(n, t) for _, b in doc.blocks for n, t in b]:
            for m in re.finditer(r"\b(\w+)\(([^()]*)\)", text):
                if m.group(1) not in functions:
                    continue
                params, keywords, variadic = functions[m.group(1)]
                shown = m.group(2)
                if "[" in shown:  # a form: NAME TARGET MINUTES [KEYWORD ...]...
                    positional = shown.split("[")[0].split()
                    optional = re.findall(r"\[\s*(\w+)", shown)
                    unknown = [k for k in optional if k not in keywords]
                    missing = sorted(keywords - set(optional))
                    if len(positional) != len(params) or unknown or missing:
                        fault(doc, line, f"{m.group(1)}({shown}) is not the function's form: it takes "
                                         f"{len(params)} positional parameters ({' '.join(params).upper()}) then "
                                         f"{', '.join(sorted(keywords)) or 'no keywords'}")
                elif not shown.strip().endswith(("...", "…")) or params:
                    words = re.findall(r'"[^"]*"|\S+', shown)
                    first_keyword = next((i for i, w in enumerate(words) if w in keywords), len(words))
                    if first_keyword != len(params) and not (variadic and not params):
                        fault(doc, line, f"{m.group(1)}({shown}) gives {first_keyword} positional arguments; "
                                         f"the function takes {len(params)} ({' '.join(params).upper()})")

        # Paths, settings, tests and jobs the text names must be in the tree.
        if not history:
            for line, span in doc.spans():
                word = span.split()[0].rstrip(":,;") if span.split() else ""
                if re.match(r"^\.?[A-Za-z0-9_-]+/", word) and not re.search(r"[<>*…${}\\]|\.\.\.", word):
                    rel = os.path.normpath(word.rstrip("/"))
                    # A path whose folder is not ours either is another project's (a schema's origin).
                    if "/" in rel and os.path.dirname(rel) in folders and rel.split("/")[0] != "build" \
                            and rel not in tracked and rel not in folders:
                        fault(doc, line, f"{word} is not in the tree")
            for line, text in doc.prose:
                for name in re.findall(r"(?<![\w@])(ZOR_[A-Z0-9_]*[A-Z0-9])(?![\w@])", text):
                    if not re.search(r"(?<![\w])" + name + r"(?![\w])", tree_text):
                        fault(doc, line, f"the setting {name} is read nowhere in the tree")
            if markdown and ctest_names:
                for header, rows in doc.tables():
                    if header and header[0].lower() == "test":
                        for line, cells in rows:
                            for name in re.findall(r"`([\w-]+)`", cells[0]):
                                if name not in ctest_names:
                                    fault(doc, line, f"no CMake file names a test {name}")
            if jobs:
                for line, text in doc.prose:
                    for name in re.findall(r"(?:\bthe `([\w-]+)` job\b|\bjobs? `([\w-]+)`)", text):
                        name = name[0] or name[1]
                        if name not in jobs:
                            fault(doc, line, f"no workflow has a job {name}")
                if markdown:
                    for header, rows in doc.tables():
                        if header and header[0].lower() == "job":
                            for line, cells in rows:
                                name = re.match(r"^`([\w-]+)`", cells[0])
                                if name and name.group(1) not in jobs:
                                    fault(doc, line, f"no workflow has a job {name.group(1)}")

        # The test bundle: runs, limits, counts.
        if runs and not history:
            names = {r["name"]: r for r in runs}
            limits = {int(r["minutes"]) for r in runs if r["minutes"].isdigit()}
            for line, text in list(doc.sentences()) + [(n, t) for _, b in doc.blocks for n, t in b]:
                for m in re.finditer(r"still running after (\d+) s\b", text):
                    if int(m.group(1)) % 60 or int(m.group(1)) // 60 not in limits:
                        fault(doc, line, f"no run of the bundle has a limit of {m.group(1)} s "
                                         f"(tests/bundle/CMakeLists.txt gives {', '.join(str(x) for x in sorted(limits))} minutes)")
                for m in re.finditer(r"\b(\d+) passed, (\d+) failed(?:, (\d+) not run)?", text):
                    counted = sum(int(g) for g in m.groups() if g)
                    if counted != len(runs):
                        fault(doc, line, f"\"{m.group(0)}\" counts {counted} runs; the bundle makes {len(runs)}")
                for m in re.finditer(r"\b([a-z0-9_]+) \((\d+) tests?\b|\b([a-z0-9_]+) \((\d+) of (\d+) failed", text):
                    name, count = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(5))
                    if name not in names:
                        continue
                    run = names[name]
                    if any(w in ("CONSOLE", "GUI", "ELEVATED_ONLY", "--gui") or "--gtest_filter" in w for w in run["rest"]):
                        continue  # a filter or a mode leaves cases out: its count is the program's to say
                    expected = test_count(root, files, run["target"])
                    if expected is not None and int(count) != expected:
                        fault(doc, line, f"{name} has {expected} tests ({run['target']}.cpp), not {count}")
            for _, block in doc.blocks:
                for line, text in block:
                    m = re.match(r"^(ok|FAIL|skip)\s+([a-z0-9_]+) \(", text)
                    if m and m.group(2) not in names:
                        fault(doc, line, f"the bundle makes no run {m.group(2)}")
            if markdown:
                for header, rows in doc.tables():
                    if not any(re.search(r"limit|minutes", h, re.I) for h in header):
                        continue
                    for line, cells in rows:
                        name = re.match(r"^`([a-z0-9_]+)`$", cells[0])
                        for cell in cells[1:]:
                            figure = re.match(r"^(\d+)(?: min(?:utes)?)?$", cell)
                            if not figure:
                                continue
                            if name and name.group(1) in names and figure.group(1) != names[name.group(1)]["minutes"]:
                                fault(doc, line, f"{name.group(1)}'s limit is {names[name.group(1)]['minutes']} minutes "
                                                 f"(tests/bundle/CMakeLists.txt), not {figure.group(1)}")
                            if total is not None and "kTotalLimitMinutes" in cells[0] and int(figure.group(1)) != total:
                                fault(doc, line, f"kTotalLimitMinutes is {total}, not {figure.group(1)}")
            if total is not None:
                for line, sentence in doc.sentences():
                    for m in re.finditer(r"all (?:runs )?together[^.\d]{0,40}?(\d+) minutes|(\d+) minutes?[^.\d]{0,20}?for all (?:runs )?together|and (\d+) for all together", sentence, re.I):
                        figure = int(next(g for g in m.groups() if g))
                        if figure != total:
                            fault(doc, line, f"all runs together may take {total} minutes (kTotalLimitMinutes), not {figure}")
                    for m in re.finditer(r"\b(\d+) to (\d+) minutes\b", sentence):
                        if "limit" in sentence and limits and (int(m.group(1)), int(m.group(2))) != (min(limits), max(limits)):
                            fault(doc, line, f"the runs' limits are {min(limits)} to {max(limits)} minutes, not {m.group(1)} to {m.group(2)}")

        # Signing: the throwaway certificate's days, the package test's time-stamp requests.
        days = re.search(r"-days\s+(\d+)", read(root, "scripts/lib/test-certificate"))
        programs = {r["target"] for r in runs} | set(helpers)
        for line, sentence in doc.sentences() if not history else []:
            if days and "test-certificate" in sentence:
                for m in re.finditer(r"valid (?:for )?(\w+)[ -]days?|(\w+)-day", sentence):
                    word = (m.group(1) or m.group(2)).lower()
                    figure = int(word) if word.isdigit() else NUMBER_WORDS.get(word)
                    if figure is not None and figure != int(days.group(1)):
                        fault(doc, line, f"scripts/lib/test-certificate makes certificates valid for {days.group(1)} days, not {word}")
            if runs and re.search(r"\b\d+ requests\b", sentence):
                # programs, the MSIs' custom action DLL, MSIs, older MSIs, driver, test programs
                expected = 2 + 1 + 2 + 2 + 1 + len(programs)
                for m in re.finditer(r"\b(\d+) requests\b", sentence):
                    if int(m.group(1)) != expected:
                        fault(doc, line, f"signing asks for {expected} time-stamps (both programs, the custom action DLL, both MSIs, the bundle's "
                                         f"two older MSIs, its driver and its {len(programs)} test programs), not {m.group(1)}")
                for m in re.finditer(r"\bits (\w+) test programs\b", sentence):
                    word = m.group(1).lower()
                    figure = int(word) if word.isdigit() else NUMBER_WORDS.get(word)
                    if figure is not None and figure != len(programs):
                        fault(doc, line, f"the bundle holds {len(programs)} test programs (tests/bundle/CMakeLists.txt), not {word}")

        # Figures measured by a run live in one place.
        if not history:
            comments = [(n, t) for language, b in doc.blocks if language in ("sh", "bash", "console", "shell")
                        for n, t in b if "#" in t]
            for line, sentence in list(doc.sentences()) + comments:
                if doc.rel != HOMES["time"] and re.search(r"`?(scripts/test|scripts/run|package_test)\b", sentence) \
                        and re.search(r"(?:takes?|took|about|costs?)[^.]{0,30}" + DURATION, sentence):
                    fault(doc, line, f"a time of the test loop is measured in {HOMES['time']}; link there instead")
                if doc.rel != HOMES["download"] and re.search(r"\d+(?:\.\d+)?\s*[MG]B\b", sentence) and re.search(r"download", sentence, re.I):
                    fault(doc, line, f"what a fresh root downloads is measured in {HOMES['download']}; link there instead")
                if doc.rel not in HOMES["size"] and (re.search(r"\b\d+ ?KB\b", sentence) or re.search(
                        r"zor-terminalw?\.exe|the programs?\b", sentence) and re.search(r"\b\d{2,3},\d{3} bytes", sentence)):
                    fault(doc, line, f"the programs' size is in {HOMES['size'][0]}; link there instead")
            if markdown and doc.rel != HOMES["time"]:
                for header, rows in doc.tables():
                    for line, cells in rows:
                        if any(re.search(r"scripts/(test|run)|package_test", c) for c in header + cells):
                            if any(re.fullmatch(r"(about )?" + DURATION + r".*", c) for c in cells[1:]):
                                fault(doc, line, f"a time of the test loop is measured in {HOMES['time']}; link there instead")

        # Claims the tree decides.
        if not history:
            for line, sentence in doc.sentences():
                if re.search(r"\bevery script\b", sentence, re.I) and "scripts/setup" in sentence:
                    without = [f for f in files if re.fullmatch(r"scripts/[^/]+", f) and f != "scripts/setup"
                               and os.access(os.path.join(root, f), os.X_OK)
                               and not re.search(r'(?m)^\s*"?(\$root/|\./)?scripts/setup"?(\s|$)', code_lines(read(root, f)))]
                    if without:
                        fault(doc, line, f"not every script runs scripts/setup: {', '.join(without)} do not")
                if re.search(r"\bCI runs\b|\bwhat CI runs\b", sentence) and workflows_text:
                    for path in re.findall(r"`(\.?[\w-]+/[^`\s]+)`", sentence):
                        if not path.startswith(".github/") and path in tracked and path not in workflows_text:
                            fault(doc, line, f"{path} is not what CI runs: no workflow runs it")
                if re.search(r"\breal releases?\b", sentence, re.I) and re.search(r"\bsign", sentence) and release_text:
                    for name in re.findall(r"(?<![\w])(ZOR_SIGN_[A-Z0-9_]*[A-Z0-9])(?![\w])", sentence):
                        if not re.search(r"(?<![\w])" + name + r"(?![\w])", release_text):
                            fault(doc, line, f"real releases are signed by the release workflow, which sets no {name}")
            installed = set()
            for template in ("res/zor-terminal.wxs.in", "res/zor-terminal-machine.wxs.in"):
                installed.update(re.findall(r'<File\b[^>]*\bName="([^"]+\.txt)"', read(root, template)))
            if installed:
                for line, sentence in doc.sentences():
                    if "LICENSE.txt" in sentence and re.search(r"README\.txt|this file", sentence) \
                            and re.search(r"zor-terminalw?\.exe", sentence) and re.search(r"install|puts|MSI|beside", sentence, re.I):
                        named = sentence + (" README.txt" if "this file" in sentence else "")
                        for name in sorted(installed):
                            if name not in named:
                                fault(doc, line, f"the MSIs install {name} too ({', '.join(sorted(installed))} beside the programs)")

    # One sentence in one place.
    seen = {}
    for doc in docs:
        if doc.rel == "CHANGELOG.md" or not doc.rel.endswith(".md"):
            continue
        for line, sentence in doc.sentences():
            words = re.findall(r"[\w'`.-]+", sentence.lower())
            if len(words) < 8:
                continue
            key = " ".join(words)
            if key in seen:
                first = seen[key]
                faults.append(f"{doc.rel}:{line}: this sentence is also at {first[0]}:{first[1]}; keep one and link to it")
            else:
                seen[key] = (doc.rel, line)

    # The README as a front page.
    readme = next((d for d in docs if d.rel == "README.md"), None)
    if readme:
        words = len(" ".join(t for _, t in readme.prose).split()) + sum(len(t.split()) for _, b in readme.blocks for _, t in b)
        if words > README_MAX_WORDS:
            faults.append(f"README.md:1: {words} words; a front page has at most {README_MAX_WORDS} and links to the rest")
    for doc in docs:
        if doc.rel in ("README.md", "CONTRIBUTING.md"):
            for _, rows in doc.tables():
                for line, cells in rows:
                    long = [c for c in cells if len(c) > CELL_MAX_CHARS]
                    if long:
                        fault(doc, line, f"a table cell of {len(long[0])} characters; the detail belongs in the file's opening comment")
    if readme:
        quick = None
        for number, line in readme.prose:
            if re.match(r"^#+\s+Quick start", line):
                quick = number
        if quick is not None:
            block = next((b for _, b in readme.blocks if b and b[0][0] > quick), None)
            given = [re.sub(r"\s+#.*$", "", t).strip() for _, t in block or [] if t.strip()]
            if given != ["scripts/run --version", "scripts/test"]:
                faults.append(f"README.md:{quick}: the quick start is the two commands scripts/run --version and scripts/test, not {given}")
        if "res/README.txt.in" in tracked:
            pages = []
            for line, target, _ in parsed["README.md"][1]:
                path = target.partition("#")[0]
                if path.endswith(".md") and os.path.exists(os.path.join(root, path)):
                    heads = " ".join(t for _, t in Doc(path, read(root, path), True).prose if t.startswith("#")).lower()
                    if all(k in heads for k in ("download", "install", "remov")):
                        pages.append(path)
            if not pages:
                faults.append("README.md:1: no link to a page that tells a Windows user where to download, how to install and how to remove the programs")
            for page in sorted(set(pages)):
                lines = read(root, page).rstrip("\n").split("\n")
                if len(lines) > USER_PAGE_MAX_LINES:
                    faults.append(f"{page}:{USER_PAGE_MAX_LINES + 1}: a Windows user's page of {len(lines)} lines; "
                                  f"at most {USER_PAGE_MAX_LINES}, the rest for administrators or in README.txt")
    contributing = read(root, "CONTRIBUTING.md").rstrip("\n").split("\n")
    if len(contributing) > CONTRIBUTING_MAX_LINES:
        faults.append(f"CONTRIBUTING.md:{CONTRIBUTING_MAX_LINES + 1}: {len(contributing)} lines; a contributor reads at most "
                      f"{CONTRIBUTING_MAX_LINES} before changing a behaviour, the rest belongs in docs/")
    return faults
