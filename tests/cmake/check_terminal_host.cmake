# Runs the TERMINAL_HOST check on the value of the environment variable ZOR_HOST in script mode
# (an environment variable carries blanks and quotes unchanged, -D does not); exits non-zero when
# the value is refused.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/TerminalHost.cmake")
zor_check_terminal_host("$ENV{ZOR_HOST}")
