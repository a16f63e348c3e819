// The delay-load helper of every program that zor_delay_import (cmake/DelayImport.cmake) links:
// what the thunks of a delay-import library call the first time a function of the DLL is called.
// It loads the DLL from System32 alone, finds the function, and writes its address into the
// program's delay import address table, so later calls go straight to it.
//
// Why not the MinGW-w64 runtime's own helper: it writes that table as it is, and binutils 2.44
// (Debian 13) puts the table in a read-only section, so the first call ends the program with an
// access violation. Microsoft's helper unprotects the page for the write; this one does the same
// (Microsoft documents that a program may bring its own helper in place of the library's).
// A DLL or function that cannot be had ends the program with one line saying which: these are
// test programs, which cannot go on without it.

#include <windows.h>

#include <delayimp.h>

#include <cstdio>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// An address the descriptor or its name table holds: relative to the image from binutils' dlltool
// (dlattrRva), absolute from older tools.
template <typename T>
T* at(const ImgDelayDescr* descriptor, ULONGLONG address) {
    if ((descriptor->grAttrs & dlattrRva) != 0) {
        return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + static_cast<RVA>(address));
    }
    return reinterpret_cast<T*>(static_cast<ULONG_PTR>(address));
}

// Writes `value` to `slot`, which may lie on a read-only page of the image.
template <typename T>
bool writeProtected(T* slot, T value) {
    DWORD old = 0;
    if (VirtualProtect(slot, sizeof value, PAGE_READWRITE, &old) == 0) {
        return false;
    }
    *slot = value;
    VirtualProtect(slot, sizeof value, old, &old);
    return true;
}

[[noreturn]] void cannotLoad(const char* dll, const char* what, DWORD error) {
    std::fprintf(stderr, "%s: %s (error %lu)\n", dll, what, static_cast<unsigned long>(error));
    std::fflush(stderr);
    ExitProcess(1);
}

}  // namespace

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* entry) {
    const char* dll = at<const char>(descriptor, descriptor->rvaDLLName);
    HMODULE* handle = at<HMODULE>(descriptor, descriptor->rvaHmod);
    HMODULE module = *handle;
    if (module == nullptr) {
        // Never the program's own folder, whatever the process's default search is.
        module = LoadLibraryExA(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            cannotLoad(dll, "cannot be loaded from System32", GetLastError());
        }
        if (!writeProtected(handle, module)) {
            cannotLoad(dll, "its module handle cannot be kept", GetLastError());
        }
    }
    // The entry's place in the address table is the function's place in the name table.
    FARPROC* table = at<FARPROC>(descriptor, descriptor->rvaIAT);
    const IMAGE_THUNK_DATA* name = at<IMAGE_THUNK_DATA>(descriptor, descriptor->rvaINT) + (entry - table);
    const char* function =
        IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)
            ? MAKEINTRESOURCEA(IMAGE_ORDINAL(name->u1.Ordinal))
            : reinterpret_cast<const char*>(at<IMAGE_IMPORT_BY_NAME>(descriptor, name->u1.AddressOfData)->Name);
    const FARPROC address = GetProcAddress(module, function);
    if (address == nullptr) {
        cannotLoad(dll, "lacks a function the program calls", GetLastError());
    }
    if (!writeProtected(entry, address)) {
        cannotLoad(dll, "the program's delay import table cannot be written", GetLastError());
    }
    return address;
}
