// Portable core: `run`, the texts it produces, and `launch` around it.
#include "run.h"

#include "build_info.h"
#include "command_line.h"

#include <vector>

namespace zor {

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string text;
    const auto* next = values.begin();
    for (;;) {
        const std::size_t mark = format.find("%s");
        if (mark == std::string_view::npos || next == values.end()) {
            text.append(format);
            return text;
        }
        text.append(format.substr(0, mark));
        text.append(*next++);
        format.remove_prefix(mark + 2);
    }
}

std::string versionText() { return fillFormat(versionFormat, {version, targetOS, targetArch, terminalURL}); }

Error run(std::span<const std::u16string> args, OutputStream& out, const Opener& open) {
    if (args.size() == 1 && args[0] == u"--version") {
        return out.write(versionText()).error;
    }
    if (!args.empty()) {
        return std::string(refusedText);
    }
    // The opener's own error is deliberately dropped: the user needs the address, not the
    // mechanics of why the hand-over failed.
    if (open(terminalURL)) {
        return fillFormat(openFailedFormat, {terminalURL});
    }
    return std::nullopt;
}

int launch(std::u16string_view commandLine, OutputStream& out, OutputStream& err, const Opener& open) {
    // An empty command line or one of only blanks leaves no arguments after the program's name.
    const std::vector<std::u16string> words = splitCommandLine(commandLine);
    const std::span<const std::u16string> args =
        words.empty() ? std::span<const std::u16string>{} : std::span<const std::u16string>(words).subspan(1);
    if (const Error e = run(args, out, open)) {
        // Nothing useful can be done when the error's own stream fails.
        err.write(*e + "\n");
        return 1;
    }
    return 0;
}

}  // namespace zor
