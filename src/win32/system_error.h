// Win32 layer: turning a Windows error code into the text users see.
#pragma once

#include <windows.h>

#include <string>

namespace zor::win32 {

// The system's message for `code` in US English, else in the system's default language, without
// the trailing CR/LF; "winapi error #<code>" when the system has neither.
std::string systemErrorText(DWORD code);

// "<what>: <the system's message for code>", the one-line error of a failed call.
std::string systemFailure(const char* what, DWORD code);

}  // namespace zor::win32
