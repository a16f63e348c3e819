// Portable core: finding a program by bare name the way Windows does, without letting the
// current directory or a relative PATH entry supply it. The file system and the environment are
// passed in; nothing here may include <windows.h> or read process state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zor {

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
};

// The file-system questions the search asks. The Win32 layer answers them for real; tests use
// a fake.
class FileSystem {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem() = default;

    // Status of `path`, following links. Relative paths are relative to the current directory.
    virtual FileStatus status(std::u16string_view path) = 0;
    // Whether both paths name the same file (volume and file index), not following a final
    // link. False when either cannot be examined.
    virtual bool sameFile(std::u16string_view a, std::u16string_view b) = 0;
};

// The environment variables that steer the search; an unset variable has no value, which is
// not the same as an empty one.
struct SearchEnvironment {
    std::optional<std::u16string> path;
    std::optional<std::u16string> pathExt;
    std::optional<std::u16string> noDefaultCurrentDirectoryInExePath;
};

// The lower-cased PATHEXT items, each starting with '.', or the default list when PATHEXT is
// unset or empty.
std::vector<std::u16string> executableExtensions(const std::optional<std::u16string>& pathExt);

// PATH split at ';' outside double quotes, quotes removed, empty entries dropped.
std::vector<std::u16string> splitPathList(std::u16string_view path);

// Absolute by the Windows rules: "X:\..." (or '/'), or a UNC / device path "\\...".
bool isAbsolutePath(std::u16string_view path);

// `dir` and `name` joined with a backslash, unless `dir` already ends in a separator or is a
// bare drive ("C:"), whose meaning a separator would change.
std::u16string joinPath(std::u16string_view dir, std::u16string_view name);

// Locates the bare program `name` and returns the path to run.
Result<std::u16string> findProgram(std::u16string_view name, const SearchEnvironment& env, FileSystem& fs);

}  // namespace zor
