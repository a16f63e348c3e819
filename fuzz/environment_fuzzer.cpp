// The child's environment block, checked against a model built from the entries directly: one
// entry per name (ASCII letters compared as upper case), the last occurrence kept, names that
// begin with "=" running to the next "=", ordered by upper-cased name, SYSTEMROOT exactly once,
// every entry NUL-terminated and one more NUL at the end.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "fuzz_input.h"

namespace zor::fuzz {
namespace {

std::u16string upperAscii(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - (u'a' - u'A'));
        }
    }
    return upper;
}

// The name ends at the first "=" that is not the entry's first character.
std::u16string_view nameOf(std::u16string_view entry) {
    const bool drive = !entry.empty() && entry.front() == u'=';
    const std::size_t end = entry.find(u'=', drive ? 1 : 0);
    return entry.substr(0, end);
}

// The entries between the NULs, checking the block's framing on the way.
std::vector<std::u16string> entriesOf(const std::u16string& block) {
    check(block.size() >= 2 && block[block.size() - 1] == u'\0' && block[block.size() - 2] == u'\0',
          "the block ends in two NULs");
    std::vector<std::u16string> entries;
    std::size_t start = 0;
    while (start < block.size() - 1) {
        const std::size_t end = block.find(u'\0', start);
        check(end > start, "no empty entry inside the block");
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

}  // namespace
}  // namespace zor::fuzz

// The first line is the launcher's own SYSTEMROOT value; every further line is an entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zor::fuzz;
    std::vector<std::u16string> lines = decodeLines(std::span<const std::uint8_t>(data, size));
    const std::u16string systemRoot = lines.empty() ? std::u16string() : lines.front();
    const std::span<const std::u16string> entries =
        lines.empty() ? std::span<const std::u16string>() : std::span<const std::u16string>(lines).subspan(1);

    // Keyed by upper-cased name, so a later entry replaces an earlier one and the map's order is
    // the block's order.
    std::map<std::u16string, std::u16string> model;
    for (const std::u16string& entry : entries) {
        // An empty entry, or one with a NUL inside, cannot be written into a block at all.
        if (!entry.empty() && entry.find(u'\0') == std::u16string::npos) {
            model[upperAscii(nameOf(entry))] = entry;
        }
    }
    check(zor::holdsSystemRoot(entries) == model.contains(u"SYSTEMROOT"),
          "SYSTEMROOT is held exactly when a passable entry has that name");
    // The launcher's own value is written up to a NUL, which would otherwise end the entry.
    model.try_emplace(u"SYSTEMROOT", u"SYSTEMROOT=" + systemRoot.substr(0, systemRoot.find(u'\0')));

    const std::vector<std::u16string> block = entriesOf(zor::buildEnvironmentBlock(entries, systemRoot));
    std::vector<std::u16string> expected;
    expected.reserve(model.size());
    for (const auto& [name, entry] : model) {
        expected.push_back(entry);
    }
    check(block == expected, "one entry per name, the last kept, ordered by upper-cased name");

    std::size_t systemRoots = 0;
    for (const std::u16string& entry : block) {
        systemRoots += upperAscii(nameOf(entry)) == u"SYSTEMROOT" ? 1 : 0;
    }
    check(systemRoots == 1, "SYSTEMROOT is present exactly once");
    return 0;
}
