// Windows' own verdict on the release's signatures: the Windows SDK's signtool.exe, found where
// the SDK's installer records it, runs `signtool verify /pa /all` on both programs and both MSIs
// of the release exactly as shipped:
//   signtool_test.exe [RELEASE_DIR] [gtest flags]
// Without an SDK (Wine, a machine without one) that case is skipped, "not run: no signtool". Each
// verdict is printed on a line "signtool verdict: ...", which the test bundle's driver copies into
// summary.md. The other cases prove the lookup and the judging of signtool's answers with a
// stand-in (standin_signtool.exe beside this program, through ZOR_TEST_SIGNTOOL), anywhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entry.h"
#include "signtool.h"
#include "test_support.h"

namespace {

using zor::test::TempDir;
using zor::test::toUtf8;

std::wstring releaseDir;  // the first argument; empty when none was given

std::wstring ownFolder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    const std::wstring full(path, n > MAX_PATH ? 0 : n);
    return full.substr(0, full.find_last_of(L'\\'));
}

bool makeFolders(const std::wstring& path) {
    for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// ---------------------------------------------------------------------------------------------
// Finding signtool.exe under a kits root

TEST(SigntoolLookup, NewestKitThatHasOneForThisMachine) {
    const std::vector<std::wstring> x64 = {L"x64", L"x86"};
    const std::vector<std::wstring> arm64 = {L"arm64", L"x64", L"x86"};
    const struct {
        const char* what;
        std::vector<std::wstring> tools;  // relative to the kits root
        std::vector<std::wstring> architectures;
        std::wstring expected;  // relative to the kits root; empty: none
    } cases[] = {
        // Compared as numbers: as text, "10.0.9.0" would sort after "10.0.22621.0".
        {"newest version, by number",
         {L"bin\\10.0.9.0\\x64\\signtool.exe", L"bin\\10.0.22621.0\\x64\\signtool.exe",
          L"bin\\10.0.19041.0\\x64\\signtool.exe"},
         x64,
         L"bin\\10.0.22621.0\\x64\\signtool.exe"},
        {"the newest kit lacks this machine's",
         {L"bin\\10.0.26100.0\\arm64\\signtool.exe", L"bin\\10.0.22621.0\\x64\\signtool.exe"},
         x64,
         L"bin\\10.0.22621.0\\x64\\signtool.exe"},
        {"ARM64 prefers its own",
         {L"bin\\10.0.26100.0\\x64\\signtool.exe", L"bin\\10.0.26100.0\\arm64\\signtool.exe"},
         arm64,
         L"bin\\10.0.26100.0\\arm64\\signtool.exe"},
        {"ARM64 runs x64 under emulation",
         {L"bin\\10.0.26100.0\\x64\\signtool.exe", L"bin\\10.0.26100.0\\x86\\signtool.exe"},
         arm64,
         L"bin\\10.0.26100.0\\x64\\signtool.exe"},
        {"x86 when it is all there is",
         {L"bin\\10.0.22621.0\\x86\\signtool.exe"},
         x64,
         L"bin\\10.0.22621.0\\x86\\signtool.exe"},
        {"a kit older than version folders", {L"bin\\x64\\signtool.exe"}, x64, L"bin\\x64\\signtool.exe"},
        {"a version folder wins over the old layout",
         {L"bin\\x64\\signtool.exe", L"bin\\10.0.17763.0\\x64\\signtool.exe"},
         x64,
         L"bin\\10.0.17763.0\\x64\\signtool.exe"},
        {"folders that are no version",
         {L"bin\\tools\\x64\\signtool.exe", L"bin\\10.0.x\\x64\\signtool.exe"},
         x64,
         L""},
        {"a folder named signtool.exe is no program", {L"bin\\10.0.22621.0\\x64\\signtool.exe\\"}, x64, L""},
        {"no kit at all", {}, x64, L""},
    };
    for (const auto& c : cases) {
        const TempDir root;
        for (const std::wstring& tool : c.tools) {
            const std::wstring path = root / tool;
            if (path.back() == L'\\') {
                ASSERT_TRUE(makeFolders(path.substr(0, path.size() - 1))) << toUtf8(path);
                continue;
            }
            ASSERT_TRUE(makeFolders(path.substr(0, path.find_last_of(L'\\')))) << toUtf8(path);
            ASSERT_TRUE(zor::test::writeFile(path, "MZ")) << toUtf8(path);
        }
        const std::wstring expected = c.expected.empty() ? L"" : root / c.expected;
        EXPECT_EQ(toUtf8(zor::test::newestSigntool(root.path(), c.architectures)), toUtf8(expected)) << c.what;
        // The registry's value ends in a backslash; one without it names the same root.
        EXPECT_EQ(toUtf8(zor::test::newestSigntool(root.path() + L"\\", c.architectures)), toUtf8(expected))
            << c.what << ", the root with a trailing backslash";
    }
}

// ---------------------------------------------------------------------------------------------
// Judging signtool's answer, with the stand-in

// The system's text for CERT_E_UNTRUSTEDROOT, which signtool prints for a root this machine does
// not trust; Windows' English one where the system has none (Wine).
std::string untrustedRootText() {
    std::string untrusted = zor::test::systemMessage(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    if (untrusted.empty() &&
        zor::test::relaxedUnderWine("the untrusted root's text",
                                    "Wine has no system text for CERT_E_UNTRUSTEDROOT; Windows' English one is used")) {
        untrusted =
            "A certificate chain processed, but terminated in a root certificate which is not trusted by the "
            "trust provider.";
    }
    return untrusted;
}

// "SignTool Error: " and TEXT as signtool prints it, wrapped at the last blank before the 80th
// column with the rest indented by eight blanks, as in a real run quoted in a public thread:
//   SignTool Error: A certificate chain processed, but terminated in a root
//           certificate which is not trusted by the trust provider.
std::string signtoolWraps(const std::string& text) {
    std::string line = "SignTool Error: " + text;
    std::string out;
    while (line.size() > 79) {
        const std::size_t at = line.rfind(' ', 79);
        if (at == std::string::npos || at <= 8) {
            break;
        }
        out += line.substr(0, at) + "\n";
        line = "        " + line.substr(at + 1);
    }
    return out + line;
}

class SigntoolStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        standIn_ = ownFolder() + L"\\standin_signtool.exe";
        ASSERT_TRUE(zor::test::fileExists(standIn_)) << "no stand-in at " << toUtf8(standIn_);
        wchar_t old[MAX_PATH + 1];
        const DWORD n = GetEnvironmentVariableW(L"ZOR_TEST_SIGNTOOL", old, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH) {
            saved_ = std::wstring(old, n);
        }
        SetEnvironmentVariableW(L"ZOR_TEST_SIGNTOOL", standIn_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"ZOR_TEST_SIGNTOOL", saved_.empty() ? nullptr : saved_.c_str());
    }

    // A file for the stand-in to judge, in a folder with a blank: the command line must quote it.
    std::wstring file(const wchar_t* name) {
        const std::wstring folder = dir_ / L"with blank";
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring path = folder + L"\\" + name;
        zor::test::writeFile(path, "MZ");
        return path;
    }

    std::wstring standIn_;
    std::wstring saved_;
    TempDir dir_;
};

TEST_F(SigntoolStandIn, TheOverrideIsFound) {
    const zor::test::Signtool found = zor::test::findSigntool();
    EXPECT_EQ(toUtf8(found.path), toUtf8(standIn_));
    EXPECT_EQ(found.from, "ZOR_TEST_SIGNTOOL");
}

TEST_F(SigntoolStandIn, VerdictsCarrySigntoolsOwnText) {
    const std::string untrusted = untrustedRootText();
    ASSERT_FALSE(untrusted.empty()) << "the system has no text for CERT_E_UNTRUSTEDROOT";
    const std::string digest =
        "SignTool Error: WinVerifyTrust returned error: 0x80096010 The digital signature of the object did not verify.";
    const struct {
        const wchar_t* name;
        bool trusted;
        bool passes;
        std::string text;  // in the verdict: the accepted text, or what the failure must quote
        std::string line;  // the summary's line for a failure: signtool's first error, its lines joined
    } cases[] = {
        {L"accepted.exe", false, true, "accepted", ""},
        {L"accepted.exe", true, true, "accepted", ""},
        // The stand-in's own words for a rejection, which only signtool's output carries.
        {L"rejected.msi", false, false, "The digital signature of the object did not verify.", digest},
        {L"rejected.msi", true, false, "SignTool Error: WinVerifyTrust returned error: 0x80096010", digest},
        // The stand-in wraps the root's text over two lines, as signtool does.
        {L"untrusted.msi", false, true,
         "accepted up to a root this machine does not trust (ZOR_TEST_ROOT_TRUSTED is not 1)", ""},
        {L"untrusted.exe", true, false, signtoolWraps(untrusted), "SignTool Error: " + untrusted},
    };
    const std::wstring signtool = zor::test::findSigntool().path;
    for (const auto& c : cases) {
        const std::wstring path = file(c.name);
        std::string accepted;
        const zor::test::SigntoolAnswer answer = zor::test::signtoolVerify(signtool, path);
        const std::string failure = zor::test::signtoolFailure(answer, c.trusted, accepted, untrusted);
        const std::string verdict = zor::test::signtoolVerdict(answer, failure, accepted);
        const std::string what = toUtf8(c.name) + (c.trusted ? ", root trusted" : "");
        EXPECT_EQ(failure.empty(), c.passes) << what << ": " << failure;
        if (c.passes) {
            EXPECT_EQ(accepted, c.text) << what;
            EXPECT_EQ(verdict, c.text) << what;
        } else {
            EXPECT_NE(failure.find(c.text), std::string::npos) << what << ": " << failure;
            EXPECT_NE(failure.find("exit status 1"), std::string::npos) << what << ": " << failure;
            // The summary's line: signtool's first error, not the file name it printed first.
            EXPECT_EQ(verdict, "REJECTED (exit status 1): " + c.line) << what;
        }
    }
    // A file that is not there is signtool's failure too, never a pass.
    std::string accepted;
    const std::string missing = zor::test::signtoolFailure(
        zor::test::signtoolVerify(signtool, dir_ / L"with blank\\missing.exe"), false, accepted);
    EXPECT_NE(missing.find("File not found"), std::string::npos) << missing;
}

// Without ZOR_TEST_ROOT_TRUSTED=1, signtool's complaint about the root alone is today's accepted
// answer; with it, or with any other complaint beside it, the file fails. The answers are written
// here as signtool writes them, with the system's own text for CERT_E_UNTRUSTEDROOT wrapped over
// two lines, and otherwise laid out.
TEST(SigntoolRootRule, OnlyTheUntrustedRootIsForgivenAndOnlyWithoutTrust) {
    const std::string untrusted = untrustedRootText();
    ASSERT_FALSE(untrusted.empty()) << "the system has no text for CERT_E_UNTRUSTEDROOT";
    const auto answer = [](const std::string& error) {
        return "File: a.exe\nIndex  Algorithm  Timestamp\n========================================\n" + error +
               "\n\nNumber of errors: 1";
    };
    const std::string rootOnly = answer(signtoolWraps(untrusted));
    // Any run of blanks and line breaks may stand between two words, but not none at all.
    std::string everyBlankBroken = untrusted;
    for (std::size_t at = everyBlankBroken.find(' '); at != std::string::npos;
         at = everyBlankBroken.find(' ', at + 5)) {
        everyBlankBroken.replace(at, 1, "\r\n\t  ");
    }
    std::string wordsRunTogether = untrusted;
    wordsRunTogether.erase(wordsRunTogether.rfind(' '), 1);
    const std::string rootAndDigest = signtoolWraps(untrusted) +
                                      "\nSignTool Error: WinVerifyTrust returned error: 0x80096010\n\nNumber of "
                                      "errors: 2";
    const struct {
        const char* what;
        DWORD exitCode;
        std::string text;
        bool trusted;
        bool passes;
    } cases[] = {
        {"untrusted root, not required", 1, rootOnly, false, true},
        {"untrusted root on one line, not required", 1, answer("SignTool Error: " + untrusted), false, true},
        {"untrusted root broken at every blank, not required", 1, answer("SignTool Error:\n " + everyBlankBroken),
         false, true},
        {"untrusted root with two words run together", 1, answer("SignTool Error: " + wordsRunTogether), false, false},
        {"untrusted root, trust required", 1, rootOnly, true, false},
        {"untrusted root and a bad digest", 1, rootAndDigest, false, false},
        {"a warning (exit status 2)", 2, "SignTool Warning: something\n" + rootOnly, false, false},
        {"verified", 0, "Successfully verified: a.exe", true, true},
    };
    for (const auto& c : cases) {
        zor::test::SigntoolAnswer answer;
        answer.ran = true;
        answer.exitCode = c.exitCode;
        answer.text = c.text;
        std::string accepted;
        const std::string failure = zor::test::signtoolFailure(answer, c.trusted, accepted, untrusted);
        EXPECT_EQ(failure.empty(), c.passes) << c.what << ": " << failure;
        if (!failure.empty()) {
            EXPECT_NE(failure.find(c.text), std::string::npos) << c.what << ": the failure must quote signtool";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The release

std::vector<std::wstring> filesIn(const std::wstring& folder, const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.emplace_back(found.cFileName);
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return names;
}

TEST(Signtool, AcceptsEveryReleaseFile) {
    if (releaseDir.empty()) {
        GTEST_SKIP() << "no release folder given";
    }
    std::vector<std::wstring> names = {L"zor-terminal.exe", L"zor-terminalw.exe"};
    const std::vector<std::wstring> msis = filesIn(releaseDir, L"*.msi");
    ASSERT_EQ(msis.size(), 2U) << toUtf8(releaseDir) << " must hold both MSIs, the per-user and the per-machine one";
    names.insert(names.end(), msis.begin(), msis.end());
    std::vector<std::wstring> files;
    bool anySigned = false;
    for (const std::wstring& name : names) {
        files.push_back(releaseDir + L"\\" + name);
        ASSERT_TRUE(zor::test::fileExists(files.back())) << toUtf8(files.back());
        anySigned = anySigned || zor::test::verifyTrust(files.back()) != TRUST_E_NOSIGNATURE;
    }
    const zor::test::Signtool signtool = zor::test::findSigntool();
    if (signtool.path.empty()) {
        std::printf("signtool verdict: not run: no signtool\n");
        GTEST_SKIP() << "not run: no signtool";
    }
    if (!anySigned) {
        std::printf("signtool verdict: not run: the release in this bundle is unsigned\n");
        GTEST_SKIP() << "the release in this bundle is unsigned";
    }
    std::printf("signtool: %s (from %s)%s\n", toUtf8(signtool.path).c_str(), signtool.from.c_str(),
                zor::test::rootTrusted() ? ", ZOR_TEST_ROOT_TRUSTED=1: every signature must verify fully" : "");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const zor::test::SigntoolAnswer answer = zor::test::signtoolVerify(signtool.path, files[i]);
        std::string accepted;
        const std::string failure = zor::test::signtoolFailure(answer, zor::test::rootTrusted(), accepted);
        const std::string label = toUtf8(releaseDir + L"\\" + names[i]);
        std::printf("signtool verdict: %s: %s\n", label.c_str(),
                    zor::test::signtoolVerdict(answer, failure, accepted).c_str());
        std::fflush(stdout);
        EXPECT_TRUE(failure.empty()) << label << ": " << failure;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const auto setup = [](wchar_t** args, int count) {
        if (count == 1) {
            releaseDir = args[0];
            while (releaseDir.size() > 1 && (releaseDir.back() == L'\\' || releaseDir.back() == L'/')) {
                releaseDir.pop_back();
            }
        }
        return true;
    };
    return zor::test::runTests(argc, argv, {"signtool_test.exe [RELEASE_DIR] [gtest flags]", 0, 1, setup, {}});
}
