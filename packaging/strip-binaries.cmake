# CPack runs this on its staging tree before it packs it: strips the programs and their modules
# as Debian's dh_strip does, the compiler's .comment and .note sections included, which a plain
# strip leaves in.
file(GLOB lumacor_staged_programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/lumacor/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/*/lumacor/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/lib/lumacor/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/lib/*/lumacor/*")
foreach(program ${lumacor_staged_programs})
  execute_process(COMMAND ${CPACK_LUMACOR_STRIP} --remove-section=.comment --remove-section=.note
                          ${program}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()
