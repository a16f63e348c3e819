# zor_windows_test(NAME TARGET MINUTES [CONSOLE] [DESKTOP] [CTEST_ONLY] [BUNDLE_ONLY] [FRESH_PREFIX]
#                  [ELEVATED FILTER] [PREFIX DIR] [ARGS ARG...] [BUNDLE_ARGS ARG...] [HELPERS TARGET...])
#
# One run of a Windows test program, declared once: the CTest test NAME under Wine and the test
# bundle's run NAME on Windows (tests/bundle/CMakeLists.txt makes the driver's table from these, in
# the order declared), with the run's needs:
#   MINUTES      the bundle run's time limit; CTest, under Wine, where the first test creates the
#                prefix and every child is a Wine start, gets 150 s a minute, at least 600 s.
#   CONSOLE      needs a console: ZOR_TEST_REQUIRE_CONSOLE=1, and under CTest a pseudo-terminal as
#                standard input (Wine gives a working console only to a program started on one).
#   DESKTOP      shows windows and reads them from the screen: the bundle leaves it out in a session
#                without an interactive desktop. Needs PREFIX.
#   ELEVATED     a gtest filter of the cases that need an elevated token: the bundle leaves them out
#                without one, and the program gets it as ZOR_TEST_ELEVATED, where a case outside it
#                that asks for elevation fails (skipUnlessElevated, tests/windows/support/entry.h).
#   PREFIX DIR   under CTest, runs in Wine prefix DIR on a virtual display of its own
#                (tests/windows/on-display), beside the tests of the build's own prefix, which take
#                turns; FRESH_PREFIX empties it first.
#   ARGS         the program's arguments, the same in both: $<TARGET_FILE:T> of a release program
#                becomes release\NAME.exe in the bundle, of any other program tests\NAME.exe (and the
#                program goes into the bundle); PACKAGES:release and PACKAGES:previous name the
#                packages' folders (the bundle's release\ and previous\; under CTest those the
#                install_packages fixture makes, in ZOR_TEST_PACKAGES, labelled packages).
#   BUNDLE_ARGS  arguments of the bundle's run alone, after ARGS.
#   HELPERS      programs the run starts that no argument names, put into the bundle's tests\.
#   CTEST_ONLY, BUNDLE_ONLY: a run of one of the two alone.
find_program(ZOR_SCRIPT_COMMAND script REQUIRED)

function(zor_windows_test name target minutes)
  # The programs the release ships, in the bundle's release\ folder.
  set(ZOR_RELEASE_PROGRAMS zor-terminal zor-terminalw)
  cmake_parse_arguments(PARSE_ARGV 3 run "CONSOLE;DESKTOP;CTEST_ONLY;BUNDLE_ONLY;FRESH_PREFIX" "ELEVATED;PREFIX"
                        "ARGS;BUNDLE_ARGS;HELPERS")
  if(NOT minutes MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "zor_windows_test(${name}): the time limit in minutes comes third, not \"${minutes}\"")
  endif()
  if(run_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zor_windows_test(${name}): unknown arguments: ${run_UNPARSED_ARGUMENTS}")
  endif()
  if(run_DESKTOP AND NOT DEFINED run_PREFIX)
    message(FATAL_ERROR "zor_windows_test(${name}): DESKTOP needs a PREFIX of its own, on a display of its own")
  endif()
  # The elevated cases are the program's: every run of it declares the same filter.
  get_property(declared GLOBAL PROPERTY ZOR_TEST_ELEVATED_${target} SET)
  get_property(elevated GLOBAL PROPERTY ZOR_TEST_ELEVATED_${target})
  if(declared AND NOT elevated STREQUAL "${run_ELEVATED}")
    message(FATAL_ERROR "zor_windows_test(${name}): ${target}'s runs declare different ELEVATED filters: "
                        "\"${elevated}\" and \"${run_ELEVATED}\"")
  endif()
  if(NOT declared)
    set_property(GLOBAL PROPERTY ZOR_TEST_ELEVATED_${target} "${run_ELEVATED}")
    if(run_ELEVATED)
      target_compile_definitions(${target} PRIVATE "ZOR_TEST_ELEVATED=\"${run_ELEVATED}\"")
    endif()
  endif()

  set(ctest_args "")
  set(bundle_args "")
  set(helpers ${run_HELPERS})
  set(packages FALSE)
  foreach(arg IN LISTS run_ARGS)
    if(arg MATCHES "^PACKAGES:(release|previous)$")
      set(packages TRUE)
      list(APPEND ctest_args "${ZOR_TEST_PACKAGES}\\${CMAKE_MATCH_1}")
      list(APPEND bundle_args "${CMAKE_MATCH_1}")
    elseif(arg MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
      list(APPEND ctest_args "${arg}")
      if(CMAKE_MATCH_1 IN_LIST ZOR_RELEASE_PROGRAMS)
        list(APPEND bundle_args "release\\$<TARGET_FILE_NAME:${CMAKE_MATCH_1}>")
      else()
        list(APPEND bundle_args "tests\\$<TARGET_FILE_NAME:${CMAKE_MATCH_1}>")
        list(APPEND helpers ${CMAKE_MATCH_1})
      endif()
    else()
      list(APPEND ctest_args "${arg}")
      list(APPEND bundle_args "${arg}")
    endif()
  endforeach()
  foreach(arg IN LISTS run_BUNDLE_ARGS)
    if(arg MATCHES "^PACKAGES:(release|previous)$")
      set(arg "${CMAKE_MATCH_1}")
    endif()
    list(APPEND bundle_args "${arg}")
  endforeach()

  if(NOT run_BUNDLE_ONLY)
    zor_windows_ctest()
  endif()
  if(NOT run_CTEST_ONLY)
    zor_windows_bundle_run()
  endif()
endfunction()

# The CTest half of zor_windows_test, in its scope.
macro(zor_windows_ctest)
  set(environment "")
  if(run_CONSOLE)
    list(APPEND environment ZOR_TEST_REQUIRE_CONSOLE=1)
  endif()
  if(DEFINED run_PREFIX)
    set(command "${CMAKE_SOURCE_DIR}/tests/windows/on-display" "${run_PREFIX}")
    if(run_FRESH_PREFIX)
      list(APPEND command bash -c "rm -rf \"$ZOR_WINEPREFIX\" && exec \"$@\"" bash)
    endif()
    list(APPEND command "${CMAKE_BINARY_DIR}/wine-run" "$<TARGET_FILE:${target}>" ${ctest_args})
    list(APPEND environment "ZOR_WINEPREFIX=${run_PREFIX}")
  elseif(run_CONSOLE)
    # The report goes through a file: on the terminal it would come back full of cursor sequences.
    # The shell's lines are separated by line ends, as a semicolon would split the CMake list.
    set(log "${CMAKE_CURRENT_BINARY_DIR}/${name}.log")
    set(line "'${CMAKE_BINARY_DIR}/wine-run' '$<TARGET_FILE:${target}>'")
    foreach(arg IN LISTS ctest_args)
      string(APPEND line " '${arg}'")
    endforeach()
    set(command "${ZOR_SCRIPT_COMMAND}" -qec "${line} >'${log}' 2>&1\nstatus=$?\ncat '${log}'\nexit $status"
                /dev/null)
  else()
    set(command ${target} ${ctest_args})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  math(EXPR timeout "${minutes} * 150")
  if(timeout LESS 600)
    set(timeout 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  if(NOT DEFINED run_PREFIX)
    # The tests in the build's own Wine prefix share its server, and with it the processes and
    # windows a test looks for: they take turns.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wineprefix)
  endif()
  if(packages)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED install_packages LABELS packages)
  endif()
endmacro()

# The bundle half: a line of the driver's table (tests/bundle/CMakeLists.txt writes it out).
macro(zor_windows_bundle_run)
  set(args "")
  foreach(arg IN LISTS bundle_args)
    string(REPLACE "\\" "\\\\" arg "${arg}")
    string(REPLACE "\"" "\\\"" arg "${arg}")
    string(APPEND args "L\"${arg}\", ")
  endforeach()
  set(console false)
  if(run_CONSOLE)
    set(console true)
  endif()
  set(desktop false)
  if(run_DESKTOP)
    set(desktop true)
  endif()
  set(elevated_only nullptr)
  if(run_ELEVATED)
    set(elevated_only "L\"${run_ELEVATED}\"")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY ZOR_BUNDLE_ARGS
               "const wchar_t* const kArgs_${name}[] = {${args}nullptr};\n")
  set_property(GLOBAL APPEND_STRING PROPERTY ZOR_BUNDLE_TABLE
               "    {L\"${name}\", L\"tests\\\\$<TARGET_FILE_NAME:${target}>\", ${minutes}, ${console}, ${desktop}, ${elevated_only}, kArgs_${name}},\n")
  set_property(GLOBAL APPEND PROPERTY ZOR_BUNDLE_TARGETS ${target} ${helpers})
endmacro()
