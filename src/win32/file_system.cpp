// Win32 layer: file status and file identity.
#include "file_system.h"

#include <windows.h>

#include <optional>
#include <string>

#include "unique_handle.h"
#include "wide.h"

namespace zor::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` for attribute queries only; with no access rights requested this works on files
// other processes hold open. FILE_FLAG_BACKUP_SEMANTICS lets it open directories too.
std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(std::u16string_view path, DWORD extraFlags) {
    const std::u16string p(path);
    const UniqueHandle h(
        CreateFileW(wide(p), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) {
        return std::nullopt;
    }
    return info;
}

}  // namespace

FileStatus Win32FileSystem::status(std::u16string_view path) {
    // An embedded NUL would silently cut the path short.
    if (path.find(u'\0') != std::u16string_view::npos) {
        return {};
    }
    const std::u16string p(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(p), GetFileExInfoStandard, &data)) {
        return {};
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return {true, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
    }
    // A link: what counts is what it points at. A dangling link does not exist.
    const auto info = fileInformation(path, 0);
    if (!info) {
        return {};
    }
    return {true, (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

bool Win32FileSystem::sameFile(std::u16string_view a, std::u16string_view b) {
    if (a.find(u'\0') != std::u16string_view::npos || b.find(u'\0') != std::u16string_view::npos) {
        return false;
    }
    // Identity is volume serial number plus file index, so hard links and a folder reached by
    // two paths compare equal. A final link is examined itself, not followed.
    const auto x = fileInformation(a, FILE_FLAG_OPEN_REPARSE_POINT);
    const auto y = fileInformation(b, FILE_FLAG_OPEN_REPARSE_POINT);
    return x && y && x->dwVolumeSerialNumber == y->dwVolumeSerialNumber && x->nFileIndexHigh == y->nFileIndexHigh &&
           x->nFileIndexLow == y->nFileIndexLow;
}

}  // namespace zor::win32
