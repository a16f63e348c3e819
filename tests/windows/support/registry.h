// The registry as the Windows test programs read and write it: a key they own while they use it,
// and its values as stored, type and bytes, so a test can compare or put back a value byte for
// byte. Header-only and free of GoogleTest.
#pragma once

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zor::test {

// A value as the registry holds it: its type and its bytes, a string's terminating NUL included
// when it was stored with one.
struct RegValue {
    DWORD type = REG_NONE;
    std::string bytes;

    bool operator==(const RegValue& other) const { return type == other.type && bytes == other.bytes; }
};

// The text a string value's bytes hold, up to its first NUL (a value need not have one).
inline std::wstring regText(std::string_view bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// TEXT as a value of TYPE (REG_SZ, REG_EXPAND_SZ), with its terminating NUL, as Windows stores
// strings.
inline RegValue regString(DWORD type, std::wstring_view text) {
    RegValue value{type, {}};
    value.bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    value.bytes.append(sizeof(wchar_t), '\0');
    return value;
}

// An open key, closed at the end. By default read-only, in the 64-bit view, where 64-bit Windows
// Installer packages write; KEY_WOW64_32KEY picks the 32-bit programs' view.
class RegKey {
public:
    RegKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ, REGSAM view = KEY_WOW64_64KEY)
        : status_(RegOpenKeyExW(root, path.c_str(), 0, access | view, &key_)) {
        if (status_ != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }

    [[nodiscard]] bool open() const { return key_ != nullptr; }
    // Why the key is not open (ERROR_FILE_NOT_FOUND: there is none); ERROR_SUCCESS when it is.
    [[nodiscard]] LSTATUS status() const { return status_; }

    // The value NAME (null or empty: the key's default value) as stored into VALUE. ERROR_SUCCESS,
    // ERROR_FILE_NOT_FOUND when there is no such value, or the error that stopped the read.
    LSTATUS read(const wchar_t* name, RegValue& value) const {
        if (key_ == nullptr) {
            return status_;
        }
        // A value another process writes meanwhile may grow between the two calls.
        for (int attempt = 0;; ++attempt) {
            DWORD size = 0;
            LSTATUS r = RegQueryValueExW(key_, name, nullptr, &value.type, nullptr, &size);
            if (r != ERROR_SUCCESS) {
                return r;
            }
            value.bytes.assign(size, '\0');
            r = RegQueryValueExW(key_, name, nullptr, &value.type, reinterpret_cast<BYTE*>(value.bytes.data()), &size);
            if (r == ERROR_MORE_DATA && attempt < 3) {
                continue;
            }
            value.bytes.resize(r == ERROR_SUCCESS ? size : 0);
            return r;
        }
    }

    // Sets the value NAME to VALUE's type and bytes exactly.
    LSTATUS write(const wchar_t* name, const RegValue& value) const {
        if (key_ == nullptr) {
            return status_;
        }
        return RegSetValueExW(key_, name, 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                              static_cast<DWORD>(value.bytes.size()));
    }

    // Deletes the value NAME; ERROR_SUCCESS also when there was none.
    LSTATUS remove(const wchar_t* name) const {
        if (key_ == nullptr) {
            return status_;
        }
        const LSTATUS r = RegDeleteValueW(key_, name);
        return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
    }

    // A string value (REG_SZ or REG_EXPAND_SZ, unexpanded) up to its first NUL; nothing when the
    // value is absent or of another type.
    [[nodiscard]] std::optional<std::wstring> text(const wchar_t* name) const {
        RegValue value;
        if (read(name, value) != ERROR_SUCCESS || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        return regText(value.bytes);
    }

    // A REG_DWORD value; nothing when the value is absent or of another type.
    [[nodiscard]] std::optional<DWORD> number(const wchar_t* name) const {
        RegValue value;
        if (read(name, value) != ERROR_SUCCESS || value.type != REG_DWORD || value.bytes.size() != sizeof(DWORD)) {
            return std::nullopt;
        }
        DWORD number = 0;
        value.bytes.copy(reinterpret_cast<char*>(&number), sizeof number);
        return number;
    }

    // Whether the key has a value NAME, of any type.
    [[nodiscard]] bool has(const std::wstring& name) const {
        return key_ != nullptr &&
               RegQueryValueExW(key_, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
    LSTATUS status_;
};

}  // namespace zor::test
