// Portable core: preparing the opener's child process.
#include "launch_plan.h"

#include <array>

#include "command_line.h"
#include "environment.h"

namespace zor {

Result<LaunchPlan> planOpen(std::u16string_view address, const LaunchInputs& inputs, FileSystem& fs) {
    Result<std::u16string> located = findProgram(openerProgram, inputs.search, fs);
    if (!located.ok()) {
        return Result<LaunchPlan>::failure(located.error());
    }
    std::u16string systemRoot;
    if (!holdsSystemRoot(inputs.environmentEntries, inputs.foldName)) {
        Result<std::u16string> windows = inputs.windowsDirectory();
        if (!windows.ok()) {
            return Result<LaunchPlan>::failure(windows.error());
        }
        systemRoot = std::move(windows).value();
    }
    const std::array<std::u16string_view, 3> elements{openerProgram, openerEntryPoint, address};
    return LaunchPlan{std::move(located).value(), composeCommandLine(elements),
                      buildEnvironmentBlock(inputs.environmentEntries, systemRoot, inputs.foldName)};
}

}  // namespace zor
