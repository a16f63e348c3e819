"""zor-terminal.exe and zor-terminalw.exe read back from the built images (pefile): every release
property cmake/Release.cmake asks the toolchain for, each program's size beside its budget.

Besides the 256 KiB ceiling a release must stay under, everything but the icon's images (pictures,
not code) is held to the budget set in cmake/Release.cmake: losing one of its size measures (a
library function that throws, say) brings back tens of KiB and fails here rather than going
unnoticed, whatever the icon weighs.
"""

import json
import re
import struct
import xml.etree.ElementTree as ElementTree

import pytest

PROGRAMS = ("zor-terminal.exe", "zor-terminalw.exe")
CEILING = 256 * 1024
# Only KERNEL32 and the C runtime: nothing beyond what every Windows 10 has.
ALLOWED_IMPORTS = re.compile(r"^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$")
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


@pytest.fixture(scope="module")
def settings(windows_build):
    return json.loads((windows_build / "generated" / "release-check.json").read_text())


@pytest.fixture(scope="module", params=PROGRAMS)
def program(request, windows_build, settings):
    from conftest import PE

    name = request.param
    return name, PE(windows_build / name), settings["programs"][name]["gui"]


def test_pe32_plus_for_x86_64_of_its_subsystem_for_windows_10(program):
    name, image, gui = program
    header, optional = image.pe.FILE_HEADER, image.pe.OPTIONAL_HEADER
    assert header.Machine == image.pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    assert optional.Magic == 0x20B, "not PE32+"
    assert optional.Subsystem == (2 if gui else 3), "subsystem: 2 is the Windows GUI, 3 the console"
    assert (optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion) == (10, 0)
    assert (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion) == (10, 0)


@pytest.mark.parametrize("flag,bit", [("HIGH_ENTROPY_VA", 0x20), ("DYNAMIC_BASE", 0x40), ("NX_COMPAT", 0x100)])
def test_aslr_and_dep(program, flag, bit):
    _, image, _ = program
    assert image.pe.OPTIONAL_HEADER.DllCharacteristics & bit, f"DllCharacteristics lacks {flag}"


def test_relocations_so_the_image_can_move(program):
    _, image, _ = program
    assert ".reloc" in image.section_names(), "no .reloc section: the image cannot be moved"


def test_no_link_time_stamp(program):
    _, image, _ = program
    assert image.pe.FILE_HEADER.TimeDateStamp == 0, "the header carries a time stamp"


def test_imports_only_what_every_windows_10_has(program):
    _, image, _ = program
    imports = image.imports()
    assert imports, "no import table found"
    assert [dll for dll in imports if not ALLOWED_IMPORTS.match(dll)] == []


# Functions each program must import: SetDefaultDllDirectories, which its entry point calls so that
# a DLL loaded by name alone comes from System32, never from the program's own folder.
@pytest.mark.parametrize("dll,function", [("kernel32.dll", "SetDefaultDllDirectories")])
def test_imports_what_its_entry_point_calls(program, dll, function):
    _, image, _ = program
    assert function in image.imports().get(dll, []), f"does not import {function} from {dll.upper()}"


def test_stripped(program):
    _, image, _ = program
    header = image.pe.FILE_HEADER
    assert (header.PointerToSymbolTable, header.NumberOfSymbols) == (0, 0), "the symbol table is still there"
    # A long section name (.debug_info) is a /N reference into the symbol table's strings.
    assert [s for s in image.section_names() if s.startswith((".debug", "/"))] == [], "debug sections are still there"


def test_no_build_or_source_folder_in_the_bytes(program, settings):
    _, image, _ = program
    for folder in (settings["source_dir"], settings["binary_dir"]):
        for encoding in ("utf-8", "utf-16-le"):
            assert folder.encode(encoding) not in image.data, f"holds the path {folder}"


def manifest(image):
    found = image.resources(RT_MANIFEST)
    assert [key for key, _, _ in found] == [1], "no application manifest (resource 1 of type 24)"
    return ElementTree.fromstring(found[0][2])


def elements(tree, name):
    return [e for e in tree.iter() if e.tag.rsplit("}", 1)[-1] == name]


def test_manifest_as_invoker_for_windows_10(program):
    _, image, gui = program
    tree = manifest(image)
    assert [e.get("level") for e in elements(tree, "requestedExecutionLevel")] == ["asInvoker"]
    assert WINDOWS_10 in [e.get("Id") for e in elements(tree, "supportedOS")]
    # The GUI program's message boxes: Common Controls 6 for the system's current style, and
    # per-monitor DPI awareness (version 2 where the system has it) so they are not drawn blurred.
    controls = [e.get("version") for e in elements(tree, "assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls" and e.get("type") == "win32"]
    dpi_aware = [(e.tag, (e.text or "").strip()) for e in elements(tree, "dpiAware")]
    dpi_awareness = [(e.tag, (e.text or "").strip()) for e in elements(tree, "dpiAwareness")]
    if gui:
        assert controls == ["6.0.0.0"]
        assert dpi_aware == [("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware", "true/pm")]
        assert dpi_awareness == [("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness",
                                  "PerMonitorV2, PerMonitor")]


def test_version_information(program, settings):
    name, image, _ = program
    version = settings["version"]
    year, month_day = int(version[:4]), int(version[4:8])
    fixed = image.pe.VS_FIXEDFILEINFO[0]
    for field in ("FileVersion", "ProductVersion"):
        assert (getattr(fixed, field + "MS"), getattr(fixed, field + "LS")) == ((year << 16) | month_day, 0), \
            f"{field} is not {year},{month_day},0,0"
    strings = image.version_strings()
    expected = {"ProductName": settings["product_name"], "ProductVersion": version, "FileVersion": version,
                "OriginalFilename": name, "InternalName": name.removesuffix(".exe")}
    assert {key: strings.get(key) for key in expected} == expected
    assert strings.get("FileDescription"), "the version information lacks a FileDescription"


def icon_group(image):
    """The first icon group (the one Explorer, the taskbar and shortcuts show): its key and entries
    (width, height, bits, bytes, image id)."""
    groups = image.resources(RT_GROUP_ICON)
    assert groups, "no icon group (resource type 14): Explorer shows the generic program icon"
    key, _, data = groups[0]
    _, kind, count = struct.unpack_from("<HHH", data)
    assert kind == 1, "the icon group is not of icons"
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, size, image_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((width or 256, height or 256, bits, size, image_id))
    return key, entries


def test_icon_first_group_with_every_size_in_colour_with_alpha(program, settings):
    _, image, _ = program
    key, entries = icon_group(image)
    assert key == 1, f"the first icon group is {key}, not 1"
    images = {key: data for key, _, data in image.resources(RT_ICON)}
    for width, height, bits, _, image_id in entries:
        assert bits == 32, f"the {width}x{height} icon has {bits} bits per pixel, not 32 (colour with alpha)"
        data = images.get(image_id)
        assert data is not None, f"the {width}x{height} icon's image {image_id} (resource type 3) is missing"
        # A bitmap header (40, width, twice the height for the colour and the mask) or a PNG's
        # signature and IHDR.
        if struct.unpack_from("<I", data)[0] == 40:
            size = struct.unpack_from("<ii", data, 4)
            size = (size[0], size[1] // 2)
        elif data.startswith(b"\x89PNG\r\n\x1a\n"):
            size = struct.unpack_from(">II", data, 16)
        else:
            pytest.fail(f"the {width}x{height} icon's image {image_id} is neither a bitmap nor a PNG")
        assert size == (width, height), f"the {width}x{height} icon's image {image_id} is {size[0]}x{size[1]}"
    held = [f"{w}x{h}" for w, h, *_ in entries]
    for size in settings["icon_sizes"]:
        assert f"{size}x{size}" in held, f"the icon group lacks a {size}x{size} image (it holds {held})"


def test_size_under_the_ceiling_and_the_budget(program, settings, record_property):
    name, image, _ = program
    _, entries = icon_group(image)
    icon_bytes = sum(size for _, _, _, size, _ in entries)
    budget = settings["size_budget"]
    record_property("report", f"{name}: {image.size} bytes ({image.size - icon_bytes} without the icon's "
                              f"images; budget {budget}, ceiling {CEILING})")
    assert image.size <= CEILING, f"{image.size} bytes, over the ceiling of {CEILING}"
    assert image.size - icon_bytes <= budget, \
        f"{image.size} bytes, {image.size - icon_bytes} without the icon's images, over the budget of {budget} set in cmake/Release.cmake"
