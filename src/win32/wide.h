// Win32 layer: the portable core speaks char16_t, the Windows API wchar_t. On Windows both are
// UTF-16 code units of the same size, so the conversion is a reinterpretation, not a copy.
#pragma once

#include <string>
#include <string_view>

namespace zor::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wchar_t is a UTF-16 code unit");

inline const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline wchar_t* wide(std::u16string& s) { return reinterpret_cast<wchar_t*>(s.data()); }
// Not NUL-terminated: only for calls that take a length.
inline const wchar_t* wideData(std::u16string_view s) { return reinterpret_cast<const wchar_t*>(s.data()); }
inline std::u16string_view fromWide(const wchar_t* s, std::size_t n) {
    return {reinterpret_cast<const char16_t*>(s), n};
}

}  // namespace zor::win32
