// Portable core: Windows command-line splitting and quoting. No <windows.h> here; the real
// command line reaches this code as a string from the Win32 layer.
#include "command_line.h"

namespace zor {
namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';

bool isSeparator(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && isSeparator(line[i])) {
            ++i;
        }
        if (i == n) {
            return args;
        }
        // Anything that is not a separator starts an argument, so a lone "" yields "".
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            const char16_t c = line[i];
            if (c == kBackslash) {
                std::size_t end = i;
                while (end < n && line[end] == kBackslash) {
                    ++end;
                }
                const std::size_t run = end - i;
                if (end < n && line[end] == kQuote) {
                    arg.append(run / 2, kBackslash);
                    if (run % 2 == 1) {
                        arg.push_back(kQuote);
                        ++end;  // the escaped quote is consumed as text
                    }
                } else {
                    arg.append(run, kBackslash);
                }
                i = end;
            } else if (c == kQuote) {
                if (quoted && i + 1 < n && line[i + 1] == kQuote) {
                    arg.push_back(kQuote);
                    i += 2;
                    quoted = false;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && isSeparator(c)) {
                break;
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
}

void appendQuotedArgument(std::u16string& out, std::u16string_view arg) {
    if (arg.empty()) {
        out.append(u"\"\"");
        return;
    }
    const bool wrap = arg.find_first_of(u" \t") != std::u16string_view::npos;
    if (wrap) {
        out.push_back(kQuote);
    }
    std::size_t backslashes = 0;
    for (const char16_t c : arg) {
        if (c == kBackslash) {
            ++backslashes;
        } else {
            if (c == kQuote) {
                // The run already written is doubled and one more escapes the quote.
                out.append(backslashes + 1, kBackslash);
            }
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (wrap) {
        // Backslashes before the closing quote would otherwise escape it.
        out.append(backslashes, kBackslash);
        out.push_back(kQuote);
    }
}

std::u16string composeCommandLine(std::span<const std::u16string_view> elements) {
    std::u16string line;
    for (const std::u16string_view element : elements) {
        if (!line.empty()) {
            line.push_back(u' ');
        }
        appendQuotedArgument(line, element);
    }
    return line;
}

}  // namespace zor
