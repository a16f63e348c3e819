# Table test of the TERMINAL_HOST check: every accepted value passes, every refused one stops
# with a single-line message that names the setting, and some refusals give a particular reason.
cmake_minimum_required(VERSION 3.25)
set(accepted
  "terminal.zor.example" "localhost" "a" "A-1.b2.EXAMPLE" "x.example:1" "x.example:443" "x.example:65535"
  "123.example" "127.0.0.1")
# 63 and 64 characters.
string(REPEAT "a" 63 label63)
string(REPEAT "a" 64 label64)
list(APPEND accepted "${label63}.example")

set(refused
  "" " " "terminal.zor.example " "\"quoted\"" "'quoted'" "a%2eb" "-lead.example" "trail-.example" "a..b"
  ".example" "example." "a b" "x.example:" "x.example:0" "x.example:65536" "x.example:99999999999" "x.example:-1"
  "x.example:80:80" "x.example:http" "user@x.example" "x_y.example" "[::1]" "café.example" "${label64}.example"
  "a,b")

# Addresses pasted whole, or a host with a path: the message must say the setting is the host
# alone and show an example, not complain about a port.
set(pasted
  "https://terminal.zor.example" "https://terminal.zor.example/" "http://x.example:8080/path" "HTTPS://X.EXAMPLE/"
  "terminal.zor.example/" "terminal.zor.example/x" "x.example:443/" "//x.example" "/" "https://")
list(APPEND refused ${pasted})

# Runs the check on VALUE in its own CMake process (a refusal ends the process); sets `result`
# and `message` in the caller. The value travels in the environment, which carries blanks and
# quotes unchanged where -D would not.
function(check_host value)
  set(ENV{ZOR_HOST} "${value}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_terminal_host.cmake"
    RESULT_VARIABLE result ERROR_VARIABLE message)
  set(result "${result}" PARENT_SCOPE)
  set(message "${message}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(kind accepted refused)
  foreach(value IN LISTS ${kind})
    check_host("${value}")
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
      set(says_host_alone FALSE)
      if(message MATCHES "the setting is the host alone")
        set(says_host_alone TRUE)
      endif()
      if(value IN_LIST pasted)
        if(NOT says_host_alone OR message MATCHES "the port must")
          string(APPEND failures "pasted address '${value}' was not told the setting is the host alone: ${message}\n")
        elseif(NOT message MATCHES "for example -DTERMINAL_HOST=([^ \n]+)")
          string(APPEND failures "pasted address '${value}' was given no example: ${message}\n")
        else()
          # The example must itself be a value the check accepts.
          set(example "${CMAKE_MATCH_1}")
          check_host("${example}")
          if(NOT result EQUAL 0)
            string(APPEND failures "the example '${example}' given for '${value}' is refused: ${message}\n")
          endif()
        endif()
      elseif(says_host_alone)
        string(APPEND failures "'${value}' holds no address, yet was told the setting is the host alone\n")
      endif()
    endif()
  endforeach()
endforeach()

# The other reasons still reach the user.
set(reasons
  "x.example:http|the port must be a number"
  "x.example:65536|the port must be from 1 to 65535"
  "-lead.example|starts or ends with a hyphen"
  "a..b|empty label"
  "x_y.example|only letters, digits, hyphens and dots")
foreach(row IN LISTS reasons)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 value)
  list(GET row 1 reason)
  check_host("${value}")
  string(FIND "${message}" "${reason}" at)
  if(at EQUAL -1)
    string(APPEND failures "'${value}' should be refused with \"${reason}\": ${message}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
