# The program's modules: libraries of their own that the program loads only when a run first
# needs them (modules/module_loading.h), so that what they link is not loaded otherwise. On
# Windows they lie beside the executable; elsewhere in <libdir>/lumacor. The build tree keeps
# the same layout relative to the executables' folder as the installed tree, so the program
# finds them in either from the folder of its executable.
include(GNUInstallDirs)
if(WIN32)
  set(LUMACOR_MODULE_RELATIVE_DIR ".")
  set(LUMACOR_MODULE_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(LUMACOR_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/lumacor)
  file(RELATIVE_PATH LUMACOR_MODULE_RELATIVE_DIR ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR}/lumacor)
endif()

# Tells `target`'s sources where the modules are relative to the executable (LUMACOR_MODULE_DIR).
function(lumacor_module_dir_definition target)
  target_compile_definitions(${target} PRIVATE LUMACOR_MODULE_DIR="${LUMACOR_MODULE_RELATIVE_DIR}")
endfunction()

# lumacor_add_module(TARGET FILE-NAME SOURCES...): a module named FILE-NAME (no "lib", the
# system's suffix), built where the program looks for it and installed there.
function(lumacor_add_module target name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${LUMACOR_MODULE_RELATIVE_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${LUMACOR_MODULE_RELATIVE_DIR})
  # Windows finds a module beside the executable only: the tests' folder needs its own copy.
  if(WIN32 AND LUMACOR_BUILD_TESTS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/tests)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${LUMACOR_MODULE_INSTALL_DIR}
                            RUNTIME DESTINATION ${LUMACOR_MODULE_INSTALL_DIR})
endfunction()
