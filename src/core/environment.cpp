// Portable core: building the child's environment block from the launcher's entries.
#include "environment.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace zor {
namespace {

char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// An empty entry or one holding a NUL would end the block early: it cannot be passed on.
bool passable(std::u16string_view entry) { return !entry.empty() && entry.find(u'\0') == std::u16string_view::npos; }

constexpr std::u16string_view kSystemRoot = u"SYSTEMROOT";

}  // namespace

std::u16string asciiUpper(std::u16string_view name) {
    std::u16string upperName(name);
    std::ranges::transform(upperName, upperName.begin(), upper);
    return upperName;
}

std::u16string_view environmentName(std::u16string_view entry) {
    const std::size_t eq = entry.empty() ? std::u16string_view::npos : entry.find(u'=', 1);
    return entry.substr(0, eq);
}

std::u16string buildEnvironmentBlock(std::span<const std::u16string> entries, std::u16string_view systemRoot,
                                     NameFolder fold) {
    struct Keyed {
        std::u16string key;  // the order: the name with a-z upper-cased
        std::u16string_view entry;
    };
    // Walk backwards so the last occurrence of each name is the one kept.
    std::vector<Keyed> kept;
    std::unordered_set<std::u16string> seen;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!passable(*it)) {
            continue;
        }
        const std::u16string_view name = environmentName(*it);
        if (seen.insert(fold(name)).second) {
            kept.push_back({asciiUpper(name), *it});
        }
    }
    std::ranges::reverse(kept);

    // Many Windows components fail without SYSTEMROOT, so the child always gets one.
    std::u16string systemRootEntry;
    if (!seen.contains(fold(kSystemRoot))) {
        systemRootEntry = kSystemRoot;
        systemRootEntry.push_back(u'=');
        // A NUL would end the entry early and start a stray one: the value stops there.
        systemRootEntry.append(systemRoot.substr(0, systemRoot.find(u'\0')));
        kept.push_back({std::u16string(kSystemRoot), systemRootEntry});
    }

    std::ranges::stable_sort(kept, {}, &Keyed::key);

    std::u16string block;
    for (const Keyed& k : kept) {
        block.append(k.entry);
        block.push_back(u'\0');
    }
    block.push_back(u'\0');
    return block;
}

bool holdsSystemRoot(std::span<const std::u16string> entries, NameFolder fold) {
    const std::u16string key = fold(kSystemRoot);
    return std::ranges::any_of(entries,
                               [&](const std::u16string& e) { return passable(e) && fold(environmentName(e)) == key; });
}

}  // namespace zor
