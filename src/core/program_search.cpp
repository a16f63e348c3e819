// Portable core: the program search. Every file-system question goes through FileSystem and
// every environment value comes in through SearchEnvironment.
#include "program_search.h"

#include <algorithm>

#include "utf.h"

namespace zor {
namespace {

bool isSlash(char16_t c) { return c == u'\\' || c == u'/'; }

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The first candidate in `dir` that exists and is not a directory: the name as given, then
// the name with each extension appended.
std::optional<std::u16string> findInDirectory(std::u16string_view dir, std::u16string_view name,
                                              const std::vector<std::u16string>& extensions, FileSystem& fs) {
    std::u16string candidate = joinPath(dir, name);
    const std::size_t stem = candidate.size();
    for (std::size_t i = 0; i <= extensions.size(); ++i) {
        candidate.resize(stem);
        if (i > 0) {
            candidate.append(extensions[i - 1]);
        }
        const FileStatus st = fs.status(candidate);
        if (st.exists && !st.isDirectory) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::u16string> executableExtensions(const std::optional<std::u16string>& pathExt) {
    if (!pathExt || pathExt->empty()) {
        return {u".com", u".exe", u".bat", u".cmd"};
    }
    std::vector<std::u16string> extensions;
    std::u16string_view rest = *pathExt;
    while (!rest.empty()) {
        const std::size_t semi = rest.find(u';');
        std::u16string item(rest.substr(0, semi));
        rest = semi == std::u16string_view::npos ? std::u16string_view{} : rest.substr(semi + 1);
        if (item.empty()) {
            continue;
        }
        std::ranges::transform(item, item.begin(), lower);
        if (item.front() != u'.') {
            item.insert(item.begin(), u'.');
        }
        extensions.push_back(std::move(item));
    }
    return extensions;
}

std::vector<std::u16string> splitPathList(std::u16string_view path) {
    std::vector<std::u16string> entries;
    std::u16string entry;
    bool quoted = false;
    for (const char16_t c : path) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u';' && !quoted) {
            if (!entry.empty()) {
                entries.push_back(std::move(entry));
            }
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    if (!entry.empty()) {
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isAbsolutePath(std::u16string_view path) {
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == u':' && isSlash(path[2])) {
        return true;
    }
    return path.size() >= 3 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]);
}

std::u16string joinPath(std::u16string_view dir, std::u16string_view name) {
    std::u16string joined(dir);
    const bool bareDrive = dir.size() == 2 && isDriveLetter(dir[0]) && dir[1] == u':';
    if (!dir.empty() && !isSlash(dir.back()) && !bareDrive) {
        joined.push_back(u'\\');
    }
    joined.append(name);
    return joined;
}

Result<std::u16string> findProgram(std::u16string_view name, const SearchEnvironment& env, FileSystem& fs) {
    const std::vector<std::u16string> extensions = executableExtensions(env.pathExt);

    // Directories in the order Windows searches them:
    //   1. the current directory, unless NoDefaultCurrentDirectoryInExePath is set (to anything,
    //      even an empty value);
    //   2. each PATH entry, in order.
    struct Directory {
        std::u16string path;
        bool trusted;  // only an absolute PATH entry may supply the program
    };
    std::vector<Directory> dirs;
    if (!env.noDefaultCurrentDirectoryInExePath) {
        dirs.push_back({u".", false});
    }
    if (env.path) {
        for (std::u16string& entry : splitPathList(*env.path)) {
            const bool absolute = isAbsolutePath(entry);
            dirs.push_back({std::move(entry), absolute});
        }
    }

    // A match in the current directory or under a relative PATH entry may be a planted file,
    // so it is never run. It is held as refused: the same file found later through an absolute
    // entry is run by that absolute path; any other file found later means the name is
    // ambiguous, and the launch fails rather than guess.
    std::optional<std::u16string> refused;
    for (const Directory& dir : dirs) {
        std::optional<std::u16string> match = findInDirectory(dir.path, name, extensions, fs);
        if (!match) {
            continue;
        }
        if (refused && !fs.sameFile(*refused, *match)) {
            return Result<std::u16string>::failure("exec: " + utf16ToUtf8(*match) + ": found a different " +
                                                   utf16ToUtf8(name) + " than in an unsafe location, " +
                                                   utf16ToUtf8(*refused));
        }
        if (dir.trusted) {
            return std::move(*match);
        }
        if (!refused) {
            refused = std::move(match);
        }
    }
    if (refused) {
        return Result<std::u16string>::failure("exec: " + utf16ToUtf8(name) + ": cannot run " + utf16ToUtf8(*refused) +
                                               " from the current directory or a relative PATH entry");
    }
    return Result<std::u16string>::failure("exec: " + utf16ToUtf8(name) + ": executable file not found in %PATH%");
}

}  // namespace zor
