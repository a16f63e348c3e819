"""What a Windows user downloads, from scripts/package in the windows build folder:
  - the zip, the MSIs, SHA256SUMS and the test bundle: contents, the MSIs' tables, byte-identical
    rebuilds;
  - the third-party notices and the bill of materials (SPDX 2.3): against the published schema,
    every checksum against its file, what is linked against the linker maps and dpkg, and a probe
    that links one more library member;
  - signing with a throwaway CA made here: the signatures verify, a changed byte fails, the
    unsigned executable comes back when the signature is removed, a bad certificate or password
    fails in one line and leaves no package; a key that never leaves its token (PKCS#11);
  - the winget and Scoop manifests against their published rules and the files, and copies with
    one fault each refused;
  - time-stamps from a service started here on 127.0.0.1: they keep the signatures verifying with
    the clock past the certificate's expiry; a service that is down, silent, refuses, answers
    garbage or a token that fails a check stops the run in one line, in bounded time;
  - beside the others, as it waits far more than it computes: scripts/reproduce of the signed
    release from a clean clone in another folder.
The MSIs installed, upgraded and removed are the install suite's (tests/package/install_test.cpp).
The checks share one build folder's package folder, so they run in one worker, in this order.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

import pytest

from conftest import MSI, RELEASE_FOLDER, ROOT, SOURCE_DATE_EPOCH, assert_one_line_refusal, package, run

pytestmark = pytest.mark.xdist_group("release")
HERE = ROOT / "tests" / "package"


def sh(command, **kwargs):
    """A shell pipeline's standard output, as the checks' second route to a value."""
    return subprocess.run(["bash", "-c", command], capture_output=True, text=True, check=True, **kwargs).stdout


def cmp(a, b):
    return Path(a).read_bytes() == Path(b).read_bytes()


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def extract(archive, folder):
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cmake", "-E", "tar", "xf", archive], cwd=folder, check=True)
    return folder


def files_under(folder):
    return sorted("./" + str(p.relative_to(folder)) for p in Path(folder).rglob("*") if p.is_file())


def tables(msi_path, name):
    """NAME's rows as msiinfo exports them (a second reader beside libmsi's): tab-separated, after
    the three header lines."""
    out = subprocess.run(["msiinfo", "export", msi_path, name], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.replace("\r", "").splitlines()[3:]]


def suminfo(msi_path, field):
    out = subprocess.run(["msiinfo", "suminfo", msi_path], capture_output=True, text=True, check=True).stdout
    match = re.search(rf"^{re.escape(field)}: (.*)$", out.replace("\r", ""), re.M)
    return match.group(1) if match else None


def long_name(value):
    """short|long in a name column: the long one."""
    return value.split("|", 1)[-1]


def holder():
    return re.search(r"^Copyright \(c\) [0-9]* (.*)$", (ROOT / "LICENSE").read_text(), re.M).group(1)


def helper(*arguments):
    return run([sys.executable, *arguments])


def verify(pki, path):
    result = run(["osslsigncode", "verify", "-CAfile", pki / "ca.pem", "-in", path])
    return result.returncode == 0


def flip(source, copy):
    """COPY is SOURCE with one byte changed, past the headers."""
    data = bytearray(Path(source).read_bytes())
    at = len(data) // 2
    data[at] = (data[at] + 1) % 256
    Path(copy).write_bytes(bytes(data))


# --- The unsigned release ---------------------------------------------------------------------
@pytest.fixture(scope="module")
def u(unsigned_release):
    return unsigned_release


@pytest.fixture(scope="module")
def zip_files(u):
    return extract(u.zip, u.work / "zip")


@pytest.fixture(scope="module")
def msi_files(u):
    folder = u.work / "msi"
    folder.mkdir()
    subprocess.run(["msiextract", u.msi], cwd=folder, check=True, capture_output=True)
    return folder


def test_scripts_package_prints_the_six_paths_the_test_bundles_last(u):
    p = u.package_name
    assert u.stdout.splitlines() == [str(u.printed(n)) for n in
                                     (f"{p}.zip", f"{p}.msi", f"{p}-machine.msi", f"{p}.spdx.json", "SHA256SUMS", f"{p}-tests.zip")]


def test_scripts_package_names_the_address_says_unsigned_and_no_manifests(u):
    assert u.stderr.splitlines() == [
        f"package: ZOR Terminal for {u.terminal_url}",
        "package: unsigned (set ZOR_SIGN_PKCS12, or the ZOR_SIGN_PKCS11_ settings, to sign)",
        "package: no winget or Scoop manifests (set ZOR_RELEASE_URL to the https folder the files will be published in)"]


def sums_match(folder):
    return run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=folder).returncode == 0


def test_sha256sums_lists_the_zip_the_msis_and_the_bill_of_materials_and_they_match(u):
    p = u.package_name
    assert [line.split()[1] for line in u.sums.read_text().splitlines()] == \
        [f"{p}.zip", f"{p}.msi", f"{p}-machine.msi", f"{p}.spdx.json"]
    assert sums_match(u.folder)


def test_the_package_folder_holds_nothing_else(u):
    p = u.package_name
    assert sorted(os.listdir(u.folder)) == sorted(["SHA256SUMS", f"{p}-machine.msi", f"{p}-tests.zip", f"{p}.msi",
                                                   f"{p}.spdx.json", f"{p}.zip"])


def test_the_zip_holds_the_programs_and_the_three_texts(u, zip_files):
    assert files_under(zip_files) == ["./LICENSE.txt", "./README.txt", "./THIRD-PARTY-NOTICES.txt",
                                      "./zor-terminal.exe", "./zor-terminalw.exe"]
    for exe in ("zor-terminal.exe", "zor-terminalw.exe"):
        assert cmp(zip_files / exe, u.build / exe), f"the zip's {exe} is not the build's"


def test_readme_windows_line_ends_version_text_and_address(u, zip_files):
    data = (zip_files / "README.txt").read_bytes()
    assert data.count(b"\r\n") == data.count(b"\n"), "README.txt has lines without a Windows line end"
    lines = data.decode().replace("\r", "").splitlines()
    assert [l for l in lines if l in (f"          ZOR Terminal {u.release} windows/amd64", f"          {u.terminal_url}")] == \
        [f"          ZOR Terminal {u.release} windows/amd64", f"          {u.terminal_url}"]


def test_readme_is_for_users_not_the_contributors(zip_files):
    assert not re.search(r"apt-get|cmake|wine", (zip_files / "README.txt").read_text(), re.I)


def test_readme_says_where_the_notices_and_the_bill_of_materials_are_and_how_to_install_with_scoop(u, zip_files):
    text = (zip_files / "README.txt").read_text().replace("\r", "")
    found = set(re.findall(r"THIRD-PARTY-NOTICES\.txt, beside this file", text))
    found |= set(re.findall(rf"^{re.escape(u.package_name)}\.spdx\.json, published beside", text, re.M))
    found |= set(re.findall(r"^    scoop install https://.*/zor-terminal\.json$", text, re.M))
    assert len(found) == 3


# The Windows test bundle: one top folder; the driver and the test programs as built; the
# release's files as shipped; an older release's MSIs for the upgrade test.
@pytest.fixture(scope="module")
def bundle(u):
    return extract(u.tests_zip, u.work / "bundle")


def older_name(u):
    return re.sub(r"-[0-9]{8}-", "-20260901-", u.package_name, count=1)


def test_the_test_bundle_holds_the_driver_the_test_programs_the_release_and_the_older_release(u, bundle):
    top = f"{u.package_name}-tests"
    assert os.listdir(bundle) == [top]
    o, p = older_name(u), u.package_name
    expected = ["./README.txt", "./run-tests.cmd", "./run-tests.exe", f"./previous/{o}.msi", f"./previous/{o}-machine.msi",
                f"./release/{p}.msi", f"./release/{p}-machine.msi", "./release/zor-terminal.exe", "./release/zor-terminalw.exe"]
    expected += ["./tests/" + os.path.basename(t) for t in u.bundle_tests]
    assert files_under(bundle / top) == sorted(expected)
    tests = os.listdir(bundle / top / "tests")
    for program in ("win32_layer_test.exe", "end_to_end_test.exe", "standin_rundll32.exe", "fatal_probe.exe"):
        assert program in tests


def test_the_test_bundles_files_are_the_shipped_and_built_ones_byte_for_byte(u, bundle, zip_files):
    tree = bundle / f"{u.package_name}-tests"
    for file in (zip_files / "zor-terminal.exe", zip_files / "zor-terminalw.exe", u.msi, u.machine_msi):
        assert cmp(tree / "release" / file.name, file), f"differs: release/{file.name}"
    for file in u.bundle_tests:
        assert cmp(tree / "tests" / os.path.basename(file), file), f"differs: tests/{os.path.basename(file)}"
    assert cmp(tree / os.path.basename(u.bundle_driver), u.bundle_driver)


def test_run_tests_cmd_has_windows_line_ends_and_starts_the_driver_from_its_folder(u, bundle):
    data = (bundle / f"{u.package_name}-tests" / "run-tests.cmd").read_bytes()
    assert data.count(b"\r\n") == data.count(b"\n")
    assert data.decode().count('"%~dp0run-tests.exe"') == 1


def test_the_older_releases_msis_version_upgrade_codes_and_scope(u, bundle):
    tree = bundle / f"{u.package_name}-tests" / "previous"
    o = older_name(u)
    user, machine = MSI(tree / f"{o}.msi").properties(), MSI(tree / f"{o}-machine.msi").properties()
    this_user, this_machine = MSI(u.msi).properties(), MSI(u.machine_msi).properties()
    assert (user["ProductVersion"], user["UpgradeCode"], user.get("ALLUSERS")) == ("26.9.1", this_user["UpgradeCode"], None)
    assert (machine["ProductVersion"], machine["UpgradeCode"], machine.get("ALLUSERS")) == \
        ("26.9.1", this_machine["UpgradeCode"], "1")


def test_every_entry_of_the_test_bundle_has_the_shipped_zips_time(u):
    def times(path):
        with zipfile.ZipFile(path) as archive:
            return {info.date_time for info in archive.infolist()}
    assert times(u.tests_zip) == times(u.zip)


def test_the_msi_installs_the_zips_files(u, zip_files, msi_files):
    for name in ("zor-terminal.exe", "zor-terminalw.exe", "THIRD-PARTY-NOTICES.txt"):
        found = list(msi_files.rglob(name))
        assert len(found) == 1 and cmp(found[0], zip_files / name), f"the MSI does not install the zip's {name}"


# --- Third-party notices and bill of materials ------------------------------------------------
# What the link took from outside the build, read from a linker map here (the writer parses it
# its own way): "PROGRAM ARCHIVE(MEMBER)" or "PROGRAM OBJECT", paths without ../.
def map_linked(program, map_path):
    text = Path(map_path).read_text(errors="replace")
    found = set()
    section = re.search(r"^Archive member included.*?^Discarded input sections", text, re.S | re.M)
    for line in (section.group(0) if section else "").splitlines():
        m = re.match(r"^(/[^ (]*\.a)\(([^)]*)\)", line)
        if m:
            found.add(f"{program} {os.path.normpath(m.group(1))}({m.group(2)})")
    for m in re.finditer(r"^LOAD (/.*\.o)$", text, re.M):
        if not re.search(r"\.ltrans[0-9]*\.ltrans\.o$", m.group(1)):
            found.add(f"{program} {os.path.normpath(m.group(1))}")
    return found


def linked(u):
    return sorted(set().union(*(map_linked(f"{p}.exe", u.build / f"{p}.map") for p in ("zor-terminal", "zor-terminalw"))))


def linked_files(u):
    return sorted({re.sub(r"\(.*", "", line.split(" ", 1)[1]) for line in linked(u)})


def dpkg_package(path):
    return sh(f"dpkg-query -S '{path}' | cut -d: -f1").strip()


def dpkg_version(package_name):
    return sh(f"dpkg-query -W -f='${{Version}}' '{package_name}'")


def test_the_notices_have_windows_line_ends(zip_files):
    data = (zip_files / "THIRD-PARTY-NOTICES.txt").read_bytes()
    assert data.count(b"\r\n") == data.count(b"\n")


def test_the_build_links_the_mingw_runtime_and_gccs_from_debians_packages_named_with_their_versions(u, zip_files):
    packages = sorted({dpkg_package(path) for path in linked_files(u)})
    sources = sorted({sh(f"dpkg-query -W -f='${{source:Package}}' '{p}'") for p in packages})
    assert sources == ["gcc-mingw-w64", "mingw-w64"]
    notices = (zip_files / "THIRD-PARTY-NOTICES.txt").read_text().replace("\r", "").splitlines()
    for p in packages:
        assert len([l for l in notices if l.startswith(f"Debian package {p} {dpkg_version(p)} ")]) == 1, p


def test_the_notices_give_the_mingw_runtimes_licence_and_its_copyright_files_notice(zip_files):
    copyright_file = Path("/usr/share/doc/mingw-w64-x86-64-dev/copyright").read_text()
    block = re.search(r"^Files: \*$(.*?)^$", copyright_file, re.S | re.M).group(1)
    holder_line = re.search(r"^Copyright: (.*)$", block, re.M).group(1)
    notices = (zip_files / "THIRD-PARTY-NOTICES.txt").read_text().replace("\r", "").splitlines()
    hits = [l for l in notices if l.startswith("Licence (SPDX): ZPL-2.1 AND ") or l == f"    Copyright: {holder_line}"
            or re.match(r"^ *2\. Redistributions in binary form must reproduce the accompanying$", l)]
    assert len(hits) == 3


def test_the_notices_give_gccs_runtime_under_gplv3_with_the_exception_and_its_text(zip_files):
    notices = (zip_files / "THIRD-PARTY-NOTICES.txt").read_text().replace("\r", "").splitlines()
    hits = [l for l in notices if l == "Licence (SPDX): GPL-3.0-or-later WITH GCC-exception-3.1" or "The exception applies:" in l
            or l == "    GCC RUNTIME LIBRARY EXCEPTION" or l.startswith("    GCC is Copyright (C) ")]
    assert len(hits) == 4


def created():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(SOURCE_DATE_EPOCH)))


def test_the_bill_of_materials_is_spdx_by_the_schema_and_every_checksum_is_its_files(u, zip_files):
    result = helper(HERE / "sbom_check", "valid", u.sbom, created(), u.zip, u.msi, u.machine_msi, "--contents", zip_files)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_bill_of_materials_lists_what_the_linker_maps_say_was_linked_and_nothing_else(u):
    result = helper(HERE / "sbom_check", "linked", u.sbom)
    assert result.stdout.splitlines() == linked(u)


def test_each_librarys_version_in_it_is_its_debian_packages(u):
    document = json.loads(u.sbom.read_text())
    versions = sorted(f"{p['packageFileName']} {p['versionInfo']}" for p in document["packages"]
                      if p["packageFileName"].startswith("/"))
    assert versions == sorted(f"{path} {dpkg_version(dpkg_package(path))}" for path in linked_files(u))


# A build that links one more library member: a probe program built twice with the same compiler,
# the second calling basename(), which libmingwex.a keeps in a member of its own (found by nm, not
# by the writer). The member, and the licence of the file it is built from, show up.
@pytest.fixture(scope="module")
def probe(u):
    folder = u.work / "probe"
    folder.mkdir()
    compiler = sh(f"sed -n 's/^set(CMAKE_CXX_COMPILER \"\\(.*\\)\")$/\\1/p' '{u.build}'/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1").strip()
    nm = re.search(r"^CMAKE_NM:FILEPATH=(.*)$", (u.build / "CMakeCache.txt").read_text(), re.M).group(1)
    (folder / "plain.cpp").write_text("int main() { return 0; }\n")
    (folder / "more.cpp").write_text("#include <libgen.h>\nint main(int, char **argv) { return basename(argv[0])[0] == 0; }\n")
    bom = ROOT / "scripts/lib/bill-of-materials"
    with open(folder / "log", "w") as log:
        for v in ("plain", "more"):
            for step in ([compiler, "-c", f"{v}.cpp", "-o", f"{v}.o"],
                         [compiler, "-static", f"{v}.o", f"-Wl,-Map={v}.map", "-o", f"{v}.exe"],
                         [bom, "spdx", "--map", f"{v}.exe={v}.map", "--settings", u.winget_settings, "--name", "probe",
                          "--release", f"{v}.exe", "--contents", f"{v}.exe", "--out", f"{v}.spdx.json"],
                         [bom, "notices", "--map", f"{v}.exe={v}.map", "--settings", u.winget_settings, "--out", f"{v}.txt"]):
                if subprocess.run(step, cwd=folder, stdout=log, stderr=subprocess.STDOUT).returncode != 0:
                    pytest.fail(f"could not build the {v} probe (log: {folder / 'log'})", pytrace=False)
    mingwex = os.path.normpath(subprocess.run([compiler, "-print-file-name=libmingwex.a"], capture_output=True,
                                              text=True).stdout.strip())
    member = re.search(r"^[^:]*:([^:]*):.* T basename$", sh(f"'{nm}' -A --defined-only '{mingwex}'"), re.M).group(1)
    return folder, mingwex, member


def test_a_build_that_links_one_more_member_has_it_in_its_bill_of_materials(probe):
    folder, mingwex, member = probe
    def probe_linked(v):
        return {line.split(" ", 1)[1] for line in helper(HERE / "sbom_check", "linked", folder / f"{v}.spdx.json").stdout.splitlines()}
    assert f"{mingwex}({member})" in probe_linked("more") - probe_linked("plain")


def test_and_its_notices_gain_the_licence_of_the_file_it_is_built_from(probe):
    # The member is named for its source file: basename.c in MinGW-w64 11 (Debian 12), dirname.c,
    # which holds both functions, in 12 (Debian 13).
    folder, _, member = probe
    source = "mingw-w64-crt/misc/" + member.removeprefix("lib64_libmingwex_a-").removesuffix(".o") + ".c"
    assert ((folder / "plain.txt").read_text().count(source) > 0, (folder / "more.txt").read_text().count(source) > 0) == \
        (False, True), source


# --- The MSIs' tables -------------------------------------------------------------------------
def test_product_name_manufacturer_version_and_help_link(u):
    properties = MSI(u.msi).properties()
    r = u.release
    assert [properties.get(p) for p in ("ProductName", "Manufacturer", "ProductVersion", "ARPHELPLINK")] == \
        ["ZOR Terminal", holder(), f"{int(r[:4]) - 2000}.{int(r[4:6])}.{int(r[6:8])}", u.terminal_url]


def test_apps_and_features_shows_the_products_icon_from_the_icon_table(u):
    streams = subprocess.run(["msiinfo", "streams", u.msi], capture_output=True, text=True).stdout.replace("\r", "").split()
    assert (MSI(u.msi).properties().get("ARPPRODUCTICON"), "Icon.zor_terminal.ico" in streams) == ("zor_terminal.ico", True)


def test_an_older_release_is_refused_with_a_message(u):
    assert [(r["Condition"], r["Description"]) for r in MSI(u.msi).table("LaunchCondition")] == [
        ("NOT WIX_DOWNGRADE_DETECTED",
         "A newer release of [ProductName] is already installed. To install this one, uninstall the newer one first.")]


def test_the_start_menu_shortcut(u):
    assert [(r["Directory_"], long_name(r["Name"]), r["Target"], r["Icon_"], r["ShowCmd"], r["WkDir"])
            for r in MSI(u.msi).table("Shortcut")] == \
        [("ProgramMenuFolder", "ZOR Terminal", "[#zor_terminalw.exe]", "zor_terminal.ico", 1, "INSTALLDIR")]


def word_count(path):
    return int(re.match(r"[0-9]+", suminfo(path, "Source")).group(0))


def test_per_user_no_allusers_and_no_elevation(u):
    # Word count bit 8: no elevation needed.
    assert (MSI(u.msi).properties().get("ALLUSERS"), word_count(u.msi) & 8) == (None, 8)


def directories(path):
    return {r["Directory"]: (r["Directory_Parent"], long_name(r["DefaultDir"])) for r in MSI(path).table("Directory")}


def test_installs_under_localappdata_programs(u):
    d = directories(u.msi)
    assert (d["INSTALLDIR"], d["UserProgramsFolder"]) == (("UserProgramsFolder", "ZOR Terminal"), ("LocalAppDataFolder", "Programs"))


@pytest.mark.parametrize("scope", ["user", "machine"])
def test_the_tables_keep_the_ice_rules(u, scope):
    """ICE 03 18 20 38 43 57 64 77 90 91, and 105 for the per-user package."""
    result = helper(HERE / "ice_check", u.msi if scope == "user" else u.machine_msi, scope)
    assert result.returncode == 0, result.stdout + result.stderr


# The install folder on PATH, as Microsoft's Environment table page documents it: = sets and -
# takes back on removal, * names the system's variable (no * the user's), [~]; appends one entry;
# carried out by WriteEnvironmentStrings and RemoveEnvironmentStrings, at their standard places.
# Its component's condition is the public property ADDTOPATH, 1 unless given otherwise, secure so
# that it reaches a per-machine install's elevated part.
@pytest.mark.parametrize("scope,name", [("user", "=-PATH"), ("machine", "=-*PATH")])
def test_the_install_folder_at_the_end_of_path_unless_addtopath_is_not_1(u, scope, name):
    db = MSI(u.msi if scope == "user" else u.machine_msi)
    assert [(r["Name"], r["Value"], r["Component_"]) for r in db.table("Environment")] == [(name, "[~];[INSTALLDIR]", "PathEntry")]
    assert [(r["Directory_"], r["Condition"]) for r in db.table("Component") if r["Component"] == "PathEntry"] == \
        [("INSTALLDIR", 'ADDTOPATH = "1"')]
    assert sorted((r["Action"], r["Sequence"]) for r in db.table("InstallExecuteSequence") if r["Action"].endswith("EnvironmentStrings")) == \
        [("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200)]
    properties = db.properties()
    assert properties["ADDTOPATH"] == "1"
    assert sorted(properties["SecureCustomProperties"].split(";")) == ["ADDTOPATH", "WIX_DOWNGRADE_DETECTED", "WIX_UPGRADE_DETECTED"]


def rows(db, name):
    """NAME's rows, none when the database has no such table."""
    return db.table(name) if name in {r["Name"] for r in db.table("_Tables")} else []


# Windows Installer sends no WM_SETTINGCHANGE of its own while a restart is pending: each package's
# own action (src/msi_action) does, from the DLL in its Binary table. As Microsoft's CustomAction
# and sequence pages describe it: type 1 (a DLL in the Binary table) + 64 (its result is not
# checked), immediate, not deferred (no 0x400: a deferred one would run in the system's session),
# not elevated (no 0x800), after InstallFinalize, when both environment actions have run, and not
# while an upgrade removes the release it replaces.
@pytest.mark.parametrize("scope", ["user", "machine"])
def test_the_environment_broadcast_is_an_immediate_dll_action_after_install_finalize_unless_upgrading(u, scope):
    db = MSI(u.msi if scope == "user" else u.machine_msi)
    assert [(r["Type"], r["Source"], r["Target"]) for r in db.table("CustomAction") if r["Action"] == "BroadcastEnvironmentChange"] == \
        [(65, "EnvironmentBroadcast", "BroadcastEnvironmentChange")]
    assert [r["Name"] for r in db.table("Binary")] == ["EnvironmentBroadcast"]
    sequence = {r["Action"]: r for r in db.table("InstallExecuteSequence")}
    broadcast = sequence["BroadcastEnvironmentChange"]
    assert broadcast["Sequence"] > sequence["InstallFinalize"]["Sequence"]
    assert broadcast["Condition"] == "NOT UPGRADINGPRODUCTCODE"


def binary_stream(msi_path, name, output):
    with open(output, "wb") as out:
        subprocess.run(["msiinfo", "extract", msi_path, f"Binary.{name}"], stdout=out, check=True)
    return output


def test_the_actions_dll_is_the_builds_imports_little_exports_its_entry_and_is_hardened(u, pe, tmp_path):
    # Only kernel32, user32 and msi.dll (no C runtime's DLL), the action's entry exported, and
    # hardened like the programs (dynamic base, high-entropy ASLR, NX: DllCharacteristics 0x160).
    dll = binary_stream(u.msi, "EnvironmentBroadcast", tmp_path / "action.dll")
    assert cmp(dll, u.build / "zor-environment-broadcast.dll")
    image = pe(dll)
    assert sorted(image.imports()) == ["kernel32.dll", "msi.dll", "user32.dll"]
    assert [e.name.decode() for e in image.pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name] == ["BroadcastEnvironmentChange"]
    assert image.pe.OPTIONAL_HEADER.DllCharacteristics == 0x160


# The per-machine folder's protected DACL, wherever INSTALLDIR puts it: MsiLockPermissionsEx (and
# not also LockPermissions, which that table's page forbids) locks INSTALLDIR through its
# CreateFolder row, with no condition. Program Files' own rules, as SDDL: protected (P), passed on
# (AI, OICI); SYSTEM and Administrators full control, Users read and execute (0x1200a9). The
# per-user folder is the user's own, in their profile, and keeps its parent's.
def lock_tables(path):
    db = MSI(path)
    return ([(r["LockObject"], r["Table"], r["SDDLText"], r["Condition"] or "") for r in rows(db, "MsiLockPermissionsEx")],
            [(r["Directory_"], r["Component_"]) for r in rows(db, "CreateFolder") if r["Directory_"] == "INSTALLDIR"],
            len(rows(db, "LockPermissions")))


def test_per_machine_installdir_locked_to_system_administrators_and_users_protected_always(u):
    assert lock_tables(u.machine_msi) == (
        [("INSTALLDIR", "CreateFolder", "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", "")],
        [("INSTALLDIR", "Launcher")], 0)


def test_per_user_no_permissions_set_on_the_users_own_folder(u):
    assert lock_tables(u.msi) == ([], [], 0)


def test_per_machine_allusers_elevation_no_hkcu_value_its_own_upgrade_code(u):
    machine = MSI(u.machine_msi)
    properties = machine.properties()
    assert (properties.get("ALLUSERS"), word_count(u.machine_msi) & 8) == ("1", 0)
    assert [r for r in machine.table("Registry") if r["Root"] == 1] == []
    assert properties["UpgradeCode"] != MSI(u.msi).properties()["UpgradeCode"]


def test_per_machine_under_the_64_bit_program_files_64_bit_components(u):
    machine = MSI(u.machine_msi)
    assert directories(u.machine_msi)["INSTALLDIR"] == ("ProgramFiles64Folder", "ZOR Terminal")
    assert sorted({r["Attributes"] for r in machine.table("Component")}) == [256, 260]


def test_per_machine_the_same_files_shortcut_and_apps_and_features_properties(u):
    def summary(path):
        db = MSI(path)
        properties = db.properties()
        return (sorted((r["File"], r["FileName"], r["Version"]) for r in db.table("File")),
                [(r["Name"], r["Target"], r["Icon_"], r["ShowCmd"], r["WkDir"]) for r in db.table("Shortcut")],
                [properties.get(p) for p in ("ProductName", "Manufacturer", "ProductVersion", "ARPHELPLINK", "ARPPRODUCTICON")])
    assert summary(u.machine_msi) == summary(u.msi)


def test_the_databases_codepage_is_1252(u):
    out = subprocess.run(["msiinfo", "export", u.msi, "_ForceCodepage"], capture_output=True, text=True).stdout
    assert [l.split("\t")[0] for l in out.replace("\r", "").replace("\0", "").splitlines() if l] == ["1252"]


def test_every_program_is_a_versioned_file_without_a_hash_and_only_the_texts_have_one(u):
    db = MSI(u.msi)
    r = u.release
    version = f"{r[:4]}.{int(r[4:8])}.0.0"
    assert sorted((row["File"], row["Version"] or "") for row in db.table("File")) == [
        ("LICENSE.txt", ""), ("README.txt", ""), ("THIRD_PARTY_NOTICES.txt", ""),
        ("zor_terminal.exe", version), ("zor_terminalw.exe", version)]
    assert sorted(row["File_"] for row in db.table("MsiFileHash")) == ["LICENSE.txt", "README.txt", "THIRD_PARTY_NOTICES.txt"]


# A double-click install ends in a dialog that says it worked and where the program is, and can
# open it: started only by the dialog's Finish button, so /qn and /qb (which run no UI sequence)
# start nothing.
def test_the_exit_dialog_says_the_product_is_installed_and_in_the_start_menu(u):
    assert sorted(r["Text"] for r in MSI(u.msi).table("Control")
                  if r["Dialog_"] == "ExitDialog" and r["Control"] in ("Installed", "InStartMenu")) == [
        "It is in the Start menu: choose [ProductName] there to open the terminal in your web browser.",
        "{\\ZorTitle}[ProductName] is installed"]


def test_its_check_box_opens_what_the_shortcut_starts_without_waiting_only_from_the_dialog(u):
    db = MSI(u.msi)
    assert [(r["Type"], r["Source"]) for r in db.table("CustomAction") if r["Action"] == "OpenAfterInstall"] == \
        [(210, "zor_terminalw.exe")]
    assert [(r["Dialog_"], r["Control_"], r["Event"]) for r in db.table("ControlEvent") if r["Argument"] == "OpenAfterInstall"] == \
        [("ExitDialog", "Finish", "DoAction")]
    assert [r for t in ("InstallExecuteSequence", "InstallUISequence") for r in db.table(t)
            if any("OpenAfterInstall" in str(v) for v in r.values())] == []


# Run from an elevated prompt, as README.txt tells administrators, the per-machine package would
# start the program, and the browser it opens, elevated: its check box is hidden and its action
# never run when the installer's own process is elevated. The per-user package never is.
@pytest.mark.parametrize("scope,hide,runs", [
    ("user", "REMOVE", "OPENAFTERINSTALL AND NOT REMOVE"),
    ("machine", "REMOVE OR MsiRunningElevated", "OPENAFTERINSTALL AND NOT REMOVE AND NOT MsiRunningElevated")])
def test_the_check_box_is_hidden_on_removal_and_its_action_runs_only_when_checked(u, scope, hide, runs):
    db = MSI(u.msi if scope == "user" else u.machine_msi)
    assert [f"{r['Action']}: {r['Condition']}" for r in db.table("ControlCondition")
            if r["Dialog_"] == "ExitDialog" and r["Control_"] == "Open"] == [f"Hide: {hide}"]
    assert [r["Condition"] for r in db.table("ControlEvent") if r["Dialog_"] == "ExitDialog" and r["Argument"] == "OpenAfterInstall"] == [runs]


# The codes come from the finished database: any other byte gives another ProductCode and package
# code; the same inputs the same bytes. Built here with msi.cmake alone, from a copy of the sources.
@pytest.fixture(scope="module")
def codes(u, zip_files):
    tree = u.work / "tree"
    tree.mkdir()
    for folder in ("cmake", "res"):
        shutil.copytree(ROOT / folder, tree / folder)
    log = u.work / "codes.log"

    def build_msi(output, settings=u.msi_settings, epoch=SOURCE_DATE_EPOCH):
        with open(log, "a") as out:
            done = subprocess.run(["cmake", f"-DSETTINGS={settings}", f"-DSTAGE={zip_files}", f"-DOUTPUT={output}",
                                   "-P", tree / "cmake/msi.cmake"], stdout=out, stderr=subprocess.STDOUT,
                                  env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
        return done.returncode == 0

    if not build_msi(u.work / "codes-a.msi"):
        pytest.fail(f"could not build an MSI from the copied sources (log: {log})", pytrace=False)
    build_msi(u.work / "codes-time.msi", epoch=int(SOURCE_DATE_EPOCH) + 86400)
    version_file = tree / "cmake/ReleaseVersion.cmake"
    with open(version_file, "a") as f:
        f.write("# a comment changes no table\n")
    build_msi(u.work / "codes-comment.msi")
    version_file.write_text(version_file.read_text().replace('math(EXPR build "${CMAKE_MATCH_3}")',
                                                             'math(EXPR build "${CMAKE_MATCH_3} + 100")'))
    build_msi(u.work / "codes-version.msi")
    zoe = u.work / "settings-zoe.cmake"
    zoe.write_text(re.sub(r"^set\(ZOR_COPYRIGHT_HOLDER .*$", "set(ZOR_COPYRIGHT_HOLDER [==[Zoë Terminal authors]==])",
                          Path(u.msi_settings).read_text(), flags=re.M))
    build_msi(u.work / "zoe.msi", settings=zoe)
    return u.work


def test_the_copied_sources_build_the_packages_very_bytes(u, codes):
    assert cmp(codes / "codes-a.msi", u.msi)


@pytest.mark.parametrize("variant", ["time", "version"],
                         ids=["another commit time", "a release-version file that maps the release otherwise"])
def test_other_inputs_give_other_bytes_another_product_code_and_package_code(codes, variant):
    a, b = codes / "codes-a.msi", codes / f"codes-{variant}.msi"
    assert not cmp(a, b)
    assert MSI(a).properties()["ProductCode"] != MSI(b).properties()["ProductCode"]
    assert suminfo(a, "Revision number (UUID)") != suminfo(b, "Revision number (UUID)")


def test_a_change_that_alters_no_byte_of_the_package_alters_no_code(codes):
    assert cmp(codes / "codes-a.msi", codes / "codes-comment.msi")


def test_a_holder_1252_carries_is_the_manufacturer_and_the_summarys_author_whole(codes):
    assert (MSI(codes / "zoe.msi").properties()["Manufacturer"], suminfo(codes / "zoe.msi", "Author")) == \
        ("Zoë Terminal authors", "Zoë Terminal authors")


def test_configure_refuses_a_holder_1252_cannot_carry_in_one_line(u, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    sh(f"tar -C '{ROOT}' --exclude=./build --exclude=./.git -cf - . | tar -C '{source}' -xf -")
    license_file = source / "LICENSE"
    license_file.write_text(re.sub(r"^Copyright \(c\) ([0-9]*) .*$", r"Copyright (c) \1 Zoē Terminal authors",
                                   license_file.read_text(), flags=re.M))
    result = run(["bash", "-c", '. "$1/scripts/lib/configure.sh" && zor_configure windows "$2" -S "$1"', "bash", source,
                  source / "build"])
    assert_one_line_refusal(result, "ZOR_COPYRIGHT_HOLDER 'Zoē Terminal authors' has a character the installer's codepage "
                                    "(Windows-1252) cannot carry", stdout_empty=False)


def test_a_second_run_gives_byte_identical_files(u, windows_build, package_work):
    result = package(windows_build)
    assert result.returncode == 0, result.stderr
    for name in (u.sbom.name, u.zip.name, u.msi.name, u.tests_zip.name):
        assert cmp(windows_build / "package" / name, u.folder / name), f"a second run gives another {name}"


# --- Signing ----------------------------------------------------------------------------------
@pytest.fixture(scope="module")
def s(signed_release):
    return signed_release


def signatures(p):
    return [f"{p}.zor-terminal.exe.authenticode.pem", f"{p}.zor-terminalw.exe.authenticode.pem",
            f"{p}.zor-environment-broadcast.dll.authenticode.pem", f"{p}.msi.authenticode.pem", f"{p}-machine.msi.authenticode.pem"]


MANIFESTS = ["ZOR.Terminal.yaml", "ZOR.Terminal.installer.yaml", "ZOR.Terminal.locale.en-US.yaml", "zor-terminal.json"]


def published(p):
    return [f"{p}.zip", f"{p}.msi", f"{p}-machine.msi", f"{p}.spdx.json", *signatures(p), *MANIFESTS]


def test_scripts_package_says_it_signed_without_a_timestamp_and_names_the_day_they_stop_verifying(s, pki):
    line = s.stderr.splitlines()[1]
    assert line.split("(")[0] == f"package: signed with {pki / 'signer.p12'}, without a timestamp "
    not_after = sh(f"openssl x509 -in '{pki / 'signer.pem'}' -noout -enddate | cut -d= -f2")
    expiry = sh(f"date -u -d '{not_after.strip()}' '+%Y-%m-%d %H:%M UTC'").strip()
    assert re.search(r"expires, on [^;]*", line).group(0) == f"expires, on {expiry}"


def test_scripts_package_says_it_wrote_the_winget_and_scoop_manifests(s):
    assert s.stderr.splitlines()[2:4] == [f"package: winget manifests for {s.release_folder}/",
                                          f"package: Scoop manifest for {s.release_folder}/"]


def test_it_prints_the_published_files_sha256sums_and_the_test_bundle(s):
    p = s.package_name
    assert s.stdout.splitlines() == [str(s.printed(n)) for n in [*published(p), "SHA256SUMS", f"{p}-tests.zip"]]
    assert [line.split()[1] for line in s.sums.read_text().splitlines()] == published(p)
    assert sums_match(s.folder)
    assert sorted(os.listdir(s.folder)) == sorted([*published(p), "SHA256SUMS", f"{p}-tests.zip"])


@pytest.fixture(scope="module")
def signed_files(s):
    return extract(s.zip, s.work / "signed")


# Each detached signature is the signed file's own: attached to the file without its signature,
# it gives the signed file back, byte for byte (what scripts/reproduce relies on).
@pytest.mark.parametrize("file", ["zor-terminal.exe", "zor-terminalw.exe", "zor-environment-broadcast.dll", "msi", "machine.msi"])
def test_each_detached_signature_attached_to_its_file_without_its_signature_gives_it_back(s, pki, signed_files, tmp_path, file):
    p = s.package_name
    signed = {"msi": s.msi, "machine.msi": s.machine_msi}.get(file, signed_files / file)
    if file.endswith(".dll"):
        # The custom action DLL is in no zip: the one in the MSI's Binary table is the signed one.
        signed = binary_stream(s.msi, "EnvironmentBroadcast", tmp_path / file)
    signature = s.folder / ({"msi": f"{p}.msi", "machine.msi": f"{p}-machine.msi"}.get(file, f"{p}.{file}") + ".authenticode.pem")
    bare, again = tmp_path / "bare", tmp_path / "again"
    run(["osslsigncode", "remove-signature", "-in", signed, "-out", bare], check=True)
    run(["osslsigncode", "attach-signature", "-sigin", signature, "-CAfile", pki / "ca.pem", "-in", bare, "-out", again], check=True)
    assert cmp(again, signed)


# --- winget manifests -------------------------------------------------------------------------
@pytest.fixture(scope="module")
def winget(s):
    """winget takes the manifests as a folder of their own."""
    folder = s.work / "winget"
    folder.mkdir()
    for file in s.folder.glob("ZOR.Terminal*.yaml"):
        shutil.copy(file, folder)
    return folder


def test_the_winget_manifests_are_well_formed(winget):
    result = helper(HERE / "winget_check", "form", winget)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_manifests_hashes_codes_versions_addresses_names_and_commands_are_the_signed_files_and_licenses(s, winget):
    # The expected values by other routes than the writer's: the files' own checksums, each MSI's
    # Property and File tables, LICENSE read here.
    license_name = (ROOT / "LICENSE").read_text().splitlines()[0].removesuffix(" License")
    values = ["Identifier=ZOR.Terminal", f"Version={s.release}", f"Publisher={holder()}", f"License={license_name}",
              f"PackageUrl={s.terminal_url}", "Moniker=zor-terminal", "Portable=zor-terminal.exe:zor-terminal",
              f"zip.InstallerUrl={s.release_folder}/{s.zip.name}", f"zip.InstallerSha256={sha256(s.zip)}", "zip.Commands=zor-terminal"]
    for scope, file in (("user", s.msi), ("machine", s.machine_msi)):
        db = MSI(file)
        properties = db.properties()
        commands = ",".join(sorted(long_name(r["FileName"]).removesuffix(".exe") for r in db.table("File")
                                   if long_name(r["FileName"]).endswith(".exe")))
        values += [f"{scope}.InstallerUrl={s.release_folder}/{file.name}", f"{scope}.InstallerSha256={sha256(file)}",
                   f"{scope}.ProductCode={properties['ProductCode']}", f"{scope}.UpgradeCode={properties['UpgradeCode']}",
                   f"{scope}.DisplayVersion={properties['ProductVersion']}", f"{scope}.Scope={scope}", f"{scope}.Commands={commands}"]
    result = helper(HERE / "winget_check", "values", winget, *values)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_manifests_display_version_is_what_apps_and_features_shows(s):
    assert MSI(s.msi).properties()["ProductVersion"] == "26.10.31"


# The checker itself, on copies with one fault each: each must be caught.
WINGET_FAULTS = """\
the version as a number|yaml|s/^PackageVersion: .*/PackageVersion: 20261031/
a hash one digit short|installer.yaml|0,/InstallerSha256: \\(.\\)./s//InstallerSha256: \\1/
an http address|installer.yaml|0,/InstallerUrl: https:/s//InstallerUrl: http:/
no License|locale.en-US.yaml|/^License:/d
a manifest version the repository does not take|locale.en-US.yaml|s/^ManifestVersion: .*/ManifestVersion: 1.28.0/
a misspelt field|installer.yaml|0,/  Scope:/s//  Scop:/
a ProductCode without braces|installer.yaml|0,/ProductCode: '{\\(.*\\)}'/s//ProductCode: \\1/
another schema line|installer.yaml|1s/installer/singleton/
a command listed twice|installer.yaml|0,/^  - zor-terminalw$/s//  - zor-terminal/
the zip without its commands|installer.yaml|/^  Commands:$/{N;N;/\\n  InstallerUrl:/s/^  Commands:\\n  - zor-terminal\\n//}
"""
WINGET_CASES = [line.split("|", 2) for line in WINGET_FAULTS.splitlines()]


@pytest.mark.parametrize("what,file,expression", WINGET_CASES, ids=[c[0] for c in WINGET_CASES])
def test_a_winget_manifest_with_a_fault_is_refused(winget, tmp_path, what, file, expression):
    fault = tmp_path / "winget-fault"
    shutil.copytree(winget, fault)
    target = fault / f"ZOR.Terminal.{file}"
    before = target.read_bytes()
    subprocess.run(["sed", "-i", expression, target], check=True)
    assert target.read_bytes() != before, f"the fault ({what}) no longer applies"
    assert helper(HERE / "winget_check", "form", fault).returncode != 0


# --- Scoop manifest ---------------------------------------------------------------------------
def scoop_values(s):
    with zipfile.ZipFile(s.zip) as archive:
        names = ",".join(archive.namelist())
    return [f"Folder={s.release_folder}", f"Release={s.release}", f"Zip={s.zip.name}", f"Sha256={sha256(s.zip)}",
            f"ZipFiles={names}", f"Sums={s.sums}"]


def test_the_scoop_manifest_keeps_scoops_schema_and_its_values_are_the_releases(s):
    result = helper(HERE / "scoop_check", s.folder / "zor-terminal.json", *scoop_values(s))
    assert result.returncode == 0, result.stdout + result.stderr


def test_it_puts_zor_terminal_on_path_and_a_start_menu_shortcut_to_the_gui_program(s):
    manifest = json.loads((s.folder / "zor-terminal.json").read_text())
    assert (manifest["bin"], manifest["shortcuts"]) == ("zor-terminal.exe", [["zor-terminalw.exe", "ZOR Terminal"]])


SCOOP_FAULTS = """\
a wrong hash|m["hash"] = m["hash"][::-1]
an address outside the release folder|m["url"] = m["url"].replace("/zor/", "/elsewhere/")
an http address|m["url"] = m["url"].replace("https:", "http:")
no bin|del m["bin"]
a field the schema does not know (a schema violation)|m["binaries"] = m.pop("bin")
the version as a number (a schema violation)|m["version"] = int(m["version"])
a shortcut to a file not in the zip|m["shortcuts"][0][0] = "zor-terminal-gui.exe"
an autoupdate address that is not this release's for its version|m["autoupdate"]["url"] = m["autoupdate"]["url"].replace("$version/", "")
"""
SCOOP_CASES = [line.split("|", 1) for line in SCOOP_FAULTS.splitlines()]


@pytest.mark.parametrize("what,change", SCOOP_CASES, ids=[c[0] for c in SCOOP_CASES])
def test_a_scoop_manifest_with_a_fault_is_refused(s, tmp_path, what, change):
    m = json.loads((s.folder / "zor-terminal.json").read_text())
    exec(change)
    fault = tmp_path / "scoop-fault.json"
    fault.write_text(json.dumps(m, indent=4))
    assert helper(HERE / "scoop_check", fault, *scoop_values(s)).returncode != 0


# --- The signed files -------------------------------------------------------------------------
def test_the_signed_releases_bill_of_materials_has_the_signed_files_checksums(s):
    result = helper(HERE / "sbom_check", "valid", s.sbom, created(), s.zip, s.msi, s.machine_msi)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_programs_and_msis_have_signatures_that_verify(s, pki, signed_files):
    for file in (signed_files / "zor-terminal.exe", signed_files / "zor-terminalw.exe", s.msi, s.machine_msi):
        assert verify(pki, file), f"{file.name}: no signature that verifies"


def test_each_msis_custom_action_dll_is_signed_and_the_same_in_both(s, pki, tmp_path):
    # The custom action runs in msiexec's process like any other code, and is signed before it
    # goes into the MSIs: the same signed DLL in both.
    user = binary_stream(s.msi, "EnvironmentBroadcast", tmp_path / "user.dll")
    machine = binary_stream(s.machine_msi, "EnvironmentBroadcast", tmp_path / "machine.dll")
    assert verify(pki, user) and verify(pki, machine)
    assert cmp(user, machine)


def test_the_msi_installs_the_signed_programs(s, signed_files):
    folder = s.work / "signed-msi"
    folder.mkdir()
    subprocess.run(["msiextract", s.msi], cwd=folder, check=True, capture_output=True)
    for exe in ("zor-terminal.exe", "zor-terminalw.exe"):
        assert cmp(next(folder.rglob(exe)), signed_files / exe)
    assert sums_match(s.folder)


@pytest.fixture(scope="module")
def signed_bundle(s):
    """The signed test bundle carries the signed files; scripts/test's bundle step runs it under
    Wine from here while the checks below go on. It starts as soon as the zip is there, so the zip
    is moved into place whole."""
    folder = s.work / "signed-bundle"
    folder.mkdir()
    shutil.copy(s.tests_zip, folder / ".partial")
    os.rename(folder / ".partial", folder / s.tests_zip.name)
    tree = extract(s.tests_zip, s.work / "signed-bundle-files") / f"{s.package_name}-tests"
    return tree


def test_the_signed_test_bundle_holds_the_signed_files_and_its_own_programs_are_signed(s, pki, signed_files, signed_bundle):
    for file in (signed_files / "zor-terminal.exe", signed_files / "zor-terminalw.exe", s.msi, s.machine_msi):
        assert cmp(signed_bundle / "release" / file.name, file)
    o = older_name(s)
    # Smart App Control and WDAC policies block unsigned programs: the bundle's own are signed too.
    for program in [f"previous/{o}.msi", f"previous/{o}-machine.msi", "run-tests.exe",
                    *("tests/" + os.path.basename(t) for t in s.bundle_tests)]:
        assert verify(pki, signed_bundle / program), f"the signed test bundle's {program} has no signature that verifies"


def test_one_byte_changed_fails_verification(s, pki, signed_files, tmp_path):
    flip(signed_files / "zor-terminal.exe", tmp_path / "changed.exe")
    flip(s.msi, tmp_path / "changed.msi")
    assert not verify(pki, tmp_path / "changed.exe")
    assert not verify(pki, tmp_path / "changed.msi")


def test_the_signed_executable_without_its_signature_is_the_unsigned_build(s, signed_files, tmp_path):
    run(["osslsigncode", "remove-signature", "-in", signed_files / "zor-terminal.exe", "-out", tmp_path / "bare.exe"])
    assert cmp(tmp_path / "bare.exe", s.build / "zor-terminal.exe")


# --- Certificates and settings refused --------------------------------------------------------
def refused(windows_build, env, drop=()):
    """scripts/package with ENV fails with one line naming itself, and leaves no package: what an
    earlier run left goes too, so a failure never leaves an older package looking new."""
    out = windows_build / "package"
    out.mkdir(exist_ok=True)
    (out / "SHA256SUMS").touch()
    result = package(windows_build, env, drop)
    assert_one_line_refusal(result, status=1)
    assert result.stderr.startswith("package: "), result.stderr
    assert not out.exists() and not list(windows_build.glob("package.partial.*"))
    return result


PKCS12_REFUSED = [
    ("wrong password", {"ZOR_SIGN_PKCS12": "signer.p12", "ZOR_SIGN_PASSWORD_FILE": "wrong-password"}),
    ("missing certificate", {"ZOR_SIGN_PKCS12": "missing.p12"}),
    ("not a PKCS#12 file", {"ZOR_SIGN_PKCS12": "signer.pem", "ZOR_SIGN_PASSWORD_FILE": "password"}),
    ("a PKCS#12 file without a key", {"ZOR_SIGN_PKCS12": "no-key.p12", "ZOR_SIGN_PASSWORD_FILE": "password"}),
    ("ZOR_SIGN_PKCS12 set but empty", {"ZOR_SIGN_PKCS12": ""}),
    ("a release address that is not https", {"ZOR_RELEASE_URL": "http://downloads.example/zor/"}),
    ("a release address with a query", {"ZOR_RELEASE_URL": "https://downloads.example/zor?release=1"}),
    ("ZOR_RELEASE_URL set but empty", {"ZOR_RELEASE_URL": ""}),
] + [(f"a certificate Windows rejects ({name})", {"ZOR_SIGN_PKCS12": f"{name}.p12", "ZOR_SIGN_PASSWORD_FILE": "password"})
     for name in ("expired", "not-yet-valid", "server-auth", "no-digital-signature", "other-key", "other-root")]


@pytest.mark.parametrize("what,settings", PKCS12_REFUSED, ids=[c[0] for c in PKCS12_REFUSED])
def test_refused_in_one_line_leaving_no_package(windows_build, pki, what, settings):
    env = {k: (str(pki / v) if k != "ZOR_RELEASE_URL" and v else v) for k, v in settings.items()}
    refused(windows_build, env)


def test_a_certificate_without_usage_extensions_signs(windows_build, pki):
    # Without any usage extension a certificate serves every purpose; signed here with the CA at hand.
    result = package(windows_build, {"ZOR_SIGN_PKCS12": str(pki / "no-usages-at-all.p12"),
                                     "ZOR_SIGN_PASSWORD_FILE": str(pki / "password")})
    assert result.returncode == 0 and result.stderr.splitlines()[1].startswith("package: signed with"), result.stderr


# --- A key that never leaves its token (PKCS#11) ----------------------------------------------
def test_the_tokens_private_key_cannot_be_exported(token):
    out = run(["pkcs11-tool", "--module", token["module"], "--token-label", "zor-release", "--login", "--pin", token["pin"],
               "--list-objects", "--type", "privkey"], env={"SOFTHSM2_CONF": token["settings"]["SOFTHSM2_CONF"]}).stdout
    assert {"sensitive", "never extractable"} <= set(re.findall(r"never extractable|sensitive", out))


TOKEN_REFUSED = [
    ("a token's key with the wrong PIN", {"ZOR_SIGN_PASSWORD_FILE": "{hsm}/wrong-pin"}, "refused the PIN"),
    ("a key the token does not hold", {"ZOR_SIGN_PKCS11_KEY": "pkcs11:token=zor-release;object=nobody;type=private"},
     "the token has no private key"),
    ("certificates that are not the key's", {"ZOR_SIGN_CERTS": "{hsm}/other-chain.pem"}, "belongs to none of the certificates"),
    ("a module that cannot be loaded", {"ZOR_SIGN_PKCS11_MODULE": "{hsm}/not-a-module.so"}, "cannot load the PKCS#11 module"),
    ("a PIN inside the key's URI", {"ZOR_SIGN_PKCS11_KEY": "{key}?pin-value={pin}"}, ""),
    ("a token's settings without the certificates", {"ZOR_SIGN_CERTS": None}, ""),
    ("a PKCS#12 file and a token at once", {"ZOR_SIGN_PKCS12": "{pki}/signer.p12"}, ""),
    ("a token without its PIN", {"ZOR_SIGN_PASSWORD_FILE": ""}, ""),
]


@pytest.mark.parametrize("what,changes,says", TOKEN_REFUSED, ids=[c[0] for c in TOKEN_REFUSED])
def test_a_token_refused_in_one_line_leaving_no_package(windows_build, pki, token, what, changes, says):
    env = dict(token["settings"])
    names = {"hsm": token["folder"], "key": token["key"], "pin": token["pin"], "pki": pki}
    drop = []
    for name, value in changes.items():
        if value is None:
            env.pop(name)
            drop.append(name)
        else:
            env[name] = value.format(**names)
    result = refused(windows_build, env, drop)
    assert says in result.stderr


# --- Time-stamps ------------------------------------------------------------------------------
@pytest.fixture(scope="module")
def good_tsa(tsa_service):
    return tsa_service("grant", "good")


@pytest.fixture(scope="module")
def stamped(windows_build, package_work, token, tsa_certificates, good_tsa, s):
    """The release as it is made: the key in the token, time-stamps, the manifests."""
    from conftest import made

    release = made(windows_build, package_work, "published", {**token["settings"], "ZOR_SIGN_TIMESTAMP_CA": str(tsa_certificates / "ca.pem"),
                                                               "ZOR_SIGN_TIMESTAMP_URL": good_tsa[0],
                                                               "ZOR_RELEASE_URL": s.release_folder})
    return release


def test_scripts_package_says_it_signed_with_the_tokens_key_with_a_time_stamp_naming_the_service(stamped, token, good_tsa):
    assert stamped.stderr.splitlines()[1] == f"package: signed with the key {token['key']}, timestamped by {good_tsa[0]}"


def test_the_signatures_are_the_tokens(stamped):
    subjects = sh(" ".join(f"openssl pkcs7 -in '{stamped.folder / (f + '.authenticode.pem')}' -print_certs -noout;"
                           for f in (f"{stamped.package_name}.msi", f"{stamped.package_name}.zor-terminal.exe")))
    assert len(re.findall(r"^subject=CN *= *ZOR Terminal test signer \(token\)", subjects, re.M)) == 2


# --- Reproducing the release, beside the checks below -----------------------------------------
class Reproduction:
    """scripts/reproduce of the time-stamped, token-signed release, from a clean clone in another
    folder with a build folder of its own, in the environment a user has (SOURCE_DATE_EPOCH from
    the clone's commit, the release folder's address from the bill of materials); then of copies
    with faults. Runs in a thread of its own; each run's results are kept for the checks at the end."""

    def __init__(self, work, stamped, pki):
        self.work, self.stamped, self.pki = work, stamped, pki
        self.clone = work / "clone"
        self.results = {}
        self.error = None
        self.thread = threading.Thread(target=self.all, daemon=True)
        self.thread.start()

    def reproduce(self, folder):
        return run([self.clone / "scripts/reproduce", folder], drop=("SOURCE_DATE_EPOCH", "ZOR_RELEASE_URL",
                                                                       "ZOR_CMAKE_ARGS", "SOFTHSM2_CONF"), timeout=3600)

    def copy(self, name):
        target = self.work / name
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.stamped.folder, target, symlinks=True)
        return target

    def all(self):
        try:
            self.make_clone()
            started = time.monotonic()
            self.results["published"] = self.reproduce(self.stamped.folder)
            self.results["seconds"] = time.monotonic() - started
            self.faulty()
            p = self.stamped.package_name
            for name, entry in (("absolute", "/etc/passwd"), ("leaves", f"../{p}.zip")):
                hostile = self.copy("hostile")
                with open(hostile / "SHA256SUMS", "a") as sums:
                    sums.write(f"{sha256(self.stamped.zip)}  {entry}\n")
                self.results[name] = (entry, self.reproduce(hostile))
            hostile = self.copy("hostile")
            sbom = hostile / f"{p}.spdx.json"
            sbom.write_text(re.sub(r'"pkg:deb/debian/(gcc-mingw-w64-x86-64-[a-z]*)@[^?"]*', r'"pkg:deb/debian/\1@99.0-1',
                                   sbom.read_text()))
            self.results["toolchain"] = self.reproduce(hostile)
            hostile = self.copy("hostile")
            (hostile / "zor-terminal.json").unlink()
            (hostile / "zor-terminal.json").symlink_to("/etc/passwd")
            self.results["link"] = self.reproduce(hostile)
        except Exception as error:  # said by the checks that wait for it
            self.error = error

    def make_clone(self):
        # The package was built from the working tree: changes not yet committed are committed in
        # the clone, at the time of the commit they were packaged with, so the clone holds exactly
        # what was packaged.
        head = sh(f"git -C '{ROOT}' rev-parse HEAD").strip()
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", ROOT, self.clone], check=True)
        subprocess.run(["git", "-C", self.clone, "checkout", "-q", head], check=True)
        if sh(f"git -C '{ROOT}' status --porcelain"):
            sh(f"cd '{self.clone}' && git ls-files -z | xargs -0r rm -f")
            sh(f"cd '{ROOT}' && git ls-files -z --cached --others --exclude-standard | "
               f"while IFS= read -r -d '' f; do [ -f \"$f\" ] && printf '%s\\0' \"$f\"; done | tar --null -T - -cf - | "
               f"tar -C '{self.clone}' -xf -")
            sh(f"cd '{self.clone}' && git add -A && GIT_COMMITTER_DATE='@{SOURCE_DATE_EPOCH}' GIT_AUTHOR_DATE='@{SOURCE_DATE_EPOCH}' "
               "git -c user.name=package_test -c user.email=package_test@localhost commit -q --allow-empty -m 'the working tree, as packaged'")

    def faulty(self):
        # The same release with one byte of the zip changed, the per-machine MSI's signature
        # replaced by another key's (the PKCS#12 signer's, over the same MSI), and the per-user MSI
        # missing.
        p = self.stamped.package_name
        faulty = self.copy("faulty")
        flip(self.stamped.zip, faulty / f"{p}.zip")
        (faulty / f"{p}-machine.msi.authenticode.pem").unlink()
        bare, other = self.work / "bare.msi", self.work / "other-key.msi"
        run(["osslsigncode", "remove-signature", "-in", self.stamped.machine_msi, "-out", bare], check=True)
        run(["osslsigncode", "sign", "-pkcs12", self.pki / "signer.p12", "-readpass", self.pki / "password", "-h", "sha256",
             "-in", bare, "-out", other], check=True)
        run(["osslsigncode", "extract-signature", "-pem", "-in", other, "-out", faulty / f"{p}-machine.msi.authenticode.pem"],
            check=True)
        (faulty / f"{p}.msi").unlink()
        self.results["faulty"] = (faulty, self.reproduce(faulty))

    def result(self, name):
        self.thread.join()
        if self.error is not None:
            pytest.fail(f"the reproduction stopped: {self.error!r}", pytrace=False)
        return self.results[name]


@pytest.fixture(scope="module")
def reproduction(stamped, package_work, pki):
    reproduction = Reproduction(package_work, stamped, pki)
    yield reproduction
    # Whatever failed, what it started ends before the session does.
    reproduction.thread.join(timeout=3600)


def test_the_reproduction_has_started(reproduction):
    assert reproduction.thread.is_alive() or reproduction.error is None


def test_every_signed_file_asked_the_service_for_its_own_time_stamp(stamped, good_tsa):
    requests = (good_tsa[1] / "requests.log").read_text()
    # Both programs, the custom action DLL, both MSIs, the test bundle's two older MSIs, its driver
    # and its test programs.
    assert len([line for line in requests.splitlines() if " 200 " in line]) == 7 + 1 + len(stamped.bundle_tests)


def verify_at(pki, tsa_certificates, clock, path):
    return run(["faketime", "-f", clock, "osslsigncode", "verify", "-CAfile", pki / "ca.pem",
                "-TSA-CAfile", tsa_certificates / "ca.pem", "-in", path])


@pytest.mark.parametrize("file", ["zor-terminal.exe", "zor-terminalw.exe", "msi", "machine.msi"])
def test_a_time_stamped_signature_verifies_today_and_three_days_on_past_the_certificates_expiry(
        stamped, pki, tsa_certificates, tmp_path, file):
    # The signing certificate is valid for two days: three days on, only a time-stamp keeps a
    # signature verifying, as Windows checks it.
    path = {"msi": stamped.msi, "machine.msi": stamped.machine_msi}.get(file)
    if path is None:
        path = extract(stamped.zip, tmp_path / "stamped") / file
    assert verify_at(pki, tsa_certificates, "+0d", path).returncode == 0
    assert verify_at(pki, tsa_certificates, "+3d", path).returncode == 0


@pytest.mark.parametrize("file", ["zor-terminal.exe", "msi"])
def test_signed_without_a_time_stamp_verifies_today_and_no_longer_three_days_on(s, pki, tsa_certificates, signed_files, file):
    path = signed_files / file if file.endswith(".exe") else s.msi
    assert verify_at(pki, tsa_certificates, "+0d", path).returncode == 0
    later = verify_at(pki, tsa_certificates, "+3d", path)
    assert later.returncode != 0 and "certificate has expired" in later.stdout + later.stderr


# Services that fail: each run stops in one line naming the service, leaves no package and no
# osslsigncode behind, and asks the service for no longer than its bound: the 30 s scripts/package
# gives one request (and 5 s more to end it) where a service never answers; otherwise it does not
# wait on it. What is timed is how long an osslsigncode of this run with the service's address on
# its command line existed, from the first seen to the last, not the build before it.
RUN_MARK = f"{os.getpid()}.{time.time_ns()}"


def ours_running(pattern):
    """The processes of this test's own runs whose command line matches PATTERN: another test run on
    the machine may be signing at the same time, told apart by the mark this run gave its
    environment, which a process keeps even when it has lost its parent."""
    count = 0
    for pid in sh(f"pgrep -f -- '{pattern}' || true").split():
        try:
            if f"ZOR_PACKAGE_TEST_RUN={RUN_MARK}".encode() in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                count += 1
        except OSError:
            pass
    return count


def tsa_refused(windows_build, limit, url, settings, record_property):
    seen = []
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            if ours_running(f"osslsigncode sign .*-ts {url} "):
                seen.append(time.monotonic())
            time.sleep(0.2)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        result = refused(windows_build, {**settings, "ZOR_SIGN_TIMESTAMP_URL": url, "ZOR_PACKAGE_TEST_RUN": RUN_MARK})
    finally:
        stop.set()
        watcher.join()
    asked = seen[-1] - seen[0] if seen else 0.0
    record_property("report", f"time-stamping service {url}: osslsigncode asked it for {asked:.3f} s"
                    if seen else f"time-stamping service {url}: never seen asked (less than the 0.2 s between looks)")
    assert result.stderr.count(url) == 1
    assert asked <= limit, f"osslsigncode asked it for {asked:.3f} s, over {limit} s"
    assert ours_running(f"{windows_build}/package.partial") == 0
    return result


def free_port():
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


DOWN_PORT = free_port()
# what the service does, its mode, how long it may be asked, the service's settings
TSA_CASES = [
    ("is down (nothing listens on its port)", None, 5, {}),
    ("accepts the connection and never answers", "silent", 40, {}),
    ("answers HTTP 503", "error", 5, {}),
    ("refuses (a reply with the status rejection)", "reject", 5, {}),
    ("answers with something that is not a time-stamp", "garbage", 5, {}),
    ("signs with a certificate whose time-stamping usage is not critical", "grant", 5, {"resign": True}),
    ("gives a time after the signing certificate has expired", "grant", 5, {"clock": "+10d"}),
]


@pytest.mark.parametrize("what,mode,limit,service", TSA_CASES, ids=[c[0] for c in TSA_CASES])
def test_a_time_stamping_service_that_fails_stops_the_run_in_one_line_in_bounded_time(
        windows_build, pki, tsa_certificates, tsa_service, reproduction, record_property, what, mode, limit, service):
    url = f"http://127.0.0.1:{DOWN_PORT}" if mode is None else tsa_service(mode, str(TSA_CASES.index(
        next(c for c in TSA_CASES if c[0] == what))), **service)[0]
    settings = {"ZOR_SIGN_PKCS12": str(pki / "signer.p12"), "ZOR_SIGN_PASSWORD_FILE": str(pki / "password"),
                "ZOR_SIGN_TIMESTAMP_CA": str(tsa_certificates / "ca.pem")}
    result = tsa_refused(windows_build, limit, url, settings, record_property)
    if service.get("resign"):
        # ... which osslsigncode verify alone would have taken.
        assert "extended key usage is not time stamping alone" in result.stderr


def test_a_service_that_chains_to_a_root_the_system_does_not_trust_without_the_ca_setting(
        windows_build, pki, good_tsa, record_property):
    tsa_refused(windows_build, 5, good_tsa[0], {"ZOR_SIGN_PKCS12": str(pki / "signer.p12"),
                                                "ZOR_SIGN_PASSWORD_FILE": str(pki / "password")}, record_property)


def test_an_address_that_is_not_http_or_https_is_refused_before_anything_is_built(windows_build, pki, tsa_certificates):
    log = windows_build / "package.log"
    before = log.read_bytes()
    refused(windows_build, {"ZOR_SIGN_PKCS12": str(pki / "signer.p12"), "ZOR_SIGN_PASSWORD_FILE": str(pki / "password"),
                            "ZOR_SIGN_TIMESTAMP_CA": str(tsa_certificates / "ca.pem"),
                            "ZOR_SIGN_TIMESTAMP_URL": f"ftp://127.0.0.1:{DOWN_PORT}/tsa"})
    assert log.read_bytes() == before


def test_zor_sign_timestamp_url_set_but_empty_is_refused(windows_build, pki, tsa_certificates):
    refused(windows_build, {"ZOR_SIGN_PKCS12": str(pki / "signer.p12"), "ZOR_SIGN_PASSWORD_FILE": str(pki / "password"),
                            "ZOR_SIGN_TIMESTAMP_CA": str(tsa_certificates / "ca.pem"), "ZOR_SIGN_TIMESTAMP_URL": ""})


# --- What ran beside: the reproduction -------------------------------------------------------
def test_reproduce_from_a_clean_clone_gives_every_file_identical(reproduction, record_property):
    result = reproduction.result("published")
    record_property("report", f"scripts/reproduce from a clean clone: {reproduction.results['seconds']:.3f} s")
    lines = result.stdout.splitlines()
    assert result.returncode == 0 and [l for l in lines if not l.startswith("identical ")] == [], result.stdout + result.stderr
    # One line for each file SHA256SUMS names (the detached signatures and the manifests among
    # them), and SHA256SUMS.
    names = [l.split()[1] for l in (reproduction.stamped.sums).read_text().splitlines()]
    assert [l[11:] for l in lines] == names + ["SHA256SUMS"]


@pytest.mark.parametrize("exe", ["zor-terminal.exe", "zor-terminalw.exe"])
def test_the_program_built_from_the_clone_in_its_own_folder_is_the_builds(reproduction, windows_build, exe):
    # Built from other sources in another folder, the programs are the very bytes of build/windows's:
    # no path leaves a trace in them.
    reproduction.result("published")
    assert cmp(reproduction.clone / "build/reproduce" / exe, windows_build / exe)


def test_reproduce_of_a_faulty_copy_names_the_files_that_differ_and_only_those(reproduction):
    faulty, result = reproduction.result("faulty")
    p = reproduction.stamped.package_name
    lines = [l for l in result.stdout.splitlines() if not l.startswith("identical ")]
    # The MSI rebuilt with the other key's signature is another MSI: the bill of materials, the
    # winget manifest and SHA256SUMS, which record its checksum, differ with it.
    assert result.returncode == 1
    assert sorted(f"{l.split()[0]} {l.split()[1].rstrip(':')}" for l in lines) == sorted(
        f"differs {n}" for n in (f"{p}.zip", f"{p}.msi", f"{p}-machine.msi", f"{p}-machine.msi.authenticode.pem",
                                 f"{p}.spdx.json", "ZOR.Terminal.installer.yaml", "SHA256SUMS"))
    assert f"differs    {p}-machine.msi.authenticode.pem: reproduced, but SHA256SUMS gives another checksum" in lines
    size = (faulty / f"{p}.zip").stat().st_size
    assert len([l for l in lines if l.startswith(f"differs    {p}.zip: first difference at byte {size // 2 + 1}; diffoscope ")]) == 1
    assert [l for l in lines if l.startswith(f"differs    {p}.msi: missing from ")]


@pytest.mark.parametrize("case,what", [("absolute", "an absolute name"), ("leaves", "a name that leaves the folder")])
def test_reproduce_refuses_a_hostile_name_in_sha256sums_in_one_line_before_building(reproduction, case, what):
    entry, result = reproduction.result(case)
    assert_one_line_refusal(result, f"'{entry}'", status=1)


def test_reproduce_names_the_address_it_read_then_a_toolchain_package_of_another_version_and_the_fresh_root(reproduction, s):
    result = reproduction.result("toolchain")
    lines = result.stderr.splitlines()
    assert (result.returncode, len(lines)) == (1, 2), result.stderr
    assert lines[0] == (f"reproduce: the release's address: {s.release_folder} (from the bill of materials "
                        f"{s.package_name}.spdx.json: check that it is the project's)")
    assert re.search(r"other toolchain packages .*gcc-mingw-w64-x86-64-[a-z]* 99.0-1 \(here: .*scripts/fresh-check --reproduce .* bookworm$",
                     result.stderr), result.stderr


def test_reproduce_refuses_a_file_that_is_a_symbolic_link_before_building(reproduction):
    result = reproduction.result("link")
    assert_one_line_refusal(result, status=1, stdout_empty=False)
    assert re.search(r"zor-terminal.json .*symbolic link", result.stderr), result.stderr
