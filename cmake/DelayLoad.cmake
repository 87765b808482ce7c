# Windows: import libraries that delay-load a DLL instead of importing it at start.
#
# The loader resolves a program's static imports before main runs, searching the program's own
# folder first; for a DLL that is not one of the KnownDLLs (which Windows always takes from the
# system folder) a file planted beside the program would be loaded instead. A delay-loaded DLL is
# loaded at its first call by the delay-load helper, and the program's hook
# (src/platform/windows/loader_windows.cpp) loads it from the system folder only.
#
# station_delay_import(<out-var> <library> <dll>) makes <build>/delayload/lib<library>_delay.a,
# exporting every function of mingw-w64's import library lib<library>.a from <dll>, and sets
# <out-var> to its path.
function(station_delay_import out library dll)
  find_library(import_lib_${library} NAMES lib${library}.a REQUIRED NO_CACHE)
  find_program(STATION_DLLTOOL NAMES ${STATION_MINGW}-dlltool REQUIRED)
  set(dir "${CMAKE_BINARY_DIR}/delayload")
  set(def "${dir}/${library}.def")
  set(lib "${dir}/lib${library}_delay.a")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${CMAKE_NM}" "${import_lib_${library}}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not list the functions of ${import_lib_${library}}")
  endif()
  string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^[ \t]I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  if(NOT imports)
    message(FATAL_ERROR "${import_lib_${library}} names no functions")
  endif()
  list(JOIN imports "\n" exports)
  file(WRITE "${def}.new" "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  file(COPY_FILE "${def}.new" "${def}" ONLY_IF_DIFFERENT)
  file(REMOVE "${def}.new")
  if(NOT EXISTS "${lib}" OR "${def}" IS_NEWER_THAN "${lib}")
    # Run in its folder with bare names: dlltool names the library's symbols after its path.
    execute_process(COMMAND "${STATION_DLLTOOL}" --input-def ${library}.def --dllname "${dll}"
                            --output-delaylib lib${library}_delay.a
                    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dlltool could not make the delay-load library for ${dll}: ${err}")
    endif()
  endif()
  set(${out} "${lib}" PARENT_SCOPE)
endfunction()
