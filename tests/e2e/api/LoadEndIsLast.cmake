# The initialiser that marks the end of the library's load (LoadedWhole.cpp)
# must be the last of LIBRARY's: a child forked after it, but before one
# that follows, would take the load for whole and find that one's objects
# missing. The list is the .init_array section; each entry is relocated to
# its function's address, which the symbol table names.
find_program(READELF readelf REQUIRED)
find_program(NM nm REQUIRED)

execute_process(COMMAND ${READELF} -SW ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT sections MATCHES "\\.init_array +INIT_ARRAY +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)")
  message(FATAL_ERROR "${LIBRARY} has no .init_array section:\n${sections}")
endif()
math(EXPR last "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2} - 8" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" last "${last}")

execute_process(COMMAND ${READELF} -rW ${LIBRARY} OUTPUT_VARIABLE relocations RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT relocations MATCHES "\n0*${last} +[0-9a-f]+ +R_X86_64_RELATIVE +([0-9a-f]+)")
  message(FATAL_ERROR "no relocation of the last .init_array entry (${last}) in ${LIBRARY}")
endif()
set(function ${CMAKE_MATCH_1})

execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT symbols MATCHES "(^|\n)0*${function} [tT] ([^\n]*)")
  message(FATAL_ERROR "no symbol at ${function}, the last initialiser of ${LIBRARY}")
endif()
set(name "${CMAKE_MATCH_2}")
if(NOT name MATCHES "markLoadEnd")
  message(FATAL_ERROR "the last initialiser of ${LIBRARY} is ${name}, not the mark of the load's end")
endif()
