// Whether a case's full name (Suite.Case) is within a GoogleTest filter, as --gtest_filter reads
// one: positive patterns, then after a '-' the negative ones, each list separated by ':', with '*'
// any run of characters and '?' any one. Portable: the bundle's native tests check it.
#pragma once

#include <string_view>

namespace zor::test {

inline bool globMatches(std::string_view pattern, std::string_view name) {
    // The last '*' seen and where the name stood then: a mismatch retries one character further.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

inline bool anyPatternMatches(std::string_view patterns, std::string_view name) {
    for (;;) {
        const std::size_t colon = patterns.find(':');
        if (globMatches(patterns.substr(0, colon), name)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        patterns.remove_prefix(colon + 1);
    }
}

inline bool filterMatches(std::string_view filter, std::string_view name) {
    const std::size_t dash = filter.find('-');
    const std::string_view positive = filter.substr(0, dash);
    if (!anyPatternMatches(positive.empty() ? "*" : positive, name)) {
        return false;
    }
    return dash == std::string_view::npos || !anyPatternMatches(filter.substr(dash + 1), name);
}

}  // namespace zor::test
