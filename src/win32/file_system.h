// Win32 layer: the real file system behind the core's FileSystem interface.
#pragma once

#include <windows.h>

#include "../core/program_search.h"

namespace zor::win32 {

// GetFileInformationByHandleEx's shape: the system's own in the program, a test's stand-in to take
// the path a file system without FileIdInfo takes.
using FileInformationQuery = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

class Win32FileSystem final : public FileSystem {
public:
    explicit Win32FileSystem(FileInformationQuery query = GetFileInformationByHandleEx) : query_(query) {}

    FileStatus status(std::u16string_view path) override;
    bool sameFile(std::u16string_view a, std::u16string_view b) override;

private:
    FileInformationQuery query_;
};

}  // namespace zor::win32
