// Stands in for the Windows SDK's signtool.exe where there is none (Wine): answers
// `verify /pa /all FILE` as signtool does, accepting FILE unless its name contains "rejected",
// and refuses any other command line, so a test also sees that the right one was given.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || std::wcscmp(argv[1], L"verify") != 0 || std::wcscmp(argv[2], L"/pa") != 0 ||
        std::wcscmp(argv[3], L"/all") != 0) {
        std::fprintf(stderr, "SignTool Error: stand-in: expected verify /pa /all FILE\n");
        return 1;
    }
    std::printf("File: %ls\nIndex  Algorithm  Timestamp\n========================================\n", argv[4]);
    if (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "SignTool Error: File not found: %ls\n", argv[4]);
        return 1;
    }
    if (std::wcsstr(argv[4], L"rejected") != nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "SignTool Error: WinVerifyTrust returned error: 0x80096010\n\tThe digital signature of "
                     "the object did not verify.\n\nNumber of errors: 1\n");
        return 1;
    }
    std::printf("0      sha256     RFC3161\n\nSuccessfully verified: %ls\n", argv[4]);
    return 0;
}
