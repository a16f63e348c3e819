// The floor for `zor-terminal.exe --version`: the same text, composed from the same build
// constants, written to standard output in one call.
#include <windows.h>

#include <string>

#include "build_info.h"

int main() {
    std::string text = "ZOR Terminal ";
    text.append(zor::version).append(" ").append(zor::targetOS).append("/").append(zor::targetArch).append("\n");
    text.append(zor::terminalURL).append("\n");
    DWORD written = 0;
    const BOOL ok =
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return ok && written == text.size() ? 0 : 1;
}
