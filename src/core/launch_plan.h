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

// The program that opens the address. When the search finds a batch file (rundll32.exe.bat, say,
// ".bat" being one of PATHEXT's extensions), the process is the system's own cmd.exe running that
// batch file, and batchFile names it.
struct LaunchPlan {
    std::u16string programPath;       // what the process runs: the located file, or cmd.exe
    std::u16string commandLine;       // starts with the bare program name, not a path
    std::u16string environmentBlock;  // ready for CreateProcessW with CREATE_UNICODE_ENVIRONMENT
    std::u16string batchFile;         // the located batch file cmd.exe runs, or empty
    // Whether the child starts with a console of its own that has no window (CREATE_NO_WINDOW).
    bool consoleWithoutWindow = false;
};

// The Windows directory ("C:\Windows") or the system directory ("C:\Windows\System32"), or why it
// could not be had.
using WindowsDirectory = std::function<Result<std::u16string>()>;
using SystemDirectory = std::function<Result<std::u16string>()>;

struct LaunchInputs {
    SearchEnvironment search;
    std::span<const std::u16string> environmentEntries;  // the launcher's "NAME=value" entries
    // Asked only when the entries hold no SYSTEMROOT: the child's SYSTEMROOT is then the Windows
    // directory, which is what that variable names on every Windows system.
    WindowsDirectory windowsDirectory;
    // Asked only when the program found is a batch file: cmd.exe is taken from there, never
    // searched for.
    SystemDirectory systemDirectory = {};
    NameFolder foldName = asciiUpper;  // how the system upper-cases a name
    // Whether the launcher is attached to a console, which a console program it starts shares.
    // zor-terminal.exe run from a terminal is; zor-terminalw.exe, a GUI program, never is.
    bool launcherHasConsole = false;
};

// The file name Windows opens for `path`: Win32 path normalisation removes a final component's
// trailing dots and blanks, so "C:\bin\rundll32.exe.bat." opens "C:\bin\rundll32.exe.bat". A path
// starting with \\?\ is exempt from normalisation and comes back unchanged. A PATHEXT item keeps
// its trailing dots and blanks, so the search's candidates can end in either.
std::u16string_view nameWindowsOpens(std::u16string_view path);

// Whether CreateProcessW would refuse to run `path` itself and hand it to the command interpreter:
// the name Windows opens for it ends in .bat or .cmd, in any case. Decided on the raw name, a
// PATHEXT item ".BAT." would let "rundll32.exe.bat." through as a program, which Windows would then
// run as a batch file given the launcher's command line alone.
bool isBatchFile(std::u16string_view path);

// Locates the opener program and prepares the child for `address`. Fails when the program
// cannot be found, or when the child needs the Windows directory and it cannot be had: many
// Windows components (Winsock and the cryptographic providers among them) fail without
// SYSTEMROOT, so a browser started without it could come up unable to load the address.
//
// A batch file found by the search runs as
//   cmd.exe /d /s /c ""<batch file>" url.dll,FileProtocolHandler <address>"
// with the system directory's cmd.exe as the program. Given a batch file as the program instead,
// CreateProcessW starts cmd.exe with the command line alone, and cmd looks rundll32.exe up again by
// its own rules (current directory first): what runs would not be the file found. /d keeps the
// AutoRun commands of the registry out; /s with the outer quotes makes cmd take everything
// between them as the command, so a batch path with blanks survives. cmd expands %NAME% (and,
// where the registry turns delayed expansion on, !NAME!) even inside quotes, and outside quotes
// takes & | < > ^ ( ) as its own syntax: a batch path holding % or !, or an argument holding any of
// those, a quote or a control character, fails the plan rather than let cmd rewrite what runs.
// (The address the launcher is built with never holds one.)
//
// cmd.exe is a console program. Started by a launcher that has no console to share, Windows would
// give it a new console with a window of its own, shown to the user though nothing is ever written
// to it; so it gets a console without a window (consoleWithoutWindow), which the programs the batch
// file starts share in turn. A launcher with a console keeps sharing it, as before. The located
// file itself starts as it always has: rundll32.exe is a GUI program, which gets no console.
Result<LaunchPlan> planOpen(std::u16string_view address, const LaunchInputs& inputs, FileSystem& fs);

}  // namespace zor
