#include "summary.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "report.h"

namespace zor::bundle {
namespace {

constexpr std::string_view kSigntoolPrefix = "signtool verdict: ";
constexpr std::string_view kBenchPrefix = "bench result: ";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// A number as the benchmark prints it: digits with an optional fraction, nothing else.
std::optional<double> number(std::string_view text) {
    if (text.empty() || text.size() > 30 || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        text.front() == '.' || text.find('.') != text.rfind('.')) {
        return std::nullopt;
    }
    return std::strtod(std::string(text).c_str(), nullptr);
}

struct BenchRow {
    std::string name;
    double launcher[3] = {};  // min, median, max
    double floor[3] = {};
    long runs = 0;
};

std::optional<BenchRow> benchRow(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t bar = text.find('|', from);
        fields.push_back(
            trimmed(text.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from)));
        if (bar == std::string_view::npos) {
            break;
        }
        from = bar + 1;
    }
    if (fields.size() != 8 || fields[0].empty()) {
        return std::nullopt;
    }
    BenchRow row;
    row.name = std::string(fields[0]);
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> l = number(fields[1 + i]);
        const std::optional<double> f = number(fields[4 + i]);
        if (!l || !f) {
            return std::nullopt;
        }
        row.launcher[i] = *l;
        row.floor[i] = *f;
    }
    if (fields[7].find_first_not_of("0123456789") != std::string_view::npos || fields[7].empty() ||
        fields[7].size() > 7) {
        return std::nullopt;
    }
    row.runs = std::strtol(std::string(fields[7]).c_str(), nullptr, 10);
    if (row.floor[1] <= 0 || row.runs <= 0 || row.launcher[0] > row.launcher[1] || row.launcher[1] > row.launcher[2] ||
        row.floor[0] > row.floor[1] || row.floor[1] > row.floor[2]) {
        return std::nullopt;
    }
    return row;
}

std::string fixed(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Text inside a Markdown table cell or list item: a bar would end the cell, a backtick open code,
// and a leading character could make a heading or a list.
std::string cell(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '<' || c == '>' || c == '[' || c == ']' || c == '#' ||
            c == '`') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// A line shown as it is: inline code, with a fence longer than any run of backticks inside.
std::string code(std::string_view text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = run > longest ? run : longest;
    }
    const std::string fence(longest + 1, '`');
    const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
    return fence + (pad ? " " : "") + std::string(text) + (pad ? " " : "") + fence;
}

}  // namespace

std::string summaryMarkdown(std::string_view system, std::string_view closing, const std::vector<SummaryRun>& runs) {
    std::string md = "## Test bundle: " + cell(closing) + "\n\n" + cell(system) + "\n\n### Runs\n\n";
    std::vector<std::string> verdicts;
    std::vector<BenchRow> rows;
    std::vector<std::string> unreadable;
    for (const SummaryRun& run : runs) {
        md += "- " + code(run.line) + "\n";
        for (const std::string_view line : outputLines(run.output)) {
            if (line.starts_with(kSigntoolPrefix)) {
                verdicts.push_back(run.program + ": " + std::string(line.substr(kSigntoolPrefix.size())));
            } else if (line.starts_with(kBenchPrefix)) {
                if (const std::optional<BenchRow> row = benchRow(line.substr(kBenchPrefix.size()))) {
                    rows.push_back(*row);
                } else {
                    unreadable.push_back(run.program + ": " + std::string(line));
                }
            }
        }
    }
    if (runs.empty()) {
        md += "- no run has ended yet\n";
    }

    md += "\n### Windows' verdict on the signatures (`signtool verify /pa /all`)\n\n";
    for (const std::string& v : verdicts) {
        md += "- " + cell(v) + "\n";
    }
    if (verdicts.empty()) {
        md += "- not run: no run gave a signtool verdict\n";
    }

    md += "\n### The launcher's cost (figures, not assertions)\n\n";
    if (!rows.empty()) {
        md +=
            "| case | launcher median (ms) | floor median (ms) | launcher/floor (medians) | launcher min–max (ms) | "
            "floor min–max (ms) | runs |\n|---|---:|---:|---:|---:|---:|---:|\n";
        for (const BenchRow& r : rows) {
            md += "| " + cell(r.name) + " | " + fixed(r.launcher[1], "%.2f") + " | " + fixed(r.floor[1], "%.2f") +
                  " | " + fixed(r.launcher[1] / r.floor[1], "%.3f") + " | " + fixed(r.launcher[0], "%.2f") + "–" +
                  fixed(r.launcher[2], "%.2f") + " | " + fixed(r.floor[0], "%.2f") + "–" + fixed(r.floor[2], "%.2f") +
                  " | " + std::to_string(r.runs) + " |\n";
        }
        md +=
            "\nEach pair alternates, started from one process. Floors: `--version` against a program that writes "
            "the same text in one call; a launch against a program that starts the same stand-in "
            "`rundll32.exe` by its path and waits.\n";
    } else {
        md += "- not measured: no run gave figures\n";
    }
    for (const std::string& u : unreadable) {
        md += "- unreadable figures: " + code(u) + "\n";
    }
    return md;
}

}  // namespace zor::bundle
