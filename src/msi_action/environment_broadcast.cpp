// The installers' own custom action: tells every top-level window that the environment changed,
// so that a Command Prompt, Win+R or Explorer started after the install sees the new PATH.
//
// Windows Installer's WriteEnvironmentStrings and RemoveEnvironmentStrings broadcast
// WM_SETTINGCHANGE themselves, except when a restart of the system is pending (their pages say
// so): then Explorer keeps the PATH it read at sign-in until the user signs out. This action sends
// the message whatever the installer did.
//
// Built without the C runtime: msiexec loads the DLL into its custom action server, calls the one
// export and unloads it; nothing here needs more than kernel32, user32 and msi.dll (which that
// process has loaded already). It never fails the install: a broadcast that times out or fails is
// a line in the install's log, and the action returns ERROR_SUCCESS.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>

namespace {

// How long one window may take to answer. SMTO_ABORTIFHUNG skips a window that is already hung
// at once; this bounds one that stops answering while it is being asked.
constexpr UINT kTimeoutMilliseconds = 5000;

// A line in the install's log (INSTALLMESSAGE_INFO: logged, never shown), with NUMBER in [1].
void logLine(MSIHANDLE install, const wchar_t* text, int number) {
    const MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0) {
        return;
    }
    MsiRecordSetStringW(record, 0, text);
    MsiRecordSetInteger(record, 1, number);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

}  // namespace

// The action's entry point, the CustomAction table's Target.
extern "C" __declspec(dllexport) UINT __stdcall BroadcastEnvironmentChange(MSIHANDLE install) {
    DWORD_PTR result = 0;
    // lParam is the name of the section that changed: "Environment", as the documentation of
    // environment variables asks of a program that changes them.
    const LRESULT sent =
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                            SMTO_ABORTIFHUNG, kTimeoutMilliseconds, &result);
    if (sent != 0) {
        logLine(install, L"BroadcastEnvironmentChange: WM_SETTINGCHANGE \"Environment\" sent to every top-level window",
                0);
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_TIMEOUT || error == 0) {
            logLine(install,
                    L"BroadcastEnvironmentChange: WM_SETTINGCHANGE \"Environment\" timed out (a window did not answer "
                    L"within [1] ms); windows opened from now on see the new environment",
                    static_cast<int>(kTimeoutMilliseconds));
        } else {
            logLine(install, L"BroadcastEnvironmentChange: WM_SETTINGCHANGE \"Environment\" failed (error [1])",
                    static_cast<int>(error));
        }
    }
    return ERROR_SUCCESS;
}

// The DLL's entry point in place of the C runtime's: nothing to set up or tear down.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }
