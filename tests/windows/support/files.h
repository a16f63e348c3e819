// Whole files, as the Windows test programs and the bundle's driver read and write them: bytes
// in, bytes out, through the wide Windows calls, so a path may hold any letters. Header-only and
// free of GoogleTest: the driver includes it too.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/unique_handle.h"

namespace zor::test {

// The file's bytes; nothing when it cannot be opened, GetLastError() saying why. Opened for
// reading with every sharing mode, so a file another process still has open (a log being written)
// can be read.
inline std::optional<std::string> readFile(const std::wstring& path) {
    const win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[1 << 16];
    DWORD n = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr) && n > 0) {
        bytes.append(chunk, n);
    }
    return bytes;
}

// Makes `path` hold exactly `bytes`, creating or replacing it. On failure returns false with
// GetLastError() saying why (ERROR_WRITE_FAULT when a write took fewer bytes than it was given).
inline bool writeFile(const std::wstring& path, std::string_view bytes) {
    DWORD error = NO_ERROR;
    {
        const win32::UniqueHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.valid()) {
            error = GetLastError();
        } else if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            error = GetLastError();
        } else if (written != bytes.size()) {
            error = ERROR_WRITE_FAULT;
        }
    }
    // Set after the handle is closed, which may touch the thread's last error.
    SetLastError(error);
    return error == NO_ERROR;
}

// Makes `path` hold exactly `bytes`, whole or not at all: written beside it and moved over it, so
// that a reader, or a run stopped halfway, never sees half a file. NO_ERROR, or the error of the
// step that failed; nothing is left beside it on failure.
inline DWORD replaceFile(const std::wstring& path, std::string_view bytes) {
    const std::wstring partial = path + L".partial";
    if (!writeFile(partial, bytes)) {
        const DWORD error = GetLastError();
        DeleteFileW(partial.c_str());
        return error;
    }
    if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(partial.c_str());
        return error;
    }
    return NO_ERROR;
}

// Where a test may make files of its own, in order: the user's temporary folder, then the
// system's (Windows\Temp), for when the user's is missing, cannot be written to or has no ASCII
// name. Each ends in a backslash.
inline std::vector<std::wstring> temporaryFolders() {
    std::vector<std::wstring> folders;
    wchar_t buffer[MAX_PATH + 1];
    if (const DWORD n = GetTempPathW(MAX_PATH + 1, buffer); n > 0 && n <= MAX_PATH) {
        folders.emplace_back(buffer, n);
    }
    if (const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) {
        folders.push_back(std::wstring(buffer, n) + L"\\Temp\\");
    }
    return folders;
}

// Whether anything, a file or a folder, is at `path`.
inline bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace zor::test
