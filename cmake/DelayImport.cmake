# zor_delay_import(TARGET DLL...): TARGET imports the functions it calls from each DLL (a name such
# as "msi") through a delay-import library instead of the import table, so Windows does not load
# the DLL when the program starts but at the first call, through LoadLibrary. A program signed
# with the release's key must not import statically a DLL that is not a KnownDLL: Windows would
# look for it in the program's own folder first, where anyone may have put one. Loaded later, it
# is found where the program has told the system to look, which must be System32 only: such a
# program calls SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) first thing.
# The thunks call the program's own delay-load helper (tests/windows/delay_load_helper.cpp), which
# loads from System32 alone and writes the address table wherever the linker put it.
function(zor_delay_import target)
  target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests/windows/delay_load_helper.cpp")
  foreach(dll IN LISTS ARGN)
    set(library "${CMAKE_BINARY_DIR}/delay-import/lib${dll}-delay.a")
    if(NOT TARGET zor_delay_import_${dll})
      execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=lib${dll}.a
                      OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${import_library}" OR NOT EXISTS "${import_library}")
        message(FATAL_ERROR "zor_delay_import: the compiler has no import library lib${dll}.a")
      endif()
      add_custom_command(
        OUTPUT "${library}"
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DDLLTOOL=${CMAKE_DLLTOOL}" "-DIMPORT_LIBRARY=${import_library}"
                "-DDLL=${dll}.dll" "-DDEF=${CMAKE_BINARY_DIR}/delay-import/${dll}.def" "-DOUTPUT=${library}"
                -P "${CMAKE_SOURCE_DIR}/cmake/delay-import-library.cmake"
        DEPENDS "${import_library}" "${CMAKE_SOURCE_DIR}/cmake/delay-import-library.cmake"
        COMMENT "Making the delay-import library of ${dll}.dll")
      add_custom_target(zor_delay_import_${dll} DEPENDS "${library}")
    endif()
    add_dependencies(${target} zor_delay_import_${dll})
    target_link_libraries(${target} PRIVATE "${library}")
  endforeach()
endfunction()
