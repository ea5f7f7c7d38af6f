# The include check against small trees beside the real folder order: an
# include down the order passes; an include up it, across one line, or from a
# folder on no line fails, naming the file.
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -P check_layers_test.cmake
set(cases
  # name | file under src/ | its include | expected: pass or the text the failure names
  "down|tavrolin/reporting/a.h|tavrolin/records/store.h|pass"
  "own_folder|tavrolin/logs/a.h|tavrolin/logs/log_cache.h|pass"
  "subfolder|tavrolin/detection/detectors/a.h|tavrolin/detection/engine.h|pass"
  "library|tavrolin/util/a.h|gtest/gtest.h|pass"
  "up|tavrolin/records/a.h|tavrolin/limits/pace.h|src/tavrolin/records/a.h (tavrolin/records) includes"
  "side_by_side|tavrolin/detection/a.h|tavrolin/logs/log_cache.h|src/tavrolin/detection/a.h (tavrolin/detection) includes"
  "into_app|tavrolin/tray/a.h|app/agent_parts.h|src/tavrolin/tray/a.h (tavrolin/tray) includes"
  "unlisted_folder|tavrolin/newfolder/a.h|tavrolin/util/json.h|its folder tavrolin/newfolder/ is in no line"
  "unlisted_include|tavrolin/reporting/a.h|tavrolin/newfolder/b.h|of a folder in no line")
set(failed "")
foreach(row ${cases})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 header)
  list(GET fields 3 expected)
  set(tree ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${tree})
  file(COPY ${SOURCE_DIR}/cmake/layer_order.cmake DESTINATION ${tree}/cmake)
  file(WRITE ${tree}/src/${file} "#pragma once\n#include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DSTAMP=${tree}/stamp
                  -P ${SOURCE_DIR}/cmake/check_layers.cmake
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "pass")
    if(NOT code EQUAL 0)
      string(APPEND failed "\n  ${name}: should pass, failed with ${err}")
    endif()
  else()
    string(FIND "${err}" "${expected}" at)
    if(code EQUAL 0 OR at EQUAL -1)
      string(APPEND failed "\n  ${name}: should fail naming \"${expected}\", gave ${code}: ${err}")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "layer check cases failed:${failed}")
endif()
