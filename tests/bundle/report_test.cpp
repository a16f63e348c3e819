// The test bundle driver's portable half: reading the test programs' result lines, the line for
// each run, and the merged report.
#include "report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::bundle {
namespace {

// A passing, a failing, a skipped and a disabled case, in two suites, as the listener writes
// them (tests/windows/support/result_lines.h), written out by hand.
const std::string kReport =
    "passed\tPipe\tPasses\t100\t\n"
    "failed\tPipe\tFails\t200\ta.cpp:21\\nExpected equality of these values:\\n  \"<a> & b\"\\n\n"
    "skipped\tPipe\tSkips\t0\tno console screen buffer\\n  (not on a terminal)\n"
    "disabled\tLater\tDISABLED_NotYet\t0\t\n"
    "passed\tLater\tAlsoPasses\t100\t\n"
    "end\n";

const std::string kAllPass =
    "passed\tVersion\tOne\t100\t\r\n"
    "passed\tVersion\tTwo\t100\t\r\n"
    "end\r\n";

// GoogleTest's console output of a run that started Pipe.Crashes and never got to its end.
const std::string kCrashedOutput =
    "[==========] Running 3 tests from 1 test suite.\r\n"
    "[ RUN      ] Pipe.Passes\r\n"
    "[       OK ] Pipe.Passes (1 ms)\r\n"
    "[ RUN      ] Pipe.Fails\r\n"
    "[  FAILED  ] Pipe.Fails (2 ms)\r\n"
    "[ RUN      ] Pipe.Crashes\r\n";

ProgramRun exited(std::uint32_t code, std::optional<std::string> results, std::string output = {}) {
    ProgramRun r;
    r.program = "prog";
    r.seconds = 1.25;
    r.exitCode = code;
    r.results = std::move(results);
    r.output = std::move(output);
    return r;
}

TEST(ReadResultLines, EveryCaseWithItsOutcomeAndItsTextUnescaped) {
    using Status = test::ResultLine::Status;
    const test::ResultFile r = test::readResultLines(kReport);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.ended);
    struct Expected {
        Status status;
        const char* suite;
        const char* name;
        std::uint64_t milliseconds;
        const char* text;
    };
    const std::vector<Expected> expected = {
        {Status::Passed, "Pipe", "Passes", 100, ""},
        {Status::Failed, "Pipe", "Fails", 200, "a.cpp:21\nExpected equality of these values:\n  \"<a> & b\"\n"},
        {Status::Skipped, "Pipe", "Skips", 0, "no console screen buffer\n  (not on a terminal)"},
        {Status::Disabled, "Later", "DISABLED_NotYet", 0, ""},
        {Status::Passed, "Later", "AlsoPasses", 100, ""},
    };
    ASSERT_EQ(r.cases.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const test::ResultLine& c = r.cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, expected[i].status);
        EXPECT_EQ(c.suite, expected[i].suite);
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.milliseconds, expected[i].milliseconds);
        EXPECT_EQ(c.text, expected[i].text);
    }
}

TEST(ReadResultLines, EveryEscapeComesBackAndALineWrittenReadsAsItWas) {
    const test::ResultFile r = test::readResultLines("failed\tA/B\tc/0\t7\tback\\\\slash\\ttab\\r\\ncr lf\\\\n\nend\n");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.cases.size(), 1u);
    EXPECT_EQ(r.cases[0].suite, "A/B");
    EXPECT_EQ(r.cases[0].name, "c/0");
    EXPECT_EQ(r.cases[0].text, "back\\slash\ttab\r\ncr lf\\n");
    // The writer's line for that case is the one read.
    EXPECT_EQ(test::resultLine(r.cases[0]), "failed\tA/B\tc/0\t7\tback\\\\slash\\ttab\\r\\ncr lf\\\\n\n");
}

TEST(ReadResultLines, WhatIsNotALineIsRefusedWithTheReason) {
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"passed\tA\tb\t1\t\n", ""},
        {"passed\tA\tb\t1\t\t\n", "line 1 has 6 fields, not 5"},
        {"end\npassed\tA\tb\t1\t\n", "line 2 comes after \"end\""},
        {"ran\tA\tb\t1\t\n", "line 1: \"ran\" is no status"},
        {"passed\tA\tb\t-1\t\n", "line 1: \"-1\" is no time in milliseconds"},
        {"passed\tA\t\t1\t\n", "line 1: an empty name or an unknown escape"},
        {"failed\tA\tb\t1\tx\\q\n", "line 1: an empty name or an unknown escape"},
        {"failed\tA\tb\t1\tends in \\\n", "line 1: an empty name or an unknown escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(test::readResultLines(c.text).error, c.reason);
    }
    // Lines cut short by a crash read, without their end.
    const test::ResultFile cut = test::readResultLines("passed\tA\tb\t1\t\n");
    EXPECT_FALSE(cut.ended);
    EXPECT_EQ(cut.cases.size(), 1u);
}

TEST(SuitesOf, SuitesAndClassNamesCarryTheProgramsNameWithEachCasesOutcome) {
    const std::string s = suitesOf("end_to_end_gui", test::readResultLines(kReport).cases);
    EXPECT_EQ(s,
              "  <testsuite name=\"end_to_end_gui.Pipe\" tests=\"3\" failures=\"1\" disabled=\"0\" skipped=\"1\" "
              "errors=\"0\" time=\"0.300\">\n"
              "    <testcase name=\"Passes\" classname=\"end_to_end_gui.Pipe\" status=\"run\" result=\"completed\" "
              "time=\"0.100\" />\n"
              "    <testcase name=\"Fails\" classname=\"end_to_end_gui.Pipe\" status=\"run\" result=\"completed\" "
              "time=\"0.200\">\n"
              "      <failure message=\"a.cpp:21&#x0A;Expected equality of these values:&#x0A;  &quot;&lt;a&gt; "
              "&amp; b&quot;&#x0A;\" type=\"\" />\n"
              "    </testcase>\n"
              "    <testcase name=\"Skips\" classname=\"end_to_end_gui.Pipe\" status=\"run\" result=\"skipped\" "
              "time=\"0.000\">\n"
              "      <skipped message=\"no console screen buffer (not on a terminal)\" />\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "  <testsuite name=\"end_to_end_gui.Later\" tests=\"2\" failures=\"0\" disabled=\"1\" skipped=\"0\" "
              "errors=\"0\" time=\"0.100\">\n"
              "    <testcase name=\"DISABLED_NotYet\" classname=\"end_to_end_gui.Later\" status=\"notrun\" "
              "result=\"suppressed\" time=\"0.000\" />\n"
              "    <testcase name=\"AlsoPasses\" classname=\"end_to_end_gui.Later\" status=\"run\" "
              "result=\"completed\" time=\"0.100\" />\n"
              "  </testsuite>\n");
    EXPECT_EQ(suitesOf("p", {}), "");
}

TEST(Judge, TheLineForEachWayARunEnds) {
    ProgramRun timedOut = exited(1, std::nullopt, kCrashedOutput);
    timedOut.end = ProgramRun::End::TimedOut;
    timedOut.timeLimitSeconds = 900;
    ProgramRun notStarted = exited(0, std::nullopt);
    notStarted.end = ProgramRun::End::NotStarted;
    notStarted.startError = "tests\\install_test.exe: The system cannot find the file specified. (error 2)";
    ProgramRun leftOut = exited(0, kAllPass);
    leftOut.leftOutFilter = "*Machine*";
    leftOut.leftOutReason = "not elevated";
    struct Case {
        const char* what;
        ProgramRun run;
        bool passed;
        const char* line;
    } cases[] = {
        {"all passed", exited(0, kAllPass), true, "ok    prog (2 tests, 1.2 s)"},
        {"a failure, a skip, a disabled case", exited(1, kReport), false,
         "FAIL  prog (1 of 5 failed: Pipe.Fails, 1 skipped: Pipe.Skips (no console screen buffer (not on a terminal)), "
         "1 disabled, 1.2 s)"},
        {"a crash: no report", exited(0xC0000005, std::nullopt, kCrashedOutput), false,
         "FAIL  prog (exit status 0xC0000005, no report; it was running Pipe.Crashes, 1.2 s)"},
        {"a crash after some cases: lines without their end",
         exited(0xC0000005, kReport.substr(0, kReport.find("skipped")), kCrashedOutput), false,
         "FAIL  prog (exit status 0xC0000005, no report; it was running Pipe.Crashes, 1.2 s)"},
        {"a crash before any case: an empty file", exited(0xC0000005, "", kCrashedOutput), false,
         "FAIL  prog (exit status 0xC0000005, no report; it was running Pipe.Crashes, 1.2 s)"},
        {"status 0 but no report", exited(0, std::nullopt), false, "FAIL  prog (exit status 0, no report, 1.2 s)"},
        {"a failing status though every case passed", exited(3, kAllPass), false,
         "FAIL  prog (2 tests, exit status 3 though no test failed, 1.2 s)"},
        {"status 0 though a case failed", exited(0, kReport), false,
         "FAIL  prog (1 of 5 failed: Pipe.Fails, exit status 0 though tests failed, 1 skipped: Pipe.Skips (no console "
         "screen buffer (not on a terminal)), 1 disabled, 1.2 s)"},
        {"a line that does not read", exited(1, "passed\tPipe\tPasses\n" + kReport), false,
         "FAIL  prog (its report does not read (line 1 has 3 fields, not 5), 1.2 s)"},
        {"timed out", timedOut, false,
         "FAIL  prog (still running after 900 s, stopped; it was running Pipe.Crashes, 1.2 s)"},
        {"not started", notStarted, false,
         "FAIL  prog (cannot start: tests\\install_test.exe: The system cannot find the file specified. (error 2), "
         "1.2 s)"},
        {"cases left out", leftOut, true, "ok    prog (2 tests, not run: *Machine* (not elevated), 1.2 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict v = judge(c.run);
        EXPECT_EQ(v.passed, c.passed);
        EXPECT_EQ(v.line, c.line);
    }
}

TEST(Judge, ManySkipsAreGroupedByReasonAndLongListsCut) {
    std::string lines;
    for (int i = 0; i < 14; ++i) {
        const std::string reason = i < 7 ? "no console" : "not elevated";
        lines += (i % 2 == 0 ? "skipped\tS\tT" + std::to_string(i) + "\t0\t" + reason
                             : "failed\tS\tT" + std::to_string(i) + "\t0\tx") +
                 "\n";
    }
    lines += "end\n";
    EXPECT_EQ(judge(exited(1, lines)).line,
              "FAIL  prog (7 of 14 failed: S.T1, S.T3, S.T5, S.T7, S.T9, S.T11, S.T13, 7 skipped: S.T0, S.T2, S.T4, "
              "S.T6 (no console); S.T8, S.T10, S.T12 (not elevated), 1.2 s)");
    std::string many;
    for (int i = 0; i < 12; ++i) {
        many += "failed\tS\tT" + std::to_string(i) + "\t0\tx\n";
    }
    many += "end\n";
    EXPECT_EQ(
        judge(exited(1, many)).line,
        "FAIL  prog (12 of 12 failed: S.T0, S.T1, S.T2, S.T3, S.T4, S.T5, S.T6, S.T7, S.T8, S.T9 and 2 more, 1.2 s)");
    // A skip without a reason says so.
    EXPECT_EQ(judge(exited(0, "skipped\tS\tT\t0\t\nend\n")).line,
              "ok    prog (1 test, 1 skipped: S.T (no reason given), 1.2 s)");
}

TEST(UnfinishedTest, TheLastStartedTestWithoutAnEnd) {
    EXPECT_EQ(unfinishedTest(kCrashedOutput), "Pipe.Crashes");
    EXPECT_EQ(unfinishedTest(kCrashedOutput + "[  SKIPPED ] Pipe.Crashes (0 ms)\n"), "");
    EXPECT_EQ(unfinishedTest("[ RUN      ] A.b\n[       OK ] A.b (1 ms)\n"), "");
    EXPECT_EQ(unfinishedTest("no test output at all"), "");
    // An end line of another test does not end the one running.
    EXPECT_EQ(unfinishedTest("[ RUN      ] A.b\n[  FAILED  ] A.bc (1 ms)\n"), "A.b");
}

TEST(MergedReport, OneRootCountingEveryRunWithTheRunsOwnFailures) {
    ProgramRun crashed = exited(0xC0000005, std::nullopt, "out \x01 with ]]> inside, and \xff\n");
    crashed.program = "crashy";
    ProgramRun leftOut = exited(0, kAllPass);
    leftOut.program = "install";
    leftOut.leftOutFilter = "*Machine*";
    leftOut.leftOutReason = "not \"elevated\"";
    const std::vector<Verdict> verdicts = {judge(exited(1, kReport)), judge(crashed), judge(leftOut)};
    const std::string merged = mergedReport("bundle & co", "2026-10-31T10:00:00", 12.5, verdicts);

    EXPECT_EQ(merged.substr(0, merged.find('\n', merged.find('\n') + 1) + 1),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"bundle &amp; co\" tests=\"9\" "
              "failures=\"1\" disabled=\"1\" skipped=\"2\" errors=\"1\" time=\"12.500\" "
              "timestamp=\"2026-10-31T10:00:00\">\n");
    EXPECT_EQ(merged.substr(merged.size() - 14), "</testsuites>\n");
    // The crashed run: an error case, its output kept with the control character dropped, the
    // invalid byte replaced and the CDATA end split.
    EXPECT_NE(
        merged.find("<testsuite name=\"crashy\" tests=\"1\" failures=\"0\" disabled=\"0\" skipped=\"0\" "
                    "errors=\"1\" time=\"1.250\">\n    <testcase name=\"run\" classname=\"crashy\" status=\"run\" "
                    "result=\"completed\" time=\"1.250\">\n      <error message=\"exit status 0xC0000005, no "
                    "report\" type=\"run\" />\n    </testcase>\n    <system-out><![CDATA[out  with ]]]]><![CDATA[> "
                    "inside, and \xEF\xBF\xBD\n]]></system-out>\n  </testsuite>\n"),
        std::string::npos)
        << merged;
    EXPECT_NE(merged.find("<testsuite name=\"install.not-run\" tests=\"1\" failures=\"0\" disabled=\"0\" skipped=\"1\" "
                          "errors=\"0\" time=\"0\">\n    <testcase name=\"*Machine*\" classname=\"install\" "
                          "status=\"run\" result=\"skipped\" time=\"0\">\n      <skipped message=\"not "
                          "&quot;elevated&quot;\" />"),
              std::string::npos)
        << merged;
    EXPECT_NE(merged.find("<testsuite name=\"prog.Pipe\""), std::string::npos);
    EXPECT_NE(merged.find("<testsuite name=\"install.Version\""), std::string::npos);
}

TEST(MergedReport, KeepsOnlyTheLastPartOfALongOutput) {
    const std::string output = std::string(100 * 1024, 'a') + "\xC3\xA9" + std::string(64 * 1024 - 1, 'b');
    const std::string merged = mergedReport("b", "t", 1, {judge(exited(0xC0000005, std::nullopt, output))});
    // The cut falls inside "é"; the part kept starts after it, so no half character is left.
    EXPECT_NE(merged.find("<system-out><![CDATA[[... 102402 bytes before this left out]\nbbb"), std::string::npos);
    EXPECT_EQ(merged.find("aaaa"), std::string::npos) << "nothing from the output's start";
}

TEST(ClosingLine, CountsRuns) {
    EXPECT_EQ(closingLine({}), "0 passed, 0 failed");
    EXPECT_EQ(closingLine({judge(exited(0, kAllPass)), judge(exited(1, kReport)), judge(exited(0, kAllPass))}),
              "2 passed, 1 failed");
}

TEST(Judge, StartsRetriedUnderWineAreCountedButDoNotChangeTheVerdict) {
    const std::string retried =
        "retried under Wine: starting C:\\b\\zor-terminalw.exe failed with error 1359 (...)\r\n";
    const std::vector<Verdict> verdicts = {
        judge(exited(0, kAllPass, retried + "[ RUN      ] A.b\r\n" + retried)),
        judge(exited(1, kReport, retried)),
        judge(exited(0, kAllPass, "retried under Wine: 3 program start(s) in all\r\n")),
    };
    EXPECT_EQ(verdicts[0].line, "ok    prog (2 tests, 2 program starts retried under Wine, 1.2 s)");
    EXPECT_TRUE(verdicts[0].passed);
    EXPECT_FALSE(verdicts[1].passed);
    EXPECT_EQ(verdicts[2].line, "ok    prog (2 tests, 1.2 s)");
    EXPECT_EQ(closingLine(verdicts), "2 passed, 1 failed, 3 program starts retried under Wine");
}

TEST(ClosingLine, RunsLeftOutAreNeitherAndSayWhy) {
    const std::vector<Verdict> verdicts = {
        judge(exited(0, kAllPass)),
        notRun("gui", {"A.b"}, "no interactive desktop", "session 0"),
        judge(exited(1, kReport)),
        notRun("gui2", {}, "no interactive desktop", ""),
        notRun("bench", {}, "no time left", ""),
    };
    EXPECT_EQ(closingLine(verdicts),
              "1 passed, 1 failed, 2 not run: no interactive desktop (gui, gui2), 1 not run: no time left (bench)");
}

TEST(ListedTests, TheNamesGtestListTestsPrints) {
    // As GoogleTest 1.12 prints them, typed and parameterized suites with their comments, under
    // Wine with line ends of either kind.
    const std::string output =
        "CommandLine.\r\n"
        "  VersionIsPrintedForTheOptionAlone\r\n"
        "  EverythingElseIsRefused\n"
        "Msi/PerUser.  # TypeParam = zor::PerUser\n"
        "  InstallsTheReleaseFiles\n"
        "Cases/Search.\n"
        "  Finds/0  # GetParam() = 4-byte object <01-00 00-00>\n"
        "relaxed under Wine: a line that is not a suite\n"
        "  NotACase\n";
    EXPECT_EQ(listedTests(output),
              (std::vector<std::string>{"CommandLine.VersionIsPrintedForTheOptionAlone",
                                        "CommandLine.EverythingElseIsRefused", "Msi/PerUser.InstallsTheReleaseFiles",
                                        "Cases/Search.Finds/0"}));
    EXPECT_EQ(listedTests(""), std::vector<std::string>());
}

TEST(NotRun, EachCaseIsSkippedWithTheReasonAndTheRunPasses) {
    const Verdict v = notRun("end_to_end_gui", {"CommandLine.One", "CommandLine.Two", "Open.Three"},
                             "no interactive desktop", "it runs in session 0");
    EXPECT_TRUE(v.passed);
    EXPECT_EQ(v.line, "skip  end_to_end_gui (not run: no interactive desktop: it runs in session 0; 3 tests)");
    EXPECT_EQ(v.notRunReason, "no interactive desktop");
    const std::string merged = mergedReport("b", "t", 1, {v});
    EXPECT_NE(merged.find("<testsuites name=\"b\" tests=\"3\" failures=\"0\" disabled=\"0\" skipped=\"3\" "
                          "errors=\"0\""),
              std::string::npos)
        << merged;
    EXPECT_NE(merged.find("  <testsuite name=\"end_to_end_gui.CommandLine\" tests=\"2\" failures=\"0\" "
                          "disabled=\"0\" skipped=\"2\" errors=\"0\" time=\"0\">\n    <testcase name=\"One\" "
                          "classname=\"end_to_end_gui.CommandLine\" status=\"run\" result=\"skipped\" time=\"0\">\n"
                          "      <skipped message=\"no interactive desktop: it runs in session 0\" />\n"
                          "    </testcase>\n"),
              std::string::npos)
        << merged;
    EXPECT_NE(merged.find("<testsuite name=\"end_to_end_gui.Open\" tests=\"1\""), std::string::npos) << merged;

    // Cases the program could not list: the run is one skipped case.
    const std::string unlisted = mergedReport("b", "t", 1, {notRun("gui", {}, "no interactive desktop", "")});
    EXPECT_NE(unlisted.find("<testsuite name=\"gui\" tests=\"1\" failures=\"0\" disabled=\"0\" skipped=\"1\" "
                            "errors=\"0\" time=\"0\">\n    <testcase name=\"run\" classname=\"gui\" status=\"run\" "
                            "result=\"skipped\" time=\"0\">\n      <skipped message=\"no interactive desktop\" />"),
              std::string::npos)
        << unlisted;
}

TEST(StillRunning, ARunInProgressIsAFailureInTheReport) {
    // The report written before a program starts: should the driver be stopped, this is what the
    // report keeps of that run; the runs before it keep their own results.
    const Verdict v = stillRunning("install");
    EXPECT_FALSE(v.passed);
    EXPECT_EQ(v.line,
              "FAIL  install (did not end: run-tests.exe was stopped while this program ran (a cancelled job, "
              "or a job's time limit))");
    const std::string merged = mergedReport("b", "t", 1, {judge(exited(0, kAllPass)), v});
    EXPECT_NE(merged.find("tests=\"3\" failures=\"0\" disabled=\"0\" skipped=\"0\" errors=\"1\""), std::string::npos)
        << merged;
    EXPECT_NE(merged.find("<testsuite name=\"install\" tests=\"1\" failures=\"0\" disabled=\"0\" skipped=\"0\" "
                          "errors=\"1\" time=\"0\">\n    <testcase name=\"run\" classname=\"install\" "
                          "status=\"run\" result=\"completed\" time=\"0\">\n      <error message=\"did not "
                          "end: run-tests.exe was stopped while this program ran (a cancelled job, or a job's time "
                          "limit)\" type=\"run\" />"),
              std::string::npos)
        << merged;
    EXPECT_EQ(closingLine({v}), "0 passed, 1 failed");
}

TEST(JudgeDesktop, OnlyASessionWithoutAVisibleDesktopLeavesTheGuiRunOut) {
    using Kind = DesktopVerdict::Kind;
    // What Windows answers in each place, as its documentation describes it: an interactive logon
    // (session 1 or later, WinSta0 visible, input on "Default"); a service in session 0; a
    // service's own window station in a later session (a runner started as a service logon);
    // a locked screen (the input desktop is Winlogon's, or cannot be opened).
    DesktopFacts interactive;
    interactive.session = 1;
    interactive.station = "WinSta0";
    interactive.stationVisible = true;
    interactive.inputDesktop = "Default";
    interactive.ownDesktop = "Default";
    struct Case {
        const char* what;
        DesktopFacts facts;
        Kind kind;
        const char* why;
    };
    std::vector<Case> cases;
    cases.push_back({"an interactive logon", interactive, Kind::Interactive, ""});
    {
        DesktopFacts f = interactive;
        f.inputDesktop = "default";
        cases.push_back({"desktop names differ only in case", f, Kind::Interactive, ""});
    }
    {
        DesktopFacts f = interactive;
        f.session = 0;
        cases.push_back({"session 0", f, Kind::NoDesktop,
                         "it runs in session 0, where services run, which no user sees since Windows Vista"});
    }
    {
        DesktopFacts f = interactive;
        f.session = 2;
        f.station = "Service-0x0-3e7$";
        f.stationVisible = false;
        f.inputDesktopError = 5;
        cases.push_back({"a service's window station", f, Kind::NoDesktop,
                         "its window station \"Service-0x0-3e7$\" has no visible display surfaces (a service's or a "
                         "batch logon's)"});
    }
    {
        DesktopFacts f = interactive;
        f.inputDesktop = "Winlogon";
        cases.push_back({"a locked screen", f, Kind::Locked,
                         "the desktop that receives input is \"Winlogon\", not this process's \"Default\": the "
                         "screen is locked, or shows a secure desktop"});
    }
    {
        DesktopFacts f = interactive;
        f.inputDesktopError = 1;
        f.inputDesktop.clear();
        cases.push_back({"no input desktop to open", f, Kind::Locked,
                         "the desktop that receives input cannot be opened (error 1): the screen is locked, shows a "
                         "secure desktop, or the session is disconnected"});
    }
    {
        DesktopFacts f = interactive;
        f.inputDesktop = "Winlogon";
        f.unattended = true;
        cases.push_back(
            {"a locked screen on a hosted runner: as good as none", f, Kind::NoDesktop,
             "the desktop that receives input is \"Winlogon\", not this process's \"Default\": the "
             "screen is locked, or shows a secure desktop; nobody is there to unlock it (GITHUB_ACTIONS=true)"});
    }
    {
        DesktopFacts f = interactive;
        f.inputDesktopError = 5;
        f.inputDesktop.clear();
        f.unattended = true;
        cases.push_back({"no input desktop on a hosted runner", f, Kind::NoDesktop,
                         "the desktop that receives input cannot be opened (error 5): the screen is locked, shows a "
                         "secure desktop, or the session is disconnected; nobody is there to unlock it "
                         "(GITHUB_ACTIONS=true)"});
    }
    {
        DesktopFacts f = interactive;
        f.unattended = true;
        cases.push_back({"the desktop showing on a hosted runner", f, Kind::Interactive, ""});
    }
    {
        // What cannot be found out never leaves the run out: it runs, and fails if it must.
        DesktopFacts f = interactive;
        f.session.reset();
        f.stationVisible.reset();
        cases.push_back({"nothing known of the session or the station", f, Kind::Interactive, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopVerdict v = judgeDesktop(c.facts);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.why, c.why);
    }
}

TEST(XmlSafe, ReplacesIllFormedUtf8AndDropsWhatXmlForbids) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \t\r\n", "plain \t\r\n"},
        {"Zo\xC3\xAB \xF0\x9F\x98\x80", "Zo\xC3\xAB \xF0\x9F\x98\x80"},
        {"bell\x07 nul" + std::string(1, '\0') + " esc\x1B", "bell nul esc"},
        {"\xEB latin-1", "\xEF\xBF\xBD latin-1"},
        {"\xC0\xAF overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"},
        {"\xED\xA0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE not a character", " not a character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlSafe(c.in), c.out);
    }
}

}  // namespace
}  // namespace zor::bundle
