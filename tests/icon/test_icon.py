"""The committed icon still shows what scripts/icon draws from its SVG (tests/icon/icon-matches-svg),
and that comparison's cases: an icon drawn from SVG by scripts/icon, checked against edited copies
of the drawing and against icon files put together differently. What another renderer version may
do passes; an edit anyone could see, or a size or format the release needs going missing, fails
and says to run scripts/icon, in one line.
"""

import re
import shutil
import subprocess

import pytest

from conftest import ROOT, assert_one_line_refusal, run

SVG = ROOT / "res" / "zor-terminal.svg"
ICO = ROOT / "res" / "zor-terminal.ico"
CHECK = ROOT / "tests" / "icon" / "icon-matches-svg"


def test_committed_icon_matches_its_svg():
    result = run([CHECK, SVG, ICO])
    assert result.returncode == 0, result.stderr


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    """The icon drawn here, and its images as PNGs (for icon files packed another way)."""
    work = tmp_path_factory.mktemp("icon")
    run([ROOT / "scripts" / "icon", SVG, work / "reference.ico"], check=True)
    for index in range(1, 6):
        run(["icotool", "--extract", f"--index={index}", f"--output={work / f'{index}.png'}", work / "reference.ico"],
            check=True)
    return work


# The SVG with PREFIX just inside its <svg> element and SUFFIX at its end: edits that need no
# knowledge of the drawing, so they keep working when it changes. A unit is a pixel at 256 px.
def wrapped(prefix, suffix):
    text = SVG.read_text()
    text = re.sub(r"^(<svg .*)>$", lambda m: m.group(1) + ">" + prefix, text, count=1, flags=re.M)
    return text.replace("</svg>", suffix + "</svg>")


def moved(x, y):
    return wrapped(f'<g transform="translate({x} {y})">', "</g>")


def same_ico(work):
    shutil.copy(work / "reference.ico", work / "variant.ico")


def pack(*images):
    def make(work):
        arguments = [f"--raw={work / image[4:]}" if image.startswith("raw:") else work / image for image in images]
        run(["icotool", "--create", "--bit-depth=32", f"--output={work / 'variant.ico'}", *arguments], check=True)
    return make


def cut_short(work):
    (work / "variant.ico").write_bytes((work / "reference.ico").read_bytes()[:4000])


UNCHANGED = object()
# expected, what differs, the SVG (UNCHANGED, or a function giving its text), how the .ico is made
CASES = [
    ("pass", "nothing", UNCHANGED, same_ico),
    ("pass", "every edge 1/8 px off at 256 px, as another renderer may place it", lambda: moved(0.125, 0.125), same_ico),
    ("pass", "every edge 1/4 px off at 256 px", lambda: moved(0.25, 0), same_ico),
    ("fail", "the drawing one pixel to the right at 256 px", lambda: moved(1, 0), same_ico),
    ("fail", "the drawing half a pixel down at 256 px", lambda: moved(0, 0.5), same_ico),
    ("fail", "the drawing 1% larger",
     lambda: wrapped('<g transform="translate(128 128) scale(1.01) translate(-128 -128)">', "</g>"), same_ico),
    ("fail", "a dot 4 px across added at 256 px", lambda: wrapped("", '<circle cx="200" cy="224" r="2" fill="#fff"/>'),
     same_ico),
    ("fail", "the left half, where the prompt is, 6% darker",
     lambda: wrapped("", '<rect width="128" height="256" fill-opacity="0.06"/>'), same_ico),
    ("fail", "the whole drawing 6% darker", lambda: wrapped("", '<rect width="256" height="256" fill-opacity="0.06"/>'),
     same_ico),
    ("fail", "an SVG that does not parse", lambda: "<svg\n", same_ico),
    ("fail", "the .ico without its 24 px image", UNCHANGED, pack("1.png", "3.png", "4.png", "raw:5.png")),
    ("fail", "the .ico's 256 px image as a bitmap", UNCHANGED, pack("1.png", "2.png", "3.png", "4.png", "5.png")),
    ("fail", "the .ico's images largest first", UNCHANGED, pack("raw:5.png", "4.png", "3.png", "2.png", "1.png")),
    ("fail", "the .ico cut short", UNCHANGED, cut_short),
]


@pytest.mark.parametrize("expected,what,make_svg,make_ico", CASES, ids=[case[1] for case in CASES])
def test_icon_check_case(reference, tmp_path, expected, what, make_svg, make_ico):
    work = tmp_path
    for file in reference.iterdir():
        shutil.copy(file, work / file.name)
    svg = work / "variant.svg"
    if make_svg is UNCHANGED:
        shutil.copy(SVG, svg)
    else:
        svg.write_text(make_svg())
        # An edit that no longer applies to the drawing would leave the SVG as it was.
        assert svg.read_bytes() != SVG.read_bytes(), f"cannot set up: {what} (the edit left {SVG} unchanged)"
    make_ico(work)
    result = run([CHECK, svg, work / "variant.ico"])
    if expected == "pass":
        assert result.returncode == 0, f"rejected: {result.stderr}"
    else:
        assert_one_line_refusal(result, stdout_empty=False)
