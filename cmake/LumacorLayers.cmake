# The layers of the program, each one library target lumacor_<layer> built from the folder of
# the same name, from the bottom up. A layer links only layers before it in this list, and
# includes headers only of its own folder and of the layers it links directly; both rules fail
# the build. sim/, tests/ and bench/ stand outside the layers and may use any of them.
set(LUMACOR_LAYERS modules protocol panel serial history sharing platform resources alarms windows records
    app)

# Checks the link rule now and adds the target that checks the include rule at every build.
# The library targets defined in `dir` and the folders below it.
function(lumacor_layer_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    lumacor_layer_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  list(FILTER targets INCLUDE REGEX "^lumacor_")
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Checks the link rule now and adds the target that checks the include rule at every build. A
# layer is the library of its folder and any library of a folder inside it (records/reports/).
function(lumacor_enforce_layers)
  set(rules "")
  set(sources "")
  set(earlier "")
  set(all_targets "")
  foreach(layer IN LISTS LUMACOR_LAYERS)
    if(NOT TARGET lumacor_${layer})
      message(FATAL_ERROR "layer ${layer}: no target lumacor_${layer}")
    endif()
    lumacor_layer_targets(${CMAKE_SOURCE_DIR}/${layer} own_targets)
    set(allowed ${layer})
    foreach(target IN LISTS own_targets)
      get_target_property(links ${target} LINK_LIBRARIES)
      foreach(link IN LISTS links)
        if(NOT link MATCHES "^lumacor_(.+)$" OR link IN_LIST own_targets)
          continue()
        endif()
        set(used ${CMAKE_MATCH_1})
        if(used MATCHES "^sim" AND layer STREQUAL "app")
          continue()  # the demo's simulated unit, outside the layers
        endif()
        if(NOT used IN_LIST earlier)
          message(FATAL_ERROR "layer ${layer} (${target}) links ${link}, which is not a layer "
                              "below it (order: ${LUMACOR_LAYERS})")
        endif()
        list(APPEND allowed ${used})
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed_text)
    string(APPEND rules "${layer}=${allowed_text};")
    file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${layer}/*.h ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
    list(APPEND sources ${layer_sources})
    list(APPEND earlier ${layer})
    list(APPEND all_targets ${own_targets})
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
  foreach(target IN LISTS all_targets)
    add_dependencies(${target} lumacor-layer-includes)
  endforeach()
endfunction()
