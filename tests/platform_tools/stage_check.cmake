# Stages a full platform-tools download and checks that exactly the four files are kept, and that
# a folder without one of adb's DLLs stops the configure.
# CMake wraps its messages at a width, so words may be split by any whitespace, wherever the
# folder path ends.
# cmake -DSTAGER=<cmake/PlatformTools.cmake> -DWORK=<folder> -P stage_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(given "${WORK}/platform-tools")
set(stage "${WORK}/stage")
foreach(name adb.exe AdbWinApi.dll AdbWinUsbApi.dll fastboot.exe etc1tool.exe NOTICE.txt source.properties)
  file(WRITE "${given}/${name}" "${name}\n")
endforeach()
file(MAKE_DIRECTORY "${given}/lib64")
file(WRITE "${stage}/left-from-before.exe" "old\n")

execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${given}" "-DSTAGE=${stage}" -P "${STAGER}"
                RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a complete folder was refused:\n${err}")
endif()
file(GLOB staged LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
list(SORT staged)
if(NOT staged STREQUAL "AdbWinApi.dll;AdbWinUsbApi.dll;README.md;adb.exe")
  message(FATAL_ERROR "staged ${staged}, want exactly adb.exe, the two DLLs and README.md")
endif()
file(READ "${stage}/adb.exe" adb)
if(NOT adb STREQUAL "adb.exe\n")
  message(FATAL_ERROR "adb.exe was not copied from the given folder")
endif()

file(REMOVE "${given}/AdbWinUsbApi.dll")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${given}" "-DSTAGE=${stage}" -P "${STAGER}"
                RESULT_VARIABLE code ERROR_VARIABLE err)
if(code EQUAL 0 OR NOT err MATCHES "has[ \t\r\n]+no[ \t\r\n]+AdbWinUsbApi\\.dll")
  message(FATAL_ERROR "a folder without AdbWinUsbApi.dll was accepted:\n${err}")
endif()
