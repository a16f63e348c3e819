# Table test of the TERMINAL_HOST check: every accepted value passes, every refused one stops
cmake_minimum_required(VERSION 3.25)
# with a single-line message that names the setting.
set(accepted
  "terminal.zor.example" "localhost" "a" "A-1.b2.EXAMPLE" "x.example:1" "x.example:443" "x.example:65535"
  "123.example" "127.0.0.1")
# 63 and 64 characters.
string(REPEAT "a" 63 label63)
string(REPEAT "a" 64 label64)
list(APPEND accepted "${label63}.example")

set(refused
  "" " " "terminal.zor.example " "https://terminal.zor.example" "terminal.zor.example/" "terminal.zor.example/x"
  "\"quoted\"" "'quoted'" "a%2eb" "-lead.example" "trail-.example" "a..b" ".example" "example." "a b"
  "x.example:" "x.example:0" "x.example:65536" "x.example:99999999999" "x.example:-1" "x.example:80:80"
  "x.example:http" "user@x.example" "x_y.example" "[::1]" "café.example" "${label64}.example"
  "a,b")

set(failures "")
foreach(kind accepted refused)
  foreach(value IN LISTS ${kind})
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "ZOR_HOST=${value}" "${CMAKE_COMMAND}" -P "${CMAKE_CURRENT_LIST_DIR}/check_terminal_host.cmake"
      RESULT_VARIABLE result ERROR_VARIABLE message)
    if(kind STREQUAL "accepted" AND NOT result EQUAL 0)
      string(APPEND failures "accepted value '${value}' was refused: ${message}\n")
    elseif(kind STREQUAL "refused")
      # One line naming the setting, not wrapped onto the next.
      string(REGEX MATCHALL "TERMINAL_HOST[^\n]*\n(Call Stack|\n|$)" lines "${message}")
      list(LENGTH lines count)
      if(result EQUAL 0)
        string(APPEND failures "refused value '${value}' was accepted\n")
      elseif(NOT count EQUAL 1)
        string(APPEND failures "refused value '${value}' gave no one-line message naming TERMINAL_HOST: ${message}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
