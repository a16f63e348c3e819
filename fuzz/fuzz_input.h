// Turns fuzzer bytes into UTF-16 text. ASCII bytes stand for themselves, so seed files are
// readable text; a few escape bytes reach the code units that plain text cannot, and make long
// runs cheap for the fuzzer to find.
//
//   0x00-0x7F        that code unit
//   0x80-0xFD        a unit from kSpecialUnits (surrogate halves, non-characters, odd blanks)
//   0xFE hi lo       the code unit hi * 256 + lo
//   0xFF n b         1 + 8 * n copies of the unit byte b stands for (as in the first two rows)
//
// Decoding stops after kMaxUnits units, so that a handful of runs cannot slow every execution.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace zor::fuzz {

inline constexpr std::array<char16_t, 16> kSpecialUnits = {
    0xD800, 0xDBFF, 0xDC00, 0xDFFF,  // unpaired surrogate halves
    0xFFFF, 0xFFFE, 0xFEFF,          // non-characters and the byte-order mark
    0x00A0, 0x3000, 0x2028, 0x0085,  // blanks and line breaks that are not separators here
    0xFF02, 0xFF3C,                  // full-width quote and backslash
    0x00E9, 0x0130, 0x212A,          // letters whose case mapping leaves ASCII
};

inline constexpr std::size_t kMaxUnits = 8192;

inline char16_t unitOf(std::uint8_t byte) {
    return byte < 0x80 ? static_cast<char16_t>(byte) : kSpecialUnits[byte % kSpecialUnits.size()];
}

// Reads the bytes front to back; each call yields one decoded piece.
class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool done() const { return pos_ >= bytes_.size() || produced_ >= kMaxUnits; }

    // The next raw byte, for decoders that give bytes a meaning of their own; 0 past the end.
    std::uint8_t byte() { return done() ? 0 : bytes_[pos_++]; }

    // Appends the units the next escape or byte stands for.
    void appendNext(std::u16string& out) {
        const std::size_t before = out.size();
        const std::uint8_t b = byte();
        if (b == 0xFE) {
            const auto hi = static_cast<unsigned>(byte());
            out.push_back(static_cast<char16_t>((hi << 8U) | byte()));
        } else if (b == 0xFF) {
            const std::size_t count = 1 + 8 * static_cast<std::size_t>(byte());
            out.append(count, unitOf(byte()));
        } else {
            out.push_back(unitOf(b));
        }
        produced_ += out.size() - before;
    }

    // Whether the next byte is `b`, consuming it when it is.
    bool take(std::uint8_t b) {
        if (!done() && bytes_[pos_] == b) {
            ++pos_;
            return true;
        }
        return false;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::size_t produced_ = 0;
};

// All of the input as one text; a line feed is an ordinary unit.
inline std::u16string decodeText(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    std::u16string text;
    while (!d.done()) {
        d.appendNext(text);
    }
    return text;
}

// The input as lines, one element each, read like a text file: a line feed ends an element and
// a final line feed starts none. A line feed inside an element is written as 0xFE 0x00 0x0A.
inline std::vector<std::u16string> decodeLines(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    std::vector<std::u16string> lines;
    while (!d.done()) {
        std::u16string& line = lines.emplace_back();
        while (!d.done() && !d.take('\n')) {
            d.appendNext(line);
        }
    }
    return lines;
}

// A broken property: says which and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* property) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

inline void check(bool holds, const char* property) {
    if (!holds) {
        fail(property);
    }
}

}  // namespace zor::fuzz
