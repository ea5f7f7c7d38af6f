# The include check of the layers (cmake/check_layers.cmake), run before the
# util library builds and again whenever a source under src/ changes.
file(GLOB_RECURSE _layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cpp)
set(_layer_stamp ${CMAKE_BINARY_DIR}/layers.stamp)
add_custom_command(OUTPUT ${_layer_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${_layer_stamp}
    -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  DEPENDS ${_layer_sources} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake ${CMAKE_SOURCE_DIR}/cmake/layer_order.cmake
  COMMENT "Checking the direction of includes" VERBATIM)
add_custom_target(tavrolin_layers DEPENDS ${_layer_stamp})
