// Win32 layer: file status and file identity.
#include "file_system.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "unique_handle.h"
#include "wide.h"

namespace zor::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` for attribute queries only; with no access rights requested this works on files
// other processes hold open. FILE_FLAG_BACKUP_SEMANTICS lets it open directories too.
UniqueHandle openForAttributes(std::u16string_view path, DWORD extraFlags) {
    const std::u16string p(path);
    return UniqueHandle(
        CreateFileW(wide(p), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        return std::nullopt;
    }
    return info;
}

// What a FileIdInfo query gives: the identity, or the error it failed with.
struct FileIdAnswer {
    bool ok = false;
    FILE_ID_INFO info{};
    DWORD error = NO_ERROR;
};

FileIdAnswer fileId(FileInformationQuery query, HANDLE h) {
    FileIdAnswer answer;
    answer.ok = query(h, FileIdInfo, &answer.info, sizeof answer.info) != 0;
    answer.error = answer.ok ? NO_ERROR : GetLastError();
    return answer;
}

// The errors of a file system that has no FileIdInfo (FAT, exFAT, some network redirectors and
// third-party file systems): the information class unknown (STATUS_INVALID_INFO_CLASS and
// STATUS_INVALID_PARAMETER become ERROR_INVALID_PARAMETER), the request not implemented
// (STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION) or not supported. Any other failure
// is no answer at all, and the files are not taken for the same.
bool fileIdUnsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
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
    const UniqueHandle h = openForAttributes(path, 0);
    const auto info = h.valid() ? fileInformation(h.get()) : std::nullopt;
    if (!info) {
        return {};
    }
    return {true, (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

bool Win32FileSystem::sameFile(std::u16string_view a, std::u16string_view b) {
    if (a.find(u'\0') != std::u16string_view::npos || b.find(u'\0') != std::u16string_view::npos) {
        return false;
    }
    // Identity is the volume plus the file's id on it, so hard links and a folder reached by two
    // paths compare equal. A final link is examined itself, not followed. Both handles stay open
    // until the comparison is done: on some network shares an id is stable only while the file is
    // open, and a file deleted and another made between two opens could reuse it.
    const UniqueHandle x = openForAttributes(a, FILE_FLAG_OPEN_REPARSE_POINT);
    const UniqueHandle y = openForAttributes(b, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!x.valid() || !y.valid()) {
        return false;
    }
    // FileIdInfo (Windows 8 on): a 64-bit volume serial number and a 128-bit file id. ReFS, and so
    // a Windows 11 Dev Drive, has 128-bit ids that the older 64-bit file index cannot tell apart.
    const FileIdAnswer idX = fileId(query_, x.get());
    const FileIdAnswer idY = fileId(query_, y.get());
    if (idX.ok && idY.ok) {
        return idX.info.VolumeSerialNumber == idY.info.VolumeSerialNumber &&
               std::memcmp(idX.info.FileId.Identifier, idY.info.FileId.Identifier, sizeof idX.info.FileId.Identifier) ==
                   0;
    }
    if ((!idX.ok && !fileIdUnsupported(idX.error)) || (!idY.ok && !fileIdUnsupported(idY.error))) {
        return false;
    }
    // Only where a file system lacks FileIdInfo: the 32-bit volume serial number and the 64-bit
    // file index, which such file systems keep unique on their volume. Both files are compared by
    // these, as the two kinds of serial number are not comparable with each other.
    const auto infoX = fileInformation(x.get());
    const auto infoY = fileInformation(y.get());
    return infoX && infoY && infoX->dwVolumeSerialNumber == infoY->dwVolumeSerialNumber &&
           infoX->nFileIndexHigh == infoY->nFileIndexHigh && infoX->nFileIndexLow == infoY->nFileIndexLow;
}

}  // namespace zor::win32
