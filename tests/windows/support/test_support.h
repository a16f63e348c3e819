// Helpers shared by the Windows test programs. They use the Windows API directly rather than the
// code under test, so an expected value never comes from the code it checks.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "processes.h"
#include "text.h"
#include "wine.h"

namespace zor::test {

// Under Wine, says once on standard output that `check` is relaxed and why, and returns true; on
// Windows returns false, and the caller keeps the strict check.
inline bool relaxedUnderWine(std::string_view check, std::string_view why) {
    if (!underWine()) {
        return false;
    }
    static std::mutex mutex;
    static std::set<std::string, std::less<>> said;
    const std::lock_guard lock(mutex);
    if (said.insert(std::string(check)).second) {
        std::printf("relaxed under Wine: %.*s: %.*s\n", static_cast<int>(check.size()), check.data(),
                    static_cast<int>(why.size()), why.data());
        std::fflush(stdout);
    }
    return true;
}

// Says once on standard output that `check` is relaxed on any system and why, for what Microsoft
// documents Windows itself does (the caller cites where); always returns true.
inline bool relaxed(std::string_view check, std::string_view why) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> said;
    const std::lock_guard lock(mutex);
    if (said.insert(std::string(check)).second) {
        std::printf("relaxed: %.*s: %.*s\n", static_cast<int>(check.size()), check.data(), static_cast<int>(why.size()),
                    why.data());
        std::fflush(stdout);
    }
    return true;
}

// The system's message for `code` in one language, without its line end; empty when the system
// has none in that language.
inline std::string systemMessageIn(DWORD code, LANGID language) {
    wchar_t buffer[1024];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                   buffer, 1024, nullptr);
    std::wstring text(buffer, n);
    const std::size_t end = text.find_last_not_of(L"\r\n");
    return toUtf8(text.substr(0, end == std::wstring::npos ? 0 : end + 1));
}

inline LANGID usEnglish() { return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US); }

// The system's message for `code` as a program asks for it: in US English, and where this Windows
// has no US English messages (a system installed in another language only), in the system's
// default language; empty when the system has none.
inline std::string systemMessage(DWORD code) {
    std::string text = systemMessageIn(code, usEnglish());
    return text.empty() ? systemMessageIn(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)) : text;
}

// The error a write of one byte to `h` gives on this system; 0 if the write succeeded.
inline DWORD writeError(HANDLE h) {
    DWORD n = 0;
    SetLastError(NO_ERROR);
    return WriteFile(h, "x", 1, &n, nullptr) ? NO_ERROR : GetLastError();
}

// A fresh folder under the temporary directory, removed with its content at the end.
class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        static std::atomic<unsigned> counter{0};
        for (;;) {
            path_ = std::wstring(base, n) + L"zor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(counter++);
            if (CreateDirectoryW(path_.c_str(), nullptr)) {
                break;
            }
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { removeTree(path_); }

    [[nodiscard]] const std::wstring& path() const { return path_; }
    [[nodiscard]] std::wstring operator/(std::wstring_view name) const { return path_ + L"\\" + std::wstring(name); }

private:
    static void removeTree(const std::wstring& dir) {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring child = dir + L"\\" + name;
                const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (directory && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    // A junction or a link to a folder: removed itself, never followed.
                    RemoveDirectoryW(child.c_str());
                } else if (directory) {
                    removeTree(child);
                } else {
                    SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::wstring path_;
};

// Whether this process is attached to a console (one with a window or without).
inline bool hasConsole() {
    const Handle out(
        CreateFileW(L"CONOUT$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    return out.valid();
}

// `path` with each component that has an 8.3 short name written as that name; empty on failure.
inline std::wstring shortPath(const std::wstring& path) {
    std::wstring out(GetShortPathNameW(path.c_str(), nullptr, 0), L'\0');
    const DWORD n = out.empty() ? 0 : GetShortPathNameW(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
    out.resize(n < out.size() ? n : 0);
    return out;
}

// Whether two paths are the same text without regard to letter case, as Windows compares names.
inline bool sameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether the volume holding `path` (a full path) can hold junctions and symbolic links: NTFS and
// ReFS can, FAT and exFAT cannot. Nothing when the volume cannot be asked.
inline std::optional<bool> volumeHasReparsePoints(const std::wstring& path) {
    wchar_t root[MAX_PATH + 1];
    DWORD flags = 0;
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return std::nullopt;
    }
    return (flags & FILE_SUPPORTS_REPARSE_POINTS) != 0;
}

// Sets the empty folder `link` up as a junction (a mount point) to the folder `target`.
inline DWORD setJunction(const std::wstring& link, const std::wstring& target) {
    const Handle dir(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir.valid()) {
        return GetLastError();
    }
    // The mount point layout of REPARSE_DATA_BUFFER: the NT path to substitute, then the path to
    // show, each NUL-terminated, after eight bytes of offsets and lengths.
    const std::wstring substitute = L"\\??\\" + target;
    std::vector<WORD> data;
    const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * sizeof(wchar_t)); };
    data.insert(data.end(),
                {0, bytes(substitute), static_cast<WORD>(bytes(substitute) + sizeof(wchar_t)), bytes(target)});
    data.insert(data.end(), substitute.begin(), substitute.end());
    data.push_back(0);
    data.insert(data.end(), target.begin(), target.end());
    data.push_back(0);
    std::vector<unsigned char> buffer(8 + data.size() * sizeof(WORD));
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto length = static_cast<WORD>(data.size() * sizeof(WORD));
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, &length, sizeof length);
    std::memcpy(buffer.data() + 8, data.data(), length);
    DWORD returned = 0;
    if (!DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                         0, &returned, nullptr)) {
        return GetLastError();
    }
    return NO_ERROR;
}

// Makes `link` a junction (a mount point) to the folder `target`, an absolute path: another path
// to the same folder that needs no privilege. Returns the error, 0 on success; on failure `link`
// is gone again.
inline DWORD makeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        return GetLastError();
    }
    const DWORD code = setJunction(link, target);
    if (code != NO_ERROR) {
        RemoveDirectoryW(link.c_str());
    }
    return code;
}

// Makes `link` a symbolic link to the file `target`, as an unprivileged process may where Windows
// allows it (Developer Mode); returns the error, 0 on success. ERROR_PRIVILEGE_NOT_HELD means this
// process may not create links on this machine.
inline DWORD makeFileSymlink(const std::wstring& link, const std::wstring& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return NO_ERROR;
    }
    const DWORD code = GetLastError();
    // Windows before 10 1703 refuses the flag itself; an elevated process needs none.
    if (code == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(link.c_str(), target.c_str(), 0)) {
        return NO_ERROR;
    }
    return code == ERROR_INVALID_PARAMETER ? GetLastError() : code;
}

}  // namespace zor::test
