// Runs into one of the failures zor-terminal.exe can only end on, linked with the program's own
// src/win32/lean_runtime.cpp and built with the same -fno-exceptions. The end-to-end test starts
// it once per case and checks the line on standard error and the exit status. Usage:
// fatal_probe CASE. Returns 2 for an unknown case, or should the case not end the process.
#include <windows.h>

// libstdc++'s own hooks, which the lean runtime replaces: the library calls them with its texts.
#include <bits/functexcept.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps results alive, so the compiler cannot drop the calls that make them.
volatile const void* sink = nullptr;
volatile std::size_t index = 7;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring which = argc == 2 ? argv[1] : L"";
    if (which == L"allocate") {
        // More than any address space: the allocation fails at once without touching memory.
        std::vector<char> v;
        v.resize(v.max_size());
        sink = v.data();
    } else if (which == L"array") {
        // More elements than a size_t can count the bytes of.
        sink = std::allocator<int>().allocate(index * (SIZE_MAX / 8));
    } else if (which == L"at") {
        const std::vector<int> v(3);
        sink = &v.at(index);
    } else if (which == L"substr") {
        const std::string s = "zor";
        sink = s.substr(index).data();
    } else if (which == L"function") {
        const std::function<void()> empty;
        empty();
    } else if (which == L"terminate") {
        std::terminate();
    } else if (which == L"long") {
        // A library text longer than the line: 300 digits, "0123456789" over and over.
        std::string text;
        while (text.size() < 300) {
            text += "0123456789";
        }
        std::__throw_logic_error(text.c_str());
    } else if (which == L"lines") {
        std::__throw_logic_error("first line\r\nsecond line");
    }
    return 2;
}
