// Portable core: the error value and the value-or-error result that every layer returns.
// Standard C++ only; nothing here may include <windows.h> or read process state.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zor {

// No value means success; a value is one line of text without a trailing line feed.
using Error = std::optional<std::string>;

// Either a value or the error that prevented it. Failures are values, never exceptions.
template <class T>
class Result {
public:
    // Implicit on purpose, so a function can simply `return value;`.
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    // NOLINTNEXTLINE(performance-unnecessary-value-param): it is moved; clang-tidy 14 misses moves in templates
    static Result failure(std::string text) {
        Result r;
        r.error_ = std::move(text);
        return r;
    }

    [[nodiscard]] bool ok() const { return value_.has_value(); }
    // Reading the value of a failure is a bug in the caller: checked in every build, it ends the
    // program there rather than read a value that is not there.
    [[nodiscard]] const T& value() const& {
        if (!value_) {
            std::abort();
        }
        return *value_;
    }
    [[nodiscard]] T&& value() && {
        if (!value_) {
            std::abort();
        }
        return std::move(*value_);
    }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace zor
