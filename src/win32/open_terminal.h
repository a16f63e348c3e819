// Win32 layer: the program's opener. Hands an address to the shell through rundll32.exe and
// waits for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/error.h"
#include "../core/launch_plan.h"

namespace zor::win32 {

// The Windows directory, from GetSystemWindowsDirectoryW.
Result<std::u16string> windowsDirectory();

// The system directory (System32 for a 64-bit process), from GetSystemDirectoryW.
Result<std::u16string> systemDirectory();

// The variable's value; no value when it is unset (an empty value is a value).
std::optional<std::u16string> environmentVariable(const wchar_t* name);

// The process's environment as "NAME=value" entries, in block order.
std::vector<std::u16string> environmentEntries();

// The plan for opening `address` from this process: its environment, PATH and file system.
Result<LaunchPlan> planTerminal(std::string_view address);

// Runs `rundll32.exe url.dll,FileProtocolHandler <address>` (through cmd.exe when the search finds
// a batch file) and waits for it. None when the child ran and exited with code 0.
Error openTerminal(std::string_view address);

}  // namespace zor::win32
