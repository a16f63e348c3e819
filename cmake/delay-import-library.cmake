# Makes a delay-import library for one DLL from MinGW-w64's ordinary import library of it: every
# function the import library names, loaded from the DLL at its first call instead of at start.
# Run as `cmake -P` with NM, DLLTOOL, IMPORT_LIBRARY (libmsi.a), DLL (msi.dll), DEF (the module
# definition written on the way) and OUTPUT (the delay-import library) set.
execute_process(COMMAND "${NM}" "${IMPORT_LIBRARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${IMPORT_LIBRARY}")
endif()
# Each function has an import-table slot named __imp_NAME.
string(REGEX MATCHALL " I __imp_[^\n]+" slots "${symbols}")
set(names "")
foreach(slot IN LISTS slots)
  string(REPLACE " I __imp_" "" name "${slot}")
  list(APPEND names "${name}")
endforeach()
if(NOT names)
  message(FATAL_ERROR "${IMPORT_LIBRARY} names no function")
endif()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(JOIN names "\n  " exports)
get_filename_component(folder "${DEF}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${DEF}" "LIBRARY \"${DLL}\"\nEXPORTS\n  ${exports}\n")
# dlltool names its symbols and members after the files it is given: run in their folder, by their
# names alone, so that no build folder ends up in a program and every checkout builds the same.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
get_filename_component(def_name "${DEF}" NAME)
get_filename_component(output_name "${OUTPUT}" NAME)
execute_process(COMMAND "${DLLTOOL}" --input-def "${def_name}" --dllname "${DLL}" --output-delaylib "${output_name}"
                WORKING_DIRECTORY "${folder}" RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make the delay-import library of ${DLL}: ${errors}")
endif()
