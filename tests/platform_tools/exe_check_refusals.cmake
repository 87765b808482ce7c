# scripts/check-exe.py refuses a program that lacks what Windows should get: run on a console test
# program (no manifest, no version information, no icon, no load configuration), it fails with
# each of those messages. Guards the check itself from passing by reading nothing.
#   cmake -DPYTHON=... -DCHECK=scripts/check-exe.py -DPROGRAM=child_exit.exe -P exe_check_refusals.cmake
execute_process(COMMAND "${PYTHON}" "${CHECK}" "${PROGRAM}" --version 0.0.0
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "check-exe.py exited ${rc} for ${PROGRAM}, not 1:\n${out}${err}")
endif()
foreach(want "not 2 \\(Windows GUI\\)" "has no load configuration" "has no manifest" "has no version information"
             "has no icon group")
  if(NOT err MATCHES "${want}")
    message(FATAL_ERROR "check-exe.py did not say '${want}' of ${PROGRAM}:\n${err}")
  endif()
endforeach()
if(NOT out MATCHES "imports: +[^\n]*KERNEL32.dll")
  message(FATAL_ERROR "check-exe.py read no imports of ${PROGRAM}:\n${out}")
endif()
message(STATUS "check-exe.py refuses ${PROGRAM} with each message")
