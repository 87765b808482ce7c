# Runs the stand-in adb through a table of command lines and checks exit code, output and errors.
# cmake -DPROGRAM=<adb_standin> [-DEMULATOR=<wine>] -P adb_standin_check.cmake
cmake_minimum_required(VERSION 3.25)
set(cases
  # arguments (comma-separated) | exit | standard output (regex)                                    | standard error (regex)
  "version|0|^Android Debug Bridge version 1\\.0\\.41\r?\nVersion [^\r\n]+\r?\nInstalled as [^\r\n]+\r?\n$|^$"
  "--version|0|^Android Debug Bridge version 1\\.0\\.41\r?\n|^$"
  "start-server|0|^$|^$"
  "kill-server|0|^$|^$"
  "-P,5037,start-server|0|^$|^$"
  "devices|0|^List of devices attached\r?\n\r?\n$|^$"
  "devices,-l|0|^List of devices attached\r?\n\r?\n$|^$"
  "shell,getprop|1|^$|^error: no devices/emulators found\r?\nadb stand-in: "
  "-s,ABC123,shell,true|1|^$|^error: no devices/emulators found\r?\n"
  "install,app.apk|1|^$|no devices/emulators found"
  "frobnicate,now|1|^$|^adb: unknown command frobnicate now\r?\nadb stand-in: "
  "|1|^$|^adb: no command given\r?\n"
  "devices,-x|1|^$|^adb: unknown command devices -x\r?\n"
)
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 args)
  list(GET fields 1 want_code)
  list(GET fields 2 want_out)
  list(GET fields 3 want_err)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${args}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL want_code OR NOT out MATCHES "${want_out}" OR NOT err MATCHES "${want_err}")
    message(SEND_ERROR "adb ${args}: exit ${code} (want ${want_code})\n--- out:\n${out}\n--- err:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} command lines answered wrongly")
endif()
