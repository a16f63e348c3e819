"""The workflows' checks and the release scripts' tests on pytest: the real workflows against
tests/ci/workflow_check; the checker on copies with one fault each (workflow_check_test's table);
the release workflow's scripts on small fixtures, each case in three locales (release_scripts_test's
table). The tables, their fixtures and how one case is judged stay in those two files, unchanged;
each row is a case here.
"""

import importlib.machinery
import types
from pathlib import Path

import pytest

from conftest import ROOT, run

HERE = Path(__file__).resolve().parent


def load(name):
    loader = importlib.machinery.SourceFileLoader(name, str(HERE / name))
    module = types.ModuleType(name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


workflows = load("workflow_check_test")
scripts = load("release_scripts_test")


def test_the_workflows_pass_their_checks():
    result = run([HERE / "workflow_check"], cwd=ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture(scope="module")
def pristine(tmp_path_factory):
    """The files the checker reads, copied once; each case edits a copy of its own."""
    folder = tmp_path_factory.mktemp("workflows") / "pristine"
    workflows.project(str(folder))
    return folder


@pytest.mark.parametrize("workflow", workflows.WORKFLOWS)
def test_the_real_workflow_passes_in_a_copy(pristine, workflow):
    status, out, err = workflows.run(str(pristine), workflow)
    assert (status, err) == (0, []) and out.startswith("workflow_check: ok"), "\n".join(err)


@pytest.mark.parametrize("n", range(len(workflows.CASES)), ids=[case[0] for case in workflows.CASES])
def test_a_workflow_with_a_fault_is_refused_in_one_line(pristine, tmp_path, n):
    what, trouble = workflows.attempt(str(tmp_path), str(pristine), n, workflows.CASES[n])
    assert trouble is None, "\n".join(trouble)


@pytest.fixture(scope="module")
def locales(tmp_path_factory):
    """The caller's, none (a job container's) and a German one, as release_scripts_test finds them."""
    return scripts.locales(str(tmp_path_factory.mktemp("locales")))


@pytest.mark.parametrize("locale", range(3), ids=["caller", "no locale", "German"])
@pytest.mark.parametrize("n", range(len(scripts.CASES)), ids=[case[0] for case in scripts.CASES])
def test_a_release_script_case(locales, tmp_path, locale, n):
    name, environment = locales[locale]
    what, problems = scripts.attempt(str(tmp_path), n, scripts.CASES[n], environment)
    assert problems == [], f"{name}{what}:\n" + "\n".join(problems)
