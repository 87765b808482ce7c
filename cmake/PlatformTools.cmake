# The platform-tools folder a Windows build embeds holds exactly adb.exe, its two DLLs and a
# README.md, whatever else the folder it was given holds (a full platform-tools download also
# carries fastboot, etc1tool and more, which the station never runs). Included, this file defines
# station_stage_platform_tools(); run with `cmake -P` it stages one folder (for tests):
#   cmake -DSOURCE=<given folder> -DSTAGE=<folder to fill> -P PlatformTools.cmake

set(STATION_PLATFORM_TOOLS_REQUIRED adb.exe AdbWinApi.dll AdbWinUsbApi.dll)

# station_stage_platform_tools(<given folder> <stage folder>)
# Stops the configure when a required file is missing. Copies the three required files and the
# folder's README.md, or writes a README.md when it has none, into <stage folder>, and removes
# anything else found there.
function(station_stage_platform_tools source stage)
  foreach(file ${STATION_PLATFORM_TOOLS_REQUIRED})
    if(NOT EXISTS "${source}/${file}")
      message(FATAL_ERROR "The platform-tools folder ${source} has no ${file}. Name the folder holding adb.exe, "
                          "AdbWinApi.dll and AdbWinUsbApi.dll with -DSTATION_PLATFORM_TOOLS=<folder>.")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${stage}")
  file(GLOB present LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
  foreach(name ${present})
    list(FIND STATION_PLATFORM_TOOLS_REQUIRED "${name}" required)
    if(required EQUAL -1 AND NOT name STREQUAL "README.md")
      file(REMOVE_RECURSE "${stage}/${name}")
    endif()
  endforeach()
  foreach(file ${STATION_PLATFORM_TOOLS_REQUIRED})
    file(COPY_FILE "${source}/${file}" "${stage}/${file}" ONLY_IF_DIFFERENT)
  endforeach()
  if(EXISTS "${source}/README.md")
    file(COPY_FILE "${source}/README.md" "${stage}/README.md" ONLY_IF_DIFFERENT)
  else()
    file(CONFIGURE OUTPUT "${stage}/README.md" CONTENT
         "# Platform tools\n\nadb.exe, AdbWinApi.dll and AdbWinUsbApi.dll of Android SDK Platform-Tools, taken by the\nbuild from ${source}. The station writes these files out side by side at start and runs\nonly adb.exe; adb.exe loads the two DLLs from beside itself.\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  station_stage_platform_tools("${SOURCE}" "${STAGE}")
endif()
