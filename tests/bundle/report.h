// The test bundle's driver, its portable half: reading a test program's result lines, judging how
// the program's run ended, the one line printed for it, and the merged JUnit report.
// Standard C++ only, so it is unit-tested natively; run_tests.cpp does the Windows part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result_lines.h"

namespace zor::bundle {

// The merged report's <testsuite> elements for one run's result lines (result_lines.h), which its
// program wrote case by case: suites and class names prefixed with the program's name, a failure's
// first lines and a skip's reason as their messages. GoogleTest's own XML report of the run is kept
// beside the merged one as GoogleTest wrote it; nothing here reads it.
std::string suitesOf(std::string_view program, const std::vector<test::ResultLine>& cases);

// How one run of a test program went, as the driver saw it.
struct ProgramRun {
    std::string program;
    double seconds = 0;
    enum class End { Exited, TimedOut, NotStarted } end = End::Exited;
    std::uint32_t exitCode = 0;
    double timeLimitSeconds = 0;         // when TimedOut
    std::string startError;              // when NotStarted: why
    std::optional<std::string> results;  // its result lines' file, when the program wrote one
    std::string output;                  // standard output and standard error, as written
    // Cases left out on purpose, and why (the per-machine cases without elevation).
    std::string leftOutFilter;
    std::string leftOutReason;
};

struct Verdict {
    bool passed = false;
    std::string line;    // "ok    NAME (...)", "FAIL  NAME (...)" or "skip  NAME (...)", without a line end
    std::string suites;  // this run's <testsuite> elements for the merged report
    int tests = 0;
    int failures = 0;
    int errors = 0;  // the run itself failed: crashed, timed out, no report, status without a failed case
    int skipped = 0;
    int disabled = 0;
    std::string notRunReason;  // the whole run was left out, for this reason (see notRun)
    int wineRetries = 0;       // starts of a program the test program retried under Wine
};

// A run passes when it exited with status 0, wrote result lines that read up to their "end" (its
// report), and no case failed. Its line also counts the starts the test program says it retried
// under Wine ("retried under Wine: starting ..." in its output), which never change the verdict
// but must not go unseen.
Verdict judge(const ProgramRun& run);

// The last test GoogleTest's console output says was started but never ended, or empty.
std::string unfinishedTest(std::string_view output);

// A program's output as lines, without their line ends ("\n" or "\r\n") and trailing blanks.
std::vector<std::string_view> outputLines(std::string_view output);

// The names ("Suite.Name") GoogleTest's --gtest_list_tests prints, in its order.
std::vector<std::string> listedTests(std::string_view output);

// A run left out as a whole on this machine, which is no failure: its line says why, and each of
// its cases (`cases`, as listedTests gives them; when none are known, one case "run") is in the
// report as skipped with the message "REASON: DETAIL".
Verdict notRun(std::string_view program, const std::vector<std::string>& cases, std::string_view reason,
               std::string_view detail);

// What the report says of a run while its program is running: a failure, so that a report left
// by a driver that was stopped (a cancelled job, a job's time limit) names the run it was in.
Verdict stillRunning(std::string_view program);

// What the driver finds out about its session before the GUI run (run_tests.cpp asks Windows).
struct DesktopFacts {
    std::optional<std::uint32_t> session;            // the session's number; nothing when unknown
    std::string station;                             // the process's window station's name
    std::optional<bool> stationVisible;              // its WSF_VISIBLE flag; nothing when unreadable
    std::optional<std::uint32_t> inputDesktopError;  // OpenInputDesktop's error, when it failed
    std::string inputDesktop;                        // the name of the desktop that receives input
    std::string ownDesktop;                          // the name of this thread's desktop
    bool unattended = false;                         // GITHUB_ACTIONS=true: nobody is at the screen
};

// Whether the GUI run can show its message boxes where the screen can be read: Interactive, it
// runs; NoDesktop, the session has no desktop anyone sees, and the run is left out (not run: no
// interactive desktop); Locked, there is one but it is not showing this process's desktop (a
// locked screen, a secure desktop, a disconnected session), and the run is made and fails as it
// always has, saying why; unless the run is unattended (a hosted runner, where nobody can unlock
// the screen or get past a first-run screen), where that desktop is as good as none: NoDesktop.
struct DesktopVerdict {
    enum class Kind { Interactive, NoDesktop, Locked } kind = Kind::Interactive;
    std::string why;  // empty when Interactive
};
DesktopVerdict judgeDesktop(const DesktopFacts& facts);

// The merged report: one <testsuites> root holding every run's <testsuite> elements.
std::string mergedReport(std::string_view name, std::string_view timestamp, double seconds,
                         const std::vector<Verdict>& verdicts);

// "N passed, N failed", counting test programs' runs, and when runs were left out
// ", N not run: REASON (NAME, ...)" for each reason. A run left out is neither.
std::string closingLine(const std::vector<Verdict>& verdicts);

// Text made safe for XML: ill-formed UTF-8 becomes U+FFFD, and characters XML 1.0 does not allow
// (most C0 controls) are dropped.
std::string xmlSafe(std::string_view text);

}  // namespace zor::bundle
