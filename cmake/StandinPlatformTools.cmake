# A platform-tools folder for builds that are not given the real one: adb is a program built here
# (its target is named by the caller), and on Windows the two DLLs adb.exe ships with are
# placeholders. Included, this file defines station_standin_platform_tools(); run with
# `cmake -P` by the build, it fills the folder.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DPROGRAM=<exe> -DFOLDER=<folder> -DADB=<adb file name> -DDLLS=<a,b> -P StandinPlatformTools.cmake
  string(REPLACE "," ";" DLLS "${DLLS}")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  file(COPY_FILE "${PROGRAM}" "${FOLDER}/${ADB}")
  get_filename_component(program_name "${PROGRAM}" NAME)
  foreach(dll IN LISTS DLLS)
    file(WRITE "${FOLDER}/${dll}"
         "Stand-in for ${dll}: not a real DLL. This build was given no platform-tools folder, so its\n"
         "adb is ${program_name}, a stand-in that needs no DLL. A release names the real folder with\n"
         "-DSTATION_PLATFORM_TOOLS=<folder>.\n")
  endforeach()
  string(REPLACE ";" ", " dll_list "${DLLS}")
  if(dll_list STREQUAL "")
    set(dll_line "")
  else()
    set(dll_line "- ${dll_list}: placeholders holding a note like this one, not real DLLs.\n")
  endif()
  file(WRITE "${FOLDER}/README.md"
       "# Stand-in platform tools\n\n"
       "This build was given no platform-tools folder (`-DSTATION_PLATFORM_TOOLS=<folder>`), so it\n"
       "carries stand-ins:\n\n"
       "- ${ADB}: a copy of ${program_name}, built with the station. It is not adb and cannot reach a\n"
       "  phone.\n"
       "${dll_line}"
       "\nA release build names the folder holding the real adb and its DLLs.\n")
  return()
endif()

# station_standin_platform_tools(<folder> <program target> <out files var>)
# Adds the build step that fills <folder> from <program target> and sets <out files var> to the
# names of the files it makes, for station_embed_tree(... FILES ...). The files are custom command
# outputs: add them as sources to the target that embeds them so they exist before it compiles.
function(station_standin_platform_tools folder program out_files)
  set(adb "adb${CMAKE_EXECUTABLE_SUFFIX}")
  if(WIN32)
    set(dlls AdbWinApi.dll AdbWinUsbApi.dll)
  else()
    set(dlls "")
  endif()
  set(files ${adb} ${dlls} README.md)
  list(TRANSFORM files PREPEND "${folder}/" OUTPUT_VARIABLE outputs)
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  string(REPLACE ";" "," dll_arg "${dlls}")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${program}>" "-DFOLDER=${folder}"
            "-DADB=${adb}" "-DDLLS=${dll_arg}" -P "${script}"
    DEPENDS ${program} "${script}"
    COMMENT "Filling the stand-in platform-tools folder from ${program}"
    VERBATIM)
  set(${out_files} ${files} PARENT_SCOPE)
endfunction()
