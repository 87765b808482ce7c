# Runs the build-settings check on a table of release signatures, as a configure would.
# cmake -DCHECK=<cmake/Settings.cmake> -DWORK=<folder> -P settings_check.cmake
cmake_minimum_required(VERSION 3.25)
set(cases
  # release_signature | release build | accepted
  "a1b2c3d4|OFF|yes"
  "a1b2c3d4|ON|yes"
  "DEVBUILD|OFF|yes"
  "DEVBUILD|ON|no"
  "A1B2C3D4|OFF|no"
  "a1b2c3d|OFF|no"
  "a1b2c3d45|OFF|no"
  "a1b2c3dg|ON|no"
  "|OFF|no"
  " a1b2c3d4|OFF|no"
)
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(LENGTH fields n)
  if(n EQUAL 2)
    list(PREPEND fields "")
  endif()
  list(GET fields 0 signature)
  list(GET fields 1 release)
  list(GET fields 2 want)
  set(json "${WORK}/settings.json")
  file(WRITE "${json}" "{\"expected_cert_digests\": {\"launcher\": \"\"}, \"release_signature\": \"${signature}\"}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DSETTINGS=${json}" "-DSTATION_RELEASE=${release}" -P "${CHECK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(code EQUAL 0)
    set(got yes)
  else()
    set(got no)
  endif()
  if(NOT got STREQUAL want)
    message(SEND_ERROR "release_signature \"${signature}\" with STATION_RELEASE=${release}: accepted=${got}, want ${want}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} settings case(s) failed")
endif()
