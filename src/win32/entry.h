// Win32 layer: what both programs' entry points share. They differ only in the streams the texts
// go to; everything else, from the process's command line to the exit status, is `launch`.
#pragma once

#include <windows.h>

#include <cwchar>

#include "../core/run.h"
#include "open_terminal.h"
#include "wide.h"

namespace zor::win32 {

// Split by `launch`, not by the C runtime: its argv and CommandLineToArgvW treat quotes
// differently.
inline int launchProcess(OutputStream& out, OutputStream& err) {
    const wchar_t* line = GetCommandLineW();
    return launch(fromWide(line, std::wcslen(line)), out, err, openTerminal);
}

}  // namespace zor::win32
