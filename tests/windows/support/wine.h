// Whether a test program runs under Wine, the one place in tests/ that asks: a check is relaxed,
// and a start retried, only where this says Wine.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace zor::test {

// Wine's version, as its ntdll reports it; nothing on Windows, whose ntdll has no such export.
inline std::optional<std::string> wineVersion() {
    using WineGetVersion = const char*(CDECL*)();
    const auto get = reinterpret_cast<WineGetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    if (get == nullptr) {
        return std::nullopt;
    }
    return std::string(get());
}

// Whether this process runs under Wine rather than Windows.
inline bool underWine() {
    static const bool wine = wineVersion().has_value();
    return wine;
}

}  // namespace zor::test
