// The entry point every Windows test program's wmain hands over to, and what a case needing an
// elevated token asks before it runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zor::test {

struct Program {
    // The usage line's text after "usage: ", printed with exit status 2 on a wrong command line.
    const char* usage;
    // How many arguments it takes once GoogleTest has taken its flags, its own name not counted.
    int fewest;
    int most;
    // The program's own setup from those arguments, once the count is right; false: the usage
    // line. Not called for --gtest_list_tests, which needs no arguments.
    std::function<bool(wchar_t** args, int count)> setup;
    // A gtest filter of cases this invocation always leaves out, added to any filter given.
    std::string_view leftOut;
};

// What every test program does once: the DLL search limited to System32, GoogleTest's report
// path made one it can open, GoogleTest's flags, the arguments, the cases, and the closing line
// counting Wine's start-up retries. Returns wmain's exit status.
int runTests(int argc, wchar_t** argv, const Program& program);

// Whether this process's token is elevated.
bool elevated();

// For a case that needs an elevated token: empty when the token is elevated, else the reason to
// skip it. The case must be within the ELEVATED filter its program's run declares
// (zor_windows_test in CMake, passed to the program as ZOR_TEST_ELEVATED), which the bundle's
// driver leaves out without elevation: a case outside it fails here, whatever the token, so
// the skip and the driver's filter cannot disagree.
std::string skipUnlessElevated();

}  // namespace zor::test
