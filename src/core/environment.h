// Portable core: the environment block handed to a child process. Works on a list of
// "NAME=value" entries that the Win32 layer reads; nothing here may include <windows.h>.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zor {

// The name of an entry runs to the first '=' after its first character, so the per-drive
// current directories Windows keeps ("=C:=C:\work") are named "=C:" and not "".
std::u16string_view environmentName(std::u16string_view entry);

// Upper-cases an environment name for comparing names without regard to case. The Win32 layer
// passes the system's own mapping, which covers all of Unicode; asciiUpper maps a-z only.
using NameFolder = std::u16string (*)(std::u16string_view name);
std::u16string asciiUpper(std::u16string_view name);

// Builds a CreateProcessW Unicode environment block from `entries`: one entry per name (names
// compared after `fold`, the last occurrence wins), "SYSTEMROOT=" + `systemRoot` appended when no
// entry has that name, ordered by name with a-z compared as upper case, each entry
// NUL-terminated and the block closed by one more NUL. Entries that are empty or hold a NUL
// cannot be represented in a block and are left out; `systemRoot` is cut at its first NUL.
std::u16string buildEnvironmentBlock(std::span<const std::u16string> entries, std::u16string_view systemRoot,
                                     NameFolder fold = asciiUpper);

// Whether an entry the block keeps is named SYSTEMROOT (names compared after `fold`), so that
// buildEnvironmentBlock leaves `systemRoot` unused.
bool holdsSystemRoot(std::span<const std::u16string> entries, NameFolder fold = asciiUpper);

}  // namespace zor
