# The Windows build: the Win32 layer, the executable, and running Windows programs under Wine.

# Windows 10 API level; no min/max macros; no rarely used headers.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# No libstdc++, libgcc or winpthread DLL beside the executable.
add_link_options(-static)
# No source or build folder in anything compiled, so checkouts in different places build the same
# bytes.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.;-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")

if(CMAKE_CROSSCOMPILING)
  # Every Windows program CTest starts goes through this wrapper, with a Wine prefix that
  # belongs to this build folder.
  set(ZOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
endif()

# The Win32 layer: the only code that calls the Windows API.
add_library(zor_win32 STATIC
  src/win32/child_stdio.cpp
  src/win32/file_system.cpp
  src/win32/message_box.cpp
  src/win32/open_terminal.cpp
  src/win32/std_stream.cpp
  src/win32/system_error.cpp)
target_link_libraries(zor_win32 PUBLIC zor_core)

add_executable(zor-terminal src/main.cpp)
target_link_libraries(zor-terminal PRIVATE zor_win32)
set_target_properties(zor-terminal PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The same launcher for the Windows GUI subsystem, which the Start menu opens: Windows creates no
# console for it, and its texts go to message boxes. Only the entry point differs.
add_executable(zor-terminalw src/gui_main.cpp)
target_link_libraries(zor-terminalw PRIVATE zor_win32)
# The subsystem alone, not -mwindows, which would also link the GUI libraries at start-up.
target_link_options(zor-terminalw PRIVATE -Wl,--subsystem,windows)
set_target_properties(zor-terminalw PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The installers' custom action (see its source), a DLL in their Binary table. No C runtime: the
# entry point is its own, and it imports only kernel32, user32 and msi.dll. Signed with the
# programs when a release is signed, before it goes into the MSIs.
add_library(zor-environment-broadcast SHARED src/msi_action/environment_broadcast.cpp)
set_target_properties(zor-environment-broadcast PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
target_compile_options(zor-environment-broadcast PRIVATE -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
                                                         -fno-stack-protector)
target_link_options(zor-environment-broadcast PRIVATE -nostdlib -s -Wl,--no-insert-timestamp -Wl,--dynamicbase
                    -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--major-os-version,10 -Wl,--minor-os-version,0
                    -Wl,--major-subsystem-version,10 -Wl,--minor-subsystem-version,0)
target_link_libraries(zor-environment-broadcast PRIVATE kernel32 user32 msi)

include(cmake/Release.cmake)
