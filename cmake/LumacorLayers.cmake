# The layers of the program, each one library target lumacor_<layer> built from the folder of
# the same name, from the bottom up. A layer links only layers before it in this list, and
# includes headers only of its own folder and of the layers it links directly; both rules fail
# the build. sim/, tests/ and bench/ stand outside the layers and may use any of them.
set(LUMACOR_LAYERS protocol panel serial history sharing platform resources alarms windows records
    app)

# Checks the link rule now and adds the target that checks the include rule at every build.
function(lumacor_enforce_layers)
  set(rules "")
  set(sources "")
  set(earlier "")
  foreach(layer IN LISTS LUMACOR_LAYERS)
    set(target lumacor_${layer})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "layer ${layer}: no target ${target}")
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    set(allowed ${layer})
    foreach(link IN LISTS links)
      if(link MATCHES "^lumacor_(.+)$")
        set(used ${CMAKE_MATCH_1})
        if(used STREQUAL "sim" AND layer STREQUAL "app")
          continue()  # the demo's simulated unit, outside the layers
        endif()
        if(NOT used IN_LIST earlier)
          message(FATAL_ERROR "layer ${layer} links ${link}, which is not a layer below it "
                              "(order: ${LUMACOR_LAYERS})")
        endif()
        list(APPEND allowed ${used})
      endif()
    endforeach()
    list(JOIN allowed "," allowed_text)
    string(APPEND rules "${layer}=${allowed_text};")
    file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${layer}/*.h ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
    list(APPEND sources ${layer_sources})
    list(APPEND earlier ${layer})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layer-includes.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DLAYERS=${LUMACOR_LAYERS}"
            "-DRULES=${rules}" -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_layer_includes.cmake
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/cmake/check_layer_includes.cmake
    COMMENT "Checking that each layer includes only the layers it links"
    VERBATIM)
  add_custom_target(lumacor-layer-includes ALL DEPENDS ${stamp})
  foreach(layer IN LISTS LUMACOR_LAYERS)
    add_dependencies(lumacor_${layer} lumacor-layer-includes)
  endforeach()
endfunction()
