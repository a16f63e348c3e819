// The test bundle's summary.md, beside test-report.xml: GitHub-flavoured Markdown for a CI job's
// summary page and for a tester. The driver's closing line, one line per run, Windows' own verdict
// on the signatures, and the benchmark's figures. Standard C++ only, unit-tested natively.
//
// Test programs hand the summary their findings as lines of their own output:
//   signtool verdict: TEXT
//   bench result: CASE | LAUNCHER MIN | MEDIAN | MAX | FLOOR MIN | MEDIAN | MAX | RUNS
// the times in milliseconds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zor::bundle {

// One run as the summary shows it.
struct SummaryRun {
    std::string program;
    std::string line;    // the driver's line for it (Verdict::line)
    std::string output;  // its standard output and standard error
};

// The page: a heading with the closing line, SYSTEM (the machine the bundle ran on), the runs' lines
// in order, every signtool verdict the runs printed (or that none did), and the table of the
// benchmark's figures with the ratio of the medians (or that there are none). A figure line that
// does not read is listed as such, never dropped.
std::string summaryMarkdown(std::string_view system, std::string_view closing, const std::vector<SummaryRun>& runs);

}  // namespace zor::bundle
