# The libwdi folder built into a Windows program: libwdi.dll, libwdi.dll.sha256 (its SHA-256 in
# lower-case hexadecimal and a line end), LICENSE and README.md. A release names the folder
# supplied with the library (STATION_LIBWDI); other builds embed a stand-in DLL built here from
# tests/support/libwdi/libwdi_standin.c. Included, this file defines station_embed_libwdi(); run
# with `cmake -P` by the build, it fills the staging folder.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DFOLDER=<staging folder> (-DSOURCE=<supplied folder> | -DSTANDIN=<stand-in dll>) -P Libwdi.cmake
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  if(DEFINED SOURCE AND NOT SOURCE STREQUAL "")
    file(SHA256 "${SOURCE}/libwdi.dll" digest)
    file(READ "${SOURCE}/libwdi.dll.sha256" named)
    string(STRIP "${named}" named)
    # The driver step compares the file's text with the digest exactly, letter case included.
    if(NOT named STREQUAL digest)
      message(FATAL_ERROR "${SOURCE}/libwdi.dll.sha256 must hold exactly the SHA-256 of ${SOURCE}/libwdi.dll in "
                          "lower-case hexadecimal (${digest}) and a line end: refusing to build it into the program.")
    endif()
    file(COPY_FILE "${SOURCE}/libwdi.dll" "${FOLDER}/libwdi.dll")
    file(COPY_FILE "${SOURCE}/libwdi.dll.sha256" "${FOLDER}/libwdi.dll.sha256")
    if(EXISTS "${SOURCE}/LICENSE")
      file(COPY_FILE "${SOURCE}/LICENSE" "${FOLDER}/LICENSE")
    endif()
    if(EXISTS "${SOURCE}/README.md")
      file(COPY_FILE "${SOURCE}/README.md" "${FOLDER}/README.md")
    else()
      file(WRITE "${FOLDER}/README.md"
           "# libwdi\n\nThe Windows USB driver installer library, loaded only by the station's elevated driver step.\n"
           "libwdi.dll.sha256 holds the SHA-256 the step checks the library against before loading it.\n")
    endif()
  else()
    file(COPY_FILE "${STANDIN}" "${FOLDER}/libwdi.dll")
    file(SHA256 "${FOLDER}/libwdi.dll" digest)
    file(WRITE "${FOLDER}/libwdi.dll.sha256" "${digest}\n")
    file(WRITE "${FOLDER}/LICENSE"
         "This build carries a STAND-IN for libwdi, the project's own test code (libwdi_standin), not\n"
         "the library. A release build embeds libwdi and its licence text.\n")
    file(WRITE "${FOLDER}/README.md"
         "# Stand-in libwdi\n\nThis build was given no libwdi folder (`-DSTATION_LIBWDI=<folder>`), so its libwdi.dll is\n"
         "libwdi_standin, built with the station: it exports the five entry points and pretends devices\n"
         "and outcomes named by the file in LIBWDI_STANDIN_SCENARIO. It binds no driver.\n")
  endif()
  return()
endif()

# station_embed_libwdi(<target> <supplied folder or empty> <stand-in target>)
# Stages the folder at build time (checking a supplied DLL against its .sha256) and builds it into
# <target> as the tree libwdiFiles(), paths "libwdi/<name>".
function(station_embed_libwdi target source standin)
  set(folder "${CMAKE_BINARY_DIR}/libwdi")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  set(files libwdi.dll libwdi.dll.sha256 README.md)
  if(source STREQUAL "")
    list(APPEND files LICENSE)
    set(how "-DSTANDIN=$<TARGET_FILE:${standin}>")
    set(deps ${standin})
  else()
    foreach(required libwdi.dll libwdi.dll.sha256)
      if(NOT EXISTS "${source}/${required}")
        message(FATAL_ERROR "The libwdi folder ${source} has no ${required}.")
      endif()
    endforeach()
    if(EXISTS "${source}/LICENSE")
      list(APPEND files LICENSE)
    else()
      message(WARNING "The libwdi folder ${source} has no LICENSE: the licences text will only name libwdi's licence.")
    endif()
    set(how "-DSOURCE=${source}")
    file(GLOB deps LIST_DIRECTORIES false "${source}/*")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  endif()
  list(SORT files)
  list(TRANSFORM files PREPEND "${folder}/" OUTPUT_VARIABLE outputs)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${folder}" "${how}" -P "${script}"
    DEPENDS ${deps} "${script}"
    COMMENT "Staging the libwdi folder"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  station_embed_tree(${target} libwdiFiles "${folder}" libwdi FILES ${files})
endfunction()
