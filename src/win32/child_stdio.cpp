// Win32 layer: the child's standard handles and the list that limits what it inherits to them.
#include "child_stdio.h"

#include "system_error.h"

namespace zor::win32 {

Error ChildStdio::open() {
    // Inheritable handles: inheritance is still limited to the list, but only inheritable handles
    // may be on it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    constexpr std::array<DWORD, 3> access{GENERIC_READ, GENERIC_WRITE, GENERIC_WRITE};
    for (std::size_t i = 0; i < nul_.size(); ++i) {
        nul_[i].reset(
            CreateFileW(L"NUL", access[i], FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
        if (!nul_[i].valid()) {
            return systemFailure("open NUL", GetLastError());
        }
        values_[i] = nul_[i].get();
    }

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // fails by design: asks the size
    storage_ = std::make_unique<unsigned char[]>(size);
    auto* list = reinterpret_cast<PPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        return systemFailure("InitializeProcThreadAttributeList", GetLastError());
    }
    list_.reset(list);
    inherited_ = values_;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                   inherited_.size_bytes(), nullptr, nullptr)) {
        const DWORD code = GetLastError();
        inherited_ = {};
        return systemFailure("UpdateProcThreadAttribute", code);
    }
    return std::nullopt;
}

STARTUPINFOEXW ChildStdio::startupInfo() const {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul_[0].get();
    si.StartupInfo.hStdOutput = nul_[1].get();
    si.StartupInfo.hStdError = nul_[2].get();
    si.lpAttributeList = list_.get();
    return si;
}

void ChildStdio::close() {
    for (UniqueHandle& h : nul_) {
        h.reset();
    }
}

}  // namespace zor::win32
