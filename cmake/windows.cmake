# The whole Windows program, cross-built on Debian: MinGW-w64 (mingw-w64.cmake) with the
# third-party libraries that scripts/windows-deps.sh builds from Debian's sources into its cache
# folder, and the header-only parts (nlohmann/json, spdlog, fmt) from Debian's -dev packages.
#   cmake --preset windows   (make windows runs windows-deps.sh first)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The cache folder is asked of the script once; try_compile projects inherit it through the
# environment.
if("$ENV{QUORVANE_WINDOWS_PREFIX}" STREQUAL "")
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh --prefix
                  OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{QUORVANE_WINDOWS_PREFIX} ${prefix})
endif()
set(QUORVANE_WINDOWS_PREFIX $ENV{QUORVANE_WINDOWS_PREFIX})
if(NOT EXISTS ${QUORVANE_WINDOWS_PREFIX}/.complete)
  message(FATAL_ERROR "The Windows libraries are not built (${QUORVANE_WINDOWS_PREFIX}): "
                      "run scripts/windows-deps.sh, or make windows")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH ${QUORVANE_WINDOWS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${QUORVANE_WINDOWS_PREFIX})
# Qt's host tools (moc, rcc, uic) are Debian's, of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# gumbo and uchardet through their .pc files in the cache folder only.
set(ENV{PKG_CONFIG_LIBDIR} ${QUORVANE_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# The headers of Debian's -dev packages that the program takes as they are (cmake/debian_headers.cmake).
set(QUORVANE_DEBIAN_HEADERS /usr/include)
