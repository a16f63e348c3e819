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
  - a sentence written twice;
  - claims the tree decides: which scripts run scripts/setup, what CI runs, how real releases
    are signed, which files the MSIs install;
  - each reader's page within its budget of words, and all of them within theirs;
  - a duration or a byte count that is not a limit the tree sets (a timeout, a run's time limit,
    a size budget): a measured figure belongs in generated output;
  - a commit's hash or words that tell history, outside CHANGELOG.md;
  - a release in an example other than RELEASE or the one CMakeLists.txt builds, and a
    placeholder for the repository other than OWNER/REPO;
  - a script's synopsis other than the usage line its --help prints (a script that does not
    answer --help yet is skipped, and listed);
  - a generated block that is not what its command prints now;
  - administering.md's msiexec and reg lines that the shipped README.txt does not have;
  - the README as a front page: short table cells, the quick start's two commands, and a link
    to the page that tells a Windows user how to get, install and remove the programs.

check(root, md_files, all_files, parsed) gives one "FILE:LINE: what" line per fault."""

import os
import re
import subprocess

import markdown

# The plain-text documents that ship with the packages: read for facts, not for Markdown.
TEXT_DOCUMENTS = ("res/README.txt.in", "tests/bundle/README.txt.in")
NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
                "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirty": 30}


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
    """A document's prose (outside code blocks), its code blocks, code spans and tables, with line
    numbers: from markdown-it's tokens for Markdown, every line prose for a plain-text file."""

    def __init__(self, rel, text, is_markdown):
        self.rel = rel
        self.lines = text.split("\n")
        if is_markdown:
            page = markdown.Page(text)
            self.prose = page.prose
            self.blocks = [(language, lines) for _, language, lines in page.blocks]
            self._spans = page.spans
            self._tables = page.tables
        else:
            self.prose = list(enumerate(self.lines, 1))
            self.blocks = []
            self._spans = [(n, m.group(2).strip()) for n, line in self.prose for m in re.finditer(r"(`+)(.+?)\1", line)]
            self._tables = []

    def spans(self):
        """(line, text) of every inline code span in the prose."""
        return list(self._spans)

    def sentences(self):
        """(line, sentence) of the prose, paragraphs and list items joined across lines; tables
        are left out (their rows are read by tables())."""
        para = []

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
        for rows in self._tables:
            if rows:
                yield rows[0][1], rows[1:]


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


# The files that declare the Windows test programs' runs (zor_windows_test), in the order CMake
# reads them: the bundle's driver makes its runs in that order.
RUN_DECLARATIONS = ("tests/windows/CMakeLists.txt", "tests/package/CMakeLists.txt", "tests/bundle/CMakeLists.txt")
RUN_KEYWORDS = {"CONSOLE", "DESKTOP", "CTEST_ONLY", "BUNDLE_ONLY", "FRESH_PREFIX", "ELEVATED", "PREFIX", "ARGS",
                "BUNDLE_ARGS", "HELPERS"}


def bundle_runs(root):
    """The bundle's runs (name, target, minutes, flags, args) in order, the other programs the bundle
    holds, and the driver's total."""
    found = re.search(r"set\(ZOR_RELEASE_PROGRAMS([^)]*)\)", read(root, "cmake/WindowsTest.cmake"))
    release = set(found.group(1).split()) if found else set()
    runs, helpers = [], []
    for rel in RUN_DECLARATIONS:
        for m in re.finditer(r"(?m)^zor_windows_test\(([^)]*)\)", read(root, rel)):
            words = re.findall(r'"[^"]*"|\S+', m.group(1))
            if len(words) < 3 or "CTEST_ONLY" in words[3:]:
                continue
            runs.append({"name": words[0], "target": words[1], "minutes": words[2], "rest": words[3:]})
            keyword = None
            for word in words[3:]:
                keyword = word if word in RUN_KEYWORDS else keyword
                program = re.match(r"^\$<TARGET_FILE:([^>]+)>$", word)
                if (keyword == "HELPERS" and word != keyword) or (program and program.group(1) not in release):
                    name = program.group(1) if program else word
                    if name not in helpers:
                        helpers.append(name)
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
                                         f"(zor_windows_test gives {', '.join(str(x) for x in sorted(limits))} minutes)")
                for m in re.finditer(r"\b(\d+) passed, (\d+) failed(?:, (\d+) not run)?", text):
                    counted = sum(int(g) for g in m.groups() if g)
                    if counted != len(runs):
                        fault(doc, line, f"\"{m.group(0)}\" counts {counted} runs; the bundle makes {len(runs)}")
                for m in re.finditer(r"\b([a-z0-9_]+) \((\d+) tests?\b|\b([a-z0-9_]+) \((\d+) of (\d+) failed", text):
                    name, count = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(5))
                    if name not in names:
                        continue
                    run = names[name]
                    if any(w in ("CONSOLE", "DESKTOP", "ELEVATED", "--gui") or "--gtest_filter" in w for w in run["rest"]):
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
                                                 f"(zor_windows_test), not {figure.group(1)}")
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
                        fault(doc, line, f"the bundle holds {len(programs)} test programs (zor_windows_test), not {word}")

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

    faults += new_rules(root, docs, files, tree_text, parsed, faults)
    return faults


# ---------------------------------------------------------------------------------------------
# Budgets, measured figures, history, synopses, generated blocks, the shipped texts

# Each reader's page and the words it may have, and all the pages together: what a reader reads
# before acting. Counted by words(): every blank-separated word of the file but a generated
# block's (the same count as `wc -w` of the file without those blocks).
BUDGETS = {
    "README.md": 600,
    "docs/install.md": 300,
    "docs/administering.md": 1200,
    "SECURITY.md": 450,
    "CONTRIBUTING.md": 1300,
    "docs/release.md": 1200,
    "docs/testing-on-windows.md": 1500,
    "docs/testing.md": 2500,
    "docs/packaging.md": 3500,
    "docs/design.md": 2000,
    "docs/building.md": 1000,
}
TOTAL_BUDGET = 15000
CELL_MAX_CHARS = 200  # a front page's or a contributor's table cell: one short line

# A duration or a byte count as a document writes it.
FIGURE = re.compile(r"(?<![\w.,-])(\d+(?:[.,]\d+)?)\s?(ms|s|seconds?|min|minutes?|h|hours?|days?|weeks?|"
                    r"bytes?|B|KB|KiB|MB|MiB|GB|GiB)(?![\w-])")
SECONDS = {"ms": 0.001, "s": 1, "second": 1, "seconds": 1, "min": 60, "minute": 60, "minutes": 60, "h": 3600,
           "hour": 3600, "hours": 3600, "day": 86400, "days": 86400, "week": 604800, "weeks": 604800}
BYTES = {"byte": 1, "bytes": 1, "B": 1, "KB": 1000, "KiB": 1024, "MB": 10**6, "MiB": 2**20, "GB": 10**9, "GiB": 2**30}
# A line of the tree that sets a limit: the numbers on it are what a figure in the documents may be.
LIMIT_LINE = re.compile(r"timeout|limit|budget|max|retention|-days|deadline|bound|at most|within|"
                        r"seconds|minutes|Ms\b|bytes|KiB", re.I)
# A commit named by its hash, and words that tell what the tree once was.
COMMIT = re.compile(r"(?<![\w/.-])(?=[0-9a-f]*[a-f])(?=[0-9a-f]*[0-9])[0-9a-f]{7,40}(?![\w/-])")
HISTORY = re.compile(r"\b(used to|no longer|formerly|previously|until recently|in earlier (?:versions|releases|trees)|"
                     r"an older tree|the last issue|issue #?\d+|since commit|was fixed|were fixed)\b", re.I)
GENERATED = re.compile(r"^<!-- generated by `([^`]+)`(?:;[^>]*)? -->$")
GENERATED_END = "<!-- end of the generated text -->"


def words(text):
    """The words a budget counts: every blank-separated word but those of a generated block."""
    kept, inside = [], False
    for line in text.split("\n"):
        if GENERATED.match(line.strip()):
            inside = True
        elif line.strip() == GENERATED_END:
            inside = False
        elif not inside:
            kept.append(line)
    return len(" ".join(kept).split())


def generated_blocks(text):
    """(line of the marker, command, line of the end marker, the text between) of each generated block."""
    lines = text.split("\n")
    found = []
    for i, line in enumerate(lines):
        m = GENERATED.match(line.strip())
        if m:
            end = next((j for j in range(i + 1, len(lines)) if lines[j].strip() == GENERATED_END), None)
            found.append((i + 1, m.group(1), end + 1 if end is not None else None,
                          "\n".join(lines[i + 1:end]) if end is not None else ""))
    return found


def run_generator(root, command):
    """What a generated block's command prints, run in ROOT; only an executable file of the project runs."""
    argv = command.split()
    if not argv or "/" not in argv[0] or argv[0].startswith(("/", "..")) \
            or not os.access(os.path.join(root, argv[0]), os.X_OK):
        return None, f"`{command}` is not a command of the project"
    try:
        out = subprocess.run(argv, cwd=root, capture_output=True, text=True, timeout=120,
                             stdin=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C.UTF-8"})
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, f"`{command}` did not run: {e}"
    if out.returncode != 0:
        return None, f"`{command}` failed (status {out.returncode}): {(out.stderr or out.stdout).strip()[:200]}"
    return out.stdout.rstrip("\n"), None


def update_generated(root, rel):
    """Writes each generated block of REL anew from its command; returns what it could not."""
    text = read(root, rel)
    problems = []
    for marker, command, end, _ in reversed(generated_blocks(text)):
        if end is None:
            problems.append(f"{rel}:{marker}: a generated block without its end marker")
            continue
        out, problem = run_generator(root, command)
        if problem:
            problems.append(f"{rel}:{marker}: {problem}")
            continue
        lines = text.split("\n")
        text = "\n".join(lines[:marker] + ([out] if out else []) + lines[end - 1:])
    with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
        f.write(text)
    return problems


def limits_of(tree_lines):
    """Every number on a line of the tree that sets a limit."""
    numbers = set()
    for line in tree_lines:
        if LIMIT_LINE.search(line):
            for n in re.findall(r"(?<![\w.])\d+(?:\.\d+)?(?![\w.])", line):
                numbers.add(float(n))
    return numbers


def is_limit(number, unit, limits):
    """Whether a figure of the documents is a number the tree sets, in its own unit or another."""
    value = float(number.replace(",", "") if re.fullmatch(r"\d{1,3}(,\d{3})+", number) else number.replace(",", "."))
    table = SECONDS if unit in SECONDS else BYTES
    base = value * table[unit]
    candidates = {value} | {base / factor for factor in set(table.values())}
    return any(abs(c - n) < 1e-9 for c in candidates for n in limits)


def usage_of(root, script, cache):
    """(the first line of `SCRIPT --help` without its "usage: ", None), or (None, why it was not asked)."""
    if script not in cache:
        cache[script] = _usage(root, script)
    return cache[script]


def _usage(root, script):
    code = read(root, script)
    if "--help" not in code and "zor_usage" not in code:  # scripts/lib/usage.sh answers it for those that call it
        return None, "it does not answer --help yet"
    try:
        out = subprocess.run([os.path.join(root, script), "--help"], cwd=root, capture_output=True, text=True,
                             timeout=30, stdin=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C.UTF-8"})
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, f"--help did not answer: {e}"
    first = (out.stdout or out.stderr).split("\n")[0].strip()
    if out.returncode != 0 or not first.startswith(f"usage: {script}"):
        return None, f"its --help does not begin with `usage: {script}`"
    return first[len("usage: "):], None


SKIPPED = []  # (script, why) of the synopses not compared with --help, for the caller to list


def new_rules(root, docs, files, tree_text, parsed, earlier):
    faults = []
    # A figure another rule has already found wrong on its line is not reported twice.
    told = {tuple(f.split(":")[:2]) for f in earlier}
    tracked = set(files)
    limits = limits_of(tree_text.split("\n"))
    # The bundle's runs each have a time limit in minutes, the third word of their line.
    limits.update(float(r["minutes"]) for r in bundle_runs(root)[0] if r["minutes"].isdigit())
    usages = {}
    del SKIPPED[:]
    found = re.search(r"set\(\s*ZOR_VERSION\s+\"?(\d{8})", read(root, "CMakeLists.txt"))
    version = found.group(1) if found else None
    markdown_docs = [d for d in docs if d.rel.endswith(".md")]

    # Each reader's page within its budget, and all of them within theirs.
    total = 0
    for doc in markdown_docs:
        if doc.rel in BUDGETS:
            count = words(read(root, doc.rel))
            total += count
            if count > BUDGETS[doc.rel]:
                faults.append(f"{doc.rel}:1: {count} words; this page's budget is {BUDGETS[doc.rel]}")
    if total > TOTAL_BUDGET:
        faults.append(f"README.md:1: the readers' pages have {total} words together; at most {TOTAL_BUDGET}")

    for doc in markdown_docs:
        if doc.rel == "CHANGELOG.md" or doc.rel.startswith("tests/"):
            continue
        generated_lines = set()
        for marker, _, end, _ in generated_blocks(read(root, doc.rel)):
            generated_lines.update(range(marker, (end or marker) + 1))
        prose = [(n, t) for n, t in doc.prose if n not in generated_lines]
        # A duration or byte count is a limit the tree sets; a measured one is generated output.
        for line, text in prose:
            for m in FIGURE.finditer(re.sub(r"\]\([^)]*\)|https?://\S+", "", text)):
                if (doc.rel, str(line)) not in told and not is_limit(m.group(1), m.group(2), limits):
                    faults.append(f"{doc.rel}:{line}: {m.group(0)}: a measured figure belongs in generated output; "
                                  f"a document states only a limit the tree sets")
        # History: the commits and the code's comments hold it.
        for line, text in prose:
            for m in COMMIT.finditer(re.sub(r"\]\([^)]*\)|https?://\S+", "", text)):
                faults.append(f"{doc.rel}:{line}: {m.group(0)} looks like a commit: history belongs in the commits")
            for m in HISTORY.finditer(text):
                faults.append(f"{doc.rel}:{line}: \"{m.group(0)}\" tells history, which belongs in the commits and comments")
        # A release named in an example is RELEASE, or the one the tree builds; the repository is OWNER/REPO.
        for line, text in prose + [(n, t) for _, b in doc.blocks for n, t in b]:
            for m in re.finditer(r"(?<![\w.])(20\d{2}[01]\d[0-3]\d)(?![\w])", text):
                if version and m.group(1) != version:
                    faults.append(f"{doc.rel}:{line}: release {m.group(1)}: an example names RELEASE, or "
                                  f"{version}, the release CMakeLists.txt builds")
            for m in re.finditer(r"\b(OWNER|USER|ORG)/(NAME|REPOSITORY|PROJECT)\b", text):
                faults.append(f"{doc.rel}:{line}: {m.group(0)}: the repository's placeholder is OWNER/REPO")
        # A synopsis (a script with [OPTIONAL] parts or a|b) is the script's own usage line.
        shown = list(doc.spans()) + [(n, t.strip()) for language, b in doc.blocks
                                     if language in ("sh", "bash", "console", "shell", "") for n, t in b]
        for line, text in shown:
            m = re.match(r"^(scripts/[\w.-]+)(\s.*)?$", text)
            if not m or not m.group(2) or re.search(r"=\S|#", text) or m.group(1) not in tracked:
                continue
            if not re.search(r"\[|\w\|\w", m.group(2)):
                continue  # a command, placeholders and all (scripts/package DIR), not a synopsis
            usage, why = usage_of(root, m.group(1), usages)
            if usage is None:
                if (m.group(1), why) not in SKIPPED:
                    SKIPPED.append((m.group(1), why))
            elif " ".join(text.split()) != " ".join(usage.split()):
                faults.append(f"{doc.rel}:{line}: {text} is not {m.group(1)}'s synopsis; its --help says: {usage}")
        # A generated block is what its command prints now.
        for marker, command, end, body in generated_blocks(read(root, doc.rel)):
            if end is None:
                faults.append(f"{doc.rel}:{marker}: a generated block without its end marker ({GENERATED_END})")
                continue
            out, problem = run_generator(root, command)
            if problem:
                faults.append(f"{doc.rel}:{marker}: {problem}")
            elif out != body:
                faults.append(f"{doc.rel}:{marker}: the text generated by `{command}` is out of date; "
                              f"tests/docs/docs_check --update writes it anew")

    # The administrator's msiexec and reg lines are the ones the packages ship in README.txt.
    shipped = read(root, "res/README.txt.in")
    admin = next((d for d in docs if d.rel == "docs/administering.md"), None)
    if admin and shipped:
        shipped_lines = {" ".join(re.sub(r"@\w+@", "@@", line).split()) for line in shipped.split("\n")}
        for language, block in admin.blocks:
            if language not in ("bat", "cmd", "batch", "powershell"):
                continue
            for line, text in block:
                if re.match(r"^\s*(msiexec|reg)\s", text, re.I):
                    normal = " ".join(re.sub(r"zor-terminal-RELEASE-windows-amd64", "@@", text).split())
                    if normal not in shipped_lines:
                        faults.append(f"{admin.rel}:{line}: this line is not in res/README.txt.in, which ships "
                                      f"with the packages: the same command is written the same way in both")

    # The README as a front page: short table cells, the quick start, the way to installing.
    readme = next((d for d in docs if d.rel == "README.md"), None)
    for doc in docs:
        if doc.rel in ("README.md", "CONTRIBUTING.md"):
            for _, rows in doc.tables():
                for line, cells in rows:
                    long = [c for c in cells if len(c) > CELL_MAX_CHARS]
                    if long:
                        faults.append(f"{doc.rel}:{line}: a table cell of {len(long[0])} characters; "
                                      f"the detail belongs in the file's opening comment")
    if readme:
        quick = None
        for number, line in readme.prose:
            if re.match(r"^#+\s+Quick start", line):
                quick = number
        if quick is not None:
            block = next((b for _, b in readme.blocks if b and b[0][0] > quick), None)
            given = [re.sub(r"\s+#.*$", "", t).strip() for _, t in block or [] if t.strip()]
            if given != ["scripts/run --version", "scripts/test"]:
                faults.append(f"README.md:{quick}: the quick start is the two commands scripts/run --version "
                              f"and scripts/test, not {given}")
        if "res/README.txt.in" in tracked:
            pages = []
            for line, target, _ in parsed["README.md"].links:
                path = target.partition("#")[0]
                if path.endswith(".md") and os.path.exists(os.path.join(root, path)):
                    heads = " ".join(t for _, t in markdown.read(os.path.join(root, path)).headings).lower()
                    if all(k in heads for k in ("download", "install", "remov")):
                        pages.append(path)
            if not pages:
                faults.append("README.md:1: no link to a page that tells a Windows user where to download, "
                              "how to install and how to remove the programs")
    return faults
