# One library target per area; tests and benchmarks one executable per area.
#
#   zeld_area(<name> [RECURSE] [DIRS <dir>...] [PUBLIC_INCLUDE <dir>...]
#             [DEPS <target>...] [PRIVATE_DEPS <target>...])
#
# Sources are the *.cpp, *.cc, *.c and *.S files of the area's directory and
# of each extra DIRS entry (relative to it); RECURSE takes subdirectories too.
# An area with no sources yet makes no target. A dependency on another area
# must point down the link order of ZELD_AREA_NAMES: one pointing up fails
# here, so the target graph cannot form a cycle.
function(zeld_area name)
  cmake_parse_arguments(A "RECURSE" "" "DIRS;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  set(globs)
  foreach(d "." ${A_DIRS})
    foreach(ext cpp cc c S)
      list(APPEND globs "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.${ext}")
    endforeach()
  endforeach()
  if(A_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
  endif()
  if(NOT sources)
    return()
  endif()
  list(FIND ZELD_AREA_NAMES ${name} own_index)
  if(own_index LESS 0)
    message(FATAL_ERROR "area ${name} is not listed in ZELD_AREAS")
  endif()
  foreach(kind DEPS PRIVATE_DEPS)
    set(kept_${kind})
    foreach(dep IN LISTS A_${kind})
      list(FIND ZELD_AREA_NAMES ${dep} dep_index)
      if(dep_index GREATER_EQUAL own_index)
        message(FATAL_ERROR "area ${name} depends on ${dep}, which comes after it in the link order")
      endif()
      if(dep_index GREATER_EQUAL 0 AND NOT TARGET ${dep})
        continue()  # an earlier area that has no sources yet
      endif()
      list(APPEND kept_${kind} ${dep})
    endforeach()
  endforeach()
  add_library(${name} STATIC ${sources})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${kept_DEPS} PRIVATE ${kept_PRIVATE_DEPS})
endfunction()

# Collects the *.cpp files of the current directory, or nothing.
function(_zeld_dir_sources out)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

#   zeld_area_tests(<area-target> [DEPS <target>...])
# Builds test_<area> from the *.cpp files of the current directory and
# registers every test with CTest. Test data lies in ./data, whose path the
# tests read from ZELD_TEST_DATA.
function(zeld_area_tests area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  _zeld_dir_sources(sources)
  if(NOT sources OR NOT TARGET ${area})
    return()
  endif()
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE ${area} ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(test_${area} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(test_${area} PRIVATE
    ZELD_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 60)
endfunction()

#   zeld_area_bench(<area-target> [DEPS <target>...])
function(zeld_area_bench area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  _zeld_dir_sources(sources)
  if(NOT sources OR NOT TARGET ${area})
    return()
  endif()
  add_executable(bench_${area} ${sources})
  target_link_libraries(bench_${area} PRIVATE ${area} ${A_DEPS} benchmark::benchmark_main)
  # Benchmarks reuse the tests' sample builders.
  target_include_directories(bench_${area} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
endfunction()
