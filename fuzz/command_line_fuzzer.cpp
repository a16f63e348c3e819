// Command lines: splitting any UTF-16 text is safe and agrees with a plain blank/tab split
// wherever no quote is involved, and quoting any list of arguments splits back to that list.
#include <cstddef>
#include <cstdint>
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
