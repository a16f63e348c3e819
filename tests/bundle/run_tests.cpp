// run-tests.exe, the test bundle's driver: runs each test program of the bundle in turn, prints
// one line for each and a closing "N passed, N failed" (test programs' runs), writes the merged
// JUnit report test-report.xml and the Markdown summary.md (summary.h) beside itself, again after
// every run so that a driver stopped from outside leaves them, and exits with 1 when anything
// failed.
//
// It must work on a Windows machine with nothing installed, from any folder, whatever the
// folder's name and the system's ANSI code page: only wide Windows calls.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle_runs.h"
#include "report.h"
#include "summary.h"
#include "test_support.h"
#include "win32/unique_handle.h"

namespace zor::bundle {
namespace {

using test::toUtf8;
using test::toWide;
using win32::UniqueHandle;

// Every run has a limit of its own (the table's minutes); all runs together get at most this
// many, so that the whole driver ends, with its report, well within a CI job's limit (60 minutes
// in .github/workflows/windows-bundle.yml): a run that would start after it is not started, and
// one that would run past it is stopped when it is reached.
constexpr ULONGLONG kTotalLimitMinutes = 45;
// Listing a program's cases takes no longer than starting it.
constexpr DWORD kListLimitMs = 60 * 1000;

// The system's text for an error code, in US English when the system has it, on one line.
std::string systemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0) {
        n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    std::wstring text(buffer == nullptr ? L"" : buffer, n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(code) : toUtf8(text) + " (error " + std::to_string(code) + ")";
}

// One line on standard output: through the console's wide call when it is a console, as UTF-8
// otherwise (a pipe or file of a CI agent), so no code page ever garbles a name.
void say(const std::string& line) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring w = toWide(line) + L"\r\n";
        WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    } else {
        const std::string bytes = line + "\r\n";
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

// The folder this program is in, from its own module path: the bundle's top folder.
std::wstring ownFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\'));
}

// Quoted so that the C runtime's and CommandLineToArgvW's splitting give `arg` back.
void appendArgument(std::wstring& line, std::wstring_view arg) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped; elsewhere they are literal.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// A new folder for the programs' reports and output, under the user's temporary folder, or the
// system's when the user's cannot be written to. Any letters may name it: each test program's
// entry point (tests/windows/support/entry.cpp) gets GoogleTest's report to a path it gives.
std::wstring makeWorkFolder(std::string& why) {
    const std::wstring name =
        L"zor-run-tests-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    for (const std::wstring& base : test::temporaryFolders()) {
        const std::wstring folder = base + name;
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
        why = "cannot make " + toUtf8(folder) + ": " + systemText(GetLastError());
    }
    return {};
}

using test::readFile;

// Written whole or not at all, so a reader never sees half a report.
std::string writeFile(const std::wstring& path, const std::string& bytes) {
    const DWORD error = test::replaceFile(path, bytes);
    return error == NO_ERROR ? std::string() : systemText(error);
}

template <typename Function>
Function ntdll(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// The real version (GetVersionExW answers what the manifest claims), and Wine's when under Wine.
std::string systemDescription() {
    std::string text = "Windows";
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (const auto get = ntdll<RtlGetVersion>("RtlGetVersion"); get != nullptr && get(&v) == 0) {
        text += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
                std::to_string(v.dwBuildNumber);
    }
    if (const std::optional<std::string> wine = test::wineVersion()) {
        text += " under Wine " + *wine;
    }
    return text;
}

bool elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    UniqueHandle owner(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// Whether this process's console can do what the console cases need: make a screen buffer and
// size it. Started from Command Prompt it can; under Wine only when started on a terminal; a
// service or some CI agents start it with no console at all.
bool consoleWorks() {
    UniqueHandle buffer(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr));
    return buffer.valid() && SetConsoleScreenBufferSize(buffer.get(), COORD{200, 200});
}

std::string timestamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return buffer;
}

// The name of a window station or a desktop.
std::string objectName(HANDLE object) {
    wchar_t name[256] = L"";
    if (object == nullptr ||
        !GetUserObjectInformationW(object, UOI_NAME, name, sizeof name - sizeof(wchar_t), nullptr)) {
        return {};
    }
    return toUtf8(name);
}

// A desktop handle from OpenInputDesktop, closed with its own call.
class DesktopHandle {
public:
    explicit DesktopHandle(HDESK desktop) : desktop_(desktop) {}
    DesktopHandle(const DesktopHandle&) = delete;
    DesktopHandle& operator=(const DesktopHandle&) = delete;
    ~DesktopHandle() {
        if (desktop_ != nullptr) {
            CloseDesktop(desktop_);
        }
    }
    [[nodiscard]] HDESK get() const { return desktop_; }

private:
    HDESK desktop_;
};

// Where this process's windows would appear. Only the interactive window station has visible
// display surfaces (USEROBJECTFLAGS' WSF_VISIBLE); a service's, or any in session 0 since Windows
// Vista's session 0 isolation, has none, and its message boxes appear on no screen. The desktop
// that receives input (OpenInputDesktop) is the one on the screen: "Default" while the user's
// desktop shows, Winlogon's while the screen is locked, none at all in a disconnected session.
DesktopFacts desktopFacts() {
    DesktopFacts facts;
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        facts.session = session;
    }
    const HWINSTA station = GetProcessWindowStation();  // the process's own; not to be closed
    facts.station = objectName(station);
    USEROBJECTFLAGS flags{};
    if (station != nullptr && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
        facts.stationVisible = (flags.dwFlags & WSF_VISIBLE) != 0;
    }
    const DesktopHandle input(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
    if (input.get() == nullptr) {
        facts.inputDesktopError = GetLastError();
    } else {
        facts.inputDesktop = objectName(input.get());
    }
    facts.ownDesktop = objectName(GetThreadDesktop(GetCurrentThreadId()));  // not to be closed
    wchar_t actions[8] = {};
    const DWORD n = GetEnvironmentVariableW(L"GITHUB_ACTIONS", actions, 8);
    facts.unattended = n > 0 && n < 8 && std::wstring_view(actions, n) == L"true";
    return facts;
}

struct Machine {
    std::wstring folder;  // the bundle's top folder
    std::wstring work;    // the reports' and outputs' folder
    bool consoleWorks = false;
    bool elevated = false;
    DesktopVerdict desktop;
};

// One run of `entry`'s program, stopped after `limitMs`. With `listOnly` it only lists its cases
// (--gtest_list_tests), which needs nothing the cases need.
ProgramRun runProgram(const BundleRun& entry, const Machine& machine, DWORD limitMs, bool listOnly = false) {
    ProgramRun run;
    run.program = toUtf8(entry.name);
    run.timeLimitSeconds = limitMs / 1000.0;
    const std::wstring exe = machine.folder + L"\\" + entry.exe;
    const std::wstring report = machine.work + L"\\" + entry.name + L".xml";
    const std::wstring log = machine.work + L"\\" + entry.name + L".log";
    const std::wstring results = machine.work + L"\\" + entry.name + L".results";
    DeleteFileW(report.c_str());
    DeleteFileW(results.c_str());
    // A report kept by an earlier run of the bundle must not pass for this run's, nor for a run
    // left out this time.
    const std::wstring kept = machine.folder + L"\\reports";
    const std::wstring keptReport = kept + L"\\" + entry.name + L".xml";
    DeleteFileW(keptReport.c_str());

    std::wstring line;
    appendArgument(line, exe);
    for (const wchar_t* const* arg = entry.args; *arg != nullptr; ++arg) {
        appendArgument(line, *arg);
    }
    if (!machine.elevated && entry.elevatedOnly != nullptr) {
        // Windows Installer refuses a per-machine install to a token without elevation; those
        // cases are left out, and the line and the report say so.
        appendArgument(line, std::wstring(L"--gtest_filter=-") + entry.elevatedOnly);
        run.leftOutFilter = toUtf8(entry.elevatedOnly);
        run.leftOutReason = "not elevated: run run-tests.cmd from a Command Prompt opened with Run as administrator";
    }
    if (listOnly) {
        appendArgument(line, L"--gtest_list_tests");
    }
    appendArgument(line, L"--gtest_output=xml:" + report);

    // Standard output and error go to one file, standard input is the null device; these are
    // the only handles the child inherits. The program and everything it starts are in one job,
    // so a program that hangs is stopped with its children, and none of them outlives the run.
    test::Launch launch{exe, line, machine.folder};
    launch.output = test::Output::File;
    launch.outputFile = log;
    launch.limitMs = limitMs;
    if (!machine.consoleWorks) {
        // Every test program is a console program and shares this process's console when it has
        // a usable one. Without one (a service, a CI agent that starts programs without one, Wine
        // off a terminal) each gets a console of its own, without a window so that nothing
        // appears on a desktop: the console cases must run, never skip, and on Windows fail
        // without a console, and end_to_end checks a launcher sharing its console.
        launch.flags = CREATE_NO_WINDOW;
    }
    SetEnvironmentVariableW(L"ZOR_TEST_REQUIRE_CONSOLE", entry.console ? L"1" : nullptr);
    // Where the program writes a line for each case (tests/windows/support/result_lines.h).
    SetEnvironmentVariableW(test::kResultsVariable, results.c_str());
    const unsigned retriesBefore = test::wineStartRetries;
    test::Process process = test::start(launch);
    SetEnvironmentVariableW(L"ZOR_TEST_REQUIRE_CONSOLE", nullptr);
    SetEnvironmentVariableW(test::kResultsVariable, nullptr);
    if (!process.started()) {
        const test::Finished& failed = process.startResult();
        run.end = ProgramRun::End::NotStarted;
        switch (failed.failedStep) {
            case test::StartStep::OutputFile:
            case test::StartStep::Input:
                run.startError = "cannot make " + toUtf8(log) + ": " + systemText(failed.startError);
                break;
            case test::StartStep::HandleList:
                run.startError = "cannot limit the handles it inherits: " + systemText(failed.startError);
                break;
            default:
                run.startError = toUtf8(entry.exe) + ": " + systemText(failed.startError);
                break;
        }
        return run;
    }
    // Whatever the program left running (a message box's process, a child it lost) ends with it.
    const test::Finished finished = process.finish();
    if (finished.timedOut) {
        run.end = ProgramRun::End::TimedOut;
    }
    run.exitCode = finished.exitCode;
    run.seconds = finished.seconds;

    run.output = readFile(log).value_or("");
    // This driver's own retries of the start (each said on its console) count with the program's.
    for (unsigned retry = retriesBefore; retry < test::wineStartRetries; ++retry) {
        run.output.insert(0, "retried under Wine: starting " + toUtf8(exe) + " (by run-tests)\r\n");
    }
    if (run.end == ProgramRun::End::Exited) {
        run.results = readFile(results);
    }
    DeleteFileW(log.c_str());
    DeleteFileW(results.c_str());
    // GoogleTest's own report, kept as it wrote it in the bundle's reports\ folder, for whoever
    // wants more than the merged report holds. Written first to the work folder.
    if (!listOnly && GetFileAttributesW(report.c_str()) != INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryW(kept.c_str(), nullptr);
        if (!MoveFileExW(report.c_str(), keptReport.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            const DWORD error = GetLastError();
            say("run-tests: cannot keep GoogleTest's report as " + toUtf8(keptReport) + ": " + systemText(error));
        }
    }
    DeleteFileW(report.c_str());
    return run;
}

// Everything the driver leaves beside run-tests.cmd, written whole again after every run (and
// before each, naming it as unfinished), so that a driver stopped from outside, by a cancelled CI
// job or the job's time limit, still leaves a report of all it did: test-report.xml and
// summary.md, for a CI job's summary page. Each file is written beside its final name and moved
// over it: a reader never sees half of one. Returns what could not be written, or nothing.
struct Reports {
    std::wstring folder;  // the bundle's top folder
    std::string name;     // the report's name: the folder's
    std::string started;  // when the driver started, local time
    ULONGLONG start = 0;  // GetTickCount64() then
    std::string system;   // the machine, as the first line describes it
};

std::string writeReports(const Reports& r, const std::vector<Verdict>& verdicts,
                         const std::vector<SummaryRun>& summaryRuns) {
    const std::wstring reportPath = r.folder + L"\\test-report.xml";
    const std::string report =
        mergedReport(r.name, r.started, static_cast<double>(GetTickCount64() - r.start) / 1000.0, verdicts);
    if (const std::string error = writeFile(reportPath, report); !error.empty()) {
        return "cannot write " + toUtf8(reportPath) + ": " + error;
    }
    const std::wstring summaryPath = r.folder + L"\\summary.md";
    const std::string summary = summaryMarkdown(r.system, closingLine(verdicts), summaryRuns);
    if (const std::string error = writeFile(summaryPath, summary); !error.empty()) {
        return "cannot write " + toUtf8(summaryPath) + ": " + error;
    }
    return {};
}

// What the first line says of the desktop when the GUI run cannot pass there.
std::string desktopNote(const DesktopVerdict& desktop) {
    switch (desktop.kind) {
        case DesktopVerdict::Kind::Interactive:
            return {};
        case DesktopVerdict::Kind::NoDesktop:
            return ", no interactive desktop (" + desktop.why + "): the GUI run is left out";
        case DesktopVerdict::Kind::Locked:
            return ", the screen does not show this session's desktop (" + desktop.why + "): the GUI run will fail";
    }
    return {};
}

int main() {
    // A test program that crashes must end and be reported, not wait for someone to close Windows
    // Error Reporting's dialog; children inherit this error mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Wine starts its desktop process when the first program asks for a window, and that process
    // keeps whatever handles its starter let children inherit. Started by the GUI launcher under
    // test, it held the end-to-end test's pipe to the launcher open, and the test waited for the
    // pipe's end forever. So this process starts it, first giving up inheritance of its own
    // standard handles (its children get theirs explicitly). On Windows the desktop always exists.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    }
    GetDesktopWindow();
    Machine machine;
    machine.folder = ownFolder();
    if (machine.folder.empty()) {
        say("run-tests: cannot find its own folder: " + systemText(GetLastError()));
        return 1;
    }
    std::string why;
    machine.work = makeWorkFolder(why);
    if (machine.work.empty()) {
        say("run-tests: " + why);
        return 1;
    }
    machine.elevated = elevated();
    machine.consoleWorks = consoleWorks();
    machine.desktop = judgeDesktop(desktopFacts());
    const std::string system = systemDescription() + ", " + (machine.elevated ? "elevated" : "not elevated");
    say("run-tests: " + system +
        (machine.consoleWorks ? "" : ", no usable console (each test program gets one of its own)") +
        desktopNote(machine.desktop));

    Reports reports;
    reports.folder = machine.folder;
    reports.name = toUtf8(machine.folder.substr(machine.folder.find_last_of(L'\\') + 1));
    reports.started = timestamp();
    reports.start = GetTickCount64();
    reports.system = system;
    const ULONGLONG deadline = reports.start + kTotalLimitMinutes * 60 * 1000;
    std::vector<Verdict> verdicts;
    std::vector<SummaryRun> summaryRuns;
    // Whether the last write failed; each failure is said once, and the exit status is that of
    // the last write, the report left behind.
    std::string writeError;
    const auto write = [&](const std::vector<Verdict>& v, const std::vector<SummaryRun>& runs) {
        std::string error = writeReports(reports, v, runs);
        if (!error.empty() && error != writeError) {
            say("run-tests: " + error);
        }
        writeError = std::move(error);
    };
    for (const BundleRun& entry : kBundleRuns) {
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG left = deadline > now ? deadline - now : 0;
        std::string output;
        if (entry.gui && machine.desktop.kind == DesktopVerdict::Kind::NoDesktop) {
            // Its cases are listed, so that the report names each one it leaves out.
            const ProgramRun list =
                runProgram(entry, machine, static_cast<DWORD>(std::min<ULONGLONG>(left, kListLimitMs)), true);
            const std::vector<std::string> cases = list.end == ProgramRun::End::Exited && list.exitCode == 0
                                                       ? listedTests(list.output)
                                                       : std::vector<std::string>();
            verdicts.push_back(notRun(toUtf8(entry.name), cases, "no interactive desktop", machine.desktop.why));
        } else if (left == 0) {
            ProgramRun late;
            late.program = toUtf8(entry.name);
            late.end = ProgramRun::End::NotStarted;
            late.startError =
                "all runs together may take " + std::to_string(kTotalLimitMinutes) + " minutes, and they were used up";
            verdicts.push_back(judge(late));
        } else {
            std::vector<Verdict> pending = verdicts;
            pending.push_back(stillRunning(toUtf8(entry.name)));
            std::vector<SummaryRun> pendingRuns = summaryRuns;
            pendingRuns.push_back({toUtf8(entry.name), pending.back().line, {}});
            write(pending, pendingRuns);
            const DWORD limit = static_cast<DWORD>(std::min<ULONGLONG>(left, ULONGLONG{entry.minutes} * 60 * 1000));
            ProgramRun run = runProgram(entry, machine, limit);
            verdicts.push_back(judge(run));
            output = std::move(run.output);
        }
        say(verdicts.back().line);
        // What a program has to tell the tester whatever its verdict (the install tests: a PATH
        // put back that an earlier, stopped run changed) goes under its line.
        for (const std::string_view line : outputLines(output)) {
            if (line.starts_with("note: ")) {
                say("      " + std::string(line));
            }
        }
        summaryRuns.push_back({toUtf8(entry.name), verdicts.back().line, std::move(output)});
        write(verdicts, summaryRuns);
    }
    RemoveDirectoryW(machine.work.c_str());

    bool passed = writeError.empty();
    for (const Verdict& v : verdicts) {
        passed = passed && v.passed;
    }
    say(closingLine(verdicts));
    return passed ? 0 : 1;
}

}  // namespace
}  // namespace zor::bundle

int wmain(int argc, wchar_t**) {
    if (argc > 1) {
        zor::bundle::say("usage: run-tests.cmd (it takes no arguments)");
        return 2;
    }
    return zor::bundle::main();
}
