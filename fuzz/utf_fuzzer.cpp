// UTF-8 and UTF-16 conversion, and the pieces a console write is cut into: any bytes convert to
// well-formed UTF-16, well-formed text survives the round trip, and the pieces cover the whole
// text without ever splitting a surrogate pair.
//
// Input: byte 0 sets the piece size (2 to 257 units); the rest is the UTF-8 text as it is, and
// is also decoded as UTF-16 text the way fuzz_input.h describes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf.h"
#include "fuzz_input.h"

namespace zor::fuzz {
namespace {

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool wellFormed(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
            ++i;
        } else if (isHigh(text[i]) || isLow(text[i])) {
            return false;
        }
    }
    return true;
}

// `text` with each unpaired surrogate replaced by U+FFFD.
std::u16string repaired(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
            out += text.substr(i, 2);
            ++i;
        } else {
            out.push_back(isHigh(text[i]) || isLow(text[i]) ? u'\uFFFD' : text[i]);
        }
    }
    return out;
}

}  // namespace
}  // namespace zor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zor::fuzz;
    if (size == 0) {
        return 0;
    }
    const std::size_t maxUnits = 2 + data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::u16string wide = zor::utf8ToUtf16(text);
    check(wellFormed(wide), "any bytes convert to well-formed UTF-16");
    const std::string narrow = zor::utf16ToUtf8(wide);
    check(zor::utf8ToUtf16(narrow) == wide, "well-formed UTF-16 survives the round trip");
    check(zor::utf16ToUtf8(zor::utf8ToUtf16(narrow)) == narrow, "valid UTF-8 survives the round trip");

    // The same bytes read as UTF-16 text (see fuzz_input.h), unpaired surrogates and all, in a
    // buffer of exactly its size so that a read past the end is caught.
    const std::u16string units = decodeText(std::span<const std::uint8_t>(data + 1, size - 1));
    const std::vector<char16_t> exact(units.begin(), units.end());
    const std::string converted = zor::utf16ToUtf8(std::u16string_view(exact.data(), exact.size()));
    check(zor::utf8ToUtf16(converted) == repaired(units), "UTF-16 converts with unpaired surrogates as U+FFFD");

    std::u16string joined;
    std::string_view rest = text;
    while (!rest.empty()) {
        const zor::Utf16Piece piece = zor::nextUtf16Piece(rest, maxUnits);
        check(piece.bytesConsumed > 0 && piece.bytesConsumed <= rest.size(), "every piece moves on");
        check(piece.units.size() <= maxUnits, "a piece fits its size");
        check(!isHigh(piece.units.back()), "a piece never ends inside a surrogate pair");
        joined += piece.units;
        rest.remove_prefix(piece.bytesConsumed);
    }
    check(joined == wide, "the pieces make up the whole text");
    return 0;
}
