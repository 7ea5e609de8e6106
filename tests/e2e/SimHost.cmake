# tamsa_simhost_test(name COMMAND program [args...] [SCENARIO file] [LABELS ...] [ENVIRONMENT ...])
# A CTest entry that runs a program inside a simulated machine (platform/simhost)
# built from a scenario file. A program given as a target name runs from its
# built file. Where the machine cannot be had, simhost exits with
# TAMSA_SIMHOST_NO_MACHINE and CTest reports the test as skipped.
include_guard(GLOBAL)

set(TAMSA_SIMHOST_NO_MACHINE 77)

function(tamsa_simhost_test name)
  cmake_parse_arguments(S "" "SCENARIO" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT S_COMMAND)
    message(FATAL_ERROR "tamsa_simhost_test(${name}): COMMAND is required")
  endif()
  list(POP_FRONT S_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  set(scenario)
  if(S_SCENARIO)
    get_filename_component(file ${S_SCENARIO} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(scenario --scenario ${file})
  endif()
  add_test(NAME ${name}
           COMMAND $<TARGET_FILE:simhost> ${scenario} -- ${program} ${S_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS "e2e;${S_LABELS}"
    SKIP_RETURN_CODE ${TAMSA_SIMHOST_NO_MACHINE}
    ENVIRONMENT "TAMSA_SOURCE_DIR=${CMAKE_SOURCE_DIR};TAMSA_BINARY_DIR=${CMAKE_BINARY_DIR};${S_ENVIRONMENT}")
endfunction()
