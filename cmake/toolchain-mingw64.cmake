# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread variant: the win32 variant
# of g++ 12 has no std::thread, std::mutex or std::jthread). Tests run through wine.
#
# OpenSSL and libsodium come from scripts/windows-deps.sh, which also makes an include folder
# holding only the header-only libraries. Their folder is STATION_WINDOWS_DEPS, by default the
# `current` link in the script's cache root ($STATION_DEPS_CACHE or
# $HOME/.cache/tamsel-station/windows-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(STATION_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${STATION_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STATION_MINGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${STATION_MINGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${STATION_MINGW}-windres)
set(CMAKE_AR ${STATION_MINGW}-gcc-ar-posix CACHE FILEPATH "Archiver for the Windows build")
set(CMAKE_RANLIB ${STATION_MINGW}-gcc-ranlib-posix CACHE FILEPATH "Ranlib for the Windows build")

if(NOT STATION_WINDOWS_DEPS)
  if(DEFINED ENV{STATION_DEPS_CACHE} AND NOT "$ENV{STATION_DEPS_CACHE}" STREQUAL "")
    set(STATION_WINDOWS_DEPS "$ENV{STATION_DEPS_CACHE}/current")
  else()
    set(STATION_WINDOWS_DEPS "$ENV{HOME}/.cache/tamsel-station/windows-deps/current")
  endif()
endif()
set(STATION_WINDOWS_DEPS "${STATION_WINDOWS_DEPS}" CACHE PATH
    "Folder made by scripts/windows-deps.sh (cross-built OpenSSL and libsodium, header-only include folder)")
if(NOT EXISTS "${STATION_WINDOWS_DEPS}/prefix/include/openssl/ssl.h"
   OR NOT EXISTS "${STATION_WINDOWS_DEPS}/header-only/include/boost")
  message(FATAL_ERROR "No Windows dependencies in ${STATION_WINDOWS_DEPS}: run scripts/windows-deps.sh "
                      "first, or name its folder with -DSTATION_WINDOWS_DEPS=<folder>.")
endif()
# try_compile projects read this file again: hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STATION_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${STATION_MINGW} "${STATION_WINDOWS_DEPS}/prefix"
    "${STATION_WINDOWS_DEPS}/header-only")
# Libraries, headers and packages only from those folders; programs (wine, pkg-config, code
# generators) only from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# One standalone executable: the C and C++ runtimes and winpthread go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
