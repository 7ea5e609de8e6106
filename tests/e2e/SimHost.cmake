# Tests that run inside a simulated machine (platform/simhost) built from a
# scenario file. Where the machine cannot be had, simhost exits with
# TAMSA_SIMHOST_NO_MACHINE and CTest reports the test as skipped (which
# scripts/test counts as a failure under CI=true).
#
# tamsa_simhost_test(name COMMAND program [args...] [SCENARIO file]
#                    [DISCOVER] [LABELS ...] [ENVIRONMENT ...])
#   Without DISCOVER: one CTest entry `name` that runs the program with its
#   arguments under simhost. A program given as a target name runs from its
#   built file.
#   With DISCOVER: `program` is a GoogleTest target; every test case becomes
#   an entry `name.<case>` of its own, each in its own simulated machine
#   (the program's arguments are added to every case). The case list is
#   read under simhost too, so a target can belong to one such call only.
#   Entries are labelled e2e plus LABELS.
#   FORK_BESIDE_ALLOCATIONS names the cases (Suite.Case) whose child, which
#   allocates, is forked while other threads allocate: labelled so too,
#   they are left out where the allocator does not take its locks around a
#   fork (scripts/test's sanitizer stages).
include_guard(GLOBAL)

set(TAMSA_SIMHOST_NO_MACHINE 77 CACHE INTERNAL "simhost's exit status when no simulated machine can be had")

function(tamsa_simhost_test name)
  cmake_parse_arguments(S "DISCOVER" "SCENARIO" "COMMAND;LABELS;ENVIRONMENT;FORK_BESIDE_ALLOCATIONS" ${ARGN})
  if(NOT S_COMMAND)
    message(FATAL_ERROR "tamsa_simhost_test(${name}): COMMAND is required")
  endif()
  list(POP_FRONT S_COMMAND program)
  set(scenario)
  if(S_SCENARIO)
    get_filename_component(file ${S_SCENARIO} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(scenario --scenario ${file})
  endif()
  set(labels e2e ${S_LABELS})
  set(environment "TAMSA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TAMSA_BINARY_DIR=${CMAKE_BINARY_DIR}" ${S_ENVIRONMENT})

  if(NOT S_DISCOVER)
    if(TARGET ${program})
      set(program $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:simhost> ${scenario} -- ${program} ${S_COMMAND})
    set_tests_properties(${name} PROPERTIES
      LABELS "${labels}"
      SKIP_RETURN_CODE ${TAMSA_SIMHOST_NO_MACHINE}
      ENVIRONMENT "${environment}")
    return()
  endif()

  if(NOT TARGET ${program})
    message(FATAL_ERROR "tamsa_simhost_test(${name} DISCOVER): ${program} is not a target")
  endif()
  set_property(TARGET ${program} PROPERTY CROSSCOMPILING_EMULATOR $<TARGET_FILE:simhost> ${scenario} --)
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}." EXTRA_ARGS ${S_COMMAND}
                       TEST_LIST ${name}_TESTS)
  # List-valued properties do not survive gtest_discover_tests' PROPERTIES;
  # a script that CTest runs after the cases are defined sets them.
  list(TRANSFORM S_FORK_BESIDE_ALLOCATIONS PREPEND "${name}.")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_simhost_properties.cmake)
  file(WRITE ${script}
    "set(fork_beside_allocations \"${S_FORK_BESIDE_ALLOCATIONS}\")\n"
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set(labels \"${labels}\")\n"
    "  list(FIND fork_beside_allocations \"\${test}\" at)\n"
    "  if(NOT at EQUAL -1)\n"
    "    list(APPEND labels fork_beside_allocations)\n"
    "  endif()\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\"\n"
    "    SKIP_RETURN_CODE ${TAMSA_SIMHOST_NO_MACHINE} ENVIRONMENT \"${environment}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
