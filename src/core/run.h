// Portable core: the launcher's decision logic. `run` reports the version, refuses the command
// line or calls the opener; its stream and opener come in as parameters, so it touches no
// process state. Nothing here may include <windows.h>.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace zor {

inline constexpr std::string_view versionFormat = "ZOR Terminal %s %s/%s\n%s\n";
inline constexpr std::string_view refusedText = "open ZOR Terminal without arguments, or use --version";
inline constexpr std::string_view openFailedFormat = "could not open your browser; open %s directly";

struct WriteResult {
    std::size_t written = 0;
    Error error;
};

// A byte sink. A write hands over the whole text and succeeds only when every byte was taken.
class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    virtual WriteResult write(std::string_view bytes) = 0;

protected:
    ~OutputStream() = default;
};

// Opens an address; returns an error value.
using Opener = std::function<Error(std::string_view address)>;

// `format` with each "%s" replaced, in order, by the next value, inserted unchanged.
std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values);

// The version text for this build.
std::string versionText();

// `args` are the command-line arguments after the program's own name.
Error run(std::span<const std::u16string> args, OutputStream& out, const Opener& open);

// The whole program between its command line and its exit status, shared by both entry points,
// which differ only in the streams they pass: `commandLine` is split and the program's own name
// dropped, `run` gets the rest, and its error, if any, goes to `err` as one line in a single
// write whose outcome is ignored. Returns the exit status, 0 or 1.
int launch(std::u16string_view commandLine, OutputStream& out, OutputStream& err, const Opener& open);

}  // namespace zor
