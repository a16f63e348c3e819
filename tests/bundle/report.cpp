#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <utility>

namespace zor::bundle {
namespace {

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool allowedInXml(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Kept in attribute values: an XML reader turns a raw line end there into a blank.
            case '\n':
                out += "&#x0A;";
                break;
            case '\r':
                out += "&#x0D;";
                break;
            case '\t':
                out += "&#x09;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A CDATA section holding any text: "]]>" would end it early, so it is split across two.
std::string cdata(std::string_view text) {
    std::string out = "<![CDATA[";
    std::size_t from = 0;
    for (std::size_t at = text.find("]]>"); at != std::string_view::npos; at = text.find("]]>", from)) {
        out.append(text.substr(from, at + 2 - from));
        out += "]]><![CDATA[";
        from = at + 2;
    }
    out.append(text.substr(from));
    out += "]]>";
    return out;
}

// ` name="value"`, the value made safe and escaped.
std::string attr(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + escape(xmlSafe(value)) + "\"";
}

std::string seconds(double s, const char* format) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, s);
    return buffer.data();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A skip's reason, perhaps over several lines, which become one.
std::string skipReason(std::string_view message) {
    std::string out;
    bool blank = false;
    for (const char c : message) {
        if (isBlank(c)) {
            blank = !out.empty();
        } else {
            if (blank) {
                out += ' ';
            }
            blank = false;
            out += c;
        }
    }
    return out.empty() ? "no reason given" : out;
}

std::string exitStatus(std::uint32_t code) {
    if (code < 0x10000) {
        return std::to_string(code);
    }
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "0x%08X", static_cast<unsigned>(code));
    return buffer.data();
}

// "A, B, C and 4 more"
std::string listOf(const std::vector<std::string>& names, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) {
        out += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > most) {
        out += " and " + std::to_string(names.size() - most) + " more";
    }
    return out;
}

std::string plural(int n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What the driver's own line-oriented output may hold: one line, printable.
std::string oneLine(std::string_view text) {
    std::string out;
    for (const char c : xmlSafe(text)) {
        out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return out;
}

// The last part of a long output: enough to see how a run ended.
std::string tail(std::string_view text, std::size_t most) {
    if (text.size() <= most) {
        return std::string(text);
    }
    std::size_t from = text.size() - most;
    // Not from the middle of a UTF-8 sequence.
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;
    }
    return "[... " + std::to_string(from) + " bytes before this left out]\n" + std::string(text.substr(from));
}

// A suite of its own for a run that failed as a whole: one case "run" holding the error, and the
// end of the program's output.
std::string errorSuite(std::string_view program, std::string_view message, std::string_view time,
                       std::string_view output) {
    return "  <testsuite" + attr("name", program) + attr("tests", "1") + attr("failures", "0") + attr("disabled", "0") +
           attr("skipped", "0") + attr("errors", "1") + attr("time", time) + ">\n    <testcase" + attr("name", "run") +
           attr("classname", program) + attr("status", "run") + attr("result", "completed") + attr("time", time) +
           ">\n      <error" + attr("message", message) + attr("type", "run") +
           " />\n    </testcase>\n    <system-out>" + cdata(xmlSafe(tail(output, std::size_t{64} * 1024))) +
           "</system-out>\n  </testsuite>\n";
}

}  // namespace

std::string xmlSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0;
        std::size_t length = 0;
        std::uint32_t least = 0;
        if (b < 0x80) {
            c = b;
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            length = 2;
            least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            length = 3;
            least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            length = 4;
            least = 0x10000;
        }
        bool good = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        good = good && c >= least && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
        if (!good) {
            appendUtf8(out, 0xFFFD);
            ++i;
            continue;
        }
        if (allowedInXml(c)) {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string suitesOf(std::string_view program, const std::vector<test::ResultLine>& cases) {
    using Status = test::ResultLine::Status;
    std::string out;
    std::size_t from = 0;
    while (from < cases.size()) {
        // One <testsuite> for each run of cases of one suite, as GoogleTest runs them.
        std::size_t to = from;
        int failures = 0;
        int skipped = 0;
        int disabled = 0;
        std::uint64_t milliseconds = 0;
        for (; to < cases.size() && cases[to].suite == cases[from].suite; ++to) {
            failures += cases[to].status == Status::Failed ? 1 : 0;
            skipped += cases[to].status == Status::Skipped ? 1 : 0;
            disabled += cases[to].status == Status::Disabled ? 1 : 0;
            milliseconds += cases[to].milliseconds;
        }
        const std::string suite = std::string(program) + "." + cases[from].suite;
        out += "  <testsuite" + attr("name", suite) + attr("tests", std::to_string(to - from)) +
               attr("failures", std::to_string(failures)) + attr("disabled", std::to_string(disabled)) +
               attr("skipped", std::to_string(skipped)) + attr("errors", "0") +
               attr("time", seconds(static_cast<double>(milliseconds) / 1000.0, "%.3f")) + ">\n";
        for (; from < to; ++from) {
            const test::ResultLine& c = cases[from];
            const char* result = c.status == Status::Skipped    ? "skipped"
                                 : c.status == Status::Disabled ? "suppressed"
                                                                : "completed";
            out += "    <testcase" + attr("name", c.name) + attr("classname", suite) +
                   attr("status", c.status == Status::Disabled ? "notrun" : "run") + attr("result", result) +
                   attr("time", seconds(static_cast<double>(c.milliseconds) / 1000.0, "%.3f"));
            if (c.status == Status::Failed) {
                out += ">\n      <failure" + attr("message", c.text) + attr("type", "") + " />\n    </testcase>\n";
            } else if (c.status == Status::Skipped) {
                out += ">\n      <skipped" + attr("message", skipReason(c.text)) + " />\n    </testcase>\n";
            } else {
                out += " />\n";
            }
        }
        out += "  </testsuite>\n";
    }
    return out;
}

std::vector<std::string_view> outputLines(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < output.size()) {
        std::size_t end = output.find('\n', from);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

std::string unfinishedTest(std::string_view output) {
    std::string running;
    for (const std::string_view line : outputLines(output)) {
        constexpr std::string_view run = "[ RUN      ] ";
        constexpr std::array<std::string_view, 3> ends = {"[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] "};
        if (line.starts_with(run)) {
            running = line.substr(run.size());
            continue;
        }
        for (const std::string_view e : ends) {
            // "[  FAILED  ] Suite.Name (12 ms)"
            if (!running.empty() && line.starts_with(e)) {
                const std::string_view rest = line.substr(e.size());
                if (rest.starts_with(running) &&
                    (rest.size() == running.size() || rest.substr(running.size()).starts_with(" ("))) {
                    running.clear();
                }
            }
        }
    }
    return running;
}

std::string retriesText(int retries) {
    return plural(retries, "program start", "program starts") + " retried under Wine";
}

Verdict judge(const ProgramRun& run) {
    Verdict v;
    std::vector<std::string> problems;
    std::optional<std::vector<test::ResultLine>> report;
    const std::string unfinished = unfinishedTest(run.output);
    // Lines without their "end" are a program that did not get to the end of its run, as a
    // missing report is.
    bool noReport = run.end == ProgramRun::End::Exited;
    switch (run.end) {
        case ProgramRun::End::NotStarted:
            problems.push_back("cannot start: " + run.startError);
            break;
        case ProgramRun::End::TimedOut:
            problems.push_back("still running after " + seconds(run.timeLimitSeconds, "%.0f") + " s, stopped");
            break;
        case ProgramRun::End::Exited:
            if (run.results) {
                test::ResultFile file = test::readResultLines(xmlSafe(*run.results));
                if (!file.error.empty()) {
                    problems.push_back("its report does not read (" + file.error + ")");
                    noReport = false;
                } else if (file.ended) {
                    report = std::move(file.cases);
                    noReport = false;
                }
            }
            break;
    }
    if (report) {
        v.suites = suitesOf(run.program, *report);
    }
    std::vector<std::string> failed;
    std::map<std::string, std::vector<std::string>> skips;  // reason -> tests, in the order first seen
    std::vector<std::string> skipOrder;
    if (report) {
        for (const test::ResultLine& c : *report) {
            const std::string full = c.suite + "." + c.name;
            ++v.tests;
            if (c.status == test::ResultLine::Status::Failed) {
                failed.push_back(full);
            } else if (c.status == test::ResultLine::Status::Skipped) {
                const std::string reason = skipReason(c.text);
                auto [it, added] = skips.try_emplace(reason);
                if (added) {
                    skipOrder.push_back(reason);
                }
                it->second.push_back(full);
            } else if (c.status == test::ResultLine::Status::Disabled) {
                ++v.disabled;
            }
        }
    }
    v.failures = static_cast<int>(failed.size());
    if (run.end == ProgramRun::End::Exited) {
        // An unreadable report is its own problem: whether the status matches it cannot be known.
        if (noReport) {
            problems.push_back("exit status " + exitStatus(run.exitCode) + ", no report");
        } else if (report && run.exitCode != 0 && failed.empty()) {
            problems.push_back("exit status " + exitStatus(run.exitCode) + " though no test failed");
        } else if (report && run.exitCode == 0 && !failed.empty()) {
            problems.emplace_back("exit status 0 though tests failed");
        }
    }
    if (!problems.empty() && !unfinished.empty()) {
        problems.back() += "; it was running " + unfinished;
    }

    // The line.
    std::vector<std::string> parts;
    if (!failed.empty()) {
        parts.push_back(std::to_string(failed.size()) + " of " + std::to_string(v.tests) +
                        " failed: " + listOf(failed, 10));
    } else if (report) {
        parts.push_back(plural(v.tests, "test", "tests"));
    }
    for (const std::string& p : problems) {
        parts.push_back(p);
    }
    int skipped = 0;
    std::string skipText;
    for (const std::string& reason : skipOrder) {
        const std::vector<std::string>& names = skips[reason];
        skipped += static_cast<int>(names.size());
        skipText += (skipText.empty() ? "" : "; ") + listOf(names, 5) + " (" + reason + ")";
    }
    if (skipped > 0) {
        parts.push_back(std::to_string(skipped) + " skipped: " + skipText);
    }
    if (v.disabled > 0) {
        parts.push_back(std::to_string(v.disabled) + " disabled");
    }
    if (!run.leftOutFilter.empty()) {
        parts.push_back("not run: " + run.leftOutFilter + " (" + run.leftOutReason + ")");
    }
    for (const std::string_view line : outputLines(run.output)) {
        v.wineRetries += line.starts_with("retried under Wine: starting ") ? 1 : 0;
    }
    if (v.wineRetries > 0) {
        parts.push_back(retriesText(v.wineRetries));
    }
    parts.push_back(seconds(run.seconds, "%.1f") + " s");
    v.passed = failed.empty() && problems.empty();
    v.line = (v.passed ? "ok    " : "FAIL  ") + run.program + " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        v.line += (i == 0 ? "" : ", ") + parts[i];
    }
    v.line = oneLine(v.line + ")");
    v.skipped = skipped;

    // What the merged report adds: the run's own failure, with its output, and the cases left out.
    const std::string time = seconds(run.seconds, "%.3f");
    if (!problems.empty()) {
        std::string message;
        for (const std::string& p : problems) {
            message += (message.empty() ? "" : "; ") + p;
        }
        v.suites += errorSuite(run.program, message, time, run.output);
        ++v.tests;
        v.errors = 1;
    }
    if (!run.leftOutFilter.empty()) {
        v.suites += "  <testsuite" + attr("name", run.program + ".not-run") + attr("tests", "1") +
                    attr("failures", "0") + attr("disabled", "0") + attr("skipped", "1") + attr("errors", "0") +
                    attr("time", "0") + ">\n    <testcase" + attr("name", run.leftOutFilter) +
                    attr("classname", run.program) + attr("status", "run") + attr("result", "skipped") +
                    attr("time", "0") + ">\n      <skipped" + attr("message", run.leftOutReason) +
                    " />\n    </testcase>\n  </testsuite>\n";
        ++v.tests;
        ++v.skipped;
    }
    return v;
}

std::vector<std::string> listedTests(std::string_view output) {
    // "Suite." lines, each followed by its cases indented by two blanks; a typed or parameterized
    // one ends in a comment ("  # TypeParam = ...", "  # GetParam() = ...").
    std::vector<std::string> names;
    std::string suite;
    for (std::string_view line : outputLines(output)) {
        const bool indented = line.starts_with("  ");
        while (!line.empty() && isBlank(line.front())) {
            line.remove_prefix(1);
        }
        const std::string_view token = line.substr(0, std::min(line.size(), line.find_first_of(" \t\r")));
        if (token.empty()) {
            continue;
        }
        if (!indented) {
            suite = token.ends_with('.') ? std::string(token) : std::string();
        } else if (!suite.empty()) {
            names.push_back(suite + std::string(token));
        }
    }
    return names;
}

Verdict notRun(std::string_view program, const std::vector<std::string>& cases, std::string_view reason,
               std::string_view detail) {
    Verdict v;
    v.passed = true;
    v.notRunReason = reason;
    const std::string message = std::string(reason) + (detail.empty() ? "" : ": " + std::string(detail));
    v.line = oneLine("skip  " + std::string(program) + " (not run: " + message +
                     (cases.empty() ? "" : "; " + plural(static_cast<int>(cases.size()), "test", "tests")) + ")");
    // One <testsuite> per suite, in the order listed, named as a run of the program names them.
    std::vector<std::pair<std::string, std::vector<std::string>>> suites;
    for (const std::string& c : cases) {
        const std::size_t dot = c.rfind('.', c.size() - 1);
        std::string suite = dot == std::string::npos ? std::string("run") : c.substr(0, dot);
        std::string name = dot == std::string::npos ? c : c.substr(dot + 1);
        if (suites.empty() || suites.back().first != suite) {
            suites.emplace_back(std::move(suite), std::vector<std::string>());
        }
        suites.back().second.push_back(std::move(name));
    }
    if (suites.empty()) {
        suites.push_back({std::string(program), {"run"}});
    }
    for (const auto& [suite, names] : suites) {
        const std::string full = suite == program ? std::string(program) : std::string(program) + "." + suite;
        v.suites += "  <testsuite" + attr("name", full) + attr("tests", std::to_string(names.size())) +
                    attr("failures", "0") + attr("disabled", "0") + attr("skipped", std::to_string(names.size())) +
                    attr("errors", "0") + attr("time", "0") + ">\n";
        for (const std::string& name : names) {
            v.suites += "    <testcase" + attr("name", name) + attr("classname", full) + attr("status", "run") +
                        attr("result", "skipped") + attr("time", "0") + ">\n      <skipped" + attr("message", message) +
                        " />\n    </testcase>\n";
        }
        v.suites += "  </testsuite>\n";
        v.tests += static_cast<int>(names.size());
        v.skipped += static_cast<int>(names.size());
    }
    return v;
}

Verdict stillRunning(std::string_view program) {
    const std::string message =
        "did not end: run-tests.exe was stopped while this program ran (a cancelled job, or a job's time limit)";
    Verdict v;
    v.line = oneLine("FAIL  " + std::string(program) + " (" + message + ")");
    v.suites = errorSuite(program, message, "0", "");
    v.tests = 1;
    v.errors = 1;
    return v;
}

DesktopVerdict judgeDesktop(const DesktopFacts& facts) {
    using Kind = DesktopVerdict::Kind;
    const auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
    if (facts.session && *facts.session == 0) {
        return {Kind::NoDesktop, "it runs in session 0, where services run, which no user sees since Windows Vista"};
    }
    if (facts.stationVisible && !*facts.stationVisible) {
        return {Kind::NoDesktop, "its window station " + quoted(facts.station) +
                                     " has no visible display surfaces (a service's or a batch logon's)"};
    }
    // On a hosted runner nobody can unlock the screen or get past a first-run screen.
    const auto locked = [&](std::string why) -> DesktopVerdict {
        if (facts.unattended) {
            return {Kind::NoDesktop, why + "; nobody is there to unlock it (GITHUB_ACTIONS=true)"};
        }
        return {Kind::Locked, why};
    };
    if (facts.inputDesktopError) {
        return locked("the desktop that receives input cannot be opened (error " +
                      std::to_string(*facts.inputDesktopError) +
                      "): the screen is locked, shows a secure desktop, or the session is disconnected");
    }
    const auto upper = [](std::string s) {
        for (char& c : s) {
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return s;
    };
    if (upper(facts.inputDesktop) != upper(facts.ownDesktop)) {
        return locked("the desktop that receives input is " + quoted(facts.inputDesktop) + ", not this process's " +
                      quoted(facts.ownDesktop) + ": the screen is locked, or shows a secure desktop");
    }
    return {};
}

std::string mergedReport(std::string_view name, std::string_view timestamp, double totalSeconds,
                         const std::vector<Verdict>& verdicts) {
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    int disabled = 0;
    std::string suites;
    for (const Verdict& v : verdicts) {
        tests += v.tests;
        failures += v.failures;
        errors += v.errors;
        skipped += v.skipped;
        disabled += v.disabled;
        suites += v.suites;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attr("name", name) +
           attr("tests", std::to_string(tests)) + attr("failures", std::to_string(failures)) +
           attr("disabled", std::to_string(disabled)) + attr("skipped", std::to_string(skipped)) +
           attr("errors", std::to_string(errors)) + attr("time", seconds(totalSeconds, "%.3f")) +
           attr("timestamp", timestamp) + ">\n" + suites + "</testsuites>\n";
}

std::string closingLine(const std::vector<Verdict>& verdicts) {
    int passed = 0;
    int failed = 0;
    int retries = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> notRuns;  // reason -> runs, first seen first
    for (const Verdict& v : verdicts) {
        if (!v.notRunReason.empty()) {
            // The run's name is the line's second word: "skip  NAME (...)".
            const std::size_t from = v.line.find_first_not_of(' ', 4);
            const std::string name = v.line.substr(from, v.line.find(' ', from) - from);
            auto it =
                std::find_if(notRuns.begin(), notRuns.end(), [&](const auto& r) { return r.first == v.notRunReason; });
            if (it == notRuns.end()) {
                notRuns.emplace_back(v.notRunReason, std::vector<std::string>());
                it = notRuns.end() - 1;
            }
            it->second.push_back(name);
        } else if (v.passed) {
            ++passed;
        } else {
            ++failed;
        }
        retries += v.wineRetries;
    }
    std::string line = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    for (const auto& [reason, names] : notRuns) {
        line += ", " + std::to_string(names.size()) + " not run: " + reason + " (" + listOf(names, 10) + ")";
    }
    if (retries > 0) {
        line += ", " + retriesText(retries);
    }
    return line;
}

}  // namespace zor::bundle
