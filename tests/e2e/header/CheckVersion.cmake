# The version tamsa.h gives (REPORT prints it) against the project's
# (VERSION), and against what an install of the build tree (BUILD_DIR) into
# a fresh prefix below WORK_DIR reports through pkg-config and through the
# CMake package (its libdir LIBDIR).
execute_process(COMMAND ${REPORT} OUTPUT_VARIABLE header OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT header STREQUAL VERSION)
  message(FATAL_ERROR "tamsa.h gives the version \"${header}\", the project is ${VERSION}")
endif()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD_DIR} failed:\n${log}")
endif()

find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
  ${PKG_CONFIG} --modversion libtamsa OUTPUT_VARIABLE pc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT pc STREQUAL header)
  message(FATAL_ERROR "the installed libtamsa.pc gives the version \"${pc}\", tamsa.h ${header}")
endif()

# What find_package(tamsa) is told when it asks for the header's version.
set(PACKAGE_FIND_VERSION ${header})
string(REGEX MATCH "^[0-9]+" PACKAGE_FIND_VERSION_MAJOR "${header}")
include(${prefix}/${LIBDIR}/cmake/tamsa/tamsaConfigVersion.cmake)
if(NOT PACKAGE_VERSION STREQUAL header OR NOT PACKAGE_VERSION_EXACT)
  message(FATAL_ERROR "the installed CMake package gives the version \"${PACKAGE_VERSION}\", tamsa.h ${header}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "tamsa.h, libtamsa.pc and the CMake package: ${header}")
