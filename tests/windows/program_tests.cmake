# Tests of the whole Windows program's core under Wine, built in the windows preset's tree with
# the program's own libraries (QUORVANE_WINDOWS_TESTS). ctest in build/windows runs them through
# tests/support/wine-run.sh, in a Wine prefix of their own.
# Included from the top-level CMakeLists.txt.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)

set(tests ${PROJECT_SOURCE_DIR}/tests)
add_executable(quorvane_program_tests EXCLUDE_FROM_ALL
  ${tests}/windows/test_program_files.cpp
  ${tests}/support/temp_dir.cpp)
target_include_directories(quorvane_program_tests PRIVATE ${tests} ${tests}/windows)
target_link_libraries(quorvane_program_tests PRIVATE quorvane_core gtest gtest_main)
# In a folder of its own below the programs: its resource_path is there, where a test puts a
# stale copy of a resource without touching the program's.
set_target_properties(quorvane_program_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tests)
# The resources as the source tree has them, through Wine's drive Z: (the root of the machine).
string(JOIN "," resource_list ${QUORVANE_RESOURCE_FILES})
target_compile_definitions(quorvane_program_tests PRIVATE
  QUORVANE_SOURCE_RESOURCES="Z:${PROJECT_SOURCE_DIR}/resources"
  QUORVANE_RESOURCE_LIST="${resource_list}")
add_dependencies(quorvane_program_tests quorvane-cli)

add_test(NAME windows_program_tests
  COMMAND bash ${tests}/support/wine-run.sh $<TARGET_FILE:quorvane_program_tests>)
