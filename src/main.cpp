// zor-terminal.exe's entry point, the console program: the version goes to standard output and
// an error to standard error, for terminals and scripts.
#include <windows.h>

#include "win32/entry.h"
#include "win32/std_stream.h"

int main() {
    // First of the program's own code (the C runtime's start-up loads nothing by name). A failure
    // leaves the default search, and is no reason to stop (see the function).
    static_cast<void>(zor::win32::searchDllsInSystem32Only());
    // Both handles are taken before anything else uses them, as the process received them.
    zor::win32::StdStream out(STD_OUTPUT_HANDLE, "/dev/stdout");
    zor::win32::StdStream err(STD_ERROR_HANDLE, "/dev/stderr");
    return zor::win32::launchProcess(out, err);
}
