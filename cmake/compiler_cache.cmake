# Compiles are cached with ccache where it is installed. Paths are taken relative to the source
# tree and the working folder is left out of the key, so a fresh clone of the same sources (as CI
# makes) reuses the objects of an earlier build on the same machine. A launcher set from outside
# (CMAKE_CXX_COMPILER_LAUNCHER) wins.
find_program(QUORVANE_CCACHE ccache)
get_filename_component(quorvane_repo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(QUORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${quorvane_repo_root} CCACHE_NOHASHDIR=1
      ${QUORVANE_CCACHE})
endif()
