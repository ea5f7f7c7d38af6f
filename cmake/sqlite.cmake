# SQLite from the amalgamation that scripts/fetch_sqlite.sh unpacks (pinned and hash-checked).
set(TAVROLIN_SQLITE_DIR ${CMAKE_SOURCE_DIR}/third_party/sqlite)
if(NOT EXISTS ${TAVROLIN_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "third_party/sqlite/sqlite3.c is missing: run scripts/setup.sh")
endif()
add_library(tavrolin_sqlite STATIC ${TAVROLIN_SQLITE_DIR}/sqlite3.c)
target_include_directories(tavrolin_sqlite SYSTEM PUBLIC ${TAVROLIN_SQLITE_DIR})
target_compile_definitions(tavrolin_sqlite PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED)
# The amalgamation is third-party code: optimise it even in debug builds, no warnings.
target_compile_options(tavrolin_sqlite PRIVATE -O2 -w)
if(NOT WIN32)
  target_link_libraries(tavrolin_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
set_target_properties(tavrolin_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)
