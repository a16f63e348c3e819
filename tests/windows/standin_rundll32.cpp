// Stands in for rundll32.exe in the end-to-end tests. It records what it was started with, then
// exits with a chosen code. Steered by environment variables:
//   ZOR_STANDIN_RECORD        file the record is appended to (nothing is recorded when unset)
//   ZOR_STANDIN_EXIT          exit code, decimal; 0 when unset
//   ZOR_STANDIN_PROBE_HANDLE  a handle value, decimal, that is valid only if it was inherited
//   ZOR_STANDIN_PROBE_PATH    the file that handle was opened on
//   ZOR_STANDIN_STARTED       name of an event set once the record is written
//   ZOR_STANDIN_RELEASE       name of an event waited for (at most a minute) before exiting
//
// The record is UTF-16: pairs of NUL-terminated key and value, in this order: "run" (the
// process id), "commandLine", "module", "currentDirectory", one "env" per environment entry in
// block order, "nul", "stdin", "stdout", "stderr", "probe". Appending means a second run shows
// up.
#include <windows.h>
#include <winternl.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
}

unsigned long long number(const wchar_t* name, unsigned long long otherwise) {
    const std::wstring text = variable(name);
    return text.empty() ? otherwise : std::wcstoull(text.c_str(), nullptr, 10);
}

// The kernel object's name, e.g. "\Device\Null"; empty when the system gives none.
std::wstring objectName(HANDLE h) {
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (query == nullptr) {
        return {};
    }
    std::vector<unsigned char> buffer(4096);
    ULONG size = 0;
    // ObjectNameInformation; winternl.h does not name this class.
    if (query(h, static_cast<OBJECT_INFORMATION_CLASS>(1), buffer.data(), static_cast<ULONG>(buffer.size()), &size) <
        0) {
        return {};
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return name->Buffer == nullptr ? std::wstring() : std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

const wchar_t* typeName(DWORD type) {
    switch (type) {
        case FILE_TYPE_CHAR:
            return L"char";
        case FILE_TYPE_DISK:
            return L"disk";
        case FILE_TYPE_PIPE:
            return L"pipe";
        default:
            return GetLastError() == NO_ERROR ? L"unknown" : L"error";
    }
}

// What a standard handle is, and what reading (stdin) or writing (stdout, stderr) it does.
// A pipe or a console is never read: it could block.
std::wstring describe(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE) {
        return L"invalid";
    }
    if (h == nullptr) {
        return L"none";
    }
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(h);
    std::wstring text = std::wstring(L"type=") + typeName(type);
    DWORD mode = 0;
    const bool console = GetConsoleMode(h, &mode) != 0;
    if (console) {
        text += L" console";
    }
    text += L" name=" + objectName(h);
    DWORD n = 0;
    if (which == STD_INPUT_HANDLE) {
        if (console || type == FILE_TYPE_PIPE) {
            text += L" read=skipped";
        } else {
            char buffer[16];
            const BOOL ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
            text += ok ? (n == 0 ? L" read=eof" : L" read=data") : L" read=error" + std::to_wstring(GetLastError());
        }
    } else {
        // Should this reach the launcher's own output, its tests see it there.
        static const char marker[] = "stand-in output\n";
        const BOOL ok = WriteFile(h, marker, sizeof marker - 1, &n, nullptr);
        text += ok ? (n == sizeof marker - 1 ? L" write=all" : L" write=short")
                   : L" write=error" + std::to_wstring(GetLastError());
    }
    return text;
}

// "inherited" when the handle value names the probe file in this process too.
std::wstring probe() {
    const auto value = number(L"ZOR_STANDIN_PROBE_HANDLE", 0);
    if (value == 0) {
        return L"unset";
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value)), &mine)) {
        return L"absent";
    }
    const std::wstring path = variable(L"ZOR_STANDIN_PROBE_PATH");
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &theirs);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    const bool same = known && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                      mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
    return same ? L"inherited" : L"other";
}

void add(std::wstring& record, const wchar_t* key, const std::wstring& value) {
    record += key;
    record += L'\0';
    record += value;
    record += L'\0';
}

void appendRecord(const std::wstring& path, const std::wstring& record) {
    const HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD n = 0;
    WriteFile(h, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &n, nullptr);
    CloseHandle(h);
}

void signal(const wchar_t* variableName) {
    const std::wstring name = variable(variableName);
    if (name.empty()) {
        return;
    }
    const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
    }
}

void waitFor(const wchar_t* variableName) {
    const std::wstring name = variable(variableName);
    if (name.empty()) {
        return;
    }
    const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (event != nullptr) {
        WaitForSingleObject(event, 60 * 1000);
        CloseHandle(event);
    }
}

}  // namespace

int wmain() {
    std::wstring record;
    add(record, L"run", std::to_wstring(GetCurrentProcessId()));
    add(record, L"commandLine", GetCommandLineW());
    std::wstring module(32768, L'\0');
    module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
    add(record, L"module", module);
    std::wstring directory(32768, L'\0');
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
    add(record, L"currentDirectory", directory);
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1) {
        add(record, L"env", p);
    }
    FreeEnvironmentStringsW(block);
    // The null device as this process sees it, to compare the standard handles with.
    const HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    add(record, L"nul", std::wstring(L"type=") + typeName(GetFileType(nul)) + L" name=" + objectName(nul));
    CloseHandle(nul);
    add(record, L"stdin", describe(STD_INPUT_HANDLE));
    add(record, L"stdout", describe(STD_OUTPUT_HANDLE));
    add(record, L"stderr", describe(STD_ERROR_HANDLE));
    add(record, L"probe", probe());

    const std::wstring recordPath = variable(L"ZOR_STANDIN_RECORD");
    if (!recordPath.empty()) {
        appendRecord(recordPath, record);
    }
    signal(L"ZOR_STANDIN_STARTED");
    waitFor(L"ZOR_STANDIN_RELEASE");
    return static_cast<int>(number(L"ZOR_STANDIN_EXIT", 0));
}
