// Win32 layer: the child's standard handles, and the list that limits what it inherits to them.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <span>

#include "../core/error.h"
#include "unique_handle.h"

namespace zor::win32 {

// The child's standard input, output and error, each its own handle to the null device, and the
// attribute list that lets the child inherit exactly these three. On Windows a child gets a
// standard handle only by inheriting it: one left off the list leaves the child without that
// stream. (Wine hands standard handles on whatever the list holds, so only this object shows
// what the list is.) Neither copied nor moved: the list points into it.
class ChildStdio {
public:
    ChildStdio() = default;
    ChildStdio(const ChildStdio&) = delete;
    ChildStdio& operator=(const ChildStdio&) = delete;
    ChildStdio(ChildStdio&&) = delete;
    ChildStdio& operator=(ChildStdio&&) = delete;
    ~ChildStdio() = default;

    // Opens the three handles and builds the list; once only.
    Error open();
    // For CreateProcessW with EXTENDED_STARTUPINFO_PRESENT and inheritance on: the three
    // handles as standard input, output and error, and the list.
    [[nodiscard]] STARTUPINFOEXW startupInfo() const;
    // What the list lets the child inherit, exactly as handed to UpdateProcThreadAttribute.
    [[nodiscard]] std::span<const HANDLE> inherited() const { return inherited_; }
    // Closes this process's copies: the child holds its own once it exists.
    void close();

private:
    struct ListDeleter {
        void operator()(PPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
    };

    std::array<UniqueHandle, 3> nul_;  // input, output, error
    std::array<HANDLE, 3> values_{};   // the list's value: it must stay in place while the list lives
    std::span<HANDLE> inherited_;
    std::unique_ptr<unsigned char[]> storage_;
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, ListDeleter> list_;  // declared last: deleted first
};

}  // namespace zor::win32
