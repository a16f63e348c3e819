# What makes zor-terminal.exe and zor-terminalw.exe fit to ship: Windows 10 header fields,
# hardening flags, embedded manifest and version information, a small stripped image, and
# byte-identical rebuilds.
# Included from Windows.cmake once the targets exist.

# The product's identity for the resources and the archive, derived from the build settings in
# CMakeLists.txt and the LICENSE file so that no value is written twice.
set(ZOR_PRODUCT_NAME "ZOR Terminal")
set(ZOR_FILE_DESCRIPTION "${ZOR_PRODUCT_NAME} launcher")
set(ZOR_INTERNAL_NAME "zor-terminal")
set(ZOR_EXECUTABLE_NAME "${ZOR_INTERNAL_NAME}${CMAKE_EXECUTABLE_SUFFIX}")
# The same program for the Windows GUI subsystem, the one to double-click.
set(ZOR_GUI_EXECUTABLE_NAME "${ZOR_INTERNAL_NAME}w${CMAKE_EXECUTABLE_SUFFIX}")
include(cmake/ReleaseVersion.cmake)
zor_file_version("${ZOR_VERSION}" ZOR_VERSION_MAJOR ZOR_VERSION_MINOR)
set(ZOR_VERSION_COMMAS "${ZOR_VERSION_MAJOR},${ZOR_VERSION_MINOR},0,0")
set(ZOR_VERSION_QUAD "${ZOR_VERSION_MAJOR}.${ZOR_VERSION_MINOR}.0.0")
# ENCODING: without it, file(STRINGS) ends a line at the first byte beyond ASCII ("Zoë" became "Zo").
file(STRINGS "${CMAKE_SOURCE_DIR}/LICENSE" ZOR_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1 ENCODING UTF-8)
if(NOT ZOR_COPYRIGHT MATCHES "^Copyright \\(c\\) [0-9]+ (.+)$")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) YEAR HOLDER' line")
endif()
set(ZOR_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")

enable_language(RC)
# The application icon, drawn from res/zor-terminal.svg by scripts/icon and committed, so the
# executable's bytes depend on the commit alone and not on the renderer installed where it is
# built. The installer takes its shortcut and Apps & features icon from the same file.
set(ZOR_ICON_FILE "${CMAKE_SOURCE_DIR}/res/zor-terminal.ico")
# What the GUI program's manifest adds to the console program's: Common Controls 6, so its
# message boxes look like the system's own on Windows 10 and 11 instead of the Windows 95 style,
# and per-monitor DPI awareness, so they are drawn sharp rather than stretched as a bitmap.
file(READ "${CMAKE_SOURCE_DIR}/res/zor-terminalw.manifest-gui.xml" ZOR_MANIFEST_GUI_PARTS)
string(REGEX REPLACE "\n$" "" ZOR_MANIFEST_GUI_PARTS "${ZOR_MANIFEST_GUI_PARTS}")

# Gives TARGET its manifest and resources, with INTERNAL_NAME as its InternalName and the base of
# its OriginalFilename; MANIFEST_EXTRA is inserted into the manifest.
function(zor_release_resources target internal_name manifest_extra)
  set(ZOR_INTERNAL_NAME "${internal_name}")
  set(ZOR_EXECUTABLE_NAME "${internal_name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(ZOR_MANIFEST_EXTRA "${manifest_extra}")
  set(ZOR_MANIFEST_FILE "${CMAKE_BINARY_DIR}/generated/${internal_name}.manifest")
  set(rc_file "${CMAKE_BINARY_DIR}/generated/${internal_name}.rc")
  configure_file("${CMAKE_SOURCE_DIR}/res/zor-terminal.manifest.in" "${ZOR_MANIFEST_FILE}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/res/zor-terminal.rc.in" "${rc_file}" @ONLY)
  target_sources(${target} PRIVATE "${rc_file}")
  # windres reports no dependencies: name the files the script pulls in, so a new icon relinks.
  set_source_files_properties("${rc_file}" PROPERTIES OBJECT_DEPENDS "${ZOR_ICON_FILE};${ZOR_MANIFEST_FILE}")
endfunction()
zor_release_resources(zor-terminal "${ZOR_INTERNAL_NAME}" "")
zor_release_resources(zor-terminalw "${ZOR_INTERNAL_NAME}w" "${ZOR_MANIFEST_GUI_PARTS}")

# Size: the program never throws and never asks for a type at run time, and each function and
# datum in its own section lets the linker drop what nothing calls. -Os comes after the build
# type's -O3 and so wins; at -O3 the image is over half as large again, for no gain a user
# could notice.
# Link-time optimisation sees the core, the Win32 layer and main together and drops another
# seventh.
set(ZOR_SHIPPED_TARGETS zor_core zor_win32 zor-terminal zor-terminalw)
foreach(target IN LISTS ZOR_SHIPPED_TARGETS)
  set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
  target_compile_options(${target} PRIVATE
                         "$<$<COMPILE_LANGUAGE:CXX>:-Os;-fno-exceptions;-fno-rtti;-ffunction-sections;-fdata-sections>")
endforeach()

foreach(program IN ITEMS zor-terminal zor-terminalw)
# The program's own stand-ins for libstdc++'s exception reporting; see the file.
target_sources(${program} PRIVATE src/win32/lean_runtime.cpp)

target_link_options(${program} PRIVATE
  # Stripped: no symbol table, no debug sections.
  -s
  -Wl,--gc-sections
  # Windows 10 in both version fields: older systems refuse the program plainly.
  -Wl,--major-os-version,10 -Wl,--minor-os-version,0
  -Wl,--major-subsystem-version,10 -Wl,--minor-subsystem-version,0
  # ASLR with a 64-bit address range, and no code execution from data pages.
  -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
  # No link time in the header: the same sources give the same bytes.
  -Wl,--no-insert-timestamp
  # The linker's map, beside the program: which library member each reference took in. The bill
  # of materials and the third-party notices are read from it, so nothing linked goes unrecorded.
  # The map changes no byte of the program.
  "-Wl,-Map=${CMAKE_BINARY_DIR}/${program}.map")
endforeach()

# Every property above, read back from the built image. Besides the 256 KiB ceiling a release
# must stay under, everything but the icon's images (about 24 KiB of pictures, not code) is held
# to a budget of 64 KiB, about a quarter above the 50 KiB it weighs now: losing one of the
# measures above (a library function that throws, say) brings back tens of KiB and fails here
# rather than going unnoticed, whatever the icon weighs.
set(ZOR_SIZE_BUDGET 65536)
set(ZOR_ICON_SIZES 16 24 32 48 256)
# What tests/package/test_programs.py holds both programs to, beside the programs themselves (run
# by scripts/test's windows step): the GUI program (subsystem 2, the console is 3) also with the
# manifest's additions for its message boxes.
set(release_check "{}")
foreach(pair IN ITEMS "version;${ZOR_VERSION}" "product_name;${ZOR_PRODUCT_NAME}" "source_dir;${CMAKE_SOURCE_DIR}"
                      "binary_dir;${CMAKE_BINARY_DIR}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  string(JSON release_check SET "${release_check}" "${key}" "\"${value}\"")
endforeach()
string(JSON release_check SET "${release_check}" size_budget "${ZOR_SIZE_BUDGET}")
string(REPLACE ";" ", " icon_sizes "${ZOR_ICON_SIZES}")
string(JSON release_check SET "${release_check}" icon_sizes "[${icon_sizes}]")
string(JSON release_check SET "${release_check}" programs
       "{\"zor-terminal.exe\": {\"gui\": false}, \"zor-terminalw.exe\": {\"gui\": true}}")
file(WRITE "${CMAKE_BINARY_DIR}/generated/release-check.json" "${release_check}\n")
# The committed icon, checked against what scripts/icon draws from its SVG: tests/icon/test_icon.py.
include(cmake/Packaging.cmake)
