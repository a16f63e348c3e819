// Portable core: everything about handing an address to the shell that can be decided without
// touching the system: which program to run, its command line and its environment block.
// The Win32 layer supplies the inputs and starts the process. Nothing here may include
// <windows.h>.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "environment.h"
#include "error.h"
#include "program_search.h"

namespace zor {

// rundll32.exe calls url.dll's FileProtocolHandler, which passes the address to the handler
// registered for its scheme: for https, the default browser.
inline constexpr std::u16string_view openerProgram = u"rundll32.exe";
inline constexpr std::u16string_view openerEntryPoint = u"url.dll,FileProtocolHandler";

struct LaunchPlan {
    std::u16string programPath;       // the located file, what the process runs
    std::u16string commandLine;       // starts with the bare program name, not the located path
    std::u16string environmentBlock;  // ready for CreateProcessW with CREATE_UNICODE_ENVIRONMENT
};

// The Windows directory ("C:\Windows"), or why it could not be had.
using WindowsDirectory = std::function<Result<std::u16string>()>;

struct LaunchInputs {
    SearchEnvironment search;
    std::span<const std::u16string> environmentEntries;  // the launcher's "NAME=value" entries
    // Asked only when the entries hold no SYSTEMROOT: the child's SYSTEMROOT is then the Windows
    // directory, which is what that variable names on every Windows system.
    WindowsDirectory windowsDirectory;
    NameFolder foldName = asciiUpper;  // how the system upper-cases a name
};

// Locates the opener program and prepares the child for `address`. Fails when the program
// cannot be found, or when the child needs the Windows directory and it cannot be had: many
// Windows components (Winsock and the cryptographic providers among them) fail without
// SYSTEMROOT, so a browser started without it could come up unable to load the address.
Result<LaunchPlan> planOpen(std::u16string_view address, const LaunchInputs& inputs, FileSystem& fs);

}  // namespace zor
