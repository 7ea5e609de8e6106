# Shared build settings and the helpers every directory uses.
include(GNUInstallDirs)

# The library's own dependencies: a machine that lacks one stops here,
# told what to install, not halfway through the build.
function(tamsa_require found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install ${package}.")
  endif()
endfunction()

find_package(Threads REQUIRED)
# libssl for the TLS set-up library installed with it.
find_package(OpenSSL COMPONENTS Crypto SSL)
tamsa_require(OpenSSL_FOUND "OpenSSL's libcrypto and libssl and their headers (openssl/evp.h)" "libssl-dev")
# Boost's package file may be there without the headers it names.
find_package(Boost)
find_path(TAMSA_BOOST_HEADERS boost/lexical_cast.hpp HINTS ${Boost_INCLUDE_DIRS})
tamsa_require(TAMSA_BOOST_HEADERS "Boost's headers (boost/lexical_cast.hpp)" "libboost-dev")
find_path(CJSON_INCLUDE_DIR cjson/cJSON.h)
find_library(CJSON_LIBRARY cjson)
tamsa_require(CJSON_INCLUDE_DIR "cJSON's header (cjson/cJSON.h)" "libcjson-dev")
tamsa_require(CJSON_LIBRARY "cJSON's library (libcjson.so)" "libcjson-dev")
# The headers, for libcurl's types and option numbers: the library loads
# its HTTP library at run time and never links libcurl. The HTTP library
# build installed with it links libcurl, so that without libcurl it cannot
# be loaded at all.
find_path(CURL_INCLUDE_DIR curl/curl.h)
tamsa_require(CURL_INCLUDE_DIR "libcurl's development headers (curl/curl.h)"
  "libcurl4-openssl-dev, or the headers of any other libcurl build")
find_library(CURL_LIBRARY NAMES curl)
tamsa_require(CURL_LIBRARY "libcurl's library (libcurl.so)" "libcurl4-openssl-dev, or any other libcurl's development files")

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

add_library(tamsa_cjson INTERFACE)
target_include_directories(tamsa_cjson INTERFACE ${CJSON_INCLUDE_DIR})
target_link_libraries(tamsa_cjson INTERFACE ${CJSON_LIBRARY})

# Source and build paths in debug information and in the texts of
# __FILE__, for what is installed: it keeps none of the folders it was
# built in.
set(TAMSA_NO_TREE_PATHS -ffile-prefix-map=${CMAKE_BINARY_DIR}=. -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Warnings for everything built here.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TAMSA_WERROR)
  add_compile_options(-Werror)
endif()
# The frequency synthesis depends on exact double arithmetic.
add_compile_options(-fno-fast-math)

if(TAMSA_SANITIZE)
  add_compile_options(-fsanitize=${TAMSA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAMSA_SANITIZE})
endif()

# Stand-ins of the platform libraries are built into one folder that tests
# put on LD_LIBRARY_PATH; variants go into folders of their own below it.
set(TAMSA_PLATFORM_LIBDIR ${CMAKE_BINARY_DIR}/platform/lib)
set(TAMSA_PLATFORM_VARIANTDIR ${CMAKE_BINARY_DIR}/platform/variants)
# The HTTP library build and its TLS set-up library made for use go into a
# folder of their own, which no library of the build tree looks into, and
# are installed into the private folder "tamsa" beside the library, where
# the installed library looks first.
set(TAMSA_FOR_USE_LIBDIR ${CMAKE_BINARY_DIR}/platform/for-use)
set(TAMSA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tamsa)
if(BUILD_TESTING)
  file(MAKE_DIRECTORY ${TAMSA_PLATFORM_LIBDIR} ${TAMSA_PLATFORM_VARIANTDIR})
endif()

# Adds every direct subdirectory of DIR that has a CMakeLists.txt, so that
# components can add their tests, stand-ins and benchmarks without editing
# a shared list.
function(tamsa_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/${child})
      if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
        add_subdirectory(${dir}/${child})
      else()
        tamsa_add_subdirectories(${dir}/${child})
      endif()
    endif()
  endforeach()
endfunction()

# tamsa_unit_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [NO_CORE])
# One CTest entry per test case, each in its own process.
function(tamsa_unit_test name)
  cmake_parse_arguments(T "NO_CORE;NO_GMOCK_MAIN" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_NO_CORE)
    target_link_libraries(${name} PRIVATE tamsa_core)
  endif()
  if(NOT T_NO_GMOCK_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gmock_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests)
  # gtest_discover_tests flattens list-valued PROPERTIES (every label and
  # variable after the first is lost), so the properties are set by a
  # script of our own that CTest runs after the discovered tests exist.
  set(labels unit ${T_LABELS})
  set(environment "LD_LIBRARY_PATH=${TAMSA_PLATFORM_LIBDIR}" "TAMSA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                  "TAMSA_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENVIRONMENT})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS)
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties_file}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# tamsa_bench(name SOURCES ... [LIBS ...] [SIMHOST]): a Google Benchmark program, run by
# scripts/bench. With SIMHOST it runs inside a simulated machine: a file
# name.simhost beside the program tells scripts/bench so.
function(tamsa_bench name)
  cmake_parse_arguments(B "SIMHOST" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(B_SIMHOST)
    file(WRITE ${CMAKE_BINARY_DIR}/bench/${name}.simhost "")
    add_dependencies(${name} simhost)
  endif()
endfunction()

# tamsa_platform_library(name SONAME SOURCES ... [LIBS ...] [DEFINES ...] [VARIANT dir] [EXPORTS_MAP file]
#                        [FOR_USE])
# A stand-in of a platform library. Only the entry points it marks visible are exported.
# With EXPORTS_MAP, only the names of that version script leave it (the standard
# library's template instances would be exported besides), and no unique symbol
# makes the loader keep it after dlclose (tests check that a load closes it again).
# FOR_USE: the library made for use instead, installed into the private folder and,
# like the library itself, keeping no path of the tree.
function(tamsa_platform_library target)
  cmake_parse_arguments(P "FOR_USE" "OUTPUT_NAME;SONAME;VARIANT;EXPORTS_MAP" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_library(${target} SHARED ${P_SOURCES})
  set(outdir ${TAMSA_PLATFORM_LIBDIR})
  if(P_VARIANT)
    set(outdir ${TAMSA_PLATFORM_VARIANTDIR}/${P_VARIANT})
  endif()
  if(P_FOR_USE)
    set(outdir ${TAMSA_FOR_USE_LIBDIR})
    target_compile_options(${target} PRIVATE ${TAMSA_NO_TREE_PATHS})
    install(TARGETS ${target} LIBRARY DESTINATION ${TAMSA_PRIVATE_LIBDIR})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${P_OUTPUT_NAME}
    PREFIX ""
    SUFFIX ""
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,-soname,${P_SONAME} -Wl,--exclude-libs,ALL)
  target_compile_definitions(${target} PRIVATE ${P_DEFINES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  if(P_EXPORTS_MAP)
    target_link_options(${target} PRIVATE -Wl,--version-script=${P_EXPORTS_MAP})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${P_EXPORTS_MAP})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
  endif()
endfunction()

# tamsa_fuzz_target(name SOURCES ... [LIBS ...] [SECONDS n]): a libFuzzer program
# and its bounded CTest run. Seeds come from the folder "seeds" beside it.
function(tamsa_fuzz_target name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include ${F_INCLUDES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${corpus} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
