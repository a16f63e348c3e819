// A verbose Windows Installer log (msiexec /l*v) read for what it says of the run's actions, the
// same way whether Windows' msi or Wine's wrote it. Header-only and free of GoogleTest.
//
// Each action the log shows has a line "Action start TIME: NAME." and, when it ended, "Action ended
// TIME: NAME. Return value N.". Actions nest: the top-level action (INSTALL, also for a removal)
// holds the others, and InstallFinalize the ones it runs from the script. Windows' msi gives 1 for
// an action that succeeded, 2 for one the user cancelled, 3 for one that failed, and 0 for one that
// did not run; the failed action's 3 is followed by its enclosing actions' 3. Wine's msi gives 1
// for success and 0 for every other outcome: for the action that failed, for each enclosing one it
// ended, and for actions whose 0 stopped nothing (MigrateFeatureStates gives 0 in every install).
// So under Wine a failure shows as the top-level action ending with 0, right after the ends of the
// actions it ended, each with 0: the first of those is the one that failed.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"

namespace zor::test {

// A log's bytes as text: Windows' msi writes UTF-16 (after a byte-order mark), Wine's the ANSI
// code page.
inline std::wstring msiLogText(std::string_view b) {
    if (b.empty()) {
        return {};
    }
    const bool utf16 =
        (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) ||
        (b.size() >= 2 && b[0] != '\0' && b[1] == '\0');
    if (utf16) {
        std::wstring text(b.size() / 2, L'\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<wchar_t>(static_cast<unsigned char>(b[2 * i]) |
                                           (static_cast<unsigned char>(b[2 * i + 1]) << 8));
        }
        if (!text.empty() && text[0] == 0xFEFF) {
            text.erase(0, 1);
        }
        return text;
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, b.data(), static_cast<int>(b.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, b.data(), static_cast<int>(b.size()), text.data(), n);
    return text;
}

// What a log says of its actions.
struct MsiLog {
    bool found = false;               // there was a log to read
    std::wstring text;                // all of it
    std::vector<std::wstring> lines;  // its lines, without their line ends
    // The action whose failure ended the run, and the index in `lines` of its "Action ended" line;
    // empty and npos when the log names none.
    std::wstring failedAction;
    std::size_t failedLine = std::wstring::npos;
    // The innermost action the log started and did not end: the log stops inside it. Empty when
    // every action it started ended.
    std::wstring openAction;
};

namespace msi_log_detail {

struct Event {
    std::size_t line;
    bool start;
    std::wstring action;
    int value;  // an end's return value; -1 for a start, or an end without a number
};

// The event a line records, if it is an action's start or end.
inline std::optional<Event> eventOf(std::size_t index, std::wstring_view line) {
    constexpr std::wstring_view kStart = L"Action start ";
    constexpr std::wstring_view kEnded = L"Action ended ";
    constexpr std::wstring_view kValue = L". Return value ";
    const bool start = line.substr(0, kStart.size()) == kStart;
    if (!start && line.substr(0, kEnded.size()) != kEnded) {
        return std::nullopt;
    }
    // After the time (H:MM:SS, which has no ": "), the action's name.
    const std::size_t name = line.find(L": ", kStart.size());
    if (name == std::wstring_view::npos) {
        return std::nullopt;
    }
    std::wstring_view rest = line.substr(name + 2);
    Event event{index, start, {}, -1};
    if (start) {
        if (!rest.empty() && rest.back() == L'.') {
            rest.remove_suffix(1);
        }
        event.action = rest;
        return event;
    }
    const std::size_t value = rest.find(kValue);
    event.action = rest.substr(0, value);
    if (value != std::wstring_view::npos) {
        int number = 0;
        std::size_t digits = 0;
        for (std::size_t at = value + kValue.size(); at < rest.size() && rest[at] >= L'0' && rest[at] <= L'9';
             ++at, ++digits) {
            number = number * 10 + (rest[at] - L'0');
        }
        event.value = digits > 0 && digits < 6 ? number : -1;
    }
    return event;
}

}  // namespace msi_log_detail

// Reads TEXT, a verbose log. The failed action is the first that ended with 3, as Windows' and
// Wine's msi alike log it; and where WINE says Wine's msi wrote the log, also the first of the
// actions that ended with 0 one right after the other up to the top-level action's own end with
// 0 (the top-level action itself when none did).
inline MsiLog parseMsiLog(std::wstring text, bool wine) {
    using msi_log_detail::Event;
    MsiLog log;
    log.found = true;
    log.text = std::move(text);
    for (std::size_t at = 0; at < log.text.size();) {
        std::size_t end = log.text.find(L'\n', at);
        end = end == std::wstring::npos ? log.text.size() : end;
        std::wstring line = log.text.substr(at, end - at);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        log.lines.push_back(std::move(line));
        at = end + 1;
    }
    std::vector<Event> events;
    std::vector<std::wstring> open;
    std::optional<std::size_t> failed;
    std::optional<std::size_t> topLevelFailed;
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        std::optional<Event> event = msi_log_detail::eventOf(i, log.lines[i]);
        if (!event) {
            continue;
        }
        if (event->start) {
            open.push_back(event->action);
        } else {
            // Ends the innermost open action of that name, and whatever it held that never ended.
            for (std::size_t j = open.size(); j > 0; --j) {
                if (open[j - 1] == event->action) {
                    open.resize(j - 1);
                    break;
                }
            }
            const bool topLevel = !events.empty() && events.front().start && events.front().action == event->action;
            if (event->value == 3 && !failed) {
                failed = events.size();
            } else if (wine && event->value == 0 && topLevel && !topLevelFailed) {
                topLevelFailed = events.size();
            }
        }
        events.push_back(std::move(*event));
    }
    if (!failed && topLevelFailed) {
        failed = topLevelFailed;
        while (*failed > 0 && !events[*failed - 1].start && events[*failed - 1].value == 0) {
            --*failed;
        }
    }
    if (failed) {
        log.failedAction = events[*failed].action;
        log.failedLine = events[*failed].line;
    }
    if (!open.empty()) {
        log.openAction = open.back();
    }
    return log;
}

// The log at PATH (see parseMsiLog); `found` false when there is none.
inline MsiLog readMsiLog(const std::wstring& path, bool wine) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) {
        return {};
    }
    return parseMsiLog(msiLogText(*bytes), wine);
}

// What the log says of how the run ended, in a few words.
inline std::wstring msiLogVerdict(const MsiLog& log) {
    if (!log.failedAction.empty()) {
        return L"the action that failed: " + log.failedAction;
    }
    return log.openAction.empty() ? L"no action failed" : L"no action failed; it stops inside " + log.openAction;
}

// The lines that explain a failure: those before the failed action's end (its own messages and
// what led to it) and a few after; or, when the log names none, its last lines without the
// properties it lists at the end.
inline std::vector<std::wstring> msiLogExplanation(const MsiLog& log) {
    constexpr std::size_t kBefore = 25;
    constexpr std::size_t kAfter = 4;
    constexpr std::size_t kLast = 30;
    if (!log.failedAction.empty()) {
        const std::size_t from = log.failedLine - std::min(log.failedLine, kBefore);
        const std::size_t to = std::min(log.lines.size(), log.failedLine + kAfter);
        return {log.lines.begin() + static_cast<std::ptrdiff_t>(from),
                log.lines.begin() + static_cast<std::ptrdiff_t>(to)};
    }
    std::vector<std::wstring> shown;
    for (const std::wstring& line : log.lines) {
        if (line.rfind(L"Property(", 0) != 0) {
            shown.push_back(line);
        }
    }
    shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(std::min(shown.size(), kLast)));
    return shown;
}

// Whether an msiexec run that ended with STATUS and left LOG is Wine's own start-up failure
// rather than the package's answer: only where WINE says this runs under Wine, a status of 1359
// (ERROR_INTERNAL_ERROR) whose log names no failed action and stops inside an action (Wine's
// msiexec could not start what that action needed, as RemoveExistingProducts' removal of the
// older product). Never on Windows, where 1359 is the answer as it is.
inline bool isWineStartUpFailure(DWORD status, const MsiLog& log, bool wine) {
    return wine && status == ERROR_INTERNAL_ERROR && log.failedAction.empty() && !log.openAction.empty();
}

}  // namespace zor::test
