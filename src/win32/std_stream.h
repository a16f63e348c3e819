// Win32 layer: standard output and standard error as the core's OutputStream. Writes go straight
// to the Win32 handle, never through the C runtime, whose text mode would add carriage returns.
#pragma once

#include <windows.h>

#include <string>

#include "../core/run.h"

namespace zor::win32 {

class StdStream final : public OutputStream {
public:
    // `which` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE; `name` ("/dev/stdout") prefixes error
    // texts. The handle is taken once, now: a handle reported invalid at start stays invalid.
    StdStream(DWORD which, std::string name);
    // For tests: a stream over a given handle.
    StdStream(HANDLE handle, std::string name);

    WriteResult write(std::string_view bytes) override;

private:
    WriteResult fail(std::size_t written, DWORD code) const;
    WriteResult writeConsole(std::string_view bytes);
    WriteResult writeFile(std::string_view bytes);

    HANDLE handle_;  // borrowed: standard handles belong to the process
    std::string name_;
};

}  // namespace zor::win32
