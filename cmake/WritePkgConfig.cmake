# Writes libtamsa.pc, at the configure or, for an absolute libdir, at the
# install. Given TAMSA_PC_VERSION, TAMSA_PC_PREFIX, TAMSA_PC_LIBDIR and
# TAMSA_PC_INCLUDEDIR (as GNUInstallDirs gives them, relative to the
# prefix or absolute) and TAMSA_PC_FILE.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TAMSA_PC_${dir}}")
    set(TAMSA_PC_${dir}_FULL "${TAMSA_PC_${dir}}")
  else()
    set(TAMSA_PC_${dir}_FULL "\${prefix}/${TAMSA_PC_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/libtamsa.pc.in ${TAMSA_PC_FILE} @ONLY)
