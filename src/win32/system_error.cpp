// Win32 layer: system error texts via FormatMessageW.
#include "system_error.h"

#include "../core/utf.h"
#include "wide.h"

namespace zor::win32 {
namespace {

std::string formatMessage(DWORD code, DWORD language) {
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (buffer == nullptr) {
        return {};
    }
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) {
        --n;
    }
    std::string text = utf16ToUtf8(fromWide(buffer, n));
    LocalFree(buffer);
    return text;
}

}  // namespace

std::string systemErrorText(DWORD code) {
    std::string text = formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) {
        // Not language 0, which lets the thread's or the user's language win: the same program
        // would then report in a different language depending on who runs it.
        text = formatMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT));
    }
    if (text.empty()) {
        text = "winapi error #" + std::to_string(code);
    }
    return text;
}

std::string systemFailure(const char* what, DWORD code) { return std::string(what) + ": " + systemErrorText(code); }

}  // namespace zor::win32
