// `run`: what the launcher does for each command line, driven with a fake stream and opener.
#include "core/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.h"

namespace zor {
namespace {

// Records the bytes of each write before deciding its outcome, so a failed attempt still counts in
// writes. A successful write takes everything at once; partial writes are not simulated.
class FakeStream final : public OutputStream {
public:
    std::vector<std::string> writes;
    Error failure;  // when set, every write fails with it and takes nothing

    WriteResult write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        if (failure) {
            return {0, failure};
        }
        return {bytes.size(), std::nullopt};
    }
};

struct FakeOpener {
    std::vector<std::string> calls;
    Error result;

    // The returned function holds a pointer to this object, so the FakeOpener must outlive it.
    Opener opener() {
        return [this](std::string_view address) {
            calls.emplace_back(address);
            return result;
        };
    }
};

struct Outcome {
    Error error;
    std::vector<std::string> writes;
    std::vector<std::string> opened;
};

// Runs one command line against fresh fakes. The arguments are those after the program name, which
// launch leaves out itself. run finishes before the recorded writes and addresses are moved into
// the Outcome.
Outcome runWith(const std::vector<std::u16string>& args, Error writeFailure = std::nullopt,
                Error openFailure = std::nullopt) {
    FakeStream out;
    out.failure = std::move(writeFailure);
    FakeOpener opener;
    opener.result = std::move(openFailure);
    Error e = run(args, out, opener.opener());
    return {std::move(e), std::move(out.writes), std::move(opener.calls)};
}

TEST(Run, VersionIsTwoLinesInOneWrite) {
    // The wording, version and platform are written out by hand, so a change to any of them in the
    // build must be made here too.
    const std::string expected = "ZOR Terminal 20261031 windows/amd64\n" + std::string(terminalURL) + "\n";
    EXPECT_EQ(versionText(), expected);
    const Outcome o = runWith({u"--version"});
    EXPECT_EQ(o.error, std::nullopt);
    EXPECT_EQ(o.writes, std::vector<std::string>{expected});
    EXPECT_TRUE(o.opened.empty());
}

TEST(Run, AddressIsHttpsEndingInASlash) {
    EXPECT_EQ(terminalURL.substr(0, 8), "https://");
    EXPECT_EQ(terminalURL.back(), '/');
    // Position 8 is just past the scheme, and the first slash from there must be the last
    // character, so a host is followed by no path: with a three-character host the slash is at
    // index 11 and the size is 12.
    EXPECT_EQ(terminalURL.find('/', 8), terminalURL.size() - 1);
}

TEST(Run, VersionWriteFailureIsReturnedUnchanged) {
    const Outcome o = runWith({u"--version"}, "write /dev/stdout: The pipe is being closed.");
    EXPECT_EQ(o.error, "write /dev/stdout: The pipe is being closed.");
    // One attempt: a failed write is neither retried nor followed by opening the browser.
    EXPECT_EQ(o.writes.size(), 1U);
    EXPECT_TRUE(o.opened.empty());
}

TEST(Run, RefusesEveryOtherCommandLine) {
    // The match is exact in case, spacing and number of arguments, and an empty argument still
    // counts as one. The last entry has length 10, nine characters and a NUL, which a comparison
    // stopping at the NUL would accept.
    const std::vector<std::vector<std::u16string>> refused = {
        {u"--Version"},
        {u"--VERSION"},
        {u"-version"},
        {u"version"},
        {u"--version=1"},
        {u"--version "},
        {u" --version"},
        {u""},
        {u"--help"},
        {u"--version", u"--version"},
        {u"--version", u"x"},
        {u"x", u"--version"},
        {u"--version", u""},
        {u"a", u"b", u"c"},
        {std::u16string(u"--version\0", 10)},
    };
    for (const auto& args : refused) {
        const Outcome o = runWith(args);
        EXPECT_EQ(o.error, "open ZOR Terminal without arguments, or use --version") << testing::PrintToString(args);
        EXPECT_TRUE(o.writes.empty());
        EXPECT_TRUE(o.opened.empty());
    }
}

TEST(Run, WithoutArgumentsOpensTheAddressOnce) {
    const Outcome o = runWith({});
    EXPECT_EQ(o.error, std::nullopt);
    EXPECT_TRUE(o.writes.empty());
    EXPECT_EQ(o.opened, std::vector<std::string>{std::string(terminalURL)});
}

TEST(Run, FailedOpenNamesTheAddressAndDropsTheOpenersError) {
    const Outcome o = runWith({}, std::nullopt, "exec: rundll32.exe: secret detail");
    // The opener's own text must not reach the user; the message gives the address to open by hand
    // instead.
    EXPECT_EQ(o.error, "could not open your browser; open " + std::string(terminalURL) + " directly");
    EXPECT_TRUE(o.writes.empty());
    EXPECT_EQ(o.opened.size(), 1U);
}

TEST(Launch, CommandLineToStreamsAndExitStatus) {
    // The first word is the program's own name, however it is written; only the rest counts.
    const std::string version = "ZOR Terminal 20261031 windows/amd64\n" + std::string(terminalURL) + "\n";
    const std::string refused = "open ZOR Terminal without arguments, or use --version\n";
    const std::string failed = "could not open your browser; open " + std::string(terminalURL) + " directly\n";
    struct Case {
        std::u16string line;
        Error openFailure;
        int status;
        std::vector<std::string> out;
        std::vector<std::string> err;
        std::size_t opened;
    };
    // A bare --version stands in the program name's place, so it opens the browser with status 0.
    // A quoted empty word is an argument and is refused, unlike an empty line, which has none.
    for (const Case& c : {
             Case{u"", std::nullopt, 0, {}, {}, 1},
             Case{u" \t ", std::nullopt, 0, {}, {}, 1},
             Case{u"zor-terminalw.exe", std::nullopt, 0, {}, {}, 1},
             Case{u"\"C:\\a b\\zor-terminal.exe\"", "exit status 3", 1, {}, {failed}, 1},
             Case{u"--version", std::nullopt, 0, {}, {}, 1},
             Case{u"zor-terminal.exe --version", std::nullopt, 0, {version}, {}, 0},
             Case{u"zor-terminal.exe --version --version", std::nullopt, 1, {}, {refused}, 0},
             Case{u"zor-terminal.exe \"\"", std::nullopt, 1, {}, {refused}, 0},
         }) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        FakeStream out;
        FakeStream err;
        FakeOpener opener;
        opener.result = c.openFailure;
        EXPECT_EQ(launch(c.line, out, err, opener.opener()), c.status);
        EXPECT_EQ(out.writes, c.out);
        EXPECT_EQ(err.writes, c.err);
        EXPECT_EQ(opener.calls.size(), c.opened);
    }
}

TEST(Launch, FailingErrorStreamStillGivesStatusOne) {
    FakeStream out;
    FakeStream err;
    err.failure = "write /dev/stderr: broken pipe";
    FakeOpener opener;
    // The refusal of -v cannot be shown, yet the status reports it after one attempt.
    EXPECT_EQ(launch(u"zor-terminal.exe -v", out, err, opener.opener()), 1);
    EXPECT_EQ(err.writes.size(), 1U);
}

TEST(FillFormat, InsertsValuesUnchanged) {
    // Inserted text is not scanned again: the %s inside the first value stays, and the second
    // value fills the format's own second mark.
    EXPECT_EQ(fillFormat("%s-%s!", {"a%s", "\\n"}), "a%s-\\n!");
    EXPECT_EQ(fillFormat("no marks", {"x"}), "no marks");
}

}  // namespace
}  // namespace zor
