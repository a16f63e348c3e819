// A shell link (.lnk) as the shell reads it, for the tests of the shortcuts an installer makes.
// Header-only and free of GoogleTest; its user links ole32 and uuid.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "files.h"

namespace zor::test {

// A COM interface pointer released at the end.
template <class T>
struct Released {
    T* p = nullptr;
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        if (p != nullptr) {
            p->Release();
        }
    }
};

struct Shortcut {
    HRESULT loaded = E_FAIL;  // the shell's answer to loading the file; the rest is read only on success
    std::wstring path, arguments, workingDirectory, iconLocation;
    int iconIndex = -1;
    int showCommand = -1;        // IShellLinkW::GetShowCmd
    int headerShowCommand = -1;  // the file header's ShowCommand field, which the shell applies; -1 if unread
};

// Reads a .lnk through the shell's own IShellLinkW, as Explorer and the Start menu do. The show
// command is also read from the file's header (the ShellLinkHeader's 32-bit field at offset 60):
// Wine's GetShowCmd reports 1 whatever the file holds.
inline Shortcut readShortcut(const std::wstring& file) {
    Shortcut s;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        Released<IShellLinkW> link;
        HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link.p));
        Released<IPersistFile> persist;
        if (SUCCEEDED(hr)) {
            hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist.p));
        }
        if (SUCCEEDED(hr)) {
            hr = persist.p->Load(file.c_str(), STGM_READ);
        }
        s.loaded = hr;
        if (SUCCEEDED(hr)) {
            wchar_t text[MAX_PATH * 2] = L"";
            // SLGP_RAWPATH: the target as stored, not re-resolved against whatever exists now.
            link.p->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
            s.path = text;
            text[0] = L'\0';
            link.p->GetArguments(text, MAX_PATH * 2);
            s.arguments = text;
            text[0] = L'\0';
            link.p->GetWorkingDirectory(text, MAX_PATH * 2);
            s.workingDirectory = text;
            text[0] = L'\0';
            link.p->GetIconLocation(text, MAX_PATH * 2, &s.iconIndex);
            s.iconLocation = text;
            link.p->GetShowCmd(&s.showCommand);
        }
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    // The header: its size (0x4C) first, then the class identifier, the flags and, at 60, the show command.
    if (const std::optional<std::string> bytes = readFile(file); bytes && bytes->size() >= 76 && (*bytes)[0] == 0x4C) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
        s.headerShowCommand = byte(60) | (byte(61) << 8) | (byte(62) << 16) | (byte(63) << 24);
    }
    return s;
}

}  // namespace zor::test
