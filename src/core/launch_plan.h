// Portable core: everything about handing an address to the shell that can be decided without
// touching the system: which program to run, its command line and its environment block.
// The Win32 layer supplies the inputs and starts the process. Nothing here may include
// <windows.h>.
#pragma once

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

struct LaunchInputs {
    SearchEnvironment search;
    std::span<const std::u16string> environmentEntries;  // the launcher's "NAME=value" entries
    std::u16string_view systemRoot;                      // the launcher's SYSTEMROOT, or empty
    NameFolder foldName = asciiUpper;                    // how the system upper-cases a name
};

// Locates the opener program and prepares the child for `address`.
Result<LaunchPlan> planOpen(std::u16string_view address, const LaunchInputs& inputs, FileSystem& fs);

}  // namespace zor
