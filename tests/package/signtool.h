// Windows' own verdict on a signature: the Windows SDK's signtool.exe, `signtool verify /pa /all`,
// found where the SDK's installer records it. Shared by signtool_test (the release's files) and
// install_test (the installed programs).
//
// ZOR_TEST_SIGNTOOL=PATH makes the test programs use PATH instead of the SDK's signtool: for the
// stand-in that proves this code under Wine, which has no SDK. Nothing else reads it.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"
#include "test_support.h"

namespace zor::test {

// Whether the tester has put the signing root into this machine's root store and so requires
// every signature to verify fully (ZOR_TEST_ROOT_TRUSTED=1); otherwise a root the machine does not
// trust is expected, as for the throwaway test certificate.
inline bool rootTrusted() {
    wchar_t value[8];
    const DWORD n = GetEnvironmentVariableW(L"ZOR_TEST_ROOT_TRUSTED", value, 8);
    return n == 1 && value[0] == L'1';
}

// WinVerifyTrust's answer for a file's Authenticode signature, without revocation checks.
inline LONG verifyTrust(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

// "10.0.22621.0" as numbers, or nothing when NAME is not such a version.
inline std::optional<std::vector<unsigned long>> kitVersion(const std::wstring& name) {
    std::vector<unsigned long> parts;
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t dot = name.find(L'.', from);
        if (dot == std::wstring::npos) {
            dot = name.size();
        }
        const std::wstring part = name.substr(from, dot - from);
        if (part.empty() || part.size() > 9 || part.find_first_not_of(L"0123456789") != std::wstring::npos) {
            return std::nullopt;
        }
        parts.push_back(std::wcstoul(part.c_str(), nullptr, 10));
        from = dot + 1;
    }
    return parts.size() >= 2 ? std::optional(parts) : std::nullopt;
}

// The folders of bin\ under a Windows 10 kits root that signtool.exe may be in, for this machine:
// an ARM64 Windows runs arm64 programs natively and x64 ones under emulation, an x64 one x64; each
// also runs the x86 build.
inline std::vector<std::wstring> signtoolArchitectures() {
    using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
    USHORT process = 0;
    USHORT native = 0;
    if (isWow64Process2 != nullptr && isWow64Process2(GetCurrentProcess(), &process, &native) &&
        native == IMAGE_FILE_MACHINE_ARM64) {
        return {L"arm64", L"x64", L"x86"};
    }
    return {L"x64", L"x86"};
}

// The newest signtool.exe under KITS_ROOT (a Windows 10 kits root such as C:\Program Files
// (x86)\Windows Kits\10\): bin\<version>\<architecture>\signtool.exe for the highest version that
// has one for this machine, the first architecture of ARCHITECTURES that has it; kits older than
// version folders keep it in bin\<architecture>\. Empty when there is none.
inline std::wstring newestSigntool(std::wstring kitsRoot, const std::vector<std::wstring>& architectures) {
    if (!kitsRoot.empty() && kitsRoot.back() != L'\\') {
        kitsRoot += L'\\';
    }
    const std::wstring bin = kitsRoot + L"bin\\";
    std::vector<std::pair<std::vector<unsigned long>, std::wstring>> versions;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((bin + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if (const auto v = kitVersion(found.cFileName)) {
                    versions.emplace_back(*v, found.cFileName);
                }
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::wstring> folders;
    for (const auto& [numbers, name] : versions) {
        folders.push_back(bin + name + L"\\");
    }
    folders.push_back(bin);
    for (const std::wstring& folder : folders) {
        for (const std::wstring& architecture : architectures) {
            const std::wstring candidate = folder + architecture + L"\\signtool.exe";
            const DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return candidate;
            }
        }
    }
    return {};
}

// The Windows 10 kits root the SDK's installer recorded. The installer is a 32-bit program, so
// the value is in the registry's 32-bit view; the 64-bit view is read too, for installers that
// write there.
inline std::wstring kitsRoot10() {
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        const RegKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows Kits\\Installed Roots", KEY_QUERY_VALUE,
                         view);
        if (const std::optional<std::wstring> root = key.text(L"KitsRoot10"); root && !root->empty()) {
            return *root;
        }
    }
    return {};
}

struct Signtool {
    std::wstring path;  // empty when there is none
    std::string from;   // where it was found, for the output
};

// ZOR_TEST_SIGNTOOL when set, otherwise the newest SDK's signtool.exe for this machine.
inline Signtool findSigntool() {
    wchar_t overridden[MAX_PATH + 1];
    if (const DWORD n = GetEnvironmentVariableW(L"ZOR_TEST_SIGNTOOL", overridden, MAX_PATH + 1);
        n > 0 && n <= MAX_PATH) {
        return {std::wstring(overridden, n), "ZOR_TEST_SIGNTOOL"};
    }
    const std::wstring root = kitsRoot10();
    if (root.empty()) {
        return {};
    }
    return {newestSigntool(root, signtoolArchitectures()), "the Windows SDK under " + toUtf8(root)};
}

// What `signtool verify /pa /all FILE` said.
struct SigntoolAnswer {
    bool ran = false;
    DWORD exitCode = 0;   // 0 verified, 1 failed, 2 verified with warnings (signtool's own codes)
    std::string text;     // its standard output and standard error, as it wrote them
    std::string problem;  // why it did not run or did not end
};

// signtool verifies with the Default Authentication Verification Policy (/pa), the one for
// programs, not drivers, and every signature the file holds (/all).
inline SigntoolAnswer signtoolVerify(const std::wstring& signtool, const std::wstring& file) {
    SigntoolAnswer answer;
    Launch launch{signtool, L"\"" + signtool + L"\" verify /pa /all \"" + file + L"\""};
    launch.output = Output::OnePipe;
    launch.flags = CREATE_NO_WINDOW;
    // It may fetch revocation lists; a network that never answers must not hang the run.
    launch.limitMs = 180 * 1000;
    const Finished run = zor::test::run(launch);
    if (!run.started) {
        answer.problem = (run.failedStep == StartStep::Create ? "cannot start " + toUtf8(signtool)
                                                              : std::string("cannot make its pipe")) +
                         ": " + systemMessage(run.startError);
        return answer;
    }
    if (run.timedOut) {
        answer.problem = "signtool did not finish within " + std::to_string(launch.limitMs / 1000) + " s";
    } else {
        answer.ran = true;
    }
    answer.exitCode = run.exitCode;
    answer.text = run.out;
    std::string cleaned;
    for (const char c : answer.text) {
        if (c != '\r') {
            cleaned += c;
        }
    }
    while (!cleaned.empty() && cleaned.back() == '\n') {
        cleaned.pop_back();
    }
    answer.text = cleaned;
    return answer;
}

// TEXT with each run of blanks, tabs and line breaks made one blank, and none at either end.
// signtool wraps the system's one-line texts over lines of its own, near the 80th column, and
// indents each further line with blanks ("...terminated in a root\n        certificate which...").
inline std::string foldedBlanks(std::string_view text) {
    std::string folded;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !folded.empty();
            continue;
        }
        if (blank) {
            folded += ' ';
            blank = false;
        }
        folded += c;
    }
    return folded;
}

// The verdict on one signed file: empty when it passes; otherwise why it fails, with signtool's own
// text. Without ZOR_TEST_ROOT_TRUSTED=1, a failure whose only complaint is the untrusted root
// (the system's text for CERT_E_UNTRUSTEDROOT, which signtool prints, wrapped) passes, as
// WinVerifyTrust's CERT_E_UNTRUSTEDROOT does; ACCEPTED says which it was.
// UNTRUSTED is that text; a test may give it where the system has none (Wine).
inline std::string signtoolFailure(
    const SigntoolAnswer& answer, bool trusted, std::string& accepted,
    const std::string& untrusted = systemMessage(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT))) {
    if (!answer.ran) {
        return answer.problem + (answer.text.empty() ? "" : "; it wrote:\n" + answer.text);
    }
    if (answer.exitCode == 0) {
        accepted = "accepted";
        return {};
    }
    std::size_t errors = 0;
    for (std::size_t at = answer.text.find("SignTool Error:"); at != std::string::npos;
         at = answer.text.find("SignTool Error:", at + 1)) {
        ++errors;
    }
    if (!trusted && answer.exitCode == 1 && errors == 1 && !untrusted.empty() &&
        foldedBlanks(answer.text).find(foldedBlanks("SignTool Error: " + untrusted)) != std::string::npos) {
        accepted = "accepted up to a root this machine does not trust (ZOR_TEST_ROOT_TRUSTED is not 1)";
        return {};
    }
    return "signtool verify /pa /all rejects it (exit status " + std::to_string(answer.exitCode) +
           (trusted ? ", ZOR_TEST_ROOT_TRUSTED=1" : "") + "):\n" + answer.text;
}

// The one line a summary shows for a file: ACCEPTED when it passed, otherwise "REJECTED", the
// exit status and signtool's first error, its wrapped lines joined (or why it did not run).
inline std::string signtoolVerdict(const SigntoolAnswer& answer, const std::string& failure,
                                   const std::string& accepted) {
    if (failure.empty()) {
        return accepted;
    }
    if (!answer.ran) {
        return "REJECTED: " + answer.problem;
    }
    std::string first;
    std::size_t from = 0;
    while (from < answer.text.size()) {
        std::size_t end = answer.text.find('\n', from);
        end = end == std::string::npos ? answer.text.size() : end;
        const std::string line = answer.text.substr(from, end - from);
        from = end + 1;
        if (line.find("SignTool Error") != std::string::npos) {
            first = line;
            // signtool indents the lines it wrapped the error's text onto.
            while (from < answer.text.size() && (answer.text[from] == ' ' || answer.text[from] == '\t')) {
                end = answer.text.find('\n', from);
                end = end == std::string::npos ? answer.text.size() : end;
                first += answer.text.substr(from, end - from);
                from = end + 1;
            }
            first = foldedBlanks(first);
            break;
        }
        if (first.empty() && line.find_first_not_of(" \t") != std::string::npos) {
            first = line;
        }
    }
    return "REJECTED (exit status " + std::to_string(answer.exitCode) + "): " + first;
}

}  // namespace zor::test
