"""What the Linux-side checks share: the project's folders, running a command in a chosen locale,
the one-line refusal every script promises, and readers for the programs (PE) and the MSIs.

Run with Debian's interpreter, which sees Debian's python3-* packages:
    /usr/bin/python3 -m pytest -n N tests/...
--windows-build names the `windows` build folder the programs are read from (build/windows by
default); the tests that need it are skipped when it holds no programs.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# The locales a script must behave the same in: the caller's; none at all, as in a GitHub job
# container; and another language, whose translated messages must not change what is read.
LOCALES = ("caller", "none", "other")
_LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC", "LC_TIME")


def environment(locale="caller", extra=None, drop=()):
    """The environment a command runs in: os.environ in LOCALE, with EXTRA set and DROP unset."""
    env = dict(os.environ)
    if locale == "none":
        for name in _LOCALE_VARIABLES:
            env.pop(name, None)
    elif locale == "other":
        for name in _LOCALE_VARIABLES:
            env.pop(name, None)
        env.update(LANG="de_DE.UTF-8", LANGUAGE="de:fr")
    elif locale != "caller":
        raise ValueError(f"unknown locale {locale!r}")
    for name in drop:
        env.pop(name, None)
    env.update(extra or {})
    return env


def run(command, *, locale="caller", env=None, drop=(), cwd=None, input=None, timeout=600, check=False):
    """Runs COMMAND (a list), its output as text; returns the CompletedProcess."""
    result = subprocess.run(
        [str(part) for part in command],
        cwd=cwd,
        env=environment(locale, env, drop),
        input=input,
        capture_output=True,
        text=True,
        errors="replace",
        timeout=timeout,
        check=False,
    )
    if check and result.returncode != 0:
        raise AssertionError(
            f"{' '.join(map(str, command))} exited with {result.returncode}:\n{result.stdout}{result.stderr}"
        )
    return result


def assert_one_line_refusal(result, *needles, status=None, stdout_empty=True):
    """RESULT failed (with STATUS, when given) saying why in exactly one line on standard error
    that holds every NEEDLE, and wrote nothing on standard output."""
    lines = result.stderr.splitlines()
    assert result.returncode != 0, f"expected a refusal, got status 0:\n{result.stdout}{result.stderr}"
    if status is not None:
        assert result.returncode == status, f"status {result.returncode}, not {status}: {result.stderr}"
    assert len(lines) == 1, f"expected one line on standard error, got {len(lines)}:\n{result.stderr}"
    for needle in needles:
        assert needle in lines[0], f"{needle!r} not in {lines[0]!r}"
    if stdout_empty:
        assert result.stdout == "", f"standard output not empty: {result.stdout!r}"


class PE:
    """A Windows program's headers, sections, imports and resources, read by pefile."""

    def __init__(self, path):
        import pefile

        self.path = Path(path)
        self.data = self.path.read_bytes()
        self.pe = pefile.PE(data=self.data)
        self.pefile = pefile

    @property
    def size(self):
        return len(self.data)

    def imports(self):
        """{dll (lower case): [function names]}"""
        found = {}
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []):
            names = [i.name.decode() for i in entry.imports if i.name]
            found.setdefault(entry.dll.decode().lower(), []).extend(names)
        return found

    def section_names(self):
        return [s.Name.rstrip(b"\0").decode(errors="replace") for s in self.pe.sections]

    def resources(self, type_id):
        """[(name or id, language, bytes)] of resource type TYPE_ID, in the directory's order."""
        found = []
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        if root is None:
            return found
        for kind in root.entries:
            if kind.id != type_id:
                continue
            for entry in kind.directory.entries:
                key = str(entry.name) if entry.name is not None else entry.id
                for language in entry.directory.entries:
                    data = language.data.struct
                    found.append((key, language.id, self.pe.get_data(data.OffsetToData, data.Size)))
        return found

    def version_strings(self):
        strings = {}
        for info in getattr(self.pe, "FileInfo", []) or []:
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        return strings


class MSI:
    """An MSI database's tables and summary, read by msitools' own library (libmsi)."""

    def __init__(self, path):
        import gi

        gi.require_version("Libmsi", "1.0")
        from gi.repository import Libmsi

        self.Libmsi = Libmsi
        self.path = Path(path)
        self.db = Libmsi.Database.new(str(self.path), Libmsi.DbFlags.READONLY, None)

    def table(self, name):
        """Every row of NAME as a dict of column name to value (str, int or None)."""
        query = self.Libmsi.Query.new(self.db, f"SELECT * FROM `{name}`")
        query.execute(None)
        names = query.get_column_info(self.Libmsi.ColInfo.NAMES)
        types = query.get_column_info(self.Libmsi.ColInfo.TYPES)
        count = names.get_field_count()
        columns = [names.get_string(i) for i in range(1, count + 1)]
        kinds = [types.get_string(i)[0].lower() for i in range(1, count + 1)]
        rows = []
        while True:
            try:
                record = query.fetch()
            except Exception:  # libmsi ends a query with an error, not None
                break
            if record is None:
                break
            row = {}
            for i, (column, kind) in enumerate(zip(columns, kinds), start=1):
                if record.is_null(i):
                    row[column] = None
                elif kind in "ij":  # integers; s and l are strings, v streams
                    row[column] = record.get_int(i)
                else:
                    row[column] = record.get_string(i)
            rows.append(row)
        query.close()
        return rows

    def properties(self):
        return {row["Property"]: row["Value"] for row in self.table("Property")}


@pytest.fixture(scope="session")
def root():
    return ROOT


def pytest_addoption(parser):
    parser.addoption("--windows-build", default=str(ROOT / "build" / "windows"),
                     help="the windows build folder the programs and packages are read from")


@pytest.fixture(scope="session")
def windows_build(request):
    build = Path(request.config.getoption("--windows-build")).resolve()
    if not (build / "zor-terminal.exe").is_file():
        pytest.skip(f"no windows build in {build} (scripts/test's windows step makes one)")
    return build


@pytest.fixture
def pe():
    return PE


@pytest.fixture
def msi():
    return MSI


def copy_project(copy):
    """COPY made a copy of the project's tracked and new files (not build/ or .git), as a new
    clone holds them, with the changes not yet committed."""
    listed = run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], check=True)
    for name in filter(None, listed.stdout.split("\0")):
        source = ROOT / name
        if not source.is_file() and not source.is_symlink():
            continue
        target = copy / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    return copy


@pytest.fixture
def project_copy(tmp_path):
    return copy_project(tmp_path / "project")


# Lines a test gives for the run's record (record_property("report", LINE)): the programs' sizes,
# say. Shown at the end of the run, from every worker.
_reported = []


def pytest_runtest_logreport(report):
    if report.when == "call":
        _reported.extend(value for key, value in report.user_properties if key == "report")


def pytest_terminal_summary(terminalreporter):
    if _reported:
        terminalreporter.section("figures")
        for line in sorted(set(_reported)):
            terminalreporter.write_line(line)


# --- The release, as scripts/package makes it from the windows build ---------------------------
# Every package of one run has one clock, even if a commit lands meanwhile; the settings a
# developer may have (a signing key, a release address, extra CMake settings) are never the test's.
SIGNING_SETTINGS = ("ZOR_SIGN_PKCS12", "ZOR_SIGN_PASSWORD_FILE", "ZOR_SIGN_TIMESTAMP_URL", "ZOR_SIGN_TIMESTAMP_CA",
                    "ZOR_SIGN_PKCS11_MODULE", "ZOR_SIGN_PKCS11_KEY", "ZOR_SIGN_CERTS", "ZOR_CMAKE_ARGS",
                    "ZOR_RELEASE_URL", "SOFTHSM2_CONF")
SOURCE_DATE_EPOCH = (subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True,
                                    text=True).stdout.strip() or "315532800")


def shell_settings(path, *names):
    """The values of NAMES (a name ending [@] an array, as a list) once the bash file PATH is sourced."""
    script = '. "$1"; shift; for n; do case $n in *"[@]") eval "printf \'%s\\n\' \\"\\${${n%\\[@\\]}[@]}\\"";; ' \
             '*) printf \'%s\\n\' "${!n}";; esac; printf "\\0"; done'
    out = subprocess.run(["bash", "-c", script, "bash", path, *names], capture_output=True, text=True, check=True).stdout
    values = out.split("\0")[:-1]
    return {name.removesuffix("[@]"): (value.splitlines() if name.endswith("[@]") else value.removesuffix("\n"))
            for name, value in zip(names, values)}


class Release:
    """What one run of scripts/package made, copied aside (later runs replace the build's own
    package folder): its files under their names, what it printed, the build's settings."""

    def __init__(self, build, work, name, result):
        self.build, self.work, self.result = build, work, result
        self.stdout, self.stderr = result.stdout, result.stderr
        self.printed_folder = build / "package"
        self.folder = work / name
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.copytree(self.printed_folder, self.folder, symlinks=True)
        settings = shell_settings(build / "generated/package/package.sh", "package_name", "terminal_url",
                                  "msi_settings", "winget_settings", "product_name")
        settings.update(shell_settings(build / "generated/package/bundle.sh", "bundle_tests[@]", "bundle_driver"))
        self.__dict__.update(settings)
        self.release = self.package_name.split("-")[2]
        p = self.package_name
        self.zip, self.msi, self.machine_msi = self.folder / f"{p}.zip", self.folder / f"{p}.msi", self.folder / f"{p}-machine.msi"
        self.sbom, self.sums, self.tests_zip = self.folder / f"{p}.spdx.json", self.folder / "SHA256SUMS", self.folder / f"{p}-tests.zip"

    def printed(self, name):
        return self.printed_folder / name


def package(build, env=None, drop=()):
    """scripts/package BUILD with ENV over the caller's settings less every signing setting. The
    log a failed run names is copied aside, as the next run in BUILD starts it anew: a case that
    did not expect the failure shows the copy's path with its captured output."""
    result = run([ROOT / "scripts/package", build], env={"SOURCE_DATE_EPOCH": SOURCE_DATE_EPOCH, **(env or {})},
                 drop=SIGNING_SETTINGS + tuple(drop), timeout=1800)
    named = re.search(r"\(log: ([^)]+)\)", result.stderr) if result.returncode != 0 else None
    if named and os.path.isfile(named.group(1)):
        kept = Path(build) / "package-failed-logs"
        kept.mkdir(exist_ok=True)
        copy = kept / f"{os.getpid()}-{len(os.listdir(kept)) + 1}.log"
        shutil.copyfile(named.group(1), copy)
        print(f"scripts/package's log of this failure, kept: {copy}", file=sys.stderr)
    return result


def made(build, work, name, env=None):
    result = package(build, env)
    if result.returncode != 0:
        pytest.fail(f"scripts/package failed ({name}):\n{result.stderr}", pytrace=False)
    return Release(build, work, name, result)


@pytest.fixture(scope="session")
def package_work(windows_build):
    """The package checks' scratch folder, build/windows/package-test: scripts/test's bundle step
    takes the signed test bundle from it."""
    work = windows_build / "package-test"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    return work


@pytest.fixture(scope="session")
def unsigned_release(windows_build, package_work):
    return made(windows_build, package_work, "unsigned-package")


def _openssl_steps(folder, steps, log):
    with open(log, "a") as out:
        for step in steps:
            done = subprocess.run(step, cwd=folder, stdout=out, stderr=subprocess.STDOUT, shell=isinstance(step, str))
            if done.returncode != 0:
                pytest.fail(f"could not make the throwaway certificates (log: {log})", pytrace=False)


@pytest.fixture(scope="session")
def pki(package_work):
    """A throwaway CA valid for two days, a code-signing certificate it issued (PEM and PKCS#12 with
    the password 'correct horse'), and the certificates Windows rejects for code."""
    folder = package_work / "pki"
    folder.mkdir()
    log = package_work / "pki.log"
    (folder / "password").write_text("correct horse\n")
    (folder / "wrong-password").write_text("wrong horse\n")
    (folder / "signer.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    _openssl_steps(folder, [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
         "-subj", "/CN=Throwaway Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
         "-subj", "/CN=ZOR Terminal test signer"],
        ["openssl", "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext"],
        ["openssl", "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
         "-out", "signer.p12", "-passout", "file:password"],
        ["openssl", "pkcs12", "-export", "-nokeys", "-in", "signer.pem", "-out", "no-key.p12", "-passout", "file:password"],
    ], log)
    # Certificates Windows rejects for code: each a PKCS#12 file with the CA, like signer.p12,
    # issued at a clock (faketime's offset).
    for name, extensions, clock in (
            ("expired", "keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning", "-10d"),
            ("not-yet-valid", "keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning", "+10d"),
            ("server-auth", "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth", "+0d"),
            ("no-digital-signature", "keyUsage=critical,keyEncipherment\nextendedKeyUsage=codeSigning", "+0d"),
            ("no-usages-at-all", "basicConstraints=CA:FALSE", "+0d")):
        (folder / f"{name}.ext").write_text(extensions + "\n")
        _openssl_steps(folder, [
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}"],
            ["faketime", "-f", clock, "openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext"],
            ["openssl", "pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem", "-certfile", "ca.pem",
             "-out", f"{name}.p12", "-passout", "file:password"],
        ], log)
    # The signer's certificate with another key; and with a root in the file that did not issue
    # it, so the chain cannot be checked although a root is at hand.
    _openssl_steps(folder, [
        ["openssl", "pkcs12", "-export", "-inkey", "expired.key", "-nocerts", "-certfile", "signer.pem",
         "-out", "other-key.p12", "-passout", "file:password"],
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out", "other-ca.pem",
         "-days", "2", "-subj", "/CN=Another Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "other-ca.pem",
         "-out", "other-root.p12", "-passout", "file:password"],
    ], log)
    return folder


RELEASE_FOLDER = "https://downloads.example/zor/{release}"


@pytest.fixture(scope="session")
def signed_release(windows_build, package_work, pki, unsigned_release):
    """The release signed with the throwaway PKCS#12 key, without a time-stamp, with its winget and
    Scoop manifests; the release folder given with a trailing slash, which must not double."""
    folder = RELEASE_FOLDER.format(release=unsigned_release.release)
    release = made(windows_build, package_work, "signed-package",
                   {"ZOR_RELEASE_URL": folder + "/", "ZOR_SIGN_PKCS12": str(pki / "signer.p12"),
                    "ZOR_SIGN_PASSWORD_FILE": str(pki / "password")})
    release.release_folder = folder
    return release


@pytest.fixture(scope="session")
def token(package_work, pki):
    """A SoftHSM2 token in the test's folder (never the user's home), the key generated inside it,
    which cannot be exported; its certificate issued by the throwaway CA from a request the token
    signs. The settings that sign with it, SOFTHSM2_CONF among them."""
    hsm = package_work / "softhsm"
    (hsm / "tokens").mkdir(parents=True)
    (hsm / "softhsm2.conf").write_text(f"directories.tokendir = {hsm / 'tokens'}\nobjectstore.backend = file\nlog.level = ERROR\n")
    module = next((m for m in ("/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")
                   if os.path.isfile(m)), None)
    if module is None:
        pytest.fail("SoftHSM2's PKCS#11 module is missing (Debian package softhsm2, which scripts/setup installs)")
    key = "pkcs11:token=zor-release;object=signer;type=private"
    pin, so_pin = os.urandom(8).hex(), os.urandom(8).hex()
    (hsm / "pin").write_text(pin + "\n")
    (hsm / "so-pin").write_text(so_pin + "\n")
    (hsm / "wrong-pin").write_text("00000000\n")
    (hsm / "engine.cnf").write_text("\n".join(["openssl_conf = conf", "[conf]", "engines = engines", "[engines]",
                                               "pkcs11 = pkcs11_section", "[pkcs11_section]", "engine_id = pkcs11",
                                               f"MODULE_PATH = {module}", "init = 0"]) + "\n")
    (hsm / "not-a-module.so").write_text("not a PKCS#11 module\n")
    env = dict(os.environ, SOFTHSM2_CONF=str(hsm / "softhsm2.conf"))
    log = package_work / "token.log"
    with open(log, "a") as out:
        for step in (
                ["softhsm2-util", "--init-token", "--free", "--label", "zor-release", "--pin", pin, "--so-pin", so_pin],
                ["pkcs11-tool", "--module", module, "--token-label", "zor-release", "--login", "--pin", pin,
                 "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label", "signer"],
                ["env", f"OPENSSL_CONF={hsm / 'engine.cnf'}", "openssl", "req", "-new", "-engine", "pkcs11", "-keyform",
                 "engine", "-key", key, "-passin", "file:pin", "-subj", "/CN=ZOR Terminal test signer (token)",
                 "-out", "token.csr"],
                ["openssl", "x509", "-req", "-in", "token.csr", "-CA", pki / "ca.pem", "-CAkey", pki / "ca.key",
                 "-CAcreateserial", "-out", "token.pem", "-days", "2", "-extfile", pki / "signer.ext"]):
            if subprocess.run(step, cwd=hsm, env=env, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                pytest.fail(f"could not make the SoftHSM2 token and its certificate (log: {log})", pytrace=False)
    (hsm / "chain.pem").write_bytes((hsm / "token.pem").read_bytes() + (pki / "ca.pem").read_bytes())
    (hsm / "other-chain.pem").write_bytes((pki / "signer.pem").read_bytes() + (pki / "ca.pem").read_bytes())
    return {"folder": hsm, "module": module, "key": key, "pin": pin,
            "settings": {"ZOR_SIGN_PKCS11_MODULE": module, "ZOR_SIGN_PKCS11_KEY": key,
                         "ZOR_SIGN_CERTS": str(hsm / "chain.pem"), "ZOR_SIGN_PASSWORD_FILE": str(hsm / "pin"),
                         "SOFTHSM2_CONF": str(hsm / "softhsm2.conf")}}


@pytest.fixture(scope="session")
def tsa_certificates(pki):
    """The time-stamping services' own throwaway CA, a certificate whose extended key usage is time
    stamping, critical, and the same key with the usage not marked critical (loose.pem), which
    `openssl ts -reply` refuses to sign with."""
    tsa = pki / "tsa"
    tsa.mkdir()
    (tsa / "tsa.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n")
    (tsa / "loose.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=timeStamping\n")
    (tsa / "tsa.cnf").write_text("\n".join([
        "[ tsa ]", "default_tsa = test_tsa", "[ test_tsa ]", "serial = ./serial", "crypto_device = builtin",
        "signer_cert = ./tsa.pem", "certs = ./ca.pem", "signer_key = ./tsa.key", "signer_digest = sha256",
        "default_policy = 1.3.6.1.4.1.99999.1", "digests = sha256, sha384, sha512", "accuracy = secs:1", "ordering = no",
        "tsa_name = yes", "ess_cert_id_chain = no", "ess_cert_id_alg = sha256"]) + "\n")
    (tsa / "serial").write_text("01\n")
    _openssl_steps(tsa, [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
         "-subj", "/CN=Throwaway Test TSA CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr", "-subj", "/CN=Throwaway Test TSA"],
        ["openssl", "x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "tsa.pem", "-days", "30", "-extfile", "tsa.ext"],
        ["openssl", "x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "loose.pem", "-days", "30", "-extfile", "loose.ext"],
    ], pki.parent / "pki.log")
    return tsa


@pytest.fixture(scope="session")
def tsa_service(tsa_certificates):
    """A factory: tsa_service(MODE, NAME, clock=None, resign=False) starts tests/package/tsa_server
    in the folder MODE-NAME and gives (its address, its folder). Every service started ends with
    the session, whatever fails."""
    started = []

    def start(mode, name, clock=None, resign=False):
        folder = tsa_certificates / f"{mode}-{name}"
        folder.mkdir()
        for file in ("tsa.pem", "tsa.key", "ca.pem", "tsa.cnf", "serial"):
            shutil.copy(tsa_certificates / file, folder / file)
        if clock:
            (folder / "clock").write_text(clock + "\n")
        if resign:
            shutil.copy(tsa_certificates / "loose.pem", folder / "resign.pem")
            shutil.copy(tsa_certificates / "tsa.key", folder / "resign.key")
        server = subprocess.Popen([sys.executable, ROOT / "tests/package/tsa_server", mode, folder],
                                  stdout=subprocess.PIPE, stderr=open(folder / "server.log", "w"), text=True)
        started.append(server)
        port = server.stdout.readline().strip()
        if not port:
            pytest.fail(f"the {mode} time-stamping service did not start (log: {folder / 'server.log'})", pytrace=False)
        return f"http://127.0.0.1:{port}", folder

    yield start
    for server in started:
        server.kill()
        server.wait()
