// Win32 layer: showing a text in a message box.
#include "message_box.h"

#include "../core/utf.h"
#include "system_error.h"
#include "wide.h"

namespace zor::win32 {
namespace {

using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// MessageBoxW, from user32.dll loaded the first time a box is needed rather than imported: a
// launch that succeeds shows nothing and so never pays for loading user32 and the graphics
// libraries it brings. Only the system folder is searched, so no user32.dll planted beside the
// program or in the current folder is ever loaded. The library stays loaded until the process
// ends, which follows right after its last box; the process owns the module.
Result<MessageBoxFunction> messageBoxFunction() {
    static MessageBoxFunction found = nullptr;
    if (found == nullptr) {
        const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (user32 == nullptr) {
            return Result<MessageBoxFunction>::failure(systemFailure("load user32.dll", GetLastError()));
        }
        const FARPROC address = GetProcAddress(user32, "MessageBoxW");
        if (address == nullptr) {
            return Result<MessageBoxFunction>::failure(systemFailure("load user32.dll", GetLastError()));
        }
        // The documented signature of MessageBoxW; GetProcAddress returns every export as a FARPROC.
        found = reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void*>(address));
    }
    return found;
}

}  // namespace

WriteResult MessageBoxStream::write(std::string_view bytes) {
    const Result<MessageBoxFunction> show = messageBoxFunction();
    if (!show.ok()) {
        return {0, show.error()};
    }
    std::string_view text = bytes;
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    const std::u16string wideText = utf8ToUtf16(text);
    const std::u16string title(messageBoxTitle);
    // No owner window: the box is the program's only window. MB_OK is the one button a message
    // needs; the icon tells information from an error.
    if (show.value()(nullptr, wide(wideText), wide(title), MB_OK | static_cast<UINT>(icon_)) == 0) {
        return {0, systemFailure("show message box", GetLastError())};
    }
    return {bytes.size(), std::nullopt};
}

}  // namespace zor::win32
