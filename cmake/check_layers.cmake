# Fails when a source includes a header of a layer above its own:
#   util (no dependencies) <- platform <- the core's subsystems <- app (the wiring
# and the program's entry points). Within the core the subsystems stand in one
# order, each including only those before it:
#   records <- detection <- logs <- usage_tools <- enrichment <- reporting
#   <- dashboard, the account link (account) stands on reporting, and tray
#   (the menu) uses records and reporting only: app wires the account in.
# Detection never includes the usage side: logs serve the detectors through
# DetectorContext, wired in app. Run by the build (cmake/layers.cmake):
#   cmake -DSOURCE_DIR=<dir> -DSTAMP=<file> -P check_layers.cmake
set(_rules
  # folder under src/ | the include prefixes (regular expressions) it may not use
  "tavrolin/util|platform/|tavrolin/[^u]|tavrolin/u[^t]|app/"
  "platform|tavrolin/[^u]|tavrolin/u[^t]|app/"
  "tavrolin|app/"
  "tavrolin/records|tavrolin/detection/|tavrolin/logs/|tavrolin/usage_tools/|tavrolin/enrichment/|tavrolin/reporting/|tavrolin/dashboard/|tavrolin/tray/|tavrolin/account/"
  "tavrolin/detection|tavrolin/logs/|tavrolin/usage_tools/|tavrolin/enrichment/|tavrolin/reporting/|tavrolin/dashboard/|tavrolin/tray/|tavrolin/account/"
  "tavrolin/logs|tavrolin/detection/|tavrolin/usage_tools/|tavrolin/enrichment/|tavrolin/reporting/|tavrolin/dashboard/|tavrolin/tray/|tavrolin/account/"
  "tavrolin/usage_tools|tavrolin/detection/|tavrolin/enrichment/|tavrolin/reporting/|tavrolin/dashboard/|tavrolin/tray/|tavrolin/account/"
  "tavrolin/enrichment|tavrolin/reporting/|tavrolin/dashboard/|tavrolin/tray/|tavrolin/account/"
  "tavrolin/reporting|tavrolin/dashboard/|tavrolin/tray/|tavrolin/account/"
  "tavrolin/dashboard|tavrolin/tray/|tavrolin/account/"
  "tavrolin/account|tavrolin/dashboard/|tavrolin/tray/"
  "tavrolin/tray|tavrolin/detection/|tavrolin/logs/|tavrolin/usage_tools/|tavrolin/enrichment/|tavrolin/dashboard/|tavrolin/account/")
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
