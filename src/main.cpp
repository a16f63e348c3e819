// The program's entry point: binds `run` to the real command line, standard output and the
// rundll32.exe opener, and turns its result into standard error output and the exit status.
#include <windows.h>

#include <span>
#include <vector>

#include "core/command_line.h"
#include "core/run.h"
#include "win32/open_terminal.h"
#include "win32/std_stream.h"
#include "win32/wide.h"

int main() {
    // Both handles are taken before anything else runs, as the process received them.
    zor::win32::StdStream out(STD_OUTPUT_HANDLE, "/dev/stdout");
    zor::win32::StdStream err(STD_ERROR_HANDLE, "/dev/stderr");

    // Split by hand: the C runtime's argv and CommandLineToArgvW treat quotes differently. An
    // empty command line or one of only blanks leaves no arguments after the program's name.
    const wchar_t* line = GetCommandLineW();
    const std::vector<std::u16string> words = zor::splitCommandLine(zor::win32::fromWide(line, wcslen(line)));
    const std::span<const std::u16string> args =
        words.empty() ? std::span<const std::u16string>{} : std::span<const std::u16string>(words).subspan(1);

    if (const zor::Error e = zor::run(args, out, zor::win32::openTerminal)) {
        // Nothing useful can be done when standard error itself fails.
        err.write(*e + "\n");
        return 1;
    }
    return 0;
}
