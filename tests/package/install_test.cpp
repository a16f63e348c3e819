// The packages as a Windows user gets them, installed and removed with Windows' own msiexec:
//   install_test.exe RELEASE_DIR PREVIOUS_DIR [gtest flags]
// RELEASE_DIR holds zor-terminal.exe, zor-terminalw.exe and both MSIs of this release exactly as
// shipped; PREVIOUS_DIR both MSIs of an older release, for the upgrade. For each MSI (the
// per-machine one only when elevated): the older release installed, this one over it, the files,
// the Start-menu shortcut read through the shell, the Apps & features entry, the installed
// program's --version, the older release refused, another build of this release over it and back,
// README.txt's msiexec lines run as written in Command Prompt, and a removal that leaves nothing
// of ours.
// Then every file's Authenticode signature through WinVerifyTrust.
//
// Expected values never come from the code that made the packages: they come from the README's
// words (folders, shortcut), the MSI's own tables read through Windows Installer's database API,
// the installed LICENSE.txt and the release programs beside the MSIs. Whatever the test installs
// it removes again, also when a check fails, and a product an aborted run left behind is removed
// first. Under Wine, the few checks Wine cannot pass are relaxed at run time, each with a line
// saying which and why.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>
#include <softpub.h>
#include <userenv.h>
#include <wintrust.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entry.h"
#include "msi_log.h"
#include "registry.h"
#include "shortcut.h"
#include "signtool.h"
#include "test_support.h"

namespace {

using zor::test::elevated;
using zor::test::Handle;
using zor::test::TempDir;
using zor::test::toUtf8;
using zor::test::underWine;
using zor::test::verifyTrust;

constexpr DWORD kRebootRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED: installed, restart pending
constexpr const wchar_t* kProductFolder = L"ZOR Terminal";
constexpr const wchar_t* kShortcutName = L"ZOR Terminal.lnk";
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kIncompleteBundle = "the bundle is incomplete (see Bundle.PackagesAreTheReleasesTheirNamesSay)";
const std::vector<std::wstring> kInstalledFiles = {L"LICENSE.txt", L"README.txt", L"THIRD-PARTY-NOTICES.txt",
                                                   L"zor-terminal.exe", L"zor-terminalw.exe"};

// ---------------------------------------------------------------------------------------------
// The system

// Says once per check what Wine made this run accept.
void relaxed(const std::string& check, const std::string& why) {
    static std::set<std::string> said;
    if (said.insert(check).second) {
        std::printf("relaxed under Wine: %s: %s\n", check.c_str(), why.c_str());
        std::fflush(stdout);
    }
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
        out = path;
    }
    CoTaskMemFree(path);
    return out;
}

std::wstring systemFolder() {
    wchar_t path[MAX_PATH];
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

std::string hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::wstring withoutTrailingSlash(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

// File names and paths are compared as Windows compares them: without regard to case.
bool samePath(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = withoutTrailingSlash(a);
    const std::wstring y = withoutTrailingSlash(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

using zor::test::fileExists;
using zor::test::readFile;

std::vector<std::wstring> filesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    return names;
}

std::string joined(const std::vector<std::wstring>& items) {
    std::string out;
    for (const std::wstring& item : items) {
        if (!out.empty()) {
            out += ' ';
        }
        out += toUtf8(item);
    }
    return out;
}

using zor::test::RegKey;

std::string hiveName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU"; }

// A product or upgrade code as Windows Installer's registry keys spell it: the first three groups
// reversed, each following byte's two digits swapped.
std::wstring packedCode(const std::wstring& code) {
    std::wstring digits;
    for (const wchar_t c : code) {
        if (c != L'{' && c != L'}' && c != L'-') {
            digits += static_cast<wchar_t>(towupper(c));
        }
    }
    if (digits.size() != 32) {
        return L"(not a code: " + code + L")";
    }
    std::wstring out(digits.rbegin() + 24, digits.rend());
    out.append(digits.rbegin() + 20, digits.rbegin() + 24);
    out.append(digits.rbegin() + 16, digits.rbegin() + 20);
    for (std::size_t i = 16; i < 32; i += 2) {
        out += digits[i + 1];
        out += digits[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Processes

using zor::test::Finished;

// Runs APPLICATION (an absolute path: no search) with COMMAND_LINE and waits for it, in a job that
// ends with it; with `capture`, its standard output and error come back through pipes and its
// input is the null device. With ENVIRONMENT (a Unicode block), in FOLDER, it runs with that
// environment in that folder.
Finished runProgram(const std::wstring& application, const std::wstring& commandLine, bool capture,
                    DWORD timeoutMs = 10 * 60 * 1000, const wchar_t* environment = nullptr,
                    const wchar_t* folder = nullptr) {
    zor::test::Launch launch{application, commandLine};
    launch.currentDirectory = folder != nullptr ? folder : L"";
    launch.environment = environment;
    launch.output = capture ? zor::test::Output::Pipes : zor::test::Output::Inherited;
    launch.limitMs = timeoutMs;
    return zor::test::run(launch);
}

// A verbose Windows Installer log, read as this system's msi writes one (msi_log.h).
zor::test::MsiLog readLog(const std::wstring& path) { return zor::test::readMsiLog(path, underWine()); }

// What a log says of how the run ended, and the part of it that explains a failure.
std::string logTail(const std::wstring& path) {
    const zor::test::MsiLog log = readLog(path);
    if (log.text.empty()) {
        return std::string("  (") + (log.found ? "an empty log" : "no log") + " at " + toUtf8(path) + ")\n";
    }
    std::string out = "  (" + toUtf8(zor::test::msiLogVerdict(log)) + ")\n";
    for (const std::wstring& line : zor::test::msiLogExplanation(log)) {
        out += "  | " + toUtf8(line) + "\n";
    }
    return out;
}

// One run of msiexec, started directly or by a command line through cmd, and the log it wrote.
struct MsiexecRun {
    std::string command;  // as started, for messages
    std::wstring log;
    Finished finished;
    [[nodiscard]] bool succeeded() const {
        return finished.started && !finished.timedOut &&
               (finished.exitCode == ERROR_SUCCESS || finished.exitCode == kRebootRequired);
    }
    // Whether its log shows an action's end.
    [[nodiscard]] bool logged() const { return readLog(log).text.find(L"Return value") != std::wstring::npos; }
    // What failed and why: the output, when it was captured, and the log's explanation.
    [[nodiscard]] std::string describe() const {
        std::string text = command;
        if (!finished.started) {
            return text + " did not start: error " + std::to_string(finished.startError);
        }
        text += finished.timedOut ? " did not end in time" : " ended with " + std::to_string(finished.exitCode);
        if (!finished.out.empty() || !finished.err.empty()) {
            text += " (" + finished.out + finished.err + ")";
        }
        return text + "; its log (" + toUtf8(log) + "):\n" + logTail(log);
    }
};

// A folder for the run's logs and copies, removed at the end of the run.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}

// Runs msiexec as START(LOG) does, LOG being where its verbose log goes: NEXT_LOG() for each
// attempt, removed first. Another installation in progress (1618: Windows Update, say) is waited
// out. Under Wine only, a run that is Wine's start-up failure rather than the package's answer
// (zor::test::isWineStartUpFailure) is tried again, at most twice, said and counted as every
// start retried under Wine is. On Windows 1359 is returned as it is.
template <class NextLog, class Start>
MsiexecRun runMsiexec(std::string command, NextLog nextLog, Start start) {
    constexpr unsigned kWineRetries = 2;
    constexpr unsigned kBusyWaits = 12;
    MsiexecRun run;
    run.command = std::move(command);
    for (unsigned wineRetries = 0, busyWaits = 0;;) {
        run.log = nextLog();
        DeleteFileW(run.log.c_str());
        run.finished = start(run.log);
        if (!run.finished.started || run.finished.timedOut) {
            return run;
        }
        if (underWine() && run.finished.exitCode == ERROR_INTERNAL_ERROR && wineRetries < kWineRetries) {
            if (const zor::test::MsiLog log = readLog(run.log);
                zor::test::isWineStartUpFailure(run.finished.exitCode, log, true)) {
                ++wineRetries;
                ++zor::test::wineStartRetries;
                std::printf(
                    "retried under Wine: starting %s ended with 1359 and its log (%s) names no failed action and "
                    "stops inside %s (Wine's start-up failure); trying again, %u of %u\n",
                    run.command.c_str(), toUtf8(run.log).c_str(), toUtf8(log.openAction).c_str(), wineRetries,
                    kWineRetries);
                std::fflush(stdout);
                Sleep(1000);
                continue;
            }
        }
        if (run.finished.exitCode != ERROR_INSTALL_ALREADY_RUNNING || busyWaits == kBusyWaits) {
            return run;
        }
        ++busyWaits;
        Sleep(10000);
    }
}

// Windows' own msiexec, by its absolute path, silent, with a verbose log of its own.
MsiexecRun msiexec(const std::wstring& arguments) {
    static unsigned count = 0;
    const std::wstring program = systemFolder() + L"\\msiexec.exe";
    const std::wstring line = arguments + L" /qn";
    return runMsiexec(
        "msiexec " + toUtf8(line), [] { return scratch() / (L"msiexec-" + std::to_wstring(++count) + L".log"); },
        [&](const std::wstring& log) {
            return runProgram(program, L"\"" + program + L"\" " + line + L" /l*v \"" + log + L"\"", false);
        });
}

// ---------------------------------------------------------------------------------------------
// The packages' tables, read through Windows Installer's own database API

class MsiObject {
public:
    MsiObject() = default;
    MsiObject(const MsiObject&) = delete;
    MsiObject& operator=(const MsiObject&) = delete;
    ~MsiObject() {
        if (h_ != 0) {
            MsiCloseHandle(h_);
        }
    }
    MSIHANDLE* out() { return &h_; }
    [[nodiscard]] MSIHANDLE get() const { return h_; }

private:
    MSIHANDLE h_ = 0;
};

std::wstring recordText(MSIHANDLE record, UINT field) {
    wchar_t none[1] = L"";
    DWORD size = 0;
    const UINT r = MsiRecordGetStringW(record, field, none, &size);
    if (r != ERROR_MORE_DATA && r != ERROR_SUCCESS) {
        return {};
    }
    std::wstring text(size + 1, L'\0');
    size = static_cast<DWORD>(text.size());
    if (MsiRecordGetStringW(record, field, text.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    text.resize(size);
    return text;
}

std::string recordStream(MSIHANDLE record, UINT field) {
    std::string data;
    char buffer[4096];
    for (;;) {
        DWORD size = sizeof buffer;
        if (MsiRecordReadStream(record, field, buffer, &size) != ERROR_SUCCESS || size == 0) {
            return data;
        }
        data.append(buffer, size);
    }
}

struct Package {
    std::wstring path;
    std::string problem;  // why it could not be read; empty when it was
    std::map<std::wstring, std::wstring> properties;
    std::vector<std::pair<std::wstring, std::wstring>> launchConditions;  // condition, message
    std::map<std::wstring, std::string> icons;                            // Icon table: name, bytes
    std::vector<std::pair<int, std::wstring>> registryKeys;               // Registry table: root, key
    std::wstring shortcutIcon;                                            // Shortcut table: Icon_

    [[nodiscard]] std::wstring property(const std::wstring& name) const {
        const auto found = properties.find(name);
        return found == properties.end() ? std::wstring() : found->second;
    }
    [[nodiscard]] std::wstring productCode() const { return property(L"ProductCode"); }
    [[nodiscard]] std::wstring upgradeCode() const { return property(L"UpgradeCode"); }
    [[nodiscard]] std::wstring version() const { return property(L"ProductVersion"); }
    // The property whose being set refuses an older release (the LaunchCondition is "NOT ...").
    [[nodiscard]] std::wstring downgradeProperty() const {
        for (const auto& [condition, message] : launchConditions) {
            if (condition.find(L"DOWNGRADE") != std::wstring::npos) {
                return condition.rfind(L"NOT ", 0) == 0 ? condition.substr(4) : condition;
            }
        }
        return {};
    }
    // The message an older release is refused with, as Windows Installer shows it.
    [[nodiscard]] std::wstring downgradeMessage() const {
        for (const auto& [condition, message] : launchConditions) {
            if (condition.find(L"DOWNGRADE") != std::wstring::npos) {
                std::wstring text = message;
                const std::wstring name = L"[ProductName]";
                for (std::size_t at = text.find(name); at != std::wstring::npos; at = text.find(name)) {
                    text.replace(at, name.size(), property(L"ProductName"));
                }
                return text;
            }
        }
        return {};
    }
};

// Runs QUERY and hands each record to ROW; false when the query cannot run (no such table).
template <class Row>
bool select(MSIHANDLE database, const wchar_t* query, Row row) {
    MsiObject view;
    if (MsiDatabaseOpenViewW(database, query, view.out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS) {
        return false;
    }
    for (;;) {
        MsiObject record;
        if (MsiViewFetch(view.get(), record.out()) != ERROR_SUCCESS) {
            return true;
        }
        row(record.get());
    }
}

Package readPackage(const std::wstring& path) {
    Package p;
    p.path = path;
    MsiObject database;
    const UINT opened = MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, database.out());
    if (opened != ERROR_SUCCESS) {
        p.problem = "MsiOpenDatabaseW(" + toUtf8(path) + ") failed with " + std::to_string(opened);
        return p;
    }
    select(database.get(), L"SELECT `Property`, `Value` FROM `Property`",
           [&](MSIHANDLE r) { p.properties[recordText(r, 1)] = recordText(r, 2); });
    select(database.get(), L"SELECT `Condition`, `Description` FROM `LaunchCondition`",
           [&](MSIHANDLE r) { p.launchConditions.emplace_back(recordText(r, 1), recordText(r, 2)); });
    select(database.get(), L"SELECT `Name`, `Data` FROM `Icon`",
           [&](MSIHANDLE r) { p.icons[recordText(r, 1)] = recordStream(r, 2); });
    select(database.get(), L"SELECT `Root`, `Key` FROM `Registry`",
           [&](MSIHANDLE r) { p.registryKeys.emplace_back(MsiRecordGetInteger(r, 1), recordText(r, 2)); });
    select(database.get(), L"SELECT `Icon_` FROM `Shortcut`", [&](MSIHANDLE r) { p.shortcutIcon = recordText(r, 1); });
    for (const wchar_t* name : {L"ProductCode", L"UpgradeCode", L"ProductVersion", L"ProductName"}) {
        if (p.property(name).empty()) {
            p.problem = toUtf8(path) + " has no " + toUtf8(name) + " in its Property table";
        }
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// The bundle's files

// The release number, YYYYMMDD, of a package named zor-terminal-YYYYMMDD-windows-amd64[-machine].msi;
// empty for any other name.
std::wstring releaseOf(const std::wstring& name, bool machine) {
    const std::wstring prefix = L"zor-terminal-";
    const std::wstring suffix = machine ? L"-windows-amd64-machine.msi" : L"-windows-amd64.msi";
    if (name.size() != prefix.size() + 8 + suffix.size() || !samePath(name.substr(0, prefix.size()), prefix) ||
        !samePath(name.substr(prefix.size() + 8), suffix)) {
        return {};
    }
    const std::wstring number = name.substr(prefix.size(), 8);
    return std::all_of(number.begin(), number.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }) ? number
                                                                                                       : std::wstring();
}

struct Bundle {
    std::wstring releaseDir;
    std::wstring previousDir;
    std::wstring release;   // YYYYMMDD, from the file names
    std::wstring previous;  // the older release's
    std::wstring userMsi, machineMsi, previousUserMsi, previousMachineMsi;
    std::string problem;  // what is missing; empty when nothing is

    [[nodiscard]] std::wstring program(const wchar_t* name) const { return releaseDir + L"\\" + name; }
};

Bundle& bundle() {
    static Bundle b;
    return b;
}

// Finds FOLDER's one package of each scope; says what is wrong otherwise.
void findPackages(const std::wstring& folder, std::wstring& release, std::wstring& user, std::wstring& machine,
                  std::string& problem) {
    std::vector<std::wstring> users;
    std::vector<std::wstring> machines;
    for (const std::wstring& name : filesIn(folder)) {
        if (!releaseOf(name, false).empty()) {
            users.push_back(name);
        } else if (!releaseOf(name, true).empty()) {
            machines.push_back(name);
        }
    }
    if (users.size() != 1 || machines.size() != 1) {
        problem += toUtf8(folder) +
                   " must hold one zor-terminal-YYYYMMDD-windows-amd64.msi and one ...-machine.msi; it holds [" +
                   joined(users) + "] and [" + joined(machines) + "]. ";
        return;
    }
    release = releaseOf(users[0], false);
    if (releaseOf(machines[0], true) != release) {
        problem += toUtf8(folder) + ": the two MSIs are of different releases. ";
    }
    user = folder + L"\\" + users[0];
    machine = folder + L"\\" + machines[0];
}

// PATH made absolute, with Windows' separators: msiexec and the messages get whole paths.
std::wstring absolute(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return path;
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(written < n ? written : 0);
    return full.empty() ? path : full;
}

void findBundle(const std::wstring& releaseDir, const std::wstring& previousDir) {
    Bundle& b = bundle();
    b.releaseDir = withoutTrailingSlash(absolute(releaseDir));
    b.previousDir = withoutTrailingSlash(absolute(previousDir));
    for (const wchar_t* name : {L"zor-terminal.exe", L"zor-terminalw.exe"}) {
        if (!fileExists(b.program(name))) {
            b.problem += toUtf8(b.program(name)) + " is missing. ";
        }
    }
    findPackages(b.releaseDir, b.release, b.userMsi, b.machineMsi, b.problem);
    findPackages(b.previousDir, b.previous, b.previousUserMsi, b.previousMachineMsi, b.problem);
    if (b.problem.empty() && !(b.previous < b.release)) {
        b.problem = "the previous release " + toUtf8(b.previous) + " is not older than " + toUtf8(b.release);
    }
}

// The ProductVersion Windows Installer compares for release YYYYMMDD: (YYYY - 2000).MM.DD, as
// README.txt tells users, without leading zeros.
std::wstring productVersionOf(const std::wstring& release) {
    if (release.size() != 8) {
        return {};
    }
    const int year = std::stoi(release.substr(0, 4));
    const int month = std::stoi(release.substr(4, 2));
    const int day = std::stoi(release.substr(6, 2));
    return std::to_wstring(year - 2000) + L"." + std::to_wstring(month) + L"." + std::to_wstring(day);
}

// ---------------------------------------------------------------------------------------------
// Installed products

INSTALLSTATE productState(const std::wstring& code) { return MsiQueryProductStateW(code.c_str()); }

std::optional<std::wstring> productInfo(const std::wstring& code, const wchar_t* property) {
    wchar_t none[1] = L"";
    DWORD size = 0;
    UINT r = MsiGetProductInfoW(code.c_str(), property, none, &size);
    if (r != ERROR_MORE_DATA && r != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    r = MsiGetProductInfoW(code.c_str(), property, value.data(), &size);
    if (r != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size);
    return value;
}

// The installed products that carry UPGRADE_CODE: the ones a package with it replaces.
std::vector<std::wstring> relatedProducts(const std::wstring& upgradeCode) {
    std::vector<std::wstring> codes;
    for (DWORD i = 0;; ++i) {
        wchar_t code[39] = L"";
        if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, code) != ERROR_SUCCESS) {
            return codes;
        }
        codes.emplace_back(code);
    }
}

bool contains(const std::vector<std::wstring>& codes, const std::wstring& code) {
    return std::any_of(codes.begin(), codes.end(), [&](const std::wstring& c) { return samePath(c, code); });
}

// Removes PRODUCT_CODE if it is installed here (for this user or the machine), and only if it is
// a release of ours: registered with UPGRADE_CODE, which every release of one package keeps. An
// empty answer means done.
std::string removeIfOurs(const std::wstring& productCode, const std::wstring& upgradeCode) {
    const INSTALLSTATE state = productState(productCode);
    if (state != INSTALLSTATE_DEFAULT && state != INSTALLSTATE_ADVERTISED) {
        return {};
    }
    if (!contains(relatedProducts(upgradeCode), productCode)) {
        return "refusing to remove " + toUtf8(productCode) + ": it is installed but not with our UpgradeCode " +
               toUtf8(upgradeCode);
    }
    const MsiexecRun run = msiexec(L"/x " + productCode);
    return run.succeeded() ? std::string() : run.describe();
}

// Removes every installed release of the package with UPGRADE_CODE; says what it could not.
std::string removeAllOf(const std::wstring& upgradeCode, const char* why) {
    std::string problems;
    for (const std::wstring& code : relatedProducts(upgradeCode)) {
        std::printf("%s: removing %s (UpgradeCode %s)\n", why, toUtf8(code).c_str(), toUtf8(upgradeCode).c_str());
        std::fflush(stdout);
        const std::string problem = removeIfOurs(code, upgradeCode);
        if (!problem.empty()) {
            problems += problem + "\n";
        }
    }
    return problems;
}

// ---------------------------------------------------------------------------------------------
// The shell link

using zor::test::readShortcut;
using zor::test::Shortcut;

std::wstring expanded(const std::wstring& text) {
    wchar_t out[MAX_PATH * 2];
    const DWORD n = ExpandEnvironmentStringsW(text.c_str(), out, MAX_PATH * 2);
    return n > 0 && n <= MAX_PATH * 2 ? std::wstring(out) : text;
}

// ---------------------------------------------------------------------------------------------
// One package kind: where it installs, per README, and what this run installed of it

enum class Scope { User, Machine };

struct Kind {
    Scope scope;
    std::string name;           // for messages
    HKEY root;                  // where its registration lives
    std::wstring installDir;    // %LOCALAPPDATA%\Programs\ZOR Terminal or %ProgramFiles%\ZOR Terminal
    std::wstring shortcut;      // the Start menu's ZOR Terminal.lnk: the user's or all users'
    std::wstring upgradeCodes;  // Windows Installer's UpgradeCodes key in ROOT
    Package release;
    Package previous;
    std::string problem;
    // The state a test left: installed by this run and not yet removed.
    bool upgraded = false;
    std::string upgradeFailure;
    bool failureShown = false;
};

Kind makeKind(Scope scope) {
    Kind k;
    k.scope = scope;
    const Bundle& b = bundle();
    if (scope == Scope::User) {
        k.name = "per-user";
        k.root = HKEY_CURRENT_USER;
        k.installDir = knownFolder(FOLDERID_LocalAppData) + L"\\Programs\\" + kProductFolder;
        k.shortcut = knownFolder(FOLDERID_Programs) + L"\\" + kShortcutName;
        k.upgradeCodes = L"Software\\Microsoft\\Installer\\UpgradeCodes\\";
        k.release = readPackage(b.userMsi);
        k.previous = readPackage(b.previousUserMsi);
    } else {
        k.name = "per-machine";
        k.root = HKEY_LOCAL_MACHINE;
        k.installDir = knownFolder(FOLDERID_ProgramFilesX64) + L"\\" + kProductFolder;
        k.shortcut = knownFolder(FOLDERID_CommonPrograms) + L"\\" + kShortcutName;
        k.upgradeCodes = L"Software\\Classes\\Installer\\UpgradeCodes\\";
        k.release = readPackage(b.machineMsi);
        k.previous = readPackage(b.previousMachineMsi);
    }
    k.problem = k.release.problem + k.previous.problem;
    if (k.problem.empty() && k.release.upgradeCode() != k.previous.upgradeCode()) {
        k.problem = "the previous and this release's " + k.name + " MSIs have different UpgradeCodes: no upgrade";
    }
    return k;
}

Kind& kind(Scope scope) {
    static Kind user = makeKind(Scope::User);
    static Kind machine = makeKind(Scope::Machine);
    return scope == Scope::User ? user : machine;
}

// The previous release installed, then this one over it, once for the tests that need it. When
// that failed: the failure with the log's explanation for the first test that needs it, a line
// for the others.
std::string upgraded(Kind& k) {
    if (!k.upgradeFailure.empty()) {
        if (k.failureShown) {
            return "the install failed (see the first test of " + k.name + " MSI)";
        }
        k.failureShown = true;
        return k.upgradeFailure;
    }
    if (k.upgraded) {
        return {};
    }
    const MsiexecRun first = msiexec(L"/i \"" + k.previous.path + L"\"");
    if (!first.succeeded()) {
        k.upgradeFailure = "installing the previous release: " + first.describe();
        return upgraded(k);
    }
    const std::optional<std::wstring> version = productInfo(k.previous.productCode(), INSTALLPROPERTY_VERSIONSTRING);
    if (!version || *version != k.previous.version()) {
        k.upgradeFailure = "the previous release is not registered as installed with its version " +
                           toUtf8(k.previous.version()) + " after msiexec said so";
        return upgraded(k);
    }
    const MsiexecRun second = msiexec(L"/i \"" + k.release.path + L"\"");
    if (!second.succeeded()) {
        k.upgradeFailure = "installing this release over the previous one: " + second.describe();
        return upgraded(k);
    }
    k.upgraded = true;
    return {};
}

// Removes what this run installed of a kind (and anything else with its UpgradeCode).
std::string removeKind(Kind& k) {
    std::string problems = removeIfOurs(k.release.productCode(), k.release.upgradeCode());
    problems += removeIfOurs(k.previous.productCode(), k.previous.upgradeCode());
    problems += removeAllOf(k.release.upgradeCode(), "clean-up");
    k.upgraded = false;
    k.upgradeFailure.clear();
    k.failureShown = false;
    return problems;
}

// The Apps & features key of PRODUCT_CODE. Wine keeps a per-user product's entry under HKLM,
// Windows under HKCU.
std::wstring uninstallKey(const std::wstring& productCode) { return kUninstallKey + productCode; }

HKEY arpRoot(const Kind& k, const std::wstring& productCode) {
    if (k.scope == Scope::User && underWine() && !RegKey(HKEY_CURRENT_USER, uninstallKey(productCode)).open() &&
        RegKey(HKEY_LOCAL_MACHINE, uninstallKey(productCode)).open()) {
        relaxed("per-user Apps & features entry under HKCU",
                "Wine's msiexec writes a per-user product's Uninstall key under HKLM");
        return HKEY_LOCAL_MACHINE;
    }
    return k.root;
}

// Where the Start-menu shortcut is. Wine 8 puts a per-machine package's shortcut in the installing
// user's Start menu, not the all-users one.
std::wstring shortcutPath(const Kind& k) {
    if (k.scope == Scope::Machine && underWine() && !fileExists(k.shortcut)) {
        const std::wstring users = knownFolder(FOLDERID_Programs) + L"\\" + kShortcutName;
        if (fileExists(users)) {
            relaxed("per-machine shortcut in the all-users Start menu",
                    "Wine's msiexec puts it in the installing user's Start menu");
            return users;
        }
    }
    return k.shortcut;
}

// ---------------------------------------------------------------------------------------------
// PATH: the user's and the system's, as the registry holds them

struct EnvironmentKey {
    HKEY root;
    const wchar_t* key;
    const char* name;  // for messages
};
const EnvironmentKey kUserEnvironment{HKEY_CURRENT_USER, L"Environment", "the user's PATH (HKCU\\Environment)"};
const EnvironmentKey kSystemEnvironment{HKEY_LOCAL_MACHINE,
                                        L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                        "the system PATH (HKLM\\...\\Session Manager\\Environment)"};

const EnvironmentKey& environmentOf(Scope scope) {
    return scope == Scope::User ? kUserEnvironment : kSystemEnvironment;
}

// A PATH value byte for byte, with its type; or its absence.
struct PathValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::string bytes;
    std::string problem;  // why it could not be read; empty when it was

    bool operator==(const PathValue& other) const {
        return present == other.present && type == other.type && bytes == other.bytes;
    }
    [[nodiscard]] std::wstring text() const { return zor::test::regText(bytes); }
    [[nodiscard]] std::string describe() const {
        if (!problem.empty()) {
            return problem;
        }
        if (!present) {
            return "absent";
        }
        const std::string kind = type == REG_EXPAND_SZ ? "REG_EXPAND_SZ"
                                 : type == REG_SZ      ? "REG_SZ"
                                                       : "type " + std::to_string(type);
        return kind + " \"" + toUtf8(text()) + "\" (" + std::to_string(bytes.size()) + " bytes)";
    }
};

// TEXT as a value of TYPE, with its terminating NUL, as Windows stores strings.
PathValue pathValue(DWORD type, const std::wstring& text) {
    PathValue v;
    v.present = true;
    v.type = type;
    v.bytes = zor::test::regString(type, text).bytes;
    return v;
}

PathValue readPath(const EnvironmentKey& where) {
    PathValue v;
    const RegKey key(where.root, where.key, KEY_QUERY_VALUE);
    if (!key.open()) {
        v.problem = std::string("cannot open ") + where.name + ": error " + std::to_string(key.status());
        return v;
    }
    zor::test::RegValue value;
    const LSTATUS r = key.read(L"Path", value);
    v.present = r == ERROR_SUCCESS;
    v.type = v.present ? value.type : REG_NONE;
    v.bytes = std::move(value.bytes);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
        v.problem = std::string("cannot read ") + where.name + ": error " + std::to_string(r);
    }
    return v;
}

// Running programs learn of the change as they do after an install: WM_SETTINGCHANGE "Environment".
void announceEnvironment() {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, &ignored);
}

// Sets (or, for an absent VALUE, deletes) the PATH of WHERE; an empty answer means done.
// Set by the run that proves a stopped run's PATH comes back: the first PATH a case writes ends the
// process at once. The saved PATH's own restores never stop it.
bool& stopAfterPathWrite() {
    static bool stop = false;
    return stop;
}

std::string writePath(const EnvironmentKey& where, const PathValue& value) {
    LSTATUS r = ERROR_SUCCESS;
    {
        // Closed before anyone hears of the change.
        const RegKey key(where.root, where.key, KEY_SET_VALUE | KEY_QUERY_VALUE);
        if (!key.open()) {
            return std::string("cannot open ") + where.name + " to write: error " + std::to_string(key.status());
        }
        r = value.present ? key.write(L"Path", {value.type, value.bytes}) : key.remove(L"Path");
    }
    announceEnvironment();
    if (r == ERROR_SUCCESS && stopAfterPathWrite()) {
        // As the driver's time limit ends a run (TerminateJobObject): no handler, no destructor.
        std::printf("install_test: ZOR_INSTALL_TEST_STOP_AFTER_PATH_WRITE: stopped right after writing %s\n",
                    where.name);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return r == ERROR_SUCCESS ? std::string()
                              : std::string("cannot write ") + where.name + ": error " + std::to_string(r);
}

std::vector<std::wstring> entriesOf(const std::wstring& text) {
    std::vector<std::wstring> entries;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(L';', at);
        entries.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        if (end == std::wstring::npos) {
            return entries;
        }
        at = end + 1;
    }
}

std::wstring joinedEntries(const std::vector<std::wstring>& entries) {
    std::wstring text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i == 0 ? L"" : L";") + entries[i];
    }
    return text;
}

// Wine's msiexec leaves the ';' before each entry it takes back (so an upgrade leaves an empty entry
// behind the others); Windows Installer takes the entry back whole. Under Wine only, a value
// matches once those empty entries are dropped.
bool samePathValue(const PathValue& actual, const PathValue& expected) {
    if (actual == expected) {
        return true;
    }
    if (!underWine() || !actual.present || !expected.present || actual.type != expected.type) {
        return false;
    }
    std::vector<std::wstring> kept = entriesOf(actual.text());
    kept.erase(std::remove(kept.begin(), kept.end(), std::wstring()), kept.end());
    if (joinedEntries(kept) != expected.text()) {
        return false;
    }
    relaxed("PATH entries taken back whole",
            "Wine's msiexec leaves the ';' of each entry it takes back; empty entries are ignored");
    return true;
}

// The value after an install: VALUE's entries, text, order and case kept, and FOLDER one entry at
// the end. The folder is compared as Windows compares paths (case, a trailing backslash).
std::string addedAtTheEnd(const PathValue& before, const PathValue& after, const std::wstring& folder) {
    if (!after.present) {
        return "no PATH after the install";
    }
    std::vector<std::wstring> entries = entriesOf(after.text());
    const std::vector<std::wstring> expected = before.present ? entriesOf(before.text()) : std::vector<std::wstring>();
    const bool emptyBefore = std::find(expected.begin(), expected.end(), std::wstring()) != expected.end();
    if (underWine() && !emptyBefore && std::find(entries.begin(), entries.end(), std::wstring()) != entries.end()) {
        entries.erase(std::remove(entries.begin(), entries.end(), std::wstring()), entries.end());
        relaxed("PATH entries taken back whole",
                "Wine's msiexec leaves the ';' of each entry it takes back; empty entries are ignored");
    }
    std::string problems;
    if (before.present && after.type != before.type) {
        problems += "its type changed: " + before.describe() + " became " + after.describe() + "; ";
    }
    if (entries.size() != expected.size() + 1 || !std::equal(expected.begin(), expected.end(), entries.begin()) ||
        !samePath(entries.back(), folder)) {
        problems += "not the entries before and " + toUtf8(folder) + " at the end: " + after.describe() + " after " +
                    before.describe();
    }
    return problems;
}

// Restores PATH values as they were when made, whatever happened in between.
class PathKeeper {
public:
    explicit PathKeeper(std::vector<const EnvironmentKey*> keys) {
        for (const EnvironmentKey* key : keys) {
            saved_.emplace_back(key, readPath(*key));
        }
    }
    explicit PathKeeper(std::vector<std::pair<const EnvironmentKey*, PathValue>> values) : saved_(std::move(values)) {}
    [[nodiscard]] const std::vector<std::pair<const EnvironmentKey*, PathValue>>& values() const { return saved_; }
    [[nodiscard]] const PathValue& saved(const EnvironmentKey& key) const {
        for (const auto& [where, value] : saved_) {
            if (where == &key) {
                return value;
            }
        }
        static const PathValue none;
        return none;
    }
    // Puts back each value that differs; says, first, what it could not.
    [[nodiscard]] std::string restore() const {
        std::string problems;
        for (const auto& [where, value] : saved_) {
            if (!value.problem.empty()) {
                problems += std::string("PATH NOT RESTORED: ") + value.problem + "\n";
                continue;
            }
            if (readPath(*where) == value) {
                continue;
            }
            const std::string failed = writePath(*where, value);
            const PathValue now = readPath(*where);
            if (!failed.empty() || !(now == value)) {
                problems += std::string("PATH NOT RESTORED: ") + where->name + " is " + now.describe() + ", was " +
                            value.describe() + (failed.empty() ? "" : ": " + failed) +
                            "; set it back by hand (System Properties > Environment Variables)\n";
            }
        }
        return problems;
    }

private:
    std::vector<std::pair<const EnvironmentKey*, PathValue>> saved_;
};

// Runs BODY, then puts PATH back as KEEPER saved it, even when BODY failed; a PATH that could not
// be put back is the case's first failure, before what BODY reported.
template <class Body>
void withPathRestored(const PathKeeper& keeper, Body body) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter capture(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    const std::string problem = keeper.restore();
    if (!problem.empty()) {
        std::printf("%s", problem.c_str());
        std::fflush(stdout);
        ADD_FAILURE() << problem;
    }
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (r.failed()) {
            ADD_FAILURE_AT(r.file_name() != nullptr ? r.file_name() : "install_test.cpp", r.line_number())
                << r.message();
        } else if (r.skipped()) {
            GTEST_SKIP() << r.message();
        }
    }
}

// The PATHs the run found, kept in a file in the bundle's folder from before the run's first write
// until they are as they were again: a run ended by Ctrl+C, a closed console or the driver's time
// limit keeps the tester's PATH only there, and the next run's start puts it back from it.
class SavedPath {
public:
    [[nodiscard]] static std::wstring file() {
        return parentOf(bundle().releaseDir) + L"\\install_test-saved-path.txt";
    }

    // What an earlier run saved and did not take back; nothing when there is no file. PROBLEM says
    // why a file that is there cannot be read.
    static std::vector<std::pair<const EnvironmentKey*, PathValue>> load(std::string& problem) {
        std::vector<std::pair<const EnvironmentKey*, PathValue>> values;
        if (!fileExists(file())) {
            return values;
        }
        const std::optional<std::string> read = readFile(file());
        if (!read) {
            problem = "cannot open it: error " + std::to_string(GetLastError());
            return {};
        }
        const std::string& text = *read;
        std::size_t at = 0;
        std::string header = line(text, at);
        if (header != kHeader) {
            problem = "its first line is not \"" + std::string(kHeader) + "\"";
            return {};
        }
        for (std::string l = line(text, at); !l.empty(); l = line(text, at)) {
            const std::vector<std::string> f = fields(l);
            const EnvironmentKey* key = f.empty()          ? nullptr
                                        : f[0] == "user"   ? &kUserEnvironment
                                        : f[0] == "system" ? &kSystemEnvironment
                                                           : nullptr;
            PathValue v;
            if (key != nullptr && f.size() == 2 && f[1] == "absent") {
                values.emplace_back(key, v);
                continue;
            }
            if (key == nullptr || f.size() != 4 || f[1] != "present" || !fromHex(f[3], v.bytes)) {
                problem = "cannot read its line \"" + l + "\"";
                return {};
            }
            v.present = true;
            v.type = static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 10));
            values.emplace_back(key, v);
        }
        return values;
    }

    // Writes VALUES, whole or not at all.
    [[nodiscard]] static std::string save(const std::vector<std::pair<const EnvironmentKey*, PathValue>>& values) {
        std::string text = std::string(kHeader) + "\r\n";
        for (const auto& [key, value] : values) {
            if (!value.problem.empty()) {
                return value.problem;
            }
            text += std::string(key == &kUserEnvironment ? "user" : "system") +
                    (value.present ? " present " + std::to_string(value.type) + " " + hex(value.bytes) : " absent") +
                    "\r\n";
        }
        if (const DWORD error = zor::test::replaceFile(file(), text); error != NO_ERROR) {
            return "cannot write " + toUtf8(file()) + ": error " + std::to_string(error);
        }
        return {};
    }

    static void remove() { DeleteFileW(file().c_str()); }

private:
    static constexpr const char* kHeader = "install_test: the PATHs before the run (type, bytes in hex)";

    static std::string line(const std::string& text, std::size_t& at) {
        const std::size_t end = text.find('\n', at);
        std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        return l;
    }
    static std::vector<std::string> fields(const std::string& l) {
        std::vector<std::string> f;
        for (std::size_t at = 0; at <= l.size();) {
            const std::size_t end = l.find(' ', at);
            f.push_back(l.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? l.size() + 1 : end + 1;
        }
        return f;
    }
    static std::string hex(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    static bool fromHex(const std::string& text, std::string& bytes) {
        const auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        if (text.size() % 2 != 0) {
            return false;
        }
        bytes.clear();
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int high = digit(text[i]);
            const int low = digit(text[i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            bytes += static_cast<char>(high * 16 + low);
        }
        return true;
    }
    static std::wstring parentOf(const std::wstring& path) {
        const std::size_t slash = path.find_last_of(L"\\/");
        return slash == std::wstring::npos ? L"." : path.substr(0, slash);
    }
};

// The environment block BLOCK as strings NAME=VALUE.
std::vector<std::wstring> environmentStrings(const void* block) {
    std::vector<std::wstring> strings;
    for (const wchar_t* p = static_cast<const wchar_t*>(block); *p != L'\0'; p += wcslen(p) + 1) {
        strings.emplace_back(p);
    }
    return strings;
}

// A process started after the install as Explorer starts one: with the environment built anew
// from the registry (CreateEnvironmentBlock: the system's variables, then the user's, the user's
// PATH after the system's), in a folder that holds none of our programs, so Command Prompt finds a
// program by name through PATH alone. With UNICODE, cmd's own output (echo's, its messages) comes
// as UTF-16 (/u), whatever code page the console this test shares has (a tester's `chcp 65001`);
// a program's output through it stays as the program writes it.
Finished newCommandPrompt(const std::wstring& command, bool unicode = false, DWORD timeoutMs = 60000,
                          const std::wstring& in = {}) {
    Finished result;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &raw)) {
        result.startError = GetLastError();
        return result;
    }
    const Handle token(raw);
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, token.get(), FALSE)) {
        result.startError = GetLastError();
        return result;
    }
    std::vector<std::wstring> strings = environmentStrings(block);
    DestroyEnvironmentBlock(block);
    const PathValue user = readPath(kUserEnvironment);
    if (underWine() && user.present && !user.text().empty()) {
        const std::wstring userPath = expanded(user.text());
        for (std::wstring& entry : strings) {
            if (CompareStringOrdinal(entry.c_str(), 5, L"PATH=", 5, TRUE) == CSTR_EQUAL &&
                entry.find(userPath) == std::wstring::npos) {
                relaxed("a new process's PATH from CreateEnvironmentBlock",
                        "Wine's CreateEnvironmentBlock leaves out the user's PATH; it is put after the system's, as "
                        "Windows does");
                entry += L";" + userPath;
            }
        }
    }
    std::wstring environment;
    for (const std::wstring& entry : strings) {
        environment += entry + L'\0';
    }
    environment += L'\0';
    const std::wstring cmd = systemFolder() + L"\\cmd.exe";
    const std::wstring folder = in.empty() ? scratch().path() : in;
    return runProgram(cmd, L"\"" + cmd + L"\" /d " + (unicode ? L"/u " : L"") + L"/c " + command, true, timeoutMs,
                      environment.data(), folder.c_str());
}

// Where a new Command Prompt finds NAME on PATH (cmd's %~$PATH:), or what it said instead.
std::wstring foundOnPath(const wchar_t* name) {
    const Finished run =
        newCommandPrompt(std::wstring(L"\"for %i in (") + name + L") do @echo found:%~$PATH:i\"", true);
    const auto utf16 = [](const std::string& bytes) {
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(text.size() * sizeof(wchar_t)),
                  reinterpret_cast<char*>(text.data()));
        return text;
    };
    std::wstring out = utf16(run.out);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) {
        out.pop_back();
    }
    return out.rfind(L"found:", 0) == 0 ? out.substr(6) : L"(" + out + utf16(run.err) + L")";
}

// ---------------------------------------------------------------------------------------------
// Tests

struct PerUser {
    static constexpr Scope scope = Scope::User;
};
struct PerMachine {
    static constexpr Scope scope = Scope::Machine;
};

template <class S>
class Msi : public ::testing::Test {
protected:
    void SetUp() override {
        if (S::scope == Scope::Machine) {
            if (const std::string why = zor::test::skipUnlessElevated(); !why.empty()) {
                GTEST_SKIP() << why;
            }
        }
        ASSERT_TRUE(bundle().problem.empty()) << kIncompleteBundle;
        k = &kind(S::scope);
        if (!k->problem.empty()) {
            static bool shown = false;
            FAIL() << (std::exchange(shown, true) ? "the packages cannot be read (see the first test)" : k->problem);
        }
        // Every check looks at the previous release installed and this one over it.
        const std::string failure = upgraded(*k);
        if (!failure.empty()) {
            FAIL() << k->name << " MSI: " << failure;
        }
    }
    // The machine's PATH before the suite installs anything.
    static void SetUpTestSuite() {
        if (S::scope == Scope::User || elevated()) {
            std::vector<const EnvironmentKey*> keys{&kUserEnvironment};
            if (elevated()) {
                keys.push_back(&kSystemEnvironment);
            }
            suitePath().emplace(keys);
        }
    }
    // Whatever a test left installed goes, whether its checks passed or not, and PATH is put back
    // as the suite found it (under Wine, without the empty entries Wine's removals leave).
    static void TearDownTestSuite() {
        if ((S::scope == Scope::Machine && !elevated()) || !bundle().problem.empty() ||
            !kind(S::scope).problem.empty()) {
            return;
        }
        const std::string problems = removeKind(kind(S::scope));
        EXPECT_TRUE(problems.empty()) << "removing what the tests installed: " << problems;
        if (suitePath()) {
            const std::string restored = suitePath()->restore();
            EXPECT_TRUE(restored.empty()) << restored;
            suitePath().reset();
        }
    }
    static std::optional<PathKeeper>& suitePath() {
        static std::optional<PathKeeper> keeper;
        return keeper;
    }

    [[nodiscard]] std::wstring installed(const wchar_t* name) const { return k->installDir + L"\\" + name; }

    Kind* k = nullptr;
};

class ScopeNames {
public:
    template <class S>
    static std::string GetName(int) {
        return S::scope == Scope::User ? "PerUser" : "PerMachine";
    }
};

using Scopes = ::testing::Types<PerUser, PerMachine>;
TYPED_TEST_SUITE(Msi, Scopes, ScopeNames);

TYPED_TEST(Msi, ReplacesThePreviousReleaseLeavingOneCopy) {
    const Kind& k = *this->k;
    EXPECT_EQ(productState(k.release.productCode()), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(productInfo(k.release.productCode(), INSTALLPROPERTY_VERSIONSTRING).value_or(L"(none)"),
              k.release.version());
    EXPECT_EQ(productState(k.previous.productCode()), INSTALLSTATE_UNKNOWN)
        << "the previous release is still registered";
    EXPECT_FALSE(productInfo(k.previous.productCode(), INSTALLPROPERTY_VERSIONSTRING).has_value());
    EXPECT_EQ(joined(relatedProducts(k.release.upgradeCode())), toUtf8(k.release.productCode()))
        << "the products installed with our UpgradeCode";
    EXPECT_FALSE(RegKey(HKEY_CURRENT_USER, uninstallKey(k.previous.productCode())).open() ||
                 RegKey(HKEY_LOCAL_MACHINE, uninstallKey(k.previous.productCode())).open())
        << "the previous release's Apps & features entry is still there";
    EXPECT_EQ(joined(filesIn(k.installDir)), joined(kInstalledFiles)) << toUtf8(k.installDir);
    // Registered where Windows Installer keeps the product's UpgradeCode, and the keys of the
    // package's Registry table written: the places the removal must clear.
    const std::wstring upgradeKey = k.upgradeCodes + packedCode(k.release.upgradeCode());
    EXPECT_TRUE(RegKey(k.root, upgradeKey).has(packedCode(k.release.productCode())))
        << hiveName(k.root) << "\\" << toUtf8(upgradeKey) << " does not name " << toUtf8(k.release.productCode());
    EXPECT_FALSE(RegKey(k.root, upgradeKey).has(packedCode(k.previous.productCode())));
    for (const auto& [root, key] : k.release.registryKeys) {
        const HKEY hive = root == 1 ? HKEY_CURRENT_USER : root == 2 ? HKEY_LOCAL_MACHINE : k.root;
        EXPECT_TRUE(RegKey(hive, key).open()) << hiveName(hive) << "\\" << toUtf8(key);
    }
}

TYPED_TEST(Msi, InstallsTheReleaseFiles) {
    const Kind& k = *this->k;
    for (const wchar_t* name : {L"zor-terminal.exe", L"zor-terminalw.exe"}) {
        const std::optional<std::string> shipped = readFile(bundle().program(name));
        const std::optional<std::string> installed = readFile(this->installed(name));
        ASSERT_TRUE(shipped && installed) << toUtf8(this->installed(name));
        EXPECT_TRUE(*shipped == *installed) << toUtf8(name) << " differs from the release's";
    }
    // README.txt shows the version text; LICENSE.txt's holder is the publisher.
    const std::string readme = readFile(this->installed(L"README.txt")).value_or("");
    EXPECT_NE(readme.find("ZOR Terminal " + toUtf8(bundle().release) + " windows/amd64\r\n"), std::string::npos)
        << "README.txt does not show this release's version text";
    const std::string license = readFile(this->installed(L"LICENSE.txt")).value_or("");
    const std::string holderLine = "Copyright (c) ";
    const std::size_t at = license.find(holderLine);
    ASSERT_NE(at, std::string::npos) << "LICENSE.txt has no copyright line";
    const std::size_t holder = license.find(' ', at + holderLine.size());  // after the year
    ASSERT_NE(holder, std::string::npos) << "LICENSE.txt's copyright line names no holder";
    EXPECT_EQ(license.substr(holder + 1, license.find_first_of("\r\n", at) - holder - 1),
              toUtf8(k.release.property(L"Manufacturer")))
        << "the MSI's Manufacturer is not LICENSE.txt's holder";
}

TYPED_TEST(Msi, StartMenuShortcutOpensTheGuiProgram) {
    const Kind& k = *this->k;
    const std::wstring file = shortcutPath(k);
    ASSERT_TRUE(fileExists(file)) << toUtf8(file);
    const Shortcut s = readShortcut(file);
    ASSERT_TRUE(SUCCEEDED(s.loaded)) << "the shell cannot read " << toUtf8(file) << ": " << hex(s.loaded);
    EXPECT_TRUE(samePath(expanded(s.path), this->installed(L"zor-terminalw.exe"))) << toUtf8(s.path);
    EXPECT_EQ(toUtf8(s.arguments), "");
    EXPECT_TRUE(samePath(expanded(s.workingDirectory), k.installDir)) << toUtf8(s.workingDirectory);
    // Shown normally: a message box from the program must not start minimized.
    EXPECT_EQ(s.headerShowCommand, SW_SHOWNORMAL);
    EXPECT_EQ(s.showCommand, SW_SHOWNORMAL);
    // The icon: the installer's copy of the Icon table's picture.
    const auto icon = k.release.icons.find(k.release.shortcutIcon);
    ASSERT_NE(icon, k.release.icons.end()) << "the Shortcut table's icon is not in the Icon table";
    EXPECT_EQ(s.iconIndex, 0);
    const std::optional<std::string> iconFile = readFile(expanded(s.iconLocation));
    EXPECT_TRUE(iconFile && *iconFile == icon->second)
        << "the shortcut's icon " << toUtf8(s.iconLocation) << " is not the package's " << toUtf8(icon->first);
}

TYPED_TEST(Msi, AppsAndFeaturesEntry) {
    const Kind& k = *this->k;
    const Package& p = k.release;
    const HKEY root = arpRoot(k, p.productCode());
    const RegKey entry(root, uninstallKey(p.productCode()));
    ASSERT_TRUE(entry.open()) << hiveName(root) << "\\" << toUtf8(uninstallKey(p.productCode()));
    EXPECT_EQ(entry.text(L"DisplayName").value_or(L"(none)"), p.property(L"ProductName"));
    EXPECT_EQ(entry.text(L"DisplayName").value_or(L"(none)"), std::wstring(kProductFolder));
    EXPECT_EQ(entry.text(L"Publisher").value_or(L"(none)"), p.property(L"Manufacturer"));
    EXPECT_EQ(entry.text(L"DisplayVersion").value_or(L"(none)"), p.version());
    EXPECT_EQ(entry.text(L"HelpLink").value_or(L"(none)"), p.property(L"ARPHELPLINK"));
    EXPECT_TRUE(samePath(entry.text(L"InstallLocation").value_or(L"(none)"), k.installDir))
        << toUtf8(entry.text(L"InstallLocation").value_or(L"(none)"));
    // No Modify or Repair: one feature, nothing to configure.
    EXPECT_EQ(entry.number(L"NoModify").value_or(0), 1U);
    EXPECT_EQ(entry.number(L"NoRepair").value_or(0), 1U);
    // The icon Apps & features shows: Windows Installer's copy of ARPPRODUCTICON's picture.
    const auto icon = p.icons.find(p.property(L"ARPPRODUCTICON"));
    ASSERT_NE(icon, p.icons.end()) << "ARPPRODUCTICON names no icon of the Icon table";
    const std::wstring productIcon = productInfo(p.productCode(), INSTALLPROPERTY_PRODUCTICON).value_or(L"");
    const std::optional<std::string> iconFile = readFile(productIcon);
    EXPECT_TRUE(iconFile && *iconFile == icon->second)
        << "the product's icon " << toUtf8(productIcon) << " is not the package's " << toUtf8(icon->first);
    if (const std::optional<std::wstring> displayIcon = entry.text(L"DisplayIcon")) {
        // PATH or PATH,INDEX, perhaps quoted.
        std::wstring path = displayIcon->substr(0, displayIcon->rfind(L','));
        path.erase(std::remove(path.begin(), path.end(), L'"'), path.end());
        const std::optional<std::string> shown = readFile(expanded(path));
        EXPECT_TRUE(shown && (*shown == icon->second || *shown == readFile(this->installed(L"zor-terminalw.exe"))))
            << "DisplayIcon " << toUtf8(*displayIcon) << " is neither the package's icon nor the program";
    }
}

TYPED_TEST(Msi, InstalledProgramPrintsTheVersion) {
    const Kind& k = *this->k;
    const std::wstring program = this->installed(L"zor-terminal.exe");
    const Finished run = runProgram(program, L"\"" + program + L"\" --version", true, 60000);
    ASSERT_TRUE(run.started) << "error " << run.startError;
    EXPECT_EQ(run.exitCode, 0U);
    EXPECT_EQ(run.out, "ZOR Terminal " + toUtf8(bundle().release) + " windows/amd64\n" +
                           toUtf8(k.release.property(L"ARPHELPLINK")) + "\n");
    EXPECT_EQ(run.err, "");
}

TYPED_TEST(Msi, RefusesThePreviousReleaseOverThisOne) {
    const Kind& k = *this->k;
    const PathValue path = readPath(environmentOf(k.scope));
    const MsiexecRun run = msiexec(L"/i \"" + k.previous.path + L"\"");
    ASSERT_TRUE(run.finished.started && !run.finished.timedOut) << run.describe();
    // ERROR_INSTALL_FAILURE, for the LaunchCondition that is false.
    EXPECT_EQ(run.finished.exitCode, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.describe();
    const std::wstring message = k.previous.downgradeMessage();
    ASSERT_NE(message, L"") << "the previous MSI has no downgrade LaunchCondition";
    const std::wstring log = readLog(run.log).text;
    if (log.find(message) == std::wstring::npos && underWine()) {
        relaxed("the downgrade message in msiexec's log",
                "Wine's msiexec refuses the package without logging the LaunchCondition's message; the log must "
                "show the condition's property set to this release's ProductCode instead");
        const std::wstring found = L"Property(S): " + k.previous.downgradeProperty() + L" = " + k.release.productCode();
        EXPECT_NE(log.find(found), std::wstring::npos) << "the log has no line " << toUtf8(found) << ":\n"
                                                       << logTail(run.log);
    } else {
        EXPECT_NE(log.find(message), std::wstring::npos)
            << "the log does not give the reason \"" << toUtf8(message) << "\":\n"
            << logTail(run.log);
    }
    EXPECT_EQ(productState(k.previous.productCode()), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(productInfo(k.release.productCode(), INSTALLPROPERTY_VERSIONSTRING).value_or(L"(none)"),
              k.release.version());
    EXPECT_TRUE(readFile(this->installed(L"zor-terminal.exe")) == readFile(bundle().program(L"zor-terminal.exe")))
        << "the installed program is no longer this release's";
    EXPECT_TRUE(readPath(environmentOf(k.scope)) == path)
        << "the refused install changed " << environmentOf(k.scope).name << ": " << path.describe() << " became "
        << readPath(environmentOf(k.scope)).describe();
}

// Unless kept, removes what the test left of its kind when it ends, so that after a failure
// halfway the next test's set-up installs afresh rather than over an unknown state.
class InstallKept {
public:
    explicit InstallKept(Kind& k) : k_(k) {}
    InstallKept(const InstallKept&) = delete;
    InstallKept& operator=(const InstallKept&) = delete;
    ~InstallKept() {
        if (!kept_) {
            const std::string problems = removeKind(k_);
            if (!problems.empty()) {
                std::fprintf(stderr, "install_test: could not remove after a failed check:\n%s", problems.c_str());
            }
        }
    }
    void keep() { kept_ = true; }

private:
    Kind& k_;
    bool kept_ = false;
};

// VALUE without its empty entries. Under Wine each upgrade leaves one (see samePathValue): a value
// from before a few more upgrades is compared so.
PathValue withoutEmptyEntries(const PathValue& value) {
    if (!value.present) {
        return value;
    }
    std::vector<std::wstring> kept = entriesOf(value.text());
    kept.erase(std::remove(kept.begin(), kept.end(), std::wstring()), kept.end());
    return pathValue(value.type, joinedEntries(kept));
}

// A GUID in the registry's spelling, {XXXXXXXX-...}, upper case; empty when none could be made.
std::wstring newGuid() {
    GUID guid{};
    wchar_t text[40] = L"";
    return SUCCEEDED(CoCreateGuid(&guid)) && StringFromGUID2(guid, text, 40) > 0 ? std::wstring(text) : std::wstring();
}

// COPY, another build of P's release: its MSI with a ProductCode and package code of its own and
// everything else the same, as two builds of one release whose bytes differ get (both codes come
// from the finished database). Its ProductCode goes to PRODUCT_CODE.
std::string anotherBuildOf(const Package& p, const std::wstring& copy, std::wstring& productCode) {
    if (!CopyFileW(p.path.c_str(), copy.c_str(), FALSE)) {
        const DWORD error = GetLastError();
        return "cannot copy " + toUtf8(p.path) + ": error " + std::to_string(error);
    }
    productCode = newGuid();
    const std::wstring packageCode = newGuid();
    if (productCode.empty() || packageCode.empty()) {
        return "CoCreateGuid failed";
    }
    MsiObject database;
    UINT r = MsiOpenDatabaseW(copy.c_str(), MSIDBOPEN_TRANSACT, database.out());
    if (r != ERROR_SUCCESS) {
        return "MsiOpenDatabaseW(" + toUtf8(copy) + ") failed with " + std::to_string(r);
    }
    {
        MsiObject view;
        const std::wstring query =
            L"UPDATE `Property` SET `Value` = '" + productCode + L"' WHERE `Property` = 'ProductCode'";
        r = MsiDatabaseOpenViewW(database.get(), query.c_str(), view.out());
        if (r == ERROR_SUCCESS) {
            r = MsiViewExecute(view.get(), 0);
        }
        if (r != ERROR_SUCCESS) {
            return "setting the copy's ProductCode failed with " + std::to_string(r);
        }
    }
    {
        constexpr UINT kPackageCode = 9;  // PID_REVNUMBER
        MsiObject summary;
        r = MsiGetSummaryInformationW(database.get(), nullptr, 1, summary.out());
        if (r == ERROR_SUCCESS) {
            r = MsiSummaryInfoSetPropertyW(summary.get(), kPackageCode, VT_LPSTR, 0, nullptr, packageCode.c_str());
        }
        if (r == ERROR_SUCCESS) {
            r = MsiSummaryInfoPersist(summary.get());
        }
        if (r != ERROR_SUCCESS) {
            return "setting the copy's package code failed with " + std::to_string(r);
        }
    }
    r = MsiDatabaseCommit(database.get());
    return r == ERROR_SUCCESS ? std::string() : "MsiDatabaseCommit failed with " + std::to_string(r);
}

// Another build of this release installs over the installed one as an upgrade, not a second
// product beside it, and this release's own build then installs over that one again.
TYPED_TEST(Msi, AnotherBuildOfThisReleaseReplacesItLeavingOneCopy) {
    Kind& k = *this->k;
    InstallKept kept(k);
    const std::wstring copy =
        scratch() / (std::wstring(L"another-build-") + (k.scope == Scope::User ? L"user" : L"machine") + L".msi");
    std::wstring other;
    ASSERT_EQ(anotherBuildOf(k.release, copy, other), "");
    const EnvironmentKey& env = environmentOf(k.scope);
    const PathValue installedPath = underWine() ? withoutEmptyEntries(readPath(env)) : readPath(env);
    for (const auto& [from, to] : {std::pair{copy, other}, std::pair{k.release.path, k.release.productCode()}}) {
        const std::wstring replaced = to == other ? k.release.productCode() : other;
        const MsiexecRun run = msiexec(L"/i \"" + from + L"\"");
        ASSERT_TRUE(run.succeeded()) << run.describe();
        EXPECT_EQ(productState(to), INSTALLSTATE_DEFAULT) << toUtf8(from);
        EXPECT_EQ(productState(replaced), INSTALLSTATE_UNKNOWN) << "the build it replaced is still registered";
        EXPECT_EQ(joined(relatedProducts(k.release.upgradeCode())), toUtf8(to))
            << "the products installed with our UpgradeCode";
        EXPECT_EQ(joined(filesIn(k.installDir)), joined(kInstalledFiles)) << toUtf8(k.installDir);
        for (const wchar_t* name : {L"zor-terminal.exe", L"zor-terminalw.exe"}) {
            EXPECT_TRUE(readFile(this->installed(name)) == readFile(bundle().program(name)))
                << "the installed " << toUtf8(name) << " is not this release's";
        }
        EXPECT_TRUE(samePathValue(readPath(env), installedPath))
            << env.name << ": " << readPath(env).describe() << "; before: " << installedPath.describe();
    }
    kept.keep();
}

// The command lines for administrators that README.txt gives: each indented line that starts
// with msiexec, in the installed copy.
std::string readmeMsiexecLines(const std::string& readme) {
    std::string lines;
    std::size_t at = 0;
    while (at < readme.size()) {
        std::size_t end = readme.find('\n', at);
        end = end == std::string::npos ? readme.size() : end;
        std::string line = readme.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("    msiexec ", 0) == 0) {
            lines += line.substr(4) + "\n";
        }
        at = end + 1;
    }
    return lines;
}

// LINE as a user types it in a new Command Prompt in FOLDER, which holds the MSIs under their
// published names; the log it names is written there. Retried and waited for as msiexec's own runs.
MsiexecRun typed(const std::string& line, const std::wstring& folder) {
    const std::wstring command(line.begin(), line.end());  // README's lines are ASCII
    const std::wstring log = folder + L"\\" + command.substr(command.rfind(L' ') + 1);
    return runMsiexec(
        "cmd /c " + line, [&] { return log; },
        [&](const std::wstring&) { return newCommandPrompt(command, false, 10 * 60 * 1000, folder); });
}

std::string baseName(const std::wstring& path) { return toUtf8(path.substr(path.find_last_of(L"\\/") + 1)); }

// README.txt's msiexec lines, run as written through Command Prompt: this kind's removal, its
// install (per-machine: the ADDTOPATH=0 one, which leaves the system PATH alone), the removal by
// product code, and its install again. Each ends with msiexec's success and the log the line names.
TYPED_TEST(Msi, ReadmeCommandLinesRunAsWrittenInCommandPrompt) {
    Kind& k = *this->k;
    const std::string user = baseName(bundle().userMsi);
    const std::string machine = baseName(bundle().machineMsi);
    const std::string expected = "msiexec /i " + user + " /qn /l*v install.log\n" + "msiexec /i " + machine +
                                 " /qn /l*v install.log\n" + "msiexec /i " + machine +
                                 " ADDTOPATH=0 /qn /l*v install.log\n" + "msiexec /x " + user +
                                 " /qn /l*v remove.log\n" + "msiexec /x " + machine + " /qn /l*v remove.log\n" +
                                 "msiexec /x {PRODUCT-CODE} /qn /l*v remove.log\n";
    const std::string lines = readmeMsiexecLines(readFile(this->installed(L"README.txt")).value_or(""));
    ASSERT_EQ(lines, expected) << "README.txt's msiexec lines";
    std::vector<std::string> line;
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
        line.push_back(lines.substr(at, lines.find('\n', at) - at));
    }
    const std::wstring folder = scratch() / L"published";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const std::wstring* msi : {&bundle().userMsi, &bundle().machineMsi}) {
        const std::wstring name = msi->substr(msi->find_last_of(L"\\/") + 1);
        ASSERT_TRUE(CopyFileW(msi->c_str(), (folder + L"\\" + name).c_str(), FALSE)) << "error " << GetLastError();
    }
    InstallKept kept(k);
    const EnvironmentKey& env = environmentOf(k.scope);
    const PathValue installedPath = underWine() ? withoutEmptyEntries(readPath(env)) : readPath(env);
    const auto run = [&](std::string text, INSTALLSTATE state) {
        const std::string code = "{PRODUCT-CODE}";
        if (const std::size_t at = text.find(code); at != std::string::npos) {
            text.replace(at, code.size(), toUtf8(k.release.productCode()));
        }
        const MsiexecRun done = typed(text, folder);
        EXPECT_TRUE(done.succeeded()) << done.describe();
        EXPECT_TRUE(done.logged()) << text << ": no log with an action's return value at " << toUtf8(done.log);
        EXPECT_EQ(productState(k.release.productCode()), state) << text;
        return done.succeeded();
    };
    const bool byUser = k.scope == Scope::User;
    ASSERT_TRUE(run(line[byUser ? 3 : 4], INSTALLSTATE_UNKNOWN));
    EXPECT_FALSE(fileExists(k.installDir)) << toUtf8(k.installDir) << " holds " << joined(filesIn(k.installDir));
    if (byUser) {
        ASSERT_TRUE(run(line[0], INSTALLSTATE_DEFAULT));
    } else {
        const PathValue system = readPath(kSystemEnvironment);
        ASSERT_TRUE(run(line[2], INSTALLSTATE_DEFAULT));
        EXPECT_TRUE(readPath(kSystemEnvironment) == system)
            << "ADDTOPATH=0 changed the system PATH: " << readPath(kSystemEnvironment).describe();
    }
    ASSERT_TRUE(run(line[5], INSTALLSTATE_UNKNOWN));
    ASSERT_TRUE(run(line[byUser ? 0 : 1], INSTALLSTATE_DEFAULT));
    for (const wchar_t* name : {L"zor-terminal.exe", L"zor-terminalw.exe"}) {
        EXPECT_TRUE(readFile(this->installed(name)) == readFile(bundle().program(name)))
            << "the installed " << toUtf8(name) << " is not this release's";
    }
    EXPECT_TRUE(samePathValue(readPath(env), installedPath))
        << env.name << " after README.txt's install line: " << readPath(env).describe()
        << "; after the first install: " << installedPath.describe();
    kept.keep();
}

TYPED_TEST(Msi, RemovalLeavesNothingOfOurs) {
    Kind& k = *this->k;
    const MsiexecRun run = msiexec(L"/x " + k.release.productCode());
    k.upgraded = false;
    ASSERT_TRUE(run.succeeded()) << run.describe();
    for (const Package* p : {&k.release, &k.previous}) {
        EXPECT_EQ(productState(p->productCode()), INSTALLSTATE_UNKNOWN) << toUtf8(p->productCode());
        for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            EXPECT_FALSE(RegKey(root, uninstallKey(p->productCode())).open())
                << hiveName(root) << "\\" << toUtf8(uninstallKey(p->productCode()));
        }
    }
    EXPECT_EQ(joined(relatedProducts(k.release.upgradeCode())), "");
    const std::wstring upgradeKey = k.upgradeCodes + packedCode(k.release.upgradeCode());
    EXPECT_FALSE(RegKey(k.root, upgradeKey).open()) << hiveName(k.root) << "\\" << toUtf8(upgradeKey);
    EXPECT_FALSE(fileExists(k.installDir)) << toUtf8(k.installDir) << " holds " << joined(filesIn(k.installDir));
    EXPECT_FALSE(fileExists(k.shortcut)) << toUtf8(k.shortcut);
    EXPECT_FALSE(fileExists(shortcutPath(k))) << toUtf8(shortcutPath(k));
    for (const EnvironmentKey* env : {&kUserEnvironment, &kSystemEnvironment}) {
        const PathValue path = readPath(*env);
        for (const std::wstring& entry : entriesOf(path.text())) {
            EXPECT_FALSE(!entry.empty() && samePath(entry, k.installDir))
                << env->name << " still names the folder: " << path.describe();
        }
    }
    // The keys the package's own Registry table names (HKCU 1, HKLM 2).
    for (const auto& [root, key] : k.release.registryKeys) {
        const HKEY hive = root == 1 ? HKEY_CURRENT_USER : root == 2 ? HKEY_LOCAL_MACHINE : k.root;
        EXPECT_FALSE(RegKey(hive, key).open()) << hiveName(hive) << "\\" << toUtf8(key);
    }
}

// ---------------------------------------------------------------------------------------------
// On PATH: each package adds its folder as one entry at the end of its PATH (the user's or the
// system's), keeps every other entry and the value's type, and takes back exactly that entry. Each
// case starts with nothing of ours installed and a PATH of its own making, and puts the machine's
// PATH back when it ends, whatever happened.

template <class S>
class OnPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (S::scope == Scope::Machine) {
            if (const std::string why = zor::test::skipUnlessElevated(); !why.empty()) {
                GTEST_SKIP() << why;
            }
        }
        ASSERT_TRUE(bundle().problem.empty()) << kIncompleteBundle;
        k = &kind(S::scope);
        ASSERT_TRUE(k->problem.empty()) << "the packages cannot be read (see Msi's first test)";
        const std::string problems = removeKind(*k);
        ASSERT_TRUE(problems.empty()) << "removing what an earlier test installed: " << problems;
    }
    void TearDown() override {
        if (k != nullptr) {
            const std::string problems = removeKind(*k);
            EXPECT_TRUE(problems.empty()) << "removing what the test installed: " << problems;
        }
    }

    // The PATHs a case may change: the user's always, the system's where the run may write it.
    static PathKeeper keeper() {
        std::vector<const EnvironmentKey*> keys{&kUserEnvironment};
        if (elevated()) {
            keys.push_back(&kSystemEnvironment);
        }
        return PathKeeper(keys);
    }

    // A PATH as Windows keeps one: REG_EXPAND_SZ, the entries it had, then one naming a variable
    // (unexpanded) and a folder with spaces in mixed case.
    [[nodiscard]] PathValue testPath(const PathValue& original) const {
        std::wstring text = original.present ? original.text() : std::wstring();
        if (!text.empty() && text.back() != L';') {
            text += L';';
        }
        text += L"%USERPROFILE%\\zor-terminal PATH test;" + scratch().path() + L"\\Folder With Spaces";
        return pathValue(REG_EXPAND_SZ, text);
    }

    [[nodiscard]] std::string install(const Package& p, const std::wstring& properties = L"") const {
        const MsiexecRun run = msiexec(L"/i \"" + p.path + L"\"" + (properties.empty() ? L"" : L" " + properties));
        return run.succeeded() ? std::string() : run.describe();
    }
    [[nodiscard]] std::string remove(const Package& p) const {
        const MsiexecRun run = msiexec(L"/x " + p.productCode());
        return run.succeeded() ? std::string() : run.describe();
    }
    [[nodiscard]] std::wstring installed(const wchar_t* name) const { return k->installDir + L"\\" + name; }

    Kind* k = nullptr;
};

TYPED_TEST_SUITE(OnPath, Scopes, ScopeNames);

TYPED_TEST(OnPath, OneEntryAtTheEndThroughRepairAndUpgradeTakenBackByteForByte) {
    const Kind& k = *this->k;
    const EnvironmentKey& env = environmentOf(k.scope);
    const PathKeeper keeper = this->keeper();
    withPathRestored(keeper, [&] {
        ASSERT_EQ(writePath(env, this->testPath(keeper.saved(env))), "");
        const PathValue before = readPath(env);
        const PathValue otherBefore = readPath(k.scope == Scope::User ? kSystemEnvironment : kUserEnvironment);
        ASSERT_EQ(before.type, static_cast<DWORD>(REG_EXPAND_SZ)) << before.describe();

        ASSERT_EQ(this->install(k.release), "");
        const PathValue installed = readPath(env);
        EXPECT_EQ(addedAtTheEnd(before, installed, k.installDir), "") << env.name;
        EXPECT_TRUE(readPath(k.scope == Scope::User ? kSystemEnvironment : kUserEnvironment) == otherBefore)
            << "the " << k.name << " package changed the other PATH";
        // A new Command Prompt, in a folder without our programs, finds both by name.
        const Finished run = newCommandPrompt(L"zor-terminal --version");
        EXPECT_EQ(run.out, "ZOR Terminal " + toUtf8(bundle().release) + " windows/amd64\n" +
                               toUtf8(k.release.property(L"ARPHELPLINK")) + "\n")
            << "zor-terminal --version by its bare name in a new Command Prompt: " << run.err;
        for (const wchar_t* name : {L"zor-terminal.exe", L"zor-terminalw.exe"}) {
            const std::wstring found = foundOnPath(name);
            EXPECT_TRUE(samePath(found, this->installed(name)))
                << toUtf8(name) << " found on PATH as " << toUtf8(found);
        }

        // A repair writes the entry again: still one, the value as it was.
        ASSERT_EQ(this->install(k.release, L"REINSTALL=ALL REINSTALLMODE=omus"), "");
        EXPECT_TRUE(samePathValue(readPath(env), installed))
            << "after a repair: " << readPath(env).describe() << ", after the install: " << installed.describe();

        // The previous release, then this one over it: one entry, the new folder's.
        ASSERT_EQ(this->remove(k.release), "");
        ASSERT_EQ(this->install(k.previous), "");
        ASSERT_EQ(this->install(k.release), "");
        EXPECT_EQ(addedAtTheEnd(before, readPath(env), k.installDir), "") << "after the upgrade";

        ASSERT_EQ(this->remove(k.release), "");
        const PathValue after = readPath(env);
        EXPECT_TRUE(samePathValue(after, before))
            << env.name << " after the removal: " << after.describe() << "; before the install: " << before.describe();
    });
}

TYPED_TEST(OnPath, NoPathBeforeTheInstallNoneAfterTheRemoval) {
    const Kind& k = *this->k;
    if (k.scope == Scope::Machine) {
        GTEST_SKIP() << "Windows always has a system PATH";
    }
    const PathKeeper keeper = this->keeper();
    withPathRestored(keeper, [&] {
        ASSERT_EQ(writePath(kUserEnvironment, PathValue()), "");
        ASSERT_FALSE(readPath(kUserEnvironment).present);
        ASSERT_EQ(this->install(k.release), "");
        const PathValue installed = readPath(kUserEnvironment);
        EXPECT_TRUE(installed.present && samePath(installed.text(), k.installDir)) << installed.describe();
        ASSERT_EQ(this->remove(k.release), "");
        EXPECT_FALSE(readPath(kUserEnvironment).present)
            << "the removal left " << readPath(kUserEnvironment).describe() << " where there was no PATH";
    });
}

TYPED_TEST(OnPath, AddToPathZeroLeavesEveryPathAlone) {
    const Kind& k = *this->k;
    const PathKeeper keeper = this->keeper();
    withPathRestored(keeper, [&] {
        const PathValue user = readPath(kUserEnvironment);
        const PathValue system = readPath(kSystemEnvironment);
        ASSERT_EQ(this->install(k.release, L"ADDTOPATH=0"), "");
        EXPECT_TRUE(fileExists(this->installed(L"zor-terminal.exe")));
        EXPECT_TRUE(readPath(kUserEnvironment) == user) << readPath(kUserEnvironment).describe();
        EXPECT_TRUE(readPath(kSystemEnvironment) == system) << readPath(kSystemEnvironment).describe();
        ASSERT_EQ(this->remove(k.release), "");
        EXPECT_TRUE(readPath(kUserEnvironment) == user) << readPath(kUserEnvironment).describe();
        EXPECT_TRUE(readPath(kSystemEnvironment) == system) << readPath(kSystemEnvironment).describe();
    });
}

// Both packages on one machine: each its own entry; removing one leaves the other's.
TEST(OnPathBoth, EachKeepsItsOwnEntry) {
    if (const std::string why = zor::test::skipUnlessElevated(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(bundle().problem.empty()) << kIncompleteBundle;
    Kind& user = kind(Scope::User);
    Kind& machine = kind(Scope::Machine);
    ASSERT_TRUE(user.problem.empty() && machine.problem.empty()) << "the packages cannot be read";
    ASSERT_EQ(removeKind(user) + removeKind(machine), "");
    const PathKeeper keeper(std::vector<const EnvironmentKey*>{&kUserEnvironment, &kSystemEnvironment});
    withPathRestored(keeper, [&] {
        const PathValue userBefore = readPath(kUserEnvironment);
        const PathValue systemBefore = readPath(kSystemEnvironment);
        for (const Kind* kk : {&user, &machine}) {
            const MsiexecRun run = msiexec(L"/i \"" + kk->release.path + L"\"");
            ASSERT_TRUE(run.succeeded()) << run.describe();
        }
        EXPECT_EQ(addedAtTheEnd(userBefore, readPath(kUserEnvironment), user.installDir), "") << "the user's PATH";
        EXPECT_EQ(addedAtTheEnd(systemBefore, readPath(kSystemEnvironment), machine.installDir), "")
            << "the system PATH";
        // Windows puts the system PATH before the user's.
        EXPECT_TRUE(samePath(foundOnPath(L"zor-terminal.exe"), machine.installDir + L"\\zor-terminal.exe"))
            << toUtf8(foundOnPath(L"zor-terminal.exe"));
        const MsiexecRun removed = msiexec(L"/x " + machine.release.productCode());
        ASSERT_TRUE(removed.succeeded()) << removed.describe();
        EXPECT_TRUE(samePathValue(readPath(kSystemEnvironment), systemBefore))
            << readPath(kSystemEnvironment).describe();
        EXPECT_EQ(addedAtTheEnd(userBefore, readPath(kUserEnvironment), user.installDir), "")
            << "the per-user entry after the per-machine package's removal";
        EXPECT_TRUE(samePath(foundOnPath(L"zor-terminal.exe"), user.installDir + L"\\zor-terminal.exe"))
            << toUtf8(foundOnPath(L"zor-terminal.exe"));
        const MsiexecRun last = msiexec(L"/x " + user.release.productCode());
        ASSERT_TRUE(last.succeeded()) << last.describe();
        EXPECT_TRUE(samePathValue(readPath(kUserEnvironment), userBefore)) << readPath(kUserEnvironment).describe();
    });
    EXPECT_EQ(removeKind(user) + removeKind(machine), "");
}

// Which action a log names as failed, read as Windows' msi and as Wine's writes one, and which
// msiexec failure under Wine is Wine's start-up failure: the log seen when Wine's msiexec could not
// start the removal of the older product stops inside RemoveExistingProducts. The Wine logs are
// Wine's msiexec's own (the action lines of this suite's runs, with the ones between left out
// where marked), in the ANSI code page and with Windows' UTF-16; the Windows logs are as Windows'
// msi writes them, a failed action's 3 followed by its enclosing actions'.
TEST(MsiexecLog, OnlyALogStoppedInsideAnActionWithNoneFailedIsWinesStartUpFailure) {
    const auto log = [](std::initializer_list<const wchar_t*> lines) {
        std::wstring text;
        for (const wchar_t* line : lines) {
            text += std::wstring(line) + L"\n";
        }
        return text;
    };
    // Wine's: a run of this release over the older one, up to its removal.
    const std::wstring wineUpToTheRemoval = log({
        L"=== Logging started: 1/5/2027  4:21:30 ===",
        L"Action 4:21:30: INSTALL. ",
        L"Action start 4:21:30: INSTALL.",
        L"=== Logging started: 1/5/2027  4:21:30 ===",
        L"Action 4:21:30: INSTALL. ",
        L"Action start 4:21:30: INSTALL.",
        L"Action start 4:21:30: FindRelatedProducts.",
        L"Found application: {09E04C8B-B937-5187-B31B-AF4FB2DBB36E}",
        L"Action ended 4:21:30: FindRelatedProducts. Return value 1.",
        L"Action start 4:21:30: LaunchConditions.",
        L"Action ended 4:21:30: LaunchConditions. Return value 1.",
        L"Action start 4:21:30: CostFinalize.",  // (ValidateProductID to FileCost, each 1)
        L"Action ended 4:21:30: CostFinalize. Return value 1.",
        L"Action start 4:21:30: MigrateFeatureStates.",
        L"Action ended 4:21:30: MigrateFeatureStates. Return value 0.",
        L"Action start 4:21:30: InstallValidate.",
        L"Action ended 4:21:30: InstallValidate. Return value 1.",
        L"Action 4:21:30: RemoveExistingProducts. Removing applications",
        L"Action start 4:21:30: RemoveExistingProducts.",
    });
    const std::wstring wineInstalled =
        wineUpToTheRemoval + log({
                                 L"Action ended 4:21:30: RemoveExistingProducts. Return value 1.",
                                 L"Action start 4:21:30: InstallFinalize.",  // (InstallInitialize to PublishProduct)
                                 L"Action start 4:21:30: InstallFiles.",
                                 L"Action ended 4:21:30: InstallFiles. Return value 1.",
                                 L"Action ended 4:21:30: InstallFinalize. Return value 1.",
                                 L"Action start 4:21:30: BroadcastEnvironmentChange.",
                                 L"Action ended 4:21:30: BroadcastEnvironmentChange. Return value 1.",
                                 L"Action ended 4:21:30: INSTALL. Return value 1.",
                                 L"Property(S): ProductCode = {745ADD53-A7E7-5A1C-B4BA-EE27B4509336}",
                                 L"Action ended 4:21:30: INSTALL. Return value 1.",
                             });
    // Wine's: the older release refused over this one.
    const std::wstring wineRefused = log({
        L"1: 0 2: 1033 3: 1252 ",
        L"=== Logging started: 1/5/2027  4:21:30 ===",
        L"Message type: 0, Argument: 1033, 1252",
        L"Message type: 1, Argument: ZOR Terminal",
        L"Action 4:21:30: INSTALL. ",
        L"Action start 4:21:30: INSTALL.",
        L"1: 0 2: 1033 3: 1252 ",
        L"1: 0 2: 1033 3: 1252 ",
        L"=== Logging started: 1/5/2027  4:21:30 ===",
        L"Message type: 0, Argument: 1033, 1252",
        L"Message type: 1, Argument: ZOR Terminal",
        L"Action 4:21:30: INSTALL. ",
        L"Action start 4:21:30: INSTALL.",
        L"1: ZOR Terminal 2: {09E04C8B-B937-5187-B31B-AF4FB2DBB36E} ",
        L"Action 4:21:30: FindRelatedProducts. Searching for related applications",
        L"Action start 4:21:30: FindRelatedProducts.",
        L"Found application: {745ADD53-A7E7-5A1C-B4BA-EE27B4509336}",
        L"Action ended 4:21:30: FindRelatedProducts. Return value 1.",
        L"Action 4:21:30: LaunchConditions. Evaluating launch conditions",
        L"Action start 4:21:30: LaunchConditions.",
        L"Action ended 4:21:30: LaunchConditions. Return value 0.",
        L"Action ended 4:21:30: INSTALL. Return value 0.",
        L"1: ZOR Terminal 2: {09E04C8B-B937-5187-B31B-AF4FB2DBB36E} 3: 0 ",
        L"Property(S): ProductCode = {09E04C8B-B937-5187-B31B-AF4FB2DBB36E}",
        L"1: 2 2: 0 ",
        L"1: 2 2: 1 ",
        L"Action ended 4:21:30: INSTALL. Return value 0.",
    });
    // Wine's: a file its folder's name was taken by, so InstallFiles failed inside InstallFinalize;
    // the rollback's actions come after INSTALL's ends.
    const std::wstring wineFileFailed =
        wineUpToTheRemoval + log({
                                 L"Action ended 4:21:54: RemoveExistingProducts. Return value 1.",
                                 L"Action start 4:21:54: InstallFinalize.",  // (InstallInitialize to PublishProduct)
                                 L"Action start 4:21:54: RemoveFiles.",
                                 L"Action ended 4:21:54: RemoveFiles. Return value 1.",
                                 L"Action 4:21:54: InstallFiles. Copying new files",
                                 L"Action start 4:21:54: InstallFiles.",
                                 L"File: zor-terminal.exe,  Directory: INSTALLDIR,  Size: 78336",
                                 L"Action ended 4:21:54: InstallFiles. Return value 0.",
                                 L"Action ended 4:21:54: InstallFinalize. Return value 0.",
                                 L"Action ended 4:21:54: INSTALL. Return value 0.",
                                 L"1: ZOR Terminal 2: {745ADD53-A7E7-5A1C-B4BA-EE27B4509336} 3: 0 ",
                                 L"Action ended 4:21:54: INSTALL. Return value 0.",
                                 L"Action 4:21:54: RemoveFiles. Removing files",
                                 L"Action start 4:21:54: RemoveFiles.",
                                 L"Action ended 4:21:54: RemoveFiles. Return value 1.",
                                 L"Action start 4:21:54: ProcessComponents.",
                                 L"Action ended 4:21:54: ProcessComponents. Return value 1.",
                             });
    // Windows': the older release refused over this one.
    const std::wstring windowsRefused = log({
        L"=== Verbose logging started: 1/5/2027  10:00:00  Build type: SHIP UNICODE 5.00.10011.00  Calling "
        L"process: C:\\WINDOWS\\system32\\msiexec.exe ===",
        L"MSI (c) (A0:B4) [10:00:00:100]: Doing action: INSTALL",
        L"Action start 10:00:00: INSTALL.",
        L"MSI (c) (A0:B4) [10:00:00:101]: Doing action: FindRelatedProducts",
        L"Action start 10:00:00: FindRelatedProducts.",
        L"Action ended 10:00:00: FindRelatedProducts. Return value 1.",
        L"MSI (c) (A0:B4) [10:00:00:102]: Doing action: LaunchConditions",
        L"Action start 10:00:00: LaunchConditions.",
        L"MSI (c) (A0:B4) [10:00:00:103]: Product: ZOR Terminal -- A newer release is already installed.",
        L"Action ended 10:00:00: LaunchConditions. Return value 3.",
        L"Action ended 10:00:00: INSTALL. Return value 3.",
    });
    // Windows': an action it did not run (0) in an install that went on and succeeded.
    const std::wstring windowsNotRun = log({
        L"Action start 10:00:00: INSTALL.",
        L"Action start 10:00:01: MigrateFeatureStates.",
        L"Action ended 10:00:01: MigrateFeatureStates. Return value 0.",
        L"Action start 10:00:01: InstallFinalize.",
        L"Action ended 10:00:02: InstallFinalize. Return value 1.",
        L"Action ended 10:00:02: INSTALL. Return value 1.",
    });
    const std::wstring start = L"Action start 10:00:01: InstallInitialize.\r\n";
    const std::wstring ok = L"Action ended 10:00:01: InstallInitialize. Return value 1.\r\n";
    const std::wstring removal = L"Action start 10:00:02: RemoveExistingProducts.\r\n";
    const struct {
        const char* name;
        std::wstring log;
        const wchar_t* failedOnWindows;  // the failed action as Windows' msi means its return values
        const wchar_t* failedUnderWine;  // and as Wine's does
        bool startUpFailure;             // under Wine, with 1359
    } cases[] = {
        {"Wine's, stopped inside RemoveExistingProducts", wineUpToTheRemoval, L"", L"", true},
        {"stopped inside its first action", start, L"", L"", true},
        {"an action failed, then stopped inside another",
         start + L"Action ended 10:00:01: InstallInitialize. Return value 3.\r\n" + removal, L"InstallInitialize",
         L"InstallInitialize", false},
        {"its last action ended", start + ok, L"", L"", false},
        {"Wine's, installed: MigrateFeatureStates' 0 stopped nothing", wineInstalled, L"", L"", false},
        {"Wine's, the older release refused", wineRefused, L"", L"LaunchConditions", false},
        {"Wine's, InstallFiles failed inside InstallFinalize", wineFileFailed, L"", L"InstallFiles", false},
        {"Windows', the older release refused", windowsRefused, L"LaunchConditions", L"LaunchConditions", false},
        {"Windows', an action not run in an install that succeeded", windowsNotRun, L"", L"", false},
        {"no action at all", L"=== Verbose logging started ===\r\n", L"", L"", false},
        {"empty", L"", L"", L"", false},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        for (const bool utf16 : {true, false}) {
            std::string bytes;
            if (utf16) {
                bytes = "\xFF\xFE";
                bytes.append(reinterpret_cast<const char*>(c.log.data()), c.log.size() * sizeof(wchar_t));
            } else {
                bytes = toUtf8(c.log);
            }
            const std::wstring path = dir / L"msiexec.log";
            ASSERT_TRUE(zor::test::writeFile(path, bytes));
            const std::string name = c.name + std::string(utf16 ? " (UTF-16)" : " (ANSI)");
            for (const bool wine : {false, true}) {
                const zor::test::MsiLog read = zor::test::readMsiLog(path, wine);
                EXPECT_EQ(read.text, c.log) << name;
                EXPECT_EQ(toUtf8(read.failedAction), toUtf8(wine ? c.failedUnderWine : c.failedOnWindows))
                    << name << (wine ? ", read as Wine's" : ", read as Windows'");
                EXPECT_EQ(zor::test::isWineStartUpFailure(ERROR_INTERNAL_ERROR, read, wine), wine && c.startUpFailure)
                    << name << (wine ? ", under Wine" : ", on Windows");
                EXPECT_FALSE(zor::test::isWineStartUpFailure(ERROR_INSTALL_FAILURE, read, wine)) << name;
                if (!read.failedAction.empty()) {
                    EXPECT_NE(read.lines.at(read.failedLine).find(L"Action ended "), std::wstring::npos) << name;
                    EXPECT_NE(read.lines.at(read.failedLine).find(read.failedAction), std::wstring::npos) << name;
                }
            }
        }
    }
}

// The bundle names its releases as the packages do.
TEST(Bundle, PackagesAreTheReleasesTheirNamesSay) {
    const Bundle& b = bundle();
    ASSERT_TRUE(b.problem.empty()) << b.problem;
    const struct {
        const std::wstring& file;
        const std::wstring& release;
        const wchar_t* allUsers;
    } cases[] = {{b.userMsi, b.release, L""},
                 {b.machineMsi, b.release, L"1"},
                 {b.previousUserMsi, b.previous, L""},
                 {b.previousMachineMsi, b.previous, L"1"}};
    for (const auto& c : cases) {
        const Package p = readPackage(c.file);
        ASSERT_TRUE(p.problem.empty()) << p.problem;
        EXPECT_EQ(p.version(), productVersionOf(c.release)) << toUtf8(c.file);
        EXPECT_EQ(p.property(L"ProductName"), std::wstring(kProductFolder)) << toUtf8(c.file);
        EXPECT_EQ(p.property(L"ALLUSERS"), c.allUsers) << toUtf8(c.file);
    }
    EXPECT_NE(readPackage(b.userMsi).upgradeCode(), readPackage(b.machineMsi).upgradeCode())
        << "the two kinds would replace each other";
}

// ---------------------------------------------------------------------------------------------
// Signatures

std::vector<std::wstring> signedFiles() {
    const Bundle& b = bundle();
    return {b.program(L"zor-terminal.exe"),
            b.program(L"zor-terminalw.exe"),
            b.userMsi,
            b.machineMsi,
            b.previousUserMsi,
            b.previousMachineMsi};
}

// WinVerifyTrust's answer, with its name where it is one a signature check is expected to give.
std::string trustText(LONG result) {
    static const std::map<LONG, const char*> names = {
        {ERROR_SUCCESS, "verified"},
        {CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT, a root this machine does not trust"},
        {TRUST_E_NOSIGNATURE, "TRUST_E_NOSIGNATURE"},
        {TRUST_E_BAD_DIGEST, "TRUST_E_BAD_DIGEST"},
        {TRUST_E_SUBJECT_FORM_UNKNOWN, "TRUST_E_SUBJECT_FORM_UNKNOWN"},
        {TRUST_E_EXPLICIT_DISTRUST, "TRUST_E_EXPLICIT_DISTRUST"},
        {CERT_E_CHAINING, "CERT_E_CHAINING"},
        {CERT_E_EXPIRED, "CERT_E_EXPIRED"},
        {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE"},
        {CERT_E_REVOKED, "CERT_E_REVOKED"},
        {CRYPT_E_SECURITY_SETTINGS, "CRYPT_E_SECURITY_SETTINGS"},
    };
    const auto found = names.find(result);
    return hex(result) + (found == names.end() ? std::string() : std::string(" (") + found->second + ")");
}

// A release signed with the throwaway test root, which no machine trusts (scripts/test, a machine
// that was not told to), gives CERT_E_UNTRUSTEDROOT; one signed with a real certificate verifies.
// With ZOR_TEST_ROOT_TRUSTED=1 the tester has made the machine trust the root, and only a full
// verification passes. Anything else (a changed byte, no signature, a wrong usage) is a fault.
bool acceptable(LONG result) {
    return result == ERROR_SUCCESS || (result == CERT_E_UNTRUSTEDROOT && !zor::test::rootTrusted());
}

// The rule acceptable() applies, for a failure's text.
std::string trustRule() {
    return zor::test::rootTrusted() ? " (ZOR_TEST_ROOT_TRUSTED=1: the root must be trusted)" : "";
}

// Whether no file of the release carries a signature: an unsigned build, checked by nothing here.
bool releaseUnsigned() {
    const std::vector<std::wstring> files = signedFiles();
    return std::all_of(files.begin(), files.end(),
                       [](const std::wstring& file) { return verifyTrust(file) == TRUST_E_NOSIGNATURE; });
}

TEST(Signatures, EveryFileIsSignedAndVerifiesUpToItsRoot) {
    ASSERT_TRUE(bundle().problem.empty()) << kIncompleteBundle;
    std::map<std::wstring, LONG> results;
    std::vector<std::wstring> unsignedFiles;
    for (const std::wstring& file : signedFiles()) {
        results[file] = verifyTrust(file);
        if (results[file] == TRUST_E_NOSIGNATURE) {
            unsignedFiles.push_back(file);
        }
    }
    if (unsignedFiles.size() == results.size()) {
        GTEST_SKIP() << "the release in this bundle is unsigned";
    }
    EXPECT_TRUE(unsignedFiles.empty()) << "some files are signed, these are not: " << joined(unsignedFiles);
    std::set<LONG> answers;
    for (const auto& [file, result] : results) {
        if (result != TRUST_E_NOSIGNATURE) {
            EXPECT_TRUE(acceptable(result))
                << toUtf8(file) << ": WinVerifyTrust says " << trustText(result) << trustRule();
            answers.insert(result);
        }
    }
    // One certificate signs a release: every file has the same answer.
    EXPECT_EQ(answers.size(), 1U) << "the signed files' signatures end in different answers";
    if (answers.size() == 1) {
        std::printf("the signed files' signatures: %s\n", trustText(*answers.begin()).c_str());
    }
}

TEST(Signatures, OneChangedByteBreaksTheSignature) {
    ASSERT_TRUE(bundle().problem.empty()) << kIncompleteBundle;
    const std::wstring original = bundle().program(L"zor-terminal.exe");
    const LONG before = verifyTrust(original);
    if (before == TRUST_E_NOSIGNATURE) {
        bool anySigned = false;
        for (const std::wstring& file : signedFiles()) {
            anySigned = anySigned || verifyTrust(file) != TRUST_E_NOSIGNATURE;
        }
        if (!anySigned) {
            GTEST_SKIP() << "the release in this bundle is unsigned";
        }
    }
    ASSERT_TRUE(acceptable(before)) << "the shipped program itself gives " << trustText(before) << trustRule();
    std::string bytes = readFile(original).value_or("");
    ASSERT_GT(bytes.size(), 4096U);
    // A byte in the middle: code, inside what the signature's digest covers.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] + 1);
    const std::wstring changed = scratch() / L"changed zor-terminal.exe";
    ASSERT_TRUE(zor::test::writeFile(changed, bytes));
    const LONG after = verifyTrust(changed);
    EXPECT_FALSE(acceptable(after)) << "a copy with one byte changed gives " << trustText(after);
    EXPECT_NE(after, TRUST_E_NOSIGNATURE) << "the changed copy lost its signature, not its digest";
    if (after != TRUST_E_BAD_DIGEST) {
        std::printf("note: a changed byte gives %s, not TRUST_E_BAD_DIGEST\n", trustText(after).c_str());
    }
}

// Windows' own verdict on the installed programs, as a user's machine judges them: the SDK's
// signtool (signtool.h). Each line "signtool verdict: ..." goes into the bundle's summary.md.
TYPED_TEST(Msi, SigntoolAcceptsTheInstalledPrograms) {
    const Kind& k = *this->k;
    const zor::test::Signtool signtool = zor::test::findSigntool();
    if (signtool.path.empty()) {
        std::printf("signtool verdict: %s: not run: no signtool\n", k.name.c_str());
        GTEST_SKIP() << "not run: no signtool";
    }
    if (releaseUnsigned()) {
        GTEST_SKIP() << "the release in this bundle is unsigned";
    }
    std::printf("signtool: %s (from %s)\n", toUtf8(signtool.path).c_str(), signtool.from.c_str());
    for (const wchar_t* name : {L"zor-terminal.exe", L"zor-terminalw.exe"}) {
        const std::wstring file = this->installed(name);
        std::string accepted;
        const zor::test::SigntoolAnswer answer = zor::test::signtoolVerify(signtool.path, file);
        const std::string failure = zor::test::signtoolFailure(answer, zor::test::rootTrusted(), accepted);
        std::printf("signtool verdict: %s, installed %s: %s\n", k.name.c_str(), toUtf8(name).c_str(),
                    zor::test::signtoolVerdict(answer, failure, accepted).c_str());
        EXPECT_TRUE(failure.empty()) << toUtf8(file) << ": " << failure;
    }
}

// ---------------------------------------------------------------------------------------------
// Open windows hear of the change: each package's own action broadcasts WM_SETTINGCHANGE
// "Environment" after the install and after the removal, since Windows Installer sends none while a
// restart is pending. A hidden top-level window of this test, on a thread of its own, counts what
// it receives; HWND_BROADCAST reaches invisible top-level windows too. The install leaves PATH
// alone (ADDTOPATH=0), so no broadcast of Windows Installer's own (it sends one only when it wrote
// the environment) can stand in for the package's; the action's line in the log says it ran.

class SettingChangeListener {
public:
    SettingChangeListener() {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &SettingChangeListener::run, this, 0, &threadId_);
        if (thread_ != nullptr && ready_ != nullptr) {
            WaitForSingleObject(ready_, 10000);
        }
    }
    ~SettingChangeListener() {
        if (thread_ != nullptr) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            WaitForSingleObject(thread_, 10000);
            CloseHandle(thread_);
        }
        if (ready_ != nullptr) {
            CloseHandle(ready_);
        }
    }
    SettingChangeListener(const SettingChangeListener&) = delete;
    SettingChangeListener& operator=(const SettingChangeListener&) = delete;

    [[nodiscard]] bool listening() const { return window_ != nullptr; }
    [[nodiscard]] std::string problem() const { return problem_; }
    // How many WM_SETTINGCHANGE "Environment" the window has received so far.
    [[nodiscard]] LONG environmentChanges() const { return InterlockedCompareExchange(&changes_, 0, 0); }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_SETTINGCHANGE && lParam != 0 &&
            lstrcmpW(reinterpret_cast<const wchar_t*>(lParam), L"Environment") == 0) {
            auto* self = reinterpret_cast<SettingChangeListener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr) {
                InterlockedIncrement(&self->changes_);
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    static DWORD WINAPI run(void* parameter) {
        auto* self = static_cast<SettingChangeListener*>(parameter);
        const wchar_t* const className = L"zor-terminal install_test listener";
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &SettingChangeListener::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className;
        if (RegisterClassW(&windowClass) == 0) {
            const DWORD error = GetLastError();
            if (error != ERROR_CLASS_ALREADY_EXISTS) {
                self->problem_ = "RegisterClassW failed: error " + std::to_string(error);
                SetEvent(self->ready_);
                return 0;
            }
        }
        // Top-level (no parent, not HWND_MESSAGE, which broadcasts skip) and never shown.
        SetLastError(ERROR_SUCCESS);
        const HWND window = CreateWindowExW(0, className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                            windowClass.hInstance, nullptr);
        if (window == nullptr) {
            // Under Wine with no display, CreateWindowExW fails without setting an error (0).
            self->problem_ = "CreateWindowExW failed: error " + std::to_string(GetLastError());
            SetEvent(self->ready_);
            return 0;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
        SetEvent(self->ready_);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        DestroyWindow(window);
        return 0;
    }

    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    std::string problem_;
    mutable LONG changes_ = 0;
};

TYPED_TEST(OnPath, OpenWindowsHearOfTheEnvironmentChangeAfterInstallAndRemoval) {
    const Kind& k = *this->k;
    const SettingChangeListener listener;
    ASSERT_TRUE(listener.listening()) << "no window to listen with: " << listener.problem();
    const PathKeeper keeper = this->keeper();
    withPathRestored(keeper, [&] {
        const struct {
            const char* what;
            std::wstring arguments;
        } cases[] = {{"the install", L"/i \"" + k.release.path + L"\" ADDTOPATH=0"},
                     {"the removal", L"/x " + k.release.productCode()}};
        for (const auto& c : cases) {
            const LONG before = listener.environmentChanges();
            const MsiexecRun run = msiexec(c.arguments);
            ASSERT_TRUE(run.succeeded()) << c.what << ": " << run.describe();
            // The action's own line: "sent", or a time-out or failure it logged and let pass.
            const std::wstring log = readLog(run.log).text;
            EXPECT_NE(log.find(L"BroadcastEnvironmentChange: WM_SETTINGCHANGE \"Environment\""), std::wstring::npos)
                << c.what << ": the action's line is not in its log " << toUtf8(run.log) << ":\n"
                << logTail(run.log);
            // The message was sent (not posted) before msiexec ended; the window's thread may still
            // be counting it.
            for (int wait = 0; wait < 50 && listener.environmentChanges() == before; ++wait) {
                Sleep(100);
            }
            EXPECT_GT(listener.environmentChanges(), before)
                << c.what << ": the test's window received no WM_SETTINGCHANGE \"Environment\"";
        }
    });
}

// ---------------------------------------------------------------------------------------------
// The run

// Before anything: a product an aborted run left installed would turn the first install into an
// upgrade, or refuse it. After everything: nothing installed by this run is left.
class Cleaner : public ::testing::Environment {
public:
    void SetUp() override {
        if (!bundle().problem.empty()) {
            return;
        }
        std::string unreadable;
        const std::vector<std::pair<const EnvironmentKey*, PathValue>> earlier = SavedPath::load(unreadable);
        if (!unreadable.empty()) {
            FAIL() << "an earlier run was stopped and saved the PATH it found in " << toUtf8(SavedPath::file())
                   << ", which cannot be read: " << unreadable << "; set PATH back by hand and delete the file";
        }
        for (const Scope scope : {Scope::User, Scope::Machine}) {
            if (scope == Scope::Machine && !elevated()) {
                continue;
            }
            const Kind& k = kind(scope);
            if (!k.problem.empty()) {
                continue;
            }
            const std::string problems = removeAllOf(k.release.upgradeCode(), "before the tests");
            if (!problems.empty()) {
                std::fprintf(stderr, "install_test: could not remove an earlier run's products:\n%s", problems.c_str());
            }
        }
        // The machine's PATH as the run found it (once an earlier run's products are gone, and what
        // an earlier run that was stopped saved is back), kept in a file before anything changes
        // it, put back at the end whatever the tests did.
        if (!earlier.empty()) {
            const std::string problems = PathKeeper(earlier).restore();
            if (!problems.empty()) {
                FAIL() << "an earlier run was stopped and left PATH changed; " << problems
                       << "the values it saved stay in " << toUtf8(SavedPath::file());
            }
            std::printf(
                "note: an earlier run was stopped before it put PATH back: PATH is as that run found it "
                "again, from %s\n",
                toUtf8(SavedPath::file()).c_str());
            std::fflush(stdout);
            SavedPath::remove();
        }
        std::vector<const EnvironmentKey*> keys{&kUserEnvironment};
        if (elevated()) {
            keys.push_back(&kSystemEnvironment);
        }
        keeper_.emplace(keys);
        const std::string failed = SavedPath::save(keeper_->values());
        if (!failed.empty()) {
            keeper_.reset();
            FAIL() << "the tests change PATH, and cannot keep the PATH they found in a file first: " << failed;
        }
        runKeeper().store(&*keeper_);
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
        wchar_t stop[2];
        stopAfterPathWrite() = GetEnvironmentVariableW(L"ZOR_INSTALL_TEST_STOP_AFTER_PATH_WRITE", stop, 2) > 0;
    }
    void TearDown() override {
        if (!bundle().problem.empty()) {
            return;
        }
        for (const Scope scope : {Scope::User, Scope::Machine}) {
            Kind& k = kind(scope);
            if (k.problem.empty() && (scope == Scope::User || elevated())) {
                const std::string problems = removeKind(k);
                if (!problems.empty()) {
                    std::fprintf(stderr, "install_test: could not remove:\n%s", problems.c_str());
                }
            }
        }
        if (keeper_) {
            const std::string problems = keeper_->restore();
            if (!problems.empty()) {
                std::fprintf(stderr, "install_test: %sthe PATH the run found stays in %s; the next run puts it back\n",
                             problems.c_str(), toUtf8(SavedPath::file()).c_str());
            } else {
                SetConsoleCtrlHandler(onConsoleControl, FALSE);
                runKeeper().store(nullptr);
                SavedPath::remove();
            }
        }
    }

private:
    static std::atomic<const PathKeeper*>& runKeeper() {
        static std::atomic<const PathKeeper*> keeper{nullptr};
        return keeper;
    }
    // Ctrl+C, Ctrl+Break, a closed console, a sign-out or a shut-down: PATH is put back before the
    // process ends. The file stays: a program the run started may still write PATH after this, and
    // the next run's start checks it and says so.
    static BOOL WINAPI onConsoleControl(DWORD) {
        const PathKeeper* keeper = runKeeper().load();
        if (keeper != nullptr) {
            const std::string problems = keeper->restore();
            std::fprintf(stderr, "install_test: stopped: %s\n",
                         problems.empty() ? "PATH is put back as the run found it" : problems.c_str());
            std::fflush(stderr);
        }
        return FALSE;
    }

private:
    std::optional<PathKeeper> keeper_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const auto setup = [](wchar_t** args, int) {
        findBundle(args[0], args[1]);
        if (!bundle().problem.empty()) {
            std::fprintf(stderr, "install_test: %s\n", bundle().problem.c_str());
        }
        ::testing::AddGlobalTestEnvironment(new Cleaner);
        return true;
    };
    return zor::test::runTests(argc, argv,
                               {"install_test.exe RELEASE_DIR PREVIOUS_DIR [gtest flags]", 2, 2, setup, {}});
}
