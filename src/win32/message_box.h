// Win32 layer: a message box as the core's OutputStream, for the program without a console.
#pragma once

#include <windows.h>

#include <string_view>

#include "../core/run.h"

namespace zor::win32 {

// Every box's title.
inline constexpr std::u16string_view messageBoxTitle = u"ZOR Terminal";

// Each write shows the text in one message box with an OK button, and returns when the user has
// closed it. The texts are lines, so one final line feed is left out rather than shown as an
// empty line. The user can copy a box's text with Ctrl+C.
class MessageBoxStream final : public OutputStream {
public:
    enum class Icon : UINT { information = MB_ICONINFORMATION, error = MB_ICONERROR };

    explicit MessageBoxStream(Icon icon) : icon_(icon) {}

    WriteResult write(std::string_view bytes) override;

private:
    Icon icon_;
};

}  // namespace zor::win32
