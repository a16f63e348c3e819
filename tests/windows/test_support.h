// Helpers shared by the Windows test programs. They use the Windows API directly rather than the
// code under test, so an expected value never comes from the code it checks.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "win32/unique_handle.h"

namespace zor::test {

inline std::wstring toWide(std::string_view s) {
    if (s.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string toUtf8(std::wstring_view w) {
    if (w.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The system's US English message for `code`, asked of FormatMessageW in that one language,
// without its line end; empty when the system has none. Not the program's own route, which also
// has fallbacks.
inline std::string systemMessage(DWORD code) {
    wchar_t buffer[1024];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 1024, nullptr);
    std::wstring text(buffer, n);
    const std::size_t end = text.find_last_not_of(L"\r\n");
    return toUtf8(text.substr(0, end == std::wstring::npos ? 0 : end + 1));
}

// The error a write of one byte to `h` gives on this system; 0 if the write succeeded.
inline DWORD writeError(HANDLE h) {
    DWORD n = 0;
    SetLastError(NO_ERROR);
    return WriteFile(h, "x", 1, &n, nullptr) ? NO_ERROR : GetLastError();
}

// The program's own owner of a HANDLE; it holds no logic under test.
using Handle = win32::UniqueHandle;

struct Pipe {
    Handle read;
    Handle write;
};

// An anonymous pipe; `inheritWrite` makes only the write end inheritable, so a child can get it
// as a standard handle while the reader's end stays in this process.
inline Pipe makePipe(bool inheritWrite) {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritWrite ? TRUE : FALSE};
    if (!CreatePipe(&r, &w, &sa, 1 << 16)) {
        return {};
    }
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    return {Handle(r), Handle(w)};
}

// Reads a pipe to its end on a thread of its own, so a writer never blocks on a full pipe.
class PipeReader {
public:
    explicit PipeReader(HANDLE readEnd)
        : thread_([this, readEnd] {
              char buffer[4096];
              DWORD n = 0;
              while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                  data_.append(buffer, n);
              }
          }) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Waits for the writers to be gone and returns everything they wrote.
    std::string finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return data_;
    }

private:
    std::string data_;
    std::thread thread_;
};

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
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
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

inline bool writeWholeFile(const std::wstring& path, std::string_view bytes) {
    const Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD n = 0;
    return h.valid() && WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

inline std::string readWholeFile(const std::wstring& path) {
    const Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    std::string data;
    if (!h.valid()) {
        return data;
    }
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        data.append(buffer, n);
    }
    return data;
}

inline bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace zor::test
