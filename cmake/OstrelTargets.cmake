# ostrel_library(<name> [DEPS ...])
# One static library per top-level folder, made of every .cpp below it.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ostrel_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program registered with CTest; label "threads" marks tests
# that also run under ThreadSanitizer.
function(ostrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The folders reach the test through its own environment (see test_env.cpp),
  # so helper processes it starts inherit them too.
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_env.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/test_env.cpp TARGET_DIRECTORY ${name}
    PROPERTIES COMPILE_DEFINITIONS
    "OSTREL_TEST_SOURCE_DIR_VALUE=\"${PROJECT_SOURCE_DIR}\";OSTREL_TEST_BINARY_DIR_VALUE=\"${PROJECT_BINARY_DIR}\"")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# ostrel_bench(<name> SOURCES ... [DEPS ...]) - prints figures, never a test.
function(ostrel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# ostrel_program_allocator(<target>)
# The service allocates on one thread what another frees (an alarm item is
# built by the intake and freed after its report on the main thread). glibc's
# malloc takes the allocating arena's lock for every such free; jemalloc
# returns them in batches. The manager keeps glibc's, whose heap it hands
# back after a storm (malloc_trim). Sanitizer and fuzz builds keep their own.
function(ostrel_program_allocator target)
  if(NOT OSTREL_SANITIZE STREQUAL "" OR OSTREL_FUZZ)
    return()
  endif()
  find_library(OSTREL_JEMALLOC_LIBRARY NAMES jemalloc)
  if(NOT OSTREL_JEMALLOC_LIBRARY)
    message(FATAL_ERROR "libjemalloc not found: scripts/setup installs libjemalloc-dev")
  endif()
  target_link_libraries(${target} PRIVATE ${OSTREL_JEMALLOC_LIBRARY})
endfunction()
