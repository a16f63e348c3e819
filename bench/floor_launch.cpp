// The floor for a launch without arguments: start the stand-in rundll32.exe by its absolute path
// (ZOR_BENCH_STANDIN, set by the benchmark's driver) with the launcher's command line, wait, and
// pass on whether it succeeded. No search, no environment block, no handle list.
#include <windows.h>

#include <string>

#include "build_info.h"

int main() {
    wchar_t standinPath[MAX_PATH + 1];
    if (const DWORD n = GetEnvironmentVariableW(L"ZOR_BENCH_STANDIN", standinPath, MAX_PATH + 1);
        n == 0 || n > MAX_PATH) {
        return 1;
    }
    std::wstring line = L"rundll32.exe url.dll,FileProtocolHandler ";
    for (const char c : zor::terminalURL) {
        line.push_back(static_cast<wchar_t>(c));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(standinPath, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return 1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0 ? 0 : 1;
}
