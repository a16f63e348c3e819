// The one line a test program writes for each of its cases, for the test bundle's driver: the
// case's status, suite, name, time and text (a skip's reason, a failure's first lines), fields
// separated by tabs, and a last line "end" once the program has run every case. A program that
// crashes leaves the lines of the cases it finished and no "end". Standard C++ only: the driver's
// portable half reads them natively too.
//   STATUS<TAB>SUITE<TAB>NAME<TAB>MILLISECONDS<TAB>TEXT
// STATUS is passed, failed, skipped or disabled. In every field a backslash, a tab, a line feed
// and a carriage return are written \\, \t, \n and \r, so that a line is always one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::test {

// Where the program writes its lines: the driver names the file in this variable; without it a
// program writes none (a run under CTest or by hand).
inline constexpr const wchar_t* kResultsVariable = L"ZOR_TEST_RESULTS";
inline constexpr std::string_view kResultsEnd = "end";

struct ResultLine {
    enum class Status { Passed, Failed, Skipped, Disabled } status = Status::Passed;
    std::string suite;
    std::string name;
    std::uint64_t milliseconds = 0;
    std::string text;
};

inline std::string_view statusWord(ResultLine::Status s) {
    switch (s) {
        case ResultLine::Status::Passed:
            return "passed";
        case ResultLine::Status::Failed:
            return "failed";
        case ResultLine::Status::Skipped:
            return "skipped";
        case ResultLine::Status::Disabled:
            return "disabled";
    }
    return "passed";
}

inline std::string escapeResultField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The line for one case, with its line end.
inline std::string resultLine(const ResultLine& r) {
    return std::string(statusWord(r.status)) + "\t" + escapeResultField(r.suite) + "\t" + escapeResultField(r.name) +
           "\t" + std::to_string(r.milliseconds) + "\t" + escapeResultField(r.text) + "\n";
}

// The lines a program wrote: its cases, in order, and whether it got to "end". Returns the reason
// when a line is not such a line.
struct ResultFile {
    std::vector<ResultLine> cases;
    bool ended = false;
    std::string error;  // empty when every line reads
};

inline std::optional<std::string> unescapeResultField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size()) {
            return std::nullopt;
        }
        switch (field[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

inline ResultFile readResultLines(std::string_view text) {
    ResultFile file;
    std::size_t from = 0;
    int number = 0;
    while (from < text.size()) {
        ++number;
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string where = "line " + std::to_string(number);
        if (file.ended) {
            file.error = where + " comes after \"end\"";
            return file;
        }
        if (line == kResultsEnd) {
            file.ended = true;
            continue;
        }
        std::vector<std::string_view> fields;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
            if (tab == std::string_view::npos) {
                break;
            }
            at = tab + 1;
        }
        if (fields.size() != 5) {
            file.error = where + " has " + std::to_string(fields.size()) + " fields, not 5";
            return file;
        }
        ResultLine r;
        bool known = false;
        for (const auto s : {ResultLine::Status::Passed, ResultLine::Status::Failed, ResultLine::Status::Skipped,
                             ResultLine::Status::Disabled}) {
            if (fields[0] == statusWord(s)) {
                r.status = s;
                known = true;
            }
        }
        if (!known) {
            file.error = where + ": \"" + std::string(fields[0]) + "\" is no status";
            return file;
        }
        if (fields[3].empty() || fields[3].find_first_not_of("0123456789") != std::string_view::npos ||
            fields[3].size() > 15) {
            file.error = where + ": \"" + std::string(fields[3]) + "\" is no time in milliseconds";
            return file;
        }
        for (const char d : fields[3]) {
            r.milliseconds = r.milliseconds * 10 + static_cast<std::uint64_t>(d - '0');
        }
        const auto suite = unescapeResultField(fields[1]);
        const auto name = unescapeResultField(fields[2]);
        const auto caseText = unescapeResultField(fields[4]);
        if (!suite || !name || !caseText || suite->empty() || name->empty()) {
            file.error = where + ": an empty name or an unknown escape";
            return file;
        }
        r.suite = *suite;
        r.name = *name;
        r.text = *caseText;
        file.cases.push_back(std::move(r));
    }
    return file;
}

}  // namespace zor::test
