// A program that calls one function of msi.dll, which is not a KnownDLL: linked with the import
// library it imports msi.dll at start, and delay-imported it does not. scripts/lib/known-dlls-check
// must refuse the first and pass the second (tests/bundle/known_dlls_check_test).
#include <windows.h>

#include <msi.h>

int main() { return static_cast<int>(MsiCloseHandle(0)); }
