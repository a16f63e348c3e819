// A file system in memory that resolves paths the way Windows does, independently of the
// search's own path rules: drive-relative ("C:bin") and root-relative ("\bin") paths depend on
// the current directory, "." and ".." are folded, "\\?\" prefixes are dropped, letters compare
// without regard to case, and '/' is '\'. Every node has an identity, so two spellings or a hard
// link may name the same file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_search.h"

namespace zor::fuzz {

class FuzzFileSystem final : public FileSystem {
public:
    explicit FuzzFileSystem(std::u16string_view cwd) : cwd_(normalize(cwd)) {}

    void add(std::u16string_view path, bool directory, int identity) { nodes_[resolve(path)] = {directory, identity}; }

    FileStatus status(std::u16string_view path) override {
        const auto it = nodes_.find(resolve(path));
        return it == nodes_.end() ? FileStatus{} : FileStatus{true, it->second.directory};
    }

    bool sameFile(std::u16string_view a, std::u16string_view b) override {
        const auto x = nodes_.find(resolve(a));
        const auto y = nodes_.find(resolve(b));
        return x != nodes_.end() && y != nodes_.end() && x->second.identity == y->second.identity;
    }

    // The full, normalized path that `path` names from the current directory.
    [[nodiscard]] std::u16string resolve(std::u16string_view path) const {
        std::u16string p(path);
        for (char16_t& c : p) {
            c = c == u'/' ? u'\\' : c;
        }
        if (p.starts_with(u"\\\\?\\") || p.starts_with(u"\\\\.\\")) {
            p.erase(0, 4);
        }
        if (p.starts_with(u"\\\\")) {
            return normalize(p);
        }
        const bool drive = p.size() >= 2 && isLetter(p[0]) && p[1] == u':';
        if (drive && p.size() >= 3 && p[2] == u'\\') {
            return normalize(p);
        }
        if (drive) {
            // Another drive's current directory is taken to be its root.
            const bool sameDrive = lowerAscii(p[0]) == cwd_[0];
            return normalize((sameDrive ? cwd_ : p.substr(0, 2)) + u"\\" + p.substr(2));
        }
        if (p.starts_with(u"\\")) {
            return normalize(cwd_.substr(0, 2) + p);
        }
        return normalize(cwd_ + u"\\" + p);
    }

private:
    struct Node {
        bool directory;
        int identity;
    };

    static bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
    static char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

    // Lower-cases, and folds "." and ".." and repeated separators in an absolute path that uses
    // '\' only. The root ("c:" or the "\\" of a UNC path) is never folded away.
    static std::u16string normalize(std::u16string_view path) {
        const bool unc = path.starts_with(u"\\\\");
        std::u16string root = unc ? u"\\\\" : std::u16string(path.substr(0, 2));
        std::u16string_view rest = path.substr(2);
        std::vector<std::u16string> parts;
        while (!rest.empty()) {
            const std::size_t sep = rest.find(u'\\');
            const std::u16string_view part = rest.substr(0, sep);
            rest = sep == std::u16string_view::npos ? std::u16string_view() : rest.substr(sep + 1);
            if (part.empty() || part == u".") {
                continue;
            }
            if (part == u"..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
                continue;
            }
            parts.emplace_back(part);
        }
        std::u16string out = root;
        for (const std::u16string& part : parts) {
            if (!out.ends_with(u'\\')) {
                out.push_back(u'\\');
            }
            out.append(part);
        }
        for (char16_t& c : out) {
            c = lowerAscii(c);
        }
        return out;
    }

    std::u16string cwd_;
    std::map<std::u16string, Node> nodes_;
};

}  // namespace zor::fuzz
