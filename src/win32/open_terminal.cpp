// Win32 layer: reading the environment, opening the null device, and creating and waiting for
// the child process. The decisions (which file, which command line, which environment) are the
// core's; this file only carries them out.
#include "open_terminal.h"

#include <windows.h>

#include <array>
#include <climits>
#include <memory>

#include "../core/launch_plan.h"
#include "../core/utf.h"
#include "file_system.h"
#include "system_error.h"
#include "unique_handle.h"
#include "wide.h"

namespace zor::win32 {
namespace {

std::string failure(const char* what, DWORD code) { return std::string(what) + ": " + systemErrorText(code); }

// The null device as an inheritable handle: inheritance is still limited to an explicit list,
// but only inheritable handles may be on it.
Result<UniqueHandle> openNullDevice(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    UniqueHandle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) {
        return Result<UniqueHandle>::failure(failure("open NUL", GetLastError()));
    }
    return h;
}

struct AttributeListDeleter {
    void operator()(PPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
};

// Owns the storage and the initialised attribute list that limits inheritance to `handles`.
class InheritList {
public:
    Error init(std::array<HANDLE, 3>& handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // fails by design: asks the size
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<PPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return failure("InitializeProcThreadAttributeList", GetLastError());
        }
        list_.reset(list);
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return failure("UpdateProcThreadAttribute", GetLastError());
        }
        return std::nullopt;
    }
    [[nodiscard]] PPROC_THREAD_ATTRIBUTE_LIST get() const { return list_.get(); }

private:
    std::unique_ptr<unsigned char[]> storage_;
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter> list_;  // declared last: deleted first
};

// Windows compares environment names with its own upper-case table (the file system's, not a
// language's), which covers all of Unicode: "\u00C4X" and "\u00E4x" are one variable to it.
std::u16string systemUpper(std::u16string_view name) {
    if (name.empty() || name.size() > INT_MAX) {
        return asciiUpper(name);
    }
    std::u16string upper(name.size(), u'\0');
    const int size = static_cast<int>(name.size());
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wideData(name), size, wide(upper), size,
                                nullptr, nullptr, 0);
    // This mapping keeps the length; anything else means it failed, and a-z is what is left.
    return n == size ? upper : asciiUpper(name);
}

}  // namespace

Result<std::u16string> windowsDirectory() {
    // Windows keeps its own directory within MAX_PATH. The result is the length without the NUL
    // when the path fits, the size it needs when it does not, and 0 on failure.
    std::array<wchar_t, MAX_PATH> buffer{};
    const UINT n = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) {
        return Result<std::u16string>::failure(failure("GetSystemWindowsDirectoryW", GetLastError()));
    }
    if (n >= buffer.size()) {
        return Result<std::u16string>::failure("GetSystemWindowsDirectoryW: the path needs " + std::to_string(n) +
                                               " characters, more than MAX_PATH");
    }
    return std::u16string(fromWide(buffer.data(), n));
}

std::optional<std::u16string> environmentVariable(const wchar_t* name) {
    // The length includes the terminating NUL, so 0 means "not set" or a failure, which the
    // last error tells apart from an empty value.
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::u16string();
        }
        if (n < value.size()) {
            return std::u16string(fromWide(value.data(), n));
        }
        value.resize(n);
    }
}

std::vector<std::u16string> environmentEntries() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return entries;
    }
    for (const wchar_t* p = block; *p != L'\0';) {
        const std::size_t n = wcslen(p);
        entries.emplace_back(fromWide(p, n));
        p += n + 1;
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

Result<LaunchPlan> planTerminal(std::string_view address) {
    const std::vector<std::u16string> entries = environmentEntries();
    const LaunchInputs inputs{
        {environmentVariable(L"PATH"), environmentVariable(L"PATHEXT"),
         environmentVariable(L"NoDefaultCurrentDirectoryInExePath")},
        entries,
        windowsDirectory,
        systemUpper,
    };
    Win32FileSystem fs;
    return planOpen(utf8ToUtf16(address), inputs, fs);
}

Error openTerminal(std::string_view address) {
    Result<LaunchPlan> planned = planTerminal(address);
    if (!planned.ok()) {
        return planned.error();
    }
    LaunchPlan plan = std::move(planned).value();

    // Standard input, output and error: the null device, one handle each.
    std::array<UniqueHandle, 3> nul;
    std::array<HANDLE, 3> inherited{};
    constexpr std::array<DWORD, 3> access{GENERIC_READ, GENERIC_WRITE, GENERIC_WRITE};
    for (std::size_t i = 0; i < nul.size(); ++i) {
        Result<UniqueHandle> opened = openNullDevice(access[i]);
        if (!opened.ok()) {
            return opened.error();
        }
        nul[i] = std::move(opened).value();
        inherited[i] = nul[i].get();
    }
    InheritList inheritList;
    if (Error e = inheritList.init(inherited)) {
        return e;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inherited[0];
    si.StartupInfo.hStdOutput = inherited[1];
    si.StartupInfo.hStdError = inherited[2];
    si.lpAttributeList = inheritList.get();
    PROCESS_INFORMATION pi{};
    // The located path is what runs, so the system does no search of its own; CreateProcessW
    // may write to the command line, hence the plan's own (mutable) copy.
    if (!CreateProcessW(wide(plan.programPath), wide(plan.commandLine), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, plan.environmentBlock.data(),
                        nullptr, &si.StartupInfo, &pi)) {
        return failure("CreateProcessW", GetLastError());
    }
    const UniqueHandle process(pi.hProcess);
    const UniqueHandle thread(pi.hThread);
    // The child has its own copies now.
    for (UniqueHandle& h : nul) {
        h.reset();
    }

    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        return failure("WaitForSingleObject", GetLastError());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return failure("GetExitCodeProcess", GetLastError());
    }
    if (code != 0) {
        return "rundll32.exe exited with code " + std::to_string(code);
    }
    return std::nullopt;
}

}  // namespace zor::win32
