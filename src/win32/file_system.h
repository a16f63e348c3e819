// Win32 layer: the real file system behind the core's FileSystem interface.
#pragma once

#include "../core/program_search.h"

namespace zor::win32 {

class Win32FileSystem final : public FileSystem {
public:
    FileStatus status(std::u16string_view path) override;
    bool sameFile(std::u16string_view a, std::u16string_view b) override;
};

}  // namespace zor::win32
