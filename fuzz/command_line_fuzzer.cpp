// Command lines: splitting any UTF-16 text is safe, agrees with a reading of the Windows rules
// written here one character at a time and with a plain blank/tab split wherever no quote is
// involved, and quoting any list of arguments splits back to that list.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.h"
#include "fuzz_input.h"

namespace zor::fuzz {
namespace {

using Words = std::vector<std::u16string>;

bool isSeparator(char16_t c) { return c == u' ' || c == u'\t'; }

// Without a double quote, backslashes are plain text and only blanks and tabs matter.
Words splitAtBlanks(std::u16string_view line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (isSeparator(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && !isSeparator(line[i])) {
            ++i;
        }
        words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// The Windows rules read one character at a time, backslashes held back until what follows
// them is known: 2n of them before a quote are n backslashes and the quote toggles quoting,
// 2n+1 are n backslashes and a literal quote, and otherwise they are literal; inside quotes a
// doubled quote is one literal quote and ends the quoted part; outside quotes a blank or tab
// ends the word.
Words referenceSplit(std::u16string_view line) {
    Words words;
    std::optional<std::u16string> word;
    bool quoted = false;
    std::size_t backslashes = 0;
    const auto current = [&word]() -> std::u16string& { return word ? *word : word.emplace(); };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c == u'\\') {
            ++backslashes;
            current();
            continue;
        }
        if (c == u'"') {
            std::u16string& w = current();
            w.append(backslashes / 2, u'\\');
            const bool escaped = backslashes % 2 == 1;
            backslashes = 0;
            if (escaped) {
                w.push_back(u'"');
            } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                w.push_back(u'"');
                quoted = false;
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (word) {
            word->append(backslashes, u'\\');
        }
        backslashes = 0;
        if (!quoted && isSeparator(c)) {
            if (word) {
                words.push_back(std::move(*word));
                word.reset();
            }
            continue;
        }
        current().push_back(c);
    }
    if (word) {
        word->append(backslashes, u'\\');
        words.push_back(std::move(*word));
    }
    return words;
}

// Splits a copy of `line` in a buffer of exactly its size: std::u16string keeps a NUL past its
// end, which would hide a read one unit too far from AddressSanitizer.
Words splitExact(std::u16string_view line) {
    const std::vector<char16_t> buffer(line.begin(), line.end());
    return splitCommandLine(std::u16string_view(buffer.data(), buffer.size()));
}

Words roundTrip(const Words& words) {
    const std::vector<std::u16string_view> views(words.begin(), words.end());
    return splitExact(composeCommandLine(views));
}

void checkSplit(std::u16string_view line) {
    const Words words = splitExact(line);
    std::size_t units = 0;
    for (const std::u16string& w : words) {
        units += w.size();
    }
    check(units <= line.size(), "splitting adds no text");
    check(words == referenceSplit(line), "the split follows the Windows rules");
    if (line.find(u'"') == std::u16string_view::npos) {
        check(words == splitAtBlanks(line), "without quotes only blanks and tabs separate");
    }
    check(roundTrip(words) == words, "the split of any line quotes and splits back unchanged");
}

}  // namespace
}  // namespace zor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zor::fuzz;
    const std::span<const std::uint8_t> bytes(data, size);
    checkSplit(decodeText(bytes));
    // One argument per line, the first in the program's own place.
    const Words args = decodeLines(bytes);
    check(roundTrip(args) == args, "any argument list quotes and splits back unchanged");
    return 0;
}
