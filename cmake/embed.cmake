# Files embedded into the core library at build time (the dashboard page).
# Each src/tavrolin/**/*.html becomes a generated .cpp that defines
#   extern const std::string_view tavrolin_embedded_<name>;  (name: file stem, "-" -> "_")
file(GLOB_RECURSE TAVROLIN_EMBED_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tavrolin/*.html)
foreach(_f ${TAVROLIN_EMBED_FILES})
  get_filename_component(_stem ${_f} NAME_WE)
  string(REPLACE "-" "_" _name ${_stem})
  set(_out ${CMAKE_BINARY_DIR}/embedded/${_name}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_f} -DOUTPUT=${_out} -DNAME=${_name} -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${_f} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake VERBATIM)
  target_sources(tavrolin_core PRIVATE ${_out})
endforeach()
