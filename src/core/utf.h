// Portable core: UTF-8 <-> UTF-16 conversion, including the piecewise form used for console
// writes. Pure functions; nothing here may include <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zor {

// The console's wide write takes at most this many UTF-16 units at a time.
inline constexpr std::size_t kConsolePieceUnits = 16000;

// Malformed UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence.
std::u16string utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

struct Utf16Piece {
    std::u16string units;
    std::size_t bytesConsumed = 0;  // UTF-8 bytes of the input that `units` stands for
};

// Converts the longest prefix of `text` that fits in `maxUnits` UTF-16 units (at least 2),
// whole code points only, so a surrogate pair is never split between two pieces.
Utf16Piece nextUtf16Piece(std::string_view text, std::size_t maxUnits = kConsolePieceUnits);

}  // namespace zor
