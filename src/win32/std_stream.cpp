// Win32 layer: writing to a standard handle. A console gets UTF-16 through WriteConsoleW, so
// the text shows correctly whatever the console code page; files and pipes get the bytes as
// they are.
#include "std_stream.h"

#include <algorithm>

#include "../core/utf.h"
#include "system_error.h"

namespace zor::win32 {
namespace {

// A single WriteFile takes a DWORD count; stay well inside it.
constexpr std::size_t kMaxFileChunk = std::size_t{1} << 30U;

}  // namespace

StdStream::StdStream(DWORD which, std::string name) : handle_(GetStdHandle(which)), name_(std::move(name)) {}

StdStream::StdStream(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}

WriteResult StdStream::fail(std::size_t written, DWORD code) const {
    // code 0: the system took nothing yet reported no error.
    return {written, "write " + name_ + ": " + (code == 0 ? std::string("unexpected EOF") : systemErrorText(code))};
}

WriteResult StdStream::write(std::string_view bytes) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        return {0, "invalid argument"};
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle_, &mode)) {
        return writeConsole(bytes);
    }
    return writeFile(bytes);
}

WriteResult StdStream::writeConsole(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const Utf16Piece piece = nextUtf16Piece(bytes.substr(written));
        std::size_t done = 0;
        while (done < piece.units.size()) {
            DWORD n = 0;
            const auto count = static_cast<DWORD>(piece.units.size() - done);
            if (!WriteConsoleW(handle_, piece.units.data() + done, count, &n, nullptr)) {
                return fail(written, GetLastError());
            }
            if (n == 0) {
                return fail(written, 0);
            }
            done += n;
        }
        written += piece.bytesConsumed;
    }
    return {written, std::nullopt};
}

WriteResult StdStream::writeFile(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t chunk = std::min(bytes.size() - written, kMaxFileChunk);
        DWORD n = 0;
        if (!WriteFile(handle_, bytes.data() + written, static_cast<DWORD>(chunk), &n, nullptr)) {
            return fail(written, GetLastError());
        }
        if (n == 0) {
            return fail(written, 0);
        }
        written += n;
    }
    return {written, std::nullopt};
}

}  // namespace zor::win32
