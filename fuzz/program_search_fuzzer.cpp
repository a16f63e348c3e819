// The program search over a generated file system. Whatever the files, the current directory
// and the PATH, a path it returns is absolute, names an existing file, was formed from an
// absolute PATH entry, and no different file was found before it in the current directory or
// through a relative entry; and it does find the program when nothing unsafe stands in the way.
//
// Input: byte 0 chooses the settings, byte 1 the current directory, then each further byte is an
// operation (its top two bits) with an argument (its low six bits):
//   0  put a node into kDirectories[arg]; the next byte picks its leaf name (bits 0-2), its
//      identity (bits 3-4) and whether it is a directory (bit 5)
//   1  append the PATH entry kPathSpellings[arg], after a ';' when PATH is not empty
//   2  append `arg` units of raw text to PATH, one byte each (see fuzz_input.h for the units)
//   3  append the punctuation kPunctuation[arg]
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_search.h"
#include "fuzz_file_system.h"
#include "fuzz_input.h"

namespace zor::fuzz {
namespace {

constexpr std::array<std::u16string_view, 4> kNames = {u"rundll32.exe", u"rundll32", u"RunDll32.EXE", u"tool"};

constexpr std::array<std::optional<std::u16string_view>, 8> kPathExts = {
    std::nullopt, u"", u";", u".COM;.EXE;.BAT;.CMD", u"exe", u".BAT;.Exe", u".cmd;;.COM", u".PS1"};

constexpr std::array<std::u16string_view, 4> kCurrentDirectories = {u"C:\\work", u"C:\\Windows\\System32",
                                                                    u"C:\\work\\bin", u"D:\\tools"};

constexpr std::array<std::u16string_view, 10> kDirectories = {
    u"C:\\Windows\\System32", u"C:\\Windows", u"C:\\work", u"C:\\work\\bin", u"D:\\tools",
    u"\\\\srv\\share\\bin",   u"C:\\odd;dir", u"C:\\",     u"D:\\",          u"C:\\tools"};

constexpr std::array<std::u16string_view, 8> kLeaves = {u"rundll32.exe", u"rundll32", u"rundll32.com", u"rundll32.bat",
                                                        u"tool",         u"tool.exe", u"tool.cmd",     u"RUNDLL32.EXE"};

// Absolute spellings of the directories above, and relative ones that reach them from one of the
// current directories.
constexpr std::array<std::u16string_view, 36> kPathSpellings = {
    u"C:\\Windows\\System32",
    u"c:/windows/system32/",
    u"C:\\WINDOWS\\System32\\",
    u"C:\\Windows",
    u"C:\\work",
    u"C:\\work\\bin",
    u"D:\\tools",
    u"\\\\srv\\share\\bin",
    u"//srv/share/bin/",
    u"\"C:\\odd;dir\"",
    u"C:\\",
    u"C:\\tools\\..\\work",
    u"\\\\?\\C:\\work",
    u"\"C:\\work\\bin\"",
    u"C:\\tools",
    u"D:\\",
    u"C:",
    u"D:",
    u"bin",
    u".\\bin",
    u".",
    u"..",
    u"..\\bin",
    u"\\work\\bin",
    u"\\tools",
    u"C:bin",
    u"D:tools",
    u"\"bin\"",
    u"\".\"",
    u"\\\\\\srv\\share\\bin",
    u"System32",
    u"work",
    // Other drives, and the characters on either side of the letters.
    u"a:\\",
    u"Z:/work",
    u"@:\\work",
    u"`:\\work",
};

constexpr std::array<std::u16string_view, 4> kPunctuation = {u";", u"\"", u";;", u" "};

struct Scenario {
    SearchEnvironment env;
    std::u16string name;
    std::u16string cwd;
    struct Node {
        std::u16string path;
        bool directory;
        int identity;
    };
    std::vector<Node> nodes;
};

Scenario decode(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    Scenario s;
    const std::uint8_t settings = d.byte();
    if ((settings & 1U) != 0) {
        s.env.noDefaultCurrentDirectoryInExePath = (settings & 2U) != 0 ? u"1" : u"";
    }
    if (const auto ext = kPathExts[(settings >> 2U) & 7U]) {
        s.env.pathExt = std::u16string(*ext);
    }
    s.name = kNames[(settings >> 5U) & 3U];
    const bool pathUnset = (settings & 0x80U) != 0;
    s.cwd = kCurrentDirectories[d.byte() % kCurrentDirectories.size()];

    std::u16string path;
    while (!d.done()) {
        const std::uint8_t op = d.byte();
        const unsigned arg = op & 0x3FU;
        switch (op >> 6U) {
            case 0: {
                const std::uint8_t leaf = d.byte();
                std::u16string nodePath(kDirectories[arg % kDirectories.size()]);
                if (!nodePath.ends_with(u'\\')) {
                    nodePath.push_back(u'\\');
                }
                nodePath.append(kLeaves[leaf & 7U]);
                s.nodes.push_back({std::move(nodePath), (leaf & 0x20U) != 0, 1 + ((leaf >> 3U) & 3)});
                break;
            }
            case 1:
                if (!path.empty()) {
                    path.push_back(u';');
                }
                path.append(kPathSpellings[arg % kPathSpellings.size()]);
                break;
            case 2:
                for (unsigned i = 0; i < arg && !d.done(); ++i) {
                    path.push_back(unitOf(d.byte()));
                }
                break;
            default:
                path.append(kPunctuation[arg % kPunctuation.size()]);
                break;
        }
    }
    if (!pathUnset) {
        s.env.path = std::move(path);
    }
    return s;
}

bool isSlash(char16_t c) { return c == u'\\' || c == u'/'; }

// Whether a path names the same place from any current directory: a drive with its root, or a
// path that starts with two separators (UNC and device paths). Wider than the search's own rule,
// which may refuse more, never less.
bool independentOfCurrentDirectory(std::u16string_view path) {
    const bool drive = path.size() >= 3 && ((path[0] | 0x20U) >= u'a' && (path[0] | 0x20U) <= u'z') &&
                       path[1] == u':' && isSlash(path[2]);
    return drive || (path.size() >= 2 && isSlash(path[0]) && isSlash(path[1]));
}

// The search's rule for an absolute PATH entry, read here on its own: a drive letter A-Z (either
// case), a colon and a separator; or two separators and then something else, a UNC or device
// path. Narrower than the rule above: three separators in a row are refused.
bool absoluteEntry(std::u16string_view path) {
    constexpr std::u16string_view kLetters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (path.size() < 3) {
        return false;
    }
    if (kLetters.find(path[0]) != std::u16string_view::npos && path[1] == u':') {
        return isSlash(path[2]);
    }
    return isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]);
}

// PATH read the Windows way: split at ';' outside double quotes, the quotes dropped, empty
// entries skipped.
std::vector<std::u16string> pathEntries(std::u16string_view path) {
    std::vector<std::u16string> entries(1);
    bool quoted = false;
    for (const char16_t c : path) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u';' && !quoted) {
            entries.emplace_back();
        } else {
            entries.back().push_back(c);
        }
    }
    std::erase_if(entries, [](const std::u16string& e) { return e.empty(); });
    return entries;
}

struct Location {
    std::u16string dir;
    bool trusted;                         // the search may run a program found here
    std::optional<std::u16string> match;  // the first candidate here that is a file
};

}  // namespace
}  // namespace zor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zor::fuzz;
    using zor::FileStatus;
    const Scenario s = decode(std::span<const std::uint8_t>(data, size));
    FuzzFileSystem fs(s.cwd);
    for (const Scenario::Node& node : s.nodes) {
        fs.add(node.path, node.directory, node.identity);
    }

    // Where the program would be found, place by place, in search order.
    const std::vector<std::u16string> extensions = zor::executableExtensions(s.env.pathExt);
    const auto firstFile = [&](std::u16string_view dir) -> std::optional<std::u16string> {
        for (std::size_t i = 0; i <= extensions.size(); ++i) {
            std::u16string candidate = zor::joinPath(dir, s.name);
            if (i > 0) {
                candidate += extensions[i - 1];
            }
            const FileStatus st = fs.status(candidate);
            if (st.exists && !st.isDirectory) {
                return candidate;
            }
        }
        return std::nullopt;
    };
    std::vector<Location> locations;
    if (!s.env.noDefaultCurrentDirectoryInExePath) {
        locations.push_back({u".", false, firstFile(u".")});
    }
    const std::vector<std::u16string> entries = pathEntries(s.env.path.value_or(u""));
    check(zor::splitPathList(s.env.path.value_or(u"")) == entries, "PATH splits at ';' outside quotes");
    for (const std::u16string& entry : entries) {
        const bool absolute = absoluteEntry(entry);
        check(!absolute || independentOfCurrentDirectory(entry), "only a path independent of the cwd is absolute");
        check(zor::isAbsolutePath(entry) == absolute, "a PATH entry is absolute by the drive and UNC rules");
        locations.push_back({entry, absolute, firstFile(entry)});
    }

    // The first match in a trusted place is the program, unless a different file was found
    // before it in a place that is not trusted.
    std::optional<std::u16string> expected;
    for (const Location& loc : locations) {
        if (loc.match && loc.trusted) {
            expected = loc.match;
            break;
        }
    }
    for (std::size_t i = 0; expected && i < locations.size() && locations[i].match != expected; ++i) {
        const std::optional<std::u16string>& match = locations[i].match;
        if (match && !fs.sameFile(*match, *expected)) {
            expected.reset();
        }
    }

    const zor::Result<std::u16string> found = zor::findProgram(s.name, s.env, fs);
    if (!found.ok()) {
        check(!expected, "the program is found when nothing unsafe stands in its way");
        return 0;
    }
    const std::u16string& path = found.value();
    check(independentOfCurrentDirectory(path), "a returned path is absolute");
    const FileStatus st = fs.status(path);
    check(st.exists && !st.isDirectory, "a returned path names an existing file");
    bool fromAbsoluteEntry = false;
    for (const Location& loc : locations) {
        fromAbsoluteEntry = fromAbsoluteEntry || (loc.trusted && loc.match == path);
    }
    check(fromAbsoluteEntry, "a returned path was formed from an absolute PATH entry");
    for (const Location& loc : locations) {
        if (loc.match == path && loc.trusted) {
            break;
        }
        check(!loc.match || fs.sameFile(*loc.match, path), "no different file was found in an unsafe place first");
    }
    check(path == expected, "the first trusted match is the one returned");
    return 0;
}
