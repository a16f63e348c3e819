// A file system in memory for the program search. Paths are case-insensitive, '/' and '\' are
// the same, and relative paths resolve against `cwd`. Files carry an identity, so two paths
// may name the same file (a hard link, or the same folder reached twice). It decides what is
// absolute by its own rule, so a fault in the search's rule cannot bend the fake the same way.
// Like Win32's path normalisation, it drops a path's trailing dots and blanks unless the path
// starts with \\?\, so "rundll32.exe.bat." names the file rundll32.exe.bat.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/program_search.h"

namespace zor::fakes {

class FakeFileSystem final : public FileSystem {
public:
    std::u16string cwd = u"C:\\work";
    std::vector<std::u16string> queried;  // every path passed to status(), as given

    void addFile(std::u16string_view path, int identity) { nodes_[resolve(path)] = {false, identity}; }
    void addDirectory(std::u16string_view path) { nodes_[resolve(path)] = {true, nextDirectory_--}; }

    FileStatus status(std::u16string_view path) override {
        queried.emplace_back(path);
        const auto it = nodes_.find(resolve(path));
        return it == nodes_.end() ? FileStatus{} : FileStatus{true, it->second.isDirectory};
    }

    bool sameFile(std::u16string_view a, std::u16string_view b) override {
        const auto x = nodes_.find(resolve(a));
        const auto y = nodes_.find(resolve(b));
        return x != nodes_.end() && y != nodes_.end() && x->second.identity == y->second.identity;
    }

private:
    struct Node {
        bool isDirectory;
        int identity;
    };

    // A drive letter with its root ("x:\\", "X:/"), or two separators (a UNC or device path).
    static bool rooted(std::u16string_view p) {
        const auto separator = [&](std::size_t i) { return i < p.size() && (p[i] == u'\\' || p[i] == u'/'); };
        constexpr std::u16string_view kLetters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        const bool drive = p.size() >= 2 && kLetters.find(p[0]) != std::u16string_view::npos && p[1] == u':';
        return (drive && separator(2)) || (separator(0) && separator(1));
    }

    [[nodiscard]] std::u16string resolve(std::u16string_view path) const {
        std::u16string p = rooted(path) ? std::u16string(path) : cwd + u"\\" + std::u16string(path);
        if (!p.starts_with(u"\\\\?\\")) {
            p.erase(p.find_last_not_of(u". ") + 1);
        }
        for (char16_t& c : p) {
            if (c == u'/') {
                c = u'\\';
            } else if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
        }
        for (std::size_t dot; (dot = p.find(u"\\.\\")) != std::u16string::npos;) {
            p.erase(dot, 2);
        }
        return p;
    }

    std::map<std::u16string, Node> nodes_;
    int nextDirectory_ = -1;
};

}  // namespace zor::fakes
