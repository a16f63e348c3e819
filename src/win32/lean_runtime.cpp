// Linked into zor-terminal.exe (and into the test program that checks these paths). The program
// never throws or catches: every failure is a returned value. What remains is running out of
// memory or a library precondition broken by a bug, and for those ending the process at once is
// all anyone can do. Left to itself, libstdc++ would build exception objects and a verbose
// terminate handler for these cases, which pulls in the exception runtime, its thread-safety
// support and a symbol demangler: three quarters of the executable. These definitions take the
// place of the library's before the linker looks for them, and end the process the way every
// other failure does: one line on standard error and exit status 1.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Writes `what`, then ": " and `detail` when there is one, as one line to standard error, and
// ends the process with status 1. Nothing here may allocate, since running out of memory is one
// way to get here: the line is put together on the stack and goes out in a single WriteFile on
// the standard-error handle, never through the C runtime's stdio, which may allocate or hold a
// lock the failing code has. The process then ends at once, without atexit handlers or DLL
// detach code that could fail the same way again.
[[noreturn]] void fatal(const char* what, const char* detail = nullptr, std::size_t detailLength = SIZE_MAX) {
    char line[256];
    std::size_t n = 0;
    // Stops at a line end, so the report stays one line, and leaves room for the final '\n'.
    const auto put = [&](const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && text[i] != '\0' && text[i] != '\r' && text[i] != '\n'; ++i) {
            if (n == sizeof line - 1) {
                return;
            }
            line[n++] = text[i];
        }
    };
    put(what, SIZE_MAX);
    if (detail != nullptr) {
        put(": ", 2);
        put(detail, detailLength);
    }
    line[n++] = '\n';
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, line, static_cast<DWORD>(n), &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), 1);
    ExitProcess(1);  // not reached: terminating the calling process does not return
}

constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kInternal = "internal error";

}  // namespace

namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler() { fatal(kInternal, "terminate called"); }
}  // namespace __gnu_cxx

namespace std {
[[noreturn]] void __throw_bad_alloc() { fatal(kOutOfMemory); }
// An array whose size in bytes does not even fit a size_t: as out of memory as it gets.
[[noreturn]] void __throw_bad_array_new_length() { fatal(kOutOfMemory); }
[[noreturn]] void __throw_bad_function_call() { fatal(kInternal, "call of an empty std::function"); }
// The library's text names the function whose precondition failed, e.g. "vector::reserve".
[[noreturn]] void __throw_length_error(const char* what) { fatal(kInternal, what); }
[[noreturn]] void __throw_logic_error(const char* what) { fatal(kInternal, what); }
[[noreturn]] void __throw_invalid_argument(const char* what) { fatal(kInternal, what); }
[[noreturn]] void __throw_out_of_range(const char* what) { fatal(kInternal, what); }
// The format is printf-like ("vector::_M_range_check: __n (which is %zu) >= ..."), and
// formatting it would take printf's machinery: only the function's name is kept, which is the
// format's text before the first ": " or, for a format starting "%s", the first argument.
[[noreturn]] void __throw_out_of_range_fmt(const char* format, ...) {
    const char* where = format;
    const char* colon = std::strstr(format, ": ");
    std::size_t length = colon == nullptr ? std::strlen(format) : static_cast<std::size_t>(colon - format);
    if (std::strncmp(format, "%s", 2) == 0) {
        va_list args;
        va_start(args, format);
        where = va_arg(args, const char*);
        va_end(args);
        length = std::strlen(where);
    }
    char detail[128];
    std::size_t n = 0;
    for (; n < length && n < sizeof detail - 1; ++n) {
        detail[n] = where[n];
    }
    constexpr char kSuffix[] = ": out of range";
    for (std::size_t i = 0; kSuffix[i] != '\0' && n < sizeof detail - 1; ++i) {
        detail[n++] = kSuffix[i];
    }
    fatal(kInternal, detail, n);
}
}  // namespace std

// The replaceable allocation functions, without the std::bad_alloc they would throw.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    fatal(kOutOfMemory);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Since GCC 13, libstdc++ keeps one member of std::string and std::wstring out of line even in
// C++20, the rarely taken overlapping case of replace/assign, and declares it an extern template.
// Its only definition is then the library's string-inst.o, compiled with exceptions, and taking
// it in takes in the exception runtime with it. Instantiated here, without exceptions, it is
// found before the linker looks in the library.
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 13
template void std::string::_M_replace_cold(char*, size_type, const char*, size_type, size_type);
template void std::wstring::_M_replace_cold(wchar_t*, size_type, const wchar_t*, size_type, size_type);
#endif
