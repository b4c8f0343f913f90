# nlohmann/json, spdlog and fmt for the Windows cross build: the headers of Debian's -dev
# packages (QUORVANE_DEBIAN_HEADERS, set by cmake/windows.cmake), used header-only. Only these
# folders are made visible, never the host's C library headers beside them.
set(quorvane_debian_include ${CMAKE_BINARY_DIR}/debian-include)
file(MAKE_DIRECTORY ${quorvane_debian_include})
foreach(dir nlohmann spdlog fmt)
  if(NOT EXISTS ${QUORVANE_DEBIAN_HEADERS}/${dir})
    message(FATAL_ERROR "${QUORVANE_DEBIAN_HEADERS}/${dir} is missing (scripts/install-deps.sh)")
  endif()
  file(CREATE_LINK ${QUORVANE_DEBIAN_HEADERS}/${dir} ${quorvane_debian_include}/${dir} SYMBOLIC)
endforeach()

add_library(quorvane_debian_json INTERFACE)
target_include_directories(quorvane_debian_json SYSTEM INTERFACE ${quorvane_debian_include})
add_library(nlohmann_json::nlohmann_json ALIAS quorvane_debian_json)

# Debian's spdlog is configured for an external fmt; both are compiled into the few sources that
# log (header-only), which needs no MinGW build of either library.
add_library(quorvane_debian_spdlog INTERFACE)
target_include_directories(quorvane_debian_spdlog SYSTEM INTERFACE ${quorvane_debian_include})
target_compile_definitions(quorvane_debian_spdlog INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS quorvane_debian_spdlog)
