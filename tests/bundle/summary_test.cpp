#include "summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::bundle {
namespace {

// The page for a whole run, written out by hand: the ratio 1.250 is 2.5 / 2.0, 0.950 is 1.9 / 2.0.
TEST(Summary, WholePage) {
    const std::vector<SummaryRun> runs = {
        {"win32_layer", "ok    win32_layer (12 tests, 1.0 s)", "[ RUN      ] A.b\r\n[       OK ] A.b\r\n"},
        {"signtool", "ok    signtool (4 tests, 2.0 s)",
         "signtool: C:\\Kits\\signtool.exe (from the Windows SDK)\r\n"
         "signtool verdict: release\\zor-terminal.exe: accepted\r\n"
         "signtool verdict: release\\zor-terminal.msi: accepted\r\n"},
        {"bench", "ok    bench (1 test, 30.0 s)",
         "bench result: zor-terminal.exe --version | 1.000 | 2.500 | 9.000 | 1.500 | 2.000 | 3.000 | 50\n"
         "bench result: zor-terminalw.exe, launch | 1.8 | 1.9 | 2 | 1.7 | 2.0 | 2.5 | 50"},
    };
    EXPECT_EQ(summaryMarkdown("Windows 10.0.26100, elevated", "3 passed, 0 failed", runs),
              "## Test bundle: 3 passed, 0 failed\n"
              "\n"
              "Windows 10.0.26100, elevated\n"
              "\n"
              "### Runs\n"
              "\n"
              "- `ok    win32_layer (12 tests, 1.0 s)`\n"
              "- `ok    signtool (4 tests, 2.0 s)`\n"
              "- `ok    bench (1 test, 30.0 s)`\n"
              "\n"
              "### Windows' verdict on the signatures (`signtool verify /pa /all`)\n"
              "\n"
              "- signtool: release\\\\zor-terminal.exe: accepted\n"
              "- signtool: release\\\\zor-terminal.msi: accepted\n"
              "\n"
              "### The launcher's cost (figures, not assertions)\n"
              "\n"
              "| case | launcher median (ms) | floor median (ms) | launcher/floor (medians) | launcher min–max (ms) | "
              "floor min–max (ms) | runs |\n"
              "|---|---:|---:|---:|---:|---:|---:|\n"
              "| zor-terminal.exe --version | 2.50 | 2.00 | 1.250 | 1.00–9.00 | 1.50–3.00 | 50 |\n"
              "| zor-terminalw.exe, launch | 1.90 | 2.00 | 0.950 | 1.80–2.00 | 1.70–2.50 | 50 |\n"
              "\n"
              "Each pair alternates, started from one process. Floors: `--version` against a program that writes "
              "the same text in one call; a launch against a program that starts the same stand-in `rundll32.exe` "
              "by its path and waits.\n");
}

// What a Windows job without the SDK, or a run that died before its findings, leaves: the page
// still says so in words.
TEST(Summary, NothingFoundIsSaid) {
    const std::string none = summaryMarkdown("Windows", "0 passed, 1 failed",
                                             {{"signtool", "FAIL  signtool (exit status 3, no report)", ""}});
    EXPECT_NE(none.find("- not run: no run gave a signtool verdict\n"), std::string::npos) << none;
    EXPECT_NE(none.find("- not measured: no run gave figures\n"), std::string::npos) << none;
    const std::string noSigntool = summaryMarkdown(
        "Windows", "2 passed, 0 failed",
        {{"signtool", "ok    signtool (1 skipped)", "signtool verdict: not run: no signtool\n"},
         {"install", "ok    install (2 skipped)", "signtool verdict: per-user: not run: no signtool\n"}});
    EXPECT_NE(noSigntool.find("- signtool: not run: no signtool\n- install: per-user: not run: no signtool\n"),
              std::string::npos)
        << noSigntool;
    EXPECT_NE(summaryMarkdown("Windows", "0 passed, 0 failed", {}).find("- no run has ended yet\n"), std::string::npos);
}

// A figure line that does not read is listed, never dropped and never put in the table.
TEST(Summary, UnreadableFiguresAreListed) {
    const char* const broken[] = {
        "bench result: x | 1 | 2 | 3 | 1 | 2 | 3",           // seven fields
        "bench result: x | 1 | 2 | 3 | 1 | 2 | 3 | 50 | 9",  // nine
        "bench result: x | 1 | 2,5 | 3 | 1 | 2 | 3 | 50",    // a comma
        "bench result: x | 1 | -2 | 3 | 1 | 2 | 3 | 50",     // a sign
        "bench result: x | 1 | 2 | 3 | 0 | 0 | 0 | 50",      // a floor of zero: no ratio
        "bench result: x | 3 | 2 | 1 | 1 | 2 | 3 | 50",      // minimum above the median
        "bench result: x | 1 | 2 | 3 | 1 | 2 | 3 | 0",       // no runs
        "bench result: x | 1 | 2 | 3 | 1 | 2 | 3 | many",    // runs in words
        "bench result:  | 1 | 2 | 3 | 1 | 2 | 3 | 50",       // no case
        "bench result: x | 1..2 | 2 | 3 | 1 | 2 | 3 | 50",   // two points
    };
    for (const char* line : broken) {
        const std::string page = summaryMarkdown("Windows", "1 passed, 0 failed", {{"bench", "ok    bench", line}});
        EXPECT_EQ(page.find("| case |"), std::string::npos) << line << "\n" << page;
        EXPECT_NE(page.find("- unreadable figures: `bench: " + std::string(line) + "`\n"), std::string::npos)
            << line << "\n"
            << page;
    }
}

// Findings are whole lines that start with their prefix; the same words elsewhere are output.
TEST(Summary, OnlyLinesThatStartWithThePrefix) {
    const std::string page = summaryMarkdown(
        "Windows", "1 passed, 0 failed",
        {{"p", "ok    p",
          "note: signtool verdict: no\n  bench result: a | 1 | 2 | 3 | 1 | 2 | 3 | 5\nSigntool verdict: no\n"}});
    EXPECT_NE(page.find("- not run: no run gave a signtool verdict\n"), std::string::npos) << page;
    EXPECT_NE(page.find("- not measured: no run gave figures\n"), std::string::npos) << page;
}

// Text from a run cannot break the page: a bar stays in its cell, markup is shown as written, a
// line with backticks gets a longer fence.
TEST(Summary, TextFromRunsIsQuoted) {
    const std::string page = summaryMarkdown("Windows <10> *x*", "1 passed, 0 failed",
                                             {{"p", "FAIL  p (`a` b)",
                                               "signtool verdict: a|b: REJECTED: <script> [x](y) **z**\n"
                                               "bench result: a | b | 1 | 2 | 3 | 1 | 2 | 3 | 5\n"
                                               "bench result: c_d | 1 | 2 | 3 | 1 | 2 | 3 | 5\n"}});
    EXPECT_NE(page.find("\nWindows \\<10\\> \\*x\\*\n"), std::string::npos) << page;
    EXPECT_NE(page.find("- ``FAIL  p (`a` b)``\n"), std::string::npos) << page;
    EXPECT_NE(page.find("- p: a\\|b: REJECTED: \\<script\\> \\[x\\](y) \\*\\*z\\*\\*\n"), std::string::npos) << page;
    // "a | b" splits into one field too many: unreadable, not a shifted row.
    EXPECT_NE(page.find("- unreadable figures: `p: bench result: a | b | 1"), std::string::npos) << page;
    EXPECT_NE(page.find("| c\\_d | 2.00 | 2.00 | 1.000 |"), std::string::npos) << page;
}

}  // namespace
}  // namespace zor::bundle
