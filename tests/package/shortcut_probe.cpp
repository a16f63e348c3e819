// Reads a shell link (.lnk) through the shell's own IShellLinkW, the way Explorer and the Start
// menu do, and prints what it holds, one "name=value" line each, in UTF-8:
//   path, arguments, working_directory, show_command, icon_location, icon_index, description.
// show_command is the ShowCommand field of the file's header, which the shell applies when it
// starts the target: Wine's IShellLinkW::GetShowCmd reports 1 whatever the file holds.
// Used by tests/package/wine_install_check to check the Start-menu shortcut the installer creates.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n) - 1);
    return out;
}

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

// The ShellLinkHeader is 76 bytes (HeaderSize 0x4C); ShowCommand is the 32-bit field at offset 60.
bool headerShowCommand(const wchar_t* path, int& showCommand) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    unsigned char header[76] = {};
    DWORD read = 0;
    const bool ok = ReadFile(file, header, sizeof header, &read, nullptr) && read == sizeof header &&
                    header[0] == 0x4C && header[1] == 0 && header[2] == 0 && header[3] == 0;
    CloseHandle(file);
    if (ok) {
        showCommand = header[60] | (header[61] << 8) | (header[62] << 16) | (header[63] << 24);
    }
    return ok;
}

int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "shortcut_probe: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shortcut_probe FILE.lnk\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        return fail("CoInitializeEx", hr);
    }
    int status = 0;
    {
        Released<IShellLinkW> link;
        hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link.p));
        if (FAILED(hr)) {
            return fail("CoCreateInstance(ShellLink)", hr);
        }
        Released<IPersistFile> file;
        hr = link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
        if (FAILED(hr)) {
            return fail("QueryInterface(IPersistFile)", hr);
        }
        hr = file.p->Load(argv[1], STGM_READ);
        if (FAILED(hr)) {
            return fail("IPersistFile::Load", hr);
        }
        wchar_t text[MAX_PATH * 2] = {};
        int number = 0;
        // SLGP_RAWPATH: the target as stored, not re-resolved against whatever exists now.
        if (SUCCEEDED(link.p->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) {
            std::printf("path=%s\n", utf8(text).c_str());
        } else {
            status = 1;
        }
        text[0] = L'\0';
        link.p->GetArguments(text, MAX_PATH * 2);
        std::printf("arguments=%s\n", utf8(text).c_str());
        text[0] = L'\0';
        link.p->GetWorkingDirectory(text, MAX_PATH * 2);
        std::printf("working_directory=%s\n", utf8(text).c_str());
        if (headerShowCommand(argv[1], number)) {
            std::printf("show_command=%d\n", number);
        } else {
            status = 1;
        }
        text[0] = L'\0';
        number = 0;
        link.p->GetIconLocation(text, MAX_PATH * 2, &number);
        std::printf("icon_location=%s\nicon_index=%d\n", utf8(text).c_str(), number);
        text[0] = L'\0';
        link.p->GetDescription(text, MAX_PATH * 2);
        std::printf("description=%s\n", utf8(text).c_str());
    }
    CoUninitialize();
    return status;
}
