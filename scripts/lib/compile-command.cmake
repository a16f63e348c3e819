# Writes the folder and the command that compile FILE, from the compilation database DB, to OUT
# as two lines; writes nothing when the database has no entry for FILE.
#   cmake -DDB=.../compile_commands.json -DFILE=/abs/file.cpp -DOUT=... -P compile-command.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${DB}" db)
string(JSON count LENGTH "${db}")
file(REMOVE "${OUT}")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${db}" ${i} file)
    if(file STREQUAL "${FILE}")
      string(JSON directory GET "${db}" ${i} directory)
      string(JSON command GET "${db}" ${i} command)
      file(WRITE "${OUT}" "${directory}\n${command}\n")
      break()
    endif()
  endforeach()
endif()
