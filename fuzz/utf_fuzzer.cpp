// UTF-8 and UTF-16 conversion, and the pieces a console write is cut into: any bytes convert to
// well-formed UTF-16, well-formed text survives the round trip, both directions agree with glibc's
// iconv (an implementation of its own), and the pieces cover the whole text without ever
// splitting a surrogate pair.
//
// Input: byte 0 sets the piece size (2 to 257 units); the rest is the UTF-8 text as it is, and
// is also decoded as UTF-16 text the way fuzz_input.h describes.
#include <iconv.h>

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

// One direction of glibc's iconv. It refuses what is not well-formed rather than repair it, so
// the repairs are modelled below from what it accepts.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        // (iconv_t)-1 is how iconv_open reports a failure.
        check(cd_ != reinterpret_cast<iconv_t>(-1), "iconv_open works");  // NOLINT(performance-no-int-to-ptr)
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() { iconv_close(cd_); }

    struct Converted {
        std::string bytes;    // the output for the longest well-formed prefix
        std::size_t taken{};  // that prefix's length
    };

    // Converts `in` up to its first sequence that is not well-formed, or to its end. The work
    // is in proportion to what converts, so calling it at each bad byte of a long text stays
    // cheap.
    Converted convert(std::string_view in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (buffer_.size() < 4 * in.size() + 16) {
            buffer_.resize(4 * in.size() + 16);
        }
        // iconv's input parameter is not const, but it only reads through it.
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char* outPtr = buffer_.data();
        std::size_t outLeft = buffer_.size();
        iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
        return {std::string(buffer_.data(), buffer_.size() - outLeft), in.size() - inLeft};
    }

    bool accepts(std::string_view in) { return convert(in).taken == in.size(); }

private:
    iconv_t cd_;
    std::string buffer_;
};

Iconv& fromUtf8() {
    static Iconv cd("UTF-16LE", "UTF-8");
    return cd;
}

Iconv& toUtf8() {
    static Iconv cd("UTF-8", "UTF-16LE");
    return cd;
}

std::u16string unitsOf(std::string_view littleEndian) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < littleEndian.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(littleEndian[i]) |
                                              (static_cast<std::uint8_t>(littleEndian[i + 1]) << 8U)));
    }
    return units;
}

std::string bytesOf(std::u16string_view units) {
    std::string bytes;
    for (const char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFFU));
        bytes.push_back(static_cast<char>(u >> 8U));
    }
    return bytes;
}

// Whether some well-formed UTF-8 sequence starts with `prefix`: iconv accepts it with one to three
// more bytes, the first of them 0x80, 0x90 or 0xA0 (which meets every lead's range for the
// second byte) and the rest 0x80.
bool startsAWellFormedSequence(std::string_view prefix) {
    for (std::size_t more = 1; more <= 3; ++more) {
        for (const char first : {'\x80', '\x90', '\xA0'}) {
            std::string candidate(prefix);
            candidate.push_back(first);
            candidate.append(more - 1, '\x80');
            if (fromUtf8().accepts(candidate)) {
                return true;
            }
        }
    }
    return false;
}

// UTF-8 to UTF-16 with each maximal ill-formed subsequence (the longest prefix of a well-formed
// sequence, or one byte) replaced by one U+FFFD, built on iconv.
std::u16string referenceUtf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (;;) {
        const Iconv::Converted valid = fromUtf8().convert(text);
        out += unitsOf(valid.bytes);
        text.remove_prefix(valid.taken);
        if (text.empty()) {
            return out;
        }
        std::size_t bad = 1;
        while (bad < 3 && bad < text.size() && startsAWellFormedSequence(text.substr(0, bad + 1))) {
            ++bad;
        }
        out.push_back(u'\uFFFD');
        text.remove_prefix(bad);
    }
}

// Well-formed UTF-16 to UTF-8 by iconv.
std::string referenceUtf16ToUtf8(std::u16string_view text) {
    const std::string bytes = bytesOf(text);
    const Iconv::Converted converted = toUtf8().convert(bytes);
    check(converted.taken == bytes.size(), "iconv converts well-formed UTF-16 whole");
    return converted.bytes;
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
    check(wide == referenceUtf8ToUtf16(text), "UTF-8 converts as iconv reads it, one U+FFFD per ill-formed part");
    const std::string narrow = zor::utf16ToUtf8(wide);
    check(zor::utf8ToUtf16(narrow) == wide, "well-formed UTF-16 survives the round trip");
    check(zor::utf16ToUtf8(zor::utf8ToUtf16(narrow)) == narrow, "valid UTF-8 survives the round trip");

    // The same bytes read as UTF-16 text (see fuzz_input.h), unpaired surrogates and all, in a
    // buffer of exactly its size so that a read past the end is caught.
    const std::u16string units = decodeText(std::span<const std::uint8_t>(data + 1, size - 1));
    const std::vector<char16_t> exact(units.begin(), units.end());
    const std::string converted = zor::utf16ToUtf8(std::u16string_view(exact.data(), exact.size()));
    check(zor::utf8ToUtf16(converted) == repaired(units), "UTF-16 converts with unpaired surrogates as U+FFFD");
    check(converted == referenceUtf16ToUtf8(repaired(units)), "UTF-16 converts as iconv writes it");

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
