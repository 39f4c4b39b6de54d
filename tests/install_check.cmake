# Installs the build into a fresh prefix and checks that the one binary lands
# in PREFIX/bin and runs from there.
# usage: cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with ${status}")
endif()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
if(NOT installed STREQUAL "bin/quillmar")
  message(FATAL_ERROR "installed files: '${installed}', expected only bin/quillmar")
endif()
execute_process(COMMAND "${PREFIX}/bin/quillmar" ERROR_VARIABLE banner RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT banner MATCHES "^\nProgram:\tquillmar\nVersion:\t0\\.2\\.0")
  message(FATAL_ERROR "installed binary: status ${status}, standard error '${banner}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
