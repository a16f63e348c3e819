// Portable core: preparing the opener's child process.
#include "launch_plan.h"

#include <algorithm>
#include <array>

#include "command_line.h"
#include "environment.h"
#include "utf.h"

namespace zor {
namespace {

bool endsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
    return text.size() >= suffix.size() && asciiUpper(text.substr(text.size() - suffix.size())) == asciiUpper(suffix);
}

bool holdsAny(std::u16string_view text, std::u16string_view characters) {
    return std::ranges::any_of(text, [characters](char16_t c) {
        return c < u' ' || c == u'\x7f' || characters.find(c) != std::u16string_view::npos;
    });
}

// What cmd.exe would rewrite: in the quoted batch path, % and ! (and the quote itself, which no
// Windows file name holds); in an unquoted argument, its whole syntax as well.
constexpr std::u16string_view cmdExpands = u"%!\"";
constexpr std::u16string_view cmdSyntax = u"%!\"&|<>^() \t";

// cmd.exe /d /s /c ""<batch>" <arguments>", to be run as the system directory's cmd.exe.
Result<std::u16string> batchCommandLine(std::u16string_view batch, std::span<const std::u16string_view> arguments) {
    if (holdsAny(batch, cmdExpands)) {
        return Result<std::u16string>::failure("rundll32.exe was found as the batch file " + utf16ToUtf8(batch) +
                                               ", whose path cmd.exe would rewrite");
    }
    std::u16string line = u"cmd.exe /d /s /c \"\"";
    line += batch;
    line += u'"';
    for (const std::u16string_view argument : arguments) {
        if (argument.empty() || holdsAny(argument, cmdSyntax)) {
            return Result<std::u16string>::failure("the argument " + utf16ToUtf8(argument) +
                                                   " cannot be passed to a batch file unchanged");
        }
        line += u' ';
        line += argument;
    }
    line += u'"';
    return line;
}

}  // namespace

std::u16string_view nameWindowsOpens(std::u16string_view path) {
    // The \\?\ prefix asks for no normalisation: such a path reaches the file system as it is.
    if (path.starts_with(u"\\\\?\\")) {
        return path;
    }
    while (!path.empty() && (path.back() == u'.' || path.back() == u' ')) {
        path.remove_suffix(1);
    }
    return path;
}

bool isBatchFile(std::u16string_view path) {
    const std::u16string_view name = nameWindowsOpens(path);
    return endsWithNoCase(name, u".bat") || endsWithNoCase(name, u".cmd");
}

Result<LaunchPlan> planOpen(std::u16string_view address, const LaunchInputs& inputs, FileSystem& fs) {
    Result<std::u16string> located = findProgram(openerProgram, inputs.search, fs);
    if (!located.ok()) {
        return Result<LaunchPlan>::failure(located.error());
    }
    std::u16string systemRoot;
    if (!holdsSystemRoot(inputs.environmentEntries, inputs.foldName)) {
        Result<std::u16string> windows = inputs.windowsDirectory();
        if (!windows.ok()) {
            return Result<LaunchPlan>::failure(windows.error());
        }
        systemRoot = std::move(windows).value();
    }
    std::u16string environmentBlock = buildEnvironmentBlock(inputs.environmentEntries, systemRoot, inputs.foldName);
    std::u16string program = std::move(located).value();
    if (!isBatchFile(program)) {
        const std::array<std::u16string_view, 3> elements{openerProgram, openerEntryPoint, address};
        return LaunchPlan{std::move(program), composeCommandLine(elements), std::move(environmentBlock), {}, false};
    }
    // cmd.exe is given the batch file by the name Windows opens, so that what it runs and what it
    // refuses do not depend on how cmd itself would read a name ending in a dot or a blank.
    program = std::u16string(nameWindowsOpens(program));
    const std::array<std::u16string_view, 2> arguments{openerEntryPoint, address};
    Result<std::u16string> line = batchCommandLine(program, arguments);
    if (!line.ok()) {
        return Result<LaunchPlan>::failure(line.error());
    }
    if (!inputs.systemDirectory) {
        return Result<LaunchPlan>::failure("no system directory to take cmd.exe from");
    }
    Result<std::u16string> system = inputs.systemDirectory();
    if (!system.ok()) {
        return Result<LaunchPlan>::failure(system.error());
    }
    return LaunchPlan{joinPath(system.value(), u"cmd.exe"), std::move(line).value(), std::move(environmentBlock),
                      std::move(program), !inputs.launcherHasConsole};
}

}  // namespace zor
