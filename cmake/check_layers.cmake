# Fails when a source includes a header of a layer above its own:
#   util (no dependencies) <- platform <- the core's subsystems <- the program,
# and within the core, detection never includes usage (usage serves detection
# through DetectorContext). Run by the build (cmake/layers.cmake):
#   cmake -DSOURCE_DIR=<dir> -DSTAMP=<file> -P check_layers.cmake
set(_rules
  # folder under src/ | the include prefixes (regular expressions) it may not use
  "tavrolin/util|platform/|tavrolin/[^u]|tavrolin/u[^t]|agent_main"
  "platform|tavrolin/[^u]|tavrolin/u[^t]|agent_main"
  "tavrolin|agent_main"
  "tavrolin/detectors|tavrolin/usage/")
set(_failures "")
foreach(_rule ${_rules})
  string(REPLACE "|" ";" _parts "${_rule}")
  list(GET _parts 0 _dir)
  list(SUBLIST _parts 1 -1 _forbidden)
  file(GLOB_RECURSE _files ${SOURCE_DIR}/src/${_dir}/*.h ${SOURCE_DIR}/src/${_dir}/*.cpp)
  foreach(_f ${_files})
    file(STRINGS ${_f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(_line ${_includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" _header "${_line}")
      foreach(_bad ${_forbidden})
        if(_header MATCHES "^${_bad}")
          file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_f})
          string(APPEND _failures "\n  ${_rel} includes \"${_header}\"")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(_failures)
  message(FATAL_ERROR "include against the direction of the layers:${_failures}")
endif()
file(TOUCH ${STAMP})
