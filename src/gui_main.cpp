// zor-terminalw.exe's entry point, the same launcher built for the Windows GUI subsystem, which is
// what the Start menu opens: no console window is created for it, so every text it has goes to a
// message box instead, the version with the information icon and an error with the error icon.
// Nothing creates a window before one of them has something to show.
#include "win32/entry.h"
#include "win32/message_box.h"

int main() {
    // First of the program's own code (the C runtime's start-up loads nothing by name). A failure
    // leaves the default search, and is no reason to stop (see the function).
    static_cast<void>(zor::win32::searchDllsInSystem32Only());
    zor::win32::MessageBoxStream out(zor::win32::MessageBoxStream::Icon::information);
    zor::win32::MessageBoxStream err(zor::win32::MessageBoxStream::Icon::error);
    return zor::win32::launchProcess(out, err);
}
