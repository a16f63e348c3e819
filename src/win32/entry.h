// Win32 layer: what both programs' entry points share. They differ only in the streams the texts
// go to; everything else, from the process's command line to the exit status, is `launch`.
#pragma once

#include <windows.h>

#include <cwchar>

#include "../core/run.h"
#include "open_terminal.h"
#include "wide.h"

namespace zor::win32 {

// Where the system looks for a DLL that is loaded by name alone, as the message boxes' and the
// shell's own code load some: in System32 only, never the program's own folder first, which for
// a zip unpacked into Downloads holds whatever else was downloaded there. Called before anything
// else runs, so that nothing is loaded by the default search before it. Gives the system's
// error, or NO_ERROR.
//
// Windows 10 always has the function, and it fails only for flags it does not know, which this
// one is not. So a failure is not a reason to stop: the launcher keeps the default search it has
// always had, and does what it is started for.
inline DWORD searchDllsInSystem32Only() {
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) ? NO_ERROR : GetLastError();
}

// Split by `launch`, not by the C runtime: its argv and CommandLineToArgvW treat quotes
// differently.
inline int launchProcess(OutputStream& out, OutputStream& err) {
    const wchar_t* line = GetCommandLineW();
    return launch(fromWide(line, std::wcslen(line)), out, err, openTerminal);
}

}  // namespace zor::win32
