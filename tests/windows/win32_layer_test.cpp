// The Win32 layer over real handles, files and environment: what the core's interfaces get from
// the system.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "entry.h"
#include "test_support.h"
#include "win32/child_stdio.h"
#include "win32/file_system.h"
#include "win32/open_terminal.h"
#include "win32/std_stream.h"
#include "win32/system_error.h"

namespace zor::win32 {
namespace {

using test::Handle;
using test::PipeReader;
using test::TempDir;

TEST(StdStream, PipeGetsTheExactBytes) {
    // Line feeds stay single, CRs and NULs pass, and invalid UTF-8 is not "repaired": a pipe is
    // not a console. The large text needs more than one pipe buffer.
    const std::string small("one\ntwo\r\n\0three\xff\xfe\xc3\xa9\n", 20);
    std::string large(3 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 + i / 251);
    }
    for (const std::string& text : {small, large, std::string(), std::string("Z")}) {
        test::Pipe pipe = test::makePipe(false);
        ASSERT_TRUE(pipe.read.valid());
        PipeReader reader(pipe.read.get());
        StdStream stream(pipe.write.get(), "/dev/stdout");
        const WriteResult result = stream.write(text);
        pipe.write.reset();
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(result.written, text.size());
        EXPECT_TRUE(reader.finish() == text) << "pipe content differs for a text of " << text.size() << " bytes";
    }
}

TEST(StdStream, FileGetsTheBytesUnchanged) {
    const TempDir dir;
    const std::wstring path = dir / L"out.txt";
    const std::string text = "ZOR\n\xe2\x82\xac\r\n";
    {
        const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
        StdStream stream(file.get(), "/dev/stdout");
        const WriteResult result = stream.write(text);
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(result.written, text.size());
    }
    EXPECT_EQ(test::readFile(path), text);
}

TEST(StdStream, FailuresNameTheStreamAndTheSystemMessage) {
    const TempDir dir;
    const std::wstring path = dir / L"read-only.txt";
    ASSERT_TRUE(test::writeFile(path, "old"));
    const Handle readOnly(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(readOnly.valid());

    test::Pipe closed = test::makePipe(false);
    closed.read.reset();

    struct Case {
        const char* what;
        HANDLE handle;
    };
    for (const Case& c : {Case{"read-only file", readOnly.get()}, Case{"pipe without a reader", closed.write.get()},
                          Case{"null handle", nullptr}}) {
        SCOPED_TRACE(c.what);
        const DWORD code = test::writeError(c.handle);
        ASSERT_NE(code, DWORD{NO_ERROR});
        const std::string message = test::systemMessage(code);
        ASSERT_FALSE(message.empty()) << "no system message for error " << code;
        StdStream stream(c.handle, "/dev/stdout");
        const WriteResult result = stream.write("ZOR Terminal\n");
        EXPECT_EQ(result.written, 0U);
        EXPECT_EQ(result.error, "write /dev/stdout: " + message);
    }
    EXPECT_EQ(test::readFile(path), "old");
}

TEST(StdStream, NoBytesTakenWithoutAnErrorIsAnUnexpectedEof) {
    // A pipe in non-blocking mode with a full buffer: WriteFile succeeds and writes nothing.
    const std::wstring name = L"\\\\.\\pipe\\zor-test-nowait-" + std::to_wstring(GetCurrentProcessId());
    const Handle server(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server.valid()) << "error " << GetLastError();
    const Handle client(
        CreateFileW(name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.valid()) << "error " << GetLastError();
    DWORD mode = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr)) << "error " << GetLastError();
    const std::string text(1 << 20, 'z');  // far more than the pipe holds
    StdStream stream(client.get(), "/dev/stdout");
    const WriteResult result = stream.write(text);
    EXPECT_LT(result.written, text.size());
    EXPECT_EQ(result.error, "write /dev/stdout: unexpected EOF");
}

TEST(StdStream, InvalidHandleIsAnInvalidArgument) {
    StdStream stream(INVALID_HANDLE_VALUE, "/dev/stdout");
    const WriteResult result = stream.write("ZOR Terminal\n");
    EXPECT_EQ(result.written, 0U);
    EXPECT_EQ(result.error, "invalid argument");
}

TEST(StdStream, StandardHandleIsTakenOnceAtConstruction) {
    // The stream must keep the handle it was created with, even if the process's standard handle
    // changes afterwards.
    test::Pipe first = test::makePipe(false);
    test::Pipe second = test::makePipe(false);
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, first.write.get()));
    StdStream stream(STD_ERROR_HANDLE, "/dev/stderr");
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, second.write.get()));
    const WriteResult result = stream.write("to the first\n");
    SetStdHandle(STD_ERROR_HANDLE, saved);
    PipeReader firstReader(first.read.get());
    PipeReader secondReader(second.read.get());
    first.write.reset();
    second.write.reset();
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(firstReader.finish(), "to the first\n");
    EXPECT_EQ(secondReader.finish(), "");
}

// A console screen buffer of this process's console, kWidth cells wide. On Windows the test must
// run attached to a console (from a Command Prompt, or with a console that has no window), and a
// missing one is a failure. Under Wine a console is usable only when the program was started on
// a terminal; the CTest run that provides one sets ZOR_TEST_REQUIRE_CONSOLE, and there too a
// missing console is a failure rather than a skip.
class ConsoleTest : public ::testing::Test {
protected:
    // 15999 cells of one-cell letters and then a character two cells wide start it in column 127:
    // a row never ends between its two cells. Where one would, conhost leaves the last cell blank
    // and starts the character on the next row.
    static constexpr SHORT kWidth = 256;
    static constexpr SHORT kRows = 200;

    void SetUp() override {
        buffer_.reset(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr));
        // Room for the longest text below, without scrolling.
        if (!buffer_.valid() || !SetConsoleScreenBufferSize(buffer_.get(), COORD{kWidth, kRows})) {
            const DWORD code = GetLastError();
            if (GetEnvironmentVariableW(L"ZOR_TEST_REQUIRE_CONSOLE", nullptr, 0) == 0 &&
                test::relaxedUnderWine("the console cases skip without a console",
                                       "Wine gives a program a console only when it starts on a terminal; the "
                                       "win32_console CTest run starts it on one and requires it")) {
                GTEST_SKIP() << "no console screen buffer (not started on a terminal): error " << code;
            }
            FAIL() << "no console screen buffer: error " << code
                   << (test::hasConsole() ? "" : "; this test runs attached to no console, and must run in one");
        }
    }

    // Writes `text` through a StdStream from the first cell of a blank buffer.
    WriteResult write(const std::string& text) {
        DWORD n = 0;
        EXPECT_TRUE(FillConsoleOutputCharacterW(buffer_.get(), L' ', kWidth * kRows, COORD{0, 0}, &n));
        EXPECT_TRUE(SetConsoleCursorPosition(buffer_.get(), COORD{0, 0}));
        StdStream stream(buffer_.get(), "/dev/stdout");
        return stream.write(text);
    }

    // What the buffer shows from its first cell on, row after row, without the blank cells after
    // the text. Each character comes back once, however many cells it takes.
    [[nodiscard]] std::wstring shown() const {
        std::wstring text;
        for (SHORT y = 0; y < kRows; ++y) {
            std::wstring row(kWidth, L'\0');
            DWORD read = 0;
            if (!ReadConsoleOutputCharacterW(buffer_.get(), row.data(), kWidth, COORD{0, y}, &read)) {
                ADD_FAILURE() << "ReadConsoleOutputCharacterW failed on row " << y << ": error " << GetLastError();
                return text;
            }
            text.append(row, 0, std::min<std::size_t>(read, row.size()));
        }
        text.erase(text.find_last_not_of(L' ') + 1);
        return text;
    }

    // Whether the buffer shows `expected` exactly, except that the console may give back a
    // character outside the BMP as one U+FFFD: conhost has since 2024, whose reads count in UCS-2.
    // Under Wine, which keeps each UTF-16 unit in a cell, it must be the character itself.
    static testing::AssertionResult showsExactly(const std::wstring& seen, const std::wstring& expected) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const bool pair =
                i + 1 < expected.size() && IS_HIGH_SURROGATE(expected[i]) && IS_LOW_SURROGATE(expected[i + 1]);
            if (pair && at + 1 < seen.size() && seen[at] == expected[i] && seen[at + 1] == expected[i + 1]) {
                at += 2;
                ++i;
            } else if (pair && at < seen.size() && seen[at] == 0xFFFD && !test::underWine()) {
                ++at;
                ++i;
            } else if (!pair && at < seen.size() && seen[at] == expected[i]) {
                ++at;
            } else {
                const std::size_t from = at > 8 ? at - 8 : 0;
                return testing::AssertionFailure()
                       << "the console shows \"" << test::toUtf8(seen.substr(from, 24)) << "\" from unit " << from
                       << " where \"" << test::toUtf8(expected.substr(i > 8 ? i - 8 : 0, 24)) << "\" was written";
            }
        }
        if (at != seen.size()) {
            return testing::AssertionFailure()
                   << "the console shows more than was written: \"" << test::toUtf8(seen.substr(at, 24)) << "\"";
        }
        return testing::AssertionSuccess();
    }

    Handle buffer_;
};

TEST_F(ConsoleTest, GetsUtf16AndReportsEveryByteWritten) {
    // No line feeds, so the cells hold the text in order. One character of each UTF-8 length
    // alone (the count is of bytes taken, not of units written), then a euro sign, a letter
    // outside the BMP (a surrogate pair, two cells wide) and a CJK character (two cells) together.
    for (const std::string text :
         {"Z", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "ZOR \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad."}) {
        SCOPED_TRACE(testing::PrintToString(text));
        const WriteResult result = write(text);
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(result.written, text.size());
        EXPECT_TRUE(showsExactly(shown(), test::toWide(text)));
    }
}

TEST_F(ConsoleTest, LongTextArrivesWholeAcrossPieces) {
    // 15999 ASCII units put a surrogate pair across the 16000-unit boundary of the first piece;
    // more text follows so that later pieces are written too.
    std::string text(15999, 'a');
    text += "\xf0\x9f\x98\x80";
    for (int i = 0; i < 1000; ++i) {
        text += "b\xc3\xa9";
    }
    const WriteResult result = write(text);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.written, text.size());
    const std::wstring expected = test::toWide(text);
    ASSERT_EQ(expected.size(), 18001U);
    EXPECT_TRUE(showsExactly(shown(), expected));
}

TEST(SystemErrorText, IsTheSystemMessageInUsEnglishWithoutLineEnd) {
    // The messages as Windows and as Wine word them in US English.
    struct Case {
        DWORD code;
        const char* windows;
        const char* wine;
    };
    const bool english = !test::systemMessageIn(ERROR_ACCESS_DENIED, test::usEnglish()).empty();
    if (!english) {
        std::printf(
            "this system has no US English messages: each text is checked against the system's default "
            "language only\n");
    }
    for (const Case& c : {
             Case{ERROR_ACCESS_DENIED, "Access is denied.", "Access denied."},
             Case{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.", "File not found."},
             Case{ERROR_NO_DATA, "The pipe is being closed.", "Pipe closed."},
             Case{ERROR_BROKEN_PIPE, "The pipe has been ended.", "Broken pipe."},
             Case{ERROR_INVALID_HANDLE, "The handle is invalid.", "Invalid handle."},
         }) {
        SCOPED_TRACE(c.code);
        const std::string text = systemErrorText(c.code);
        EXPECT_EQ(text, test::systemMessage(c.code));
        if (english) {
            EXPECT_EQ(text, test::underWine() ? c.wine : c.windows);
        }
    }
}

TEST(SystemErrorText, CodeWithoutMessageIsNumbered) {
    for (const DWORD code : {DWORD{0x2000FFFF}, DWORD{0xDEADBEEF}}) {
        ASSERT_TRUE(test::systemMessage(code).empty()) << "the system has a message for " << code;
        EXPECT_EQ(systemErrorText(code), "winapi error #" + std::to_string(code));
    }
}

TEST(WindowsDirectory, IsWhatTheSystemReports) {
    wchar_t expected[MAX_PATH];
    const UINT n = GetSystemWindowsDirectoryW(expected, MAX_PATH);
    ASSERT_GT(n, 0U);
    const Result<std::u16string> dir = windowsDirectory();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(test::toUtf8(std::wstring(dir.value().begin(), dir.value().end())), test::toUtf8({expected, n}));
}

TEST(PlanTerminal, ChildGetsTheWindowsDirectoryAsSystemRootWhenThisProcessHasNone) {
    wchar_t windows[MAX_PATH];
    const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(n, 0U);
    const std::optional<std::u16string> saved = environmentVariable(L"SYSTEMROOT");
    // The plan's block as lines, and the SYSTEMROOT entries in it whatever their case.
    const auto systemRoots = [] {
        const Result<LaunchPlan> plan = planTerminal("https://terminal.zor.example/");
        EXPECT_TRUE(plan.ok()) << plan.error();
        std::string found;
        if (!plan.ok()) {
            return found;
        }
        const std::u16string& block = plan.value().environmentBlock;
        for (std::size_t at = 0; at < block.size() && block[at] != u'\0';) {
            const std::size_t end = block.find(u'\0', at);
            const std::wstring entry(block.data() + at, block.data() + end);
            at = end + 1;
            std::wstring name = entry.substr(0, entry.find(L'=', 1));
            CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
            if (name == L"SYSTEMROOT") {
                found += test::toUtf8(entry) + "\n";
            }
        }
        return found;
    };

    ASSERT_TRUE(SetEnvironmentVariableW(L"SYSTEMROOT", nullptr));
    EXPECT_EQ(systemRoots(), "SYSTEMROOT=" + test::toUtf8({windows, n}) + "\n");
    // A value of this process's own, even an empty one, is passed on as it is.
    for (const wchar_t* value : {L"D:\\Other", L""}) {
        ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", value));
        EXPECT_EQ(systemRoots(), "SystemRoot=" + test::toUtf8(value) + "\n");
    }

    if (saved) {
        const std::wstring value(saved->begin(), saved->end());
        SetEnvironmentVariableW(L"SYSTEMROOT", value.c_str());
    } else {
        SetEnvironmentVariableW(L"SYSTEMROOT", nullptr);
    }
}

TEST(ChildStdio, TheChildInheritsItsThreeStandardHandlesAndNothingElse) {
    ChildStdio stdio;
    ASSERT_EQ(stdio.open(), std::nullopt);
    const STARTUPINFOEXW si = stdio.startupInfo();
    EXPECT_EQ(si.StartupInfo.cb, sizeof si);
    EXPECT_EQ(si.StartupInfo.dwFlags & STARTF_USESTDHANDLES, DWORD{STARTF_USESTDHANDLES});
    EXPECT_NE(si.lpAttributeList, nullptr);
    const std::vector<HANDLE> standard{si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError};

    // Windows hands a child a standard handle only through inheritance, and inherits only what
    // is on the list: the list is the three standard handles, three different ones, and each
    // must be inheritable to be allowed on it.
    std::vector<HANDLE> listed(stdio.inherited().begin(), stdio.inherited().end());
    std::vector<HANDLE> expected = standard;
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::unique(expected.begin(), expected.end()), expected.end()) << "a handle is used twice";
    for (const HANDLE h : standard) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(h, &flags)) << "error " << GetLastError();
        EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0U);
    }

    // The null device: input reads as the end of the file, output and error take every byte.
    char buffer[8];
    DWORD n = 1;
    EXPECT_TRUE(ReadFile(standard[0], buffer, sizeof buffer, &n, nullptr)) << "error " << GetLastError();
    EXPECT_EQ(n, 0U);
    for (const HANDLE h : {standard[1], standard[2]}) {
        n = 0;
        EXPECT_TRUE(WriteFile(h, "zor\n", 4, &n, nullptr)) << "error " << GetLastError();
        EXPECT_EQ(n, 4U);
    }

    // Once the child has its copies, this process's are closed.
    stdio.close();
    for (const HANDLE h : standard) {
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(h, &flags)) << "still open";
    }
}

class Win32FileSystemTest : public ::testing::Test {
protected:
    static std::u16string u16(const std::wstring& s) { return {s.begin(), s.end()}; }

    TempDir dir_;
    Win32FileSystem fs_;
};

// Stand-ins for GetFileInformationByHandleEx, each giving FileIdInfo the answer of one kind of file
// system, and the system's own answer for any other class. sameFile asks for the first file's id,
// then the second's: gFileIdErrors holds the error each query fails with, NO_ERROR for the
// system's answer.
DWORD gFileIdErrors[2] = {};
int gFileIdQueries = 0;
BOOL WINAPI fileIdAnswers(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
    if (kind == FileIdInfo) {
        const DWORD error = gFileIdErrors[gFileIdQueries++ % 2];
        if (error != NO_ERROR) {
            SetLastError(error);
            return FALSE;
        }
    }
    return GetFileInformationByHandleEx(h, kind, out, size);
}
// Every handle a new 128-bit id whose low 64 bits are the file index, as ReFS may give files the
// 64-bit index cannot tell apart.
BOOL WINAPI fileIdBeyondTheIndex(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
    static unsigned char next = 0;
    if (kind != FileIdInfo || !GetFileInformationByHandleEx(h, kind, out, size)) {
        return kind == FileIdInfo ? FALSE : GetFileInformationByHandleEx(h, kind, out, size);
    }
    static_cast<FILE_ID_INFO*>(out)->FileId.Identifier[15] = ++next;
    return TRUE;
}

TEST_F(Win32FileSystemTest, StatusOfFileDirectoryAndMissingPath) {
    const std::wstring file = dir_ / L"rundll32.exe";
    const std::wstring folder = dir_ / L"folder.exe";
    ASSERT_TRUE(test::writeFile(file, "MZ"));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

    struct Case {
        std::wstring path;
        bool exists;
        bool isDirectory;
    };
    for (const Case& c : {Case{file, true, false}, Case{folder, true, true}, Case{dir_.path(), true, true},
                          Case{dir_ / L"missing.exe", false, false},
                          Case{dir_ / L"missing\\rundll32.exe", false, false}, Case{file + L"\\x", false, false}}) {
        SCOPED_TRACE(test::toUtf8(c.path));
        const FileStatus s = fs_.status(u16(c.path));
        EXPECT_EQ(s.exists, c.exists);
        EXPECT_EQ(s.isDirectory, c.isDirectory);
    }
    // An embedded NUL must not cut the path short to one that exists.
    std::u16string cut = u16(file);
    cut += u'\0';
    cut += u"missing";
    EXPECT_FALSE(fs_.status(cut).exists);
}

TEST_F(Win32FileSystemTest, SameFileComparesIdentityNotNames) {
    const std::wstring file = dir_ / L"rundll32.exe";
    const std::wstring link = dir_ / L"link.exe";
    const std::wstring copy = dir_ / L"copy.exe";
    const std::wstring folder = dir_ / L"system32";
    ASSERT_TRUE(test::writeFile(file, "MZ"));
    ASSERT_TRUE(test::writeFile(copy, "MZ"));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    if (!CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) {
        ADD_FAILURE() << "CreateHardLinkW failed: error " << GetLastError();
    }
    // Which identity this volume gives is reported, not required: NTFS, ReFS and Wine's drives
    // give FileIdInfo, but a tester's temporary folder may be on FAT or exFAT, which do not. The
    // cases below take the other path too, with a stand-in for the system's answer.
    {
        const Handle h(CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        FILE_ID_INFO id{};
        if (GetFileInformationByHandleEx(h.get(), FileIdInfo, &id, sizeof id)) {
            std::printf("file identity here: FileIdInfo (64-bit volume serial number, 128-bit file id)\n");
        } else {
            const DWORD error = GetLastError();
            std::printf("file identity here: FileIdInfo fails with error %lu, the file index decides\n", error);
        }
    }

    // The folder again, relative to the current directory, with forward slashes, through "..",
    // and in other letter case.
    const std::wstring saved = [] {
        std::wstring d(MAX_PATH, L'\0');
        d.resize(GetCurrentDirectoryW(MAX_PATH, d.data()));
        return d;
    }();
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.path().c_str()));
    std::wstring slashes = folder;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    std::wstring upper = folder;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));

    struct Case {
        std::wstring a;
        std::wstring b;
        bool same;
    };
    for (const Case& c : {
             Case{file, link, true},
             Case{file, file, true},
             Case{file, copy, false},
             Case{file, dir_ / L"missing.exe", false},
             Case{dir_ / L"missing.exe", dir_ / L"missing.exe", false},
             Case{folder, L"system32", true},
             Case{folder, slashes, true},
             Case{folder, folder + L"\\sub\\..", true},
             Case{folder, upper, true},
             Case{folder, folder + L"\\sub", false},
             Case{folder, file, false},
             // An embedded NUL must not cut one path short to the other.
             Case{file, file + std::wstring(L"\0missing", 8), false},
         }) {
        SCOPED_TRACE(test::toUtf8(c.a) + " vs " + test::toUtf8(c.b));
        EXPECT_EQ(fs_.sameFile(u16(c.a), u16(c.b)), c.same);
        EXPECT_EQ(fs_.sameFile(u16(c.b), u16(c.a)), c.same);
        // A file system without FileIdInfo (FAT, exFAT, some network shares) answers with one of
        // three errors; the file index then decides for both files, with the same answers. Any
        // other failure is no answer, and nothing is taken for the same file.
        struct Answer {
            DWORD first;
            DWORD second;
            bool same;
        };
        Win32FileSystem answering(fileIdAnswers);
        for (const Answer& answer : {
                 Answer{ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, c.same},
                 Answer{ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION, c.same},
                 Answer{ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, c.same},
                 Answer{NO_ERROR, ERROR_INVALID_PARAMETER, c.same},
                 Answer{ERROR_NOT_SUPPORTED, NO_ERROR, c.same},
                 Answer{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, false},
                 Answer{ERROR_ACCESS_DENIED, NO_ERROR, false},
                 Answer{NO_ERROR, ERROR_ACCESS_DENIED, false},
             }) {
            SCOPED_TRACE("FileIdInfo failing with errors " + std::to_string(answer.first) + ", " +
                         std::to_string(answer.second));
            gFileIdErrors[0] = answer.first;
            gFileIdErrors[1] = answer.second;
            gFileIdQueries = 0;
            EXPECT_EQ(answering.sameFile(u16(c.a), u16(c.b)), answer.same);
            gFileIdQueries = 0;
            EXPECT_EQ(answering.sameFile(u16(c.b), u16(c.a)), answer.same);
        }
        // Where FileIdInfo answers, it decides, even against a file index that matches.
        Win32FileSystem beyondTheIndex(fileIdBeyondTheIndex);
        EXPECT_FALSE(beyondTheIndex.sameFile(u16(c.a), u16(c.b)));
    }
    SetCurrentDirectoryW(saved.c_str());
}

// Other paths Windows has to a file: a junction within a path is followed, and a final one is
// examined itself; an 8.3 short name is the same file; a symbolic link is followed for its status
// but is a file of its own for its identity, so a link cannot pass for its target. Where the
// volume or this process's rights do not allow such a path, its case is skipped, with the reason.
class OtherPathsTest : public Win32FileSystemTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        ASSERT_TRUE(test::writeFile(file_, "MZ"));
    }

    struct Case {
        std::wstring a;
        std::wstring b;  // empty: only the status of `a` is checked
        FileStatus status;
        bool same;
    };

    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(test::toUtf8(c.a) + " vs " + test::toUtf8(c.b));
            const FileStatus st = fs_.status(u16(c.a));
            EXPECT_EQ(st.exists, c.status.exists);
            EXPECT_EQ(st.isDirectory, c.status.isDirectory);
            if (!c.b.empty()) {
                EXPECT_EQ(fs_.sameFile(u16(c.a), u16(c.b)), c.same);
                EXPECT_EQ(fs_.sameFile(u16(c.b), u16(c.a)), c.same);
            }
        }
    }

    const std::wstring folder_ = dir_ / L"a folder with a long name";
    const std::wstring file_ = folder_ + L"\\rundll32.exe";
};

TEST_F(OtherPathsTest, Junctions) {
    if (test::volumeHasReparsePoints(folder_) == false) {
        GTEST_SKIP() << "the volume of " << test::toUtf8(folder_)
                     << " holds no junctions: its file system has no reparse points (FAT, exFAT, Wine's drives)";
    }
    const std::wstring junction = dir_ / L"junction";
    const DWORD made = test::makeJunction(junction, folder_);
    if (made != NO_ERROR && test::relaxedUnderWine("the file system's junction cases",
                                                   "Wine 8 cannot make a junction (FSCTL_SET_REPARSE_POINT fails)")) {
        GTEST_SKIP() << "Wine cannot make a junction here: error " << made;
    }
    // Any user may make a junction in a folder of their own, on every volume Windows' temporary
    // folder may be on: a failure is one.
    ASSERT_EQ(made, DWORD{NO_ERROR}) << "no junction could be made";
    check({{junction, L"", {true, true}, false},
           {junction + L"\\rundll32.exe", file_, {true, false}, true},
           {junction, folder_, {true, true}, false}});
}

TEST_F(OtherPathsTest, ShortNames) {
    const std::wstring shortFile = test::shortPath(file_);
    if (shortFile.empty() || test::sameText(shortFile, file_)) {
        GTEST_SKIP() << "the volume of " << test::toUtf8(folder_)
                     << " gives its folders no 8.3 short names (fsutil 8dot3name query shows the setting)";
    }
    check({{shortFile, file_, {true, false}, true}, {test::shortPath(folder_), folder_, {true, true}, true}});
}

TEST_F(OtherPathsTest, SymbolicLinks) {
    const std::wstring symlink = dir_ / L"symlink.exe";
    const std::wstring dangling = dir_ / L"dangling.exe";
    if (test::volumeHasReparsePoints(folder_) == false) {
        GTEST_SKIP() << "the volume of " << test::toUtf8(folder_)
                     << " holds no symbolic links: its file system has no reparse points (FAT, exFAT, Wine's drives)";
    }
    const DWORD made = test::makeFileSymlink(symlink, file_);
    if (made == ERROR_PRIVILEGE_NOT_HELD) {
        GTEST_SKIP() << "this process may not create symbolic links on this machine (neither Developer Mode nor an "
                        "elevated process)";
    }
    ASSERT_EQ(made, DWORD{NO_ERROR}) << "CreateSymbolicLinkW failed";
    if (!test::fileExists(symlink) && test::relaxedUnderWine("the file system's symbolic link cases",
                                                             "Wine 8 makes a link that does not lead to its target")) {
        GTEST_SKIP() << "Wine made a symbolic link that does not lead to its target";
    }
    EXPECT_EQ(test::makeFileSymlink(dangling, dir_ / L"missing.exe"), DWORD{NO_ERROR});
    check({{symlink, file_, {true, false}, false},
           {symlink, symlink, {true, false}, true},
           {dangling, L"", {false, false}, false}});
}

TEST(EnvironmentVariable, TellsUnsetFromEmptyAndReadsLongValues) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZOR_TEST_EMPTY", L""));
    SetEnvironmentVariableW(L"ZOR_TEST_UNSET", nullptr);
    EXPECT_EQ(environmentVariable(L"ZOR_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(environmentVariable(L"ZOR_TEST_EMPTY"), std::u16string());

    // Each side of the 64 characters the first read has room for, where it has to grow its
    // buffer and read again, and a value far longer.
    for (const std::size_t length : {63U, 64U, 65U, 5000U}) {
        SCOPED_TRACE(length);
        const std::wstring longValue(length, L'v');
        ASSERT_TRUE(SetEnvironmentVariableW(L"ZOR_TEST_LONG", longValue.c_str()));
        EXPECT_EQ(environmentVariable(L"zor_test_long"), std::u16string(longValue.begin(), longValue.end()));
    }

    SetEnvironmentVariableW(L"ZOR_TEST_EMPTY", nullptr);
    SetEnvironmentVariableW(L"ZOR_TEST_LONG", nullptr);
}

TEST(EnvironmentEntries, AreTheBlockInOrderIncludingDriveDirectories) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"=Q:", L"Q:\\zor"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"ZOR_TEST_EQUALS", L"a=b"));

    std::vector<std::u16string> expected;
    wchar_t* block = GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
        expected.emplace_back(p, p + wcslen(p));
    }
    FreeEnvironmentStringsW(block);

    const std::vector<std::u16string> entries = environmentEntries();
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), u"=Q:=Q:\\zor"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), u"ZOR_TEST_EQUALS=a=b"), 1);

    SetEnvironmentVariableW(L"=Q:", nullptr);
    SetEnvironmentVariableW(L"ZOR_TEST_EQUALS", nullptr);
}

}  // namespace
}  // namespace zor::win32

// The wide command line: gtest's own flags, a report's path among them, may hold any letter.
int wmain(int argc, wchar_t** argv) {
    return zor::test::runTests(argc, argv, {"win32_layer_test.exe [gtest flags]", 0, 0, {}, {}});
}
