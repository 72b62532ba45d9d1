# One library target per area; tests and benchmarks one executable per area.
#
#   zeld_area(<name> [RECURSE] [UNBATCHED] [DIRS <dir>...] [PUBLIC_INCLUDE <dir>...]
#             [DEPS <target>...] [PRIVATE_DEPS <target>...] [FUZZ_READERS <file>...])
#
# Sources are the *.cpp, *.cc, *.c and *.S files of the area's directory and
# of each extra DIRS entry (relative to it); RECURSE takes subdirectories too.
# An area of headers only gets an INTERFACE target, so that its users can
# name it; an area with neither makes no target. A dependency on another area
# must point down the link order of ZELD_AREA_NAMES and name an area that has
# a target. zeld_check_area_links() checks the finished graph, however the
# links were made. UNBATCHED keeps the area's units out of ZELD_LIB_UNITY_BATCH
# batches: its units repeat file-local names (the hash functions' helpers,
# the two range proofs' generators) and cost little to compile alone.
# FUZZ_READERS names the units of an area built without fuzzing coverage
# (ZELD_FUZZ_UNCOVERED_AREAS) that read outside bytes and so keep it.

# Every object outside Debug builds keeps the build type's optimisation but
# carries line tables only: full debug information is a fifth of a library
# unit's compile time, and backtraces and profiles need no more.
set(ZELD_DEBUG_INFO_FLAGS "-g1" CACHE STRING
    "Debug information flags of every C and C++ object outside Debug builds (empty: the build type's own)")
foreach(flag IN LISTS ZELD_DEBUG_INFO_FLAGS)
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:${flag}>")
endforeach()
# Most library units parse the same large headers before a little code of
# their own; ZELD_PCH_<area> (cmake/BuildCost.cmake) names them per area.
option(ZELD_LIB_PCH "Precompile the shared headers of the libraries that name them" ON)
# ccache caches an object compiled on a precompiled header only with the
# sloppiness that the top-level launcher gives it; under another ccache
# launcher such objects compile uncached, and the cache is the better saving.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "pch_defines")
  set(ZELD_PCH_USABLE OFF)
else()
  set(ZELD_PCH_USABLE ON)
endif()

# ZELD_PCH_UNITS_<area>, when set, is a regular expression on the source
# paths below the area's directory: only the units it matches take the
# precompiled header, so that the area's light units do not load it.
# ZELD_PCH_REUSE_<area> names an earlier area whose precompiled header the
# area's units load instead of writing their own (the two must compile with
# the same flags): writing a large one costs more than parsing it once.
# On a machine of few cores a cold build is mostly the same large headers
# parsed and the same templates instantiated again in unit after unit; a tree
# built to be tested there (scripts/test.sh below 8 jobs) compiles each area's
# C++ units that many at a time, runs of consecutive files, so that a clash of
# file-local names shows in every tree so built. 0 compiles each unit alone.
set(ZELD_LIB_UNITY_BATCH 0 CACHE STRING "C++ units of a library that one batch holds (0: each alone)")

function(_zeld_library_compile name sources unbatched)
  zeld_lean_gc(${name})
  if(ZELD_LIB_UNITY_BATCH GREATER 0 AND NOT unbatched)
    set(units)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|cc)$")
        cmake_path(SET unit NORMALIZE "${source}")
        list(APPEND units "${unit}")
      endif()
    endforeach()
    # An area's folder ("./") and a folder it names may both find a file.
    list(REMOVE_DUPLICATES units)
    if(units)
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      cmake_language(EVAL CODE
        "cmake_language(DEFER CALL _zeld_unity_batches ${name} ${ZELD_LIB_UNITY_BATCH} [[${units}]])")
    endif()
  endif()
  set(reuse "${ZELD_PCH_REUSE_${name}}")
  if(ZELD_LIB_PCH AND ZELD_PCH_USABLE AND reuse AND ZELD_PCH_${reuse})
    target_precompile_headers(${name} REUSE_FROM ${reuse})
  endif()
  if(ZELD_LIB_PCH AND ZELD_PCH_USABLE AND (ZELD_PCH_${name} OR (reuse AND ZELD_PCH_${reuse})))
    foreach(header IN LISTS ZELD_PCH_${name})
      target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    if(DEFINED ZELD_PCH_UNITS_${name})
      foreach(source IN LISTS sources)
        file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${source}")
        if(NOT rel MATCHES "${ZELD_PCH_UNITS_${name}}")
          set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endif()
  endif()
endfunction()

function(zeld_area name)
  cmake_parse_arguments(A "RECURSE;UNBATCHED" "" "DIRS;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS;FUZZ_READERS" ${ARGN})
  set(globs)
  set(header_globs)
  foreach(d "." ${A_DIRS})
    foreach(ext cpp cc c S)
      list(APPEND globs "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.${ext}")
    endforeach()
    foreach(ext h hpp inl)
      list(APPEND header_globs "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.${ext}")
    endforeach()
  endforeach()
  if(A_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${header_globs})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
    file(GLOB headers CONFIGURE_DEPENDS ${header_globs})
  endif()
  if(NOT sources AND NOT headers)
    return()
  endif()
  list(FIND ZELD_AREA_NAMES ${name} own_index)
  if(own_index LESS 0)
    message(FATAL_ERROR "area ${name} is not listed in ZELD_AREAS")
  endif()
  foreach(kind DEPS PRIVATE_DEPS)
    foreach(dep IN LISTS A_${kind})
      list(FIND ZELD_AREA_NAMES ${dep} dep_index)
      if(dep_index GREATER_EQUAL own_index)
        message(FATAL_ERROR "area ${name} depends on ${dep}, which comes after it in the link order")
      endif()
      if(dep_index GREATER_EQUAL 0 AND NOT TARGET ${dep})
        message(FATAL_ERROR "area ${name} depends on ${dep}, which has no target")
      endif()
    endforeach()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    _zeld_library_compile(${name} "${sources}" ${A_UNBATCHED})
    zeld_fuzz_uncovered(${name} ${name})
    set(normalized)
    foreach(source IN LISTS sources)
      cmake_path(SET unit NORMALIZE "${source}")
      list(APPEND normalized "${unit}")
    endforeach()
    set(readers)
    foreach(file IN LISTS A_FUZZ_READERS)
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE reader)
      if(NOT reader IN_LIST normalized)
        message(FATAL_ERROR "area ${name}: FUZZ_READERS names ${file}, which is none of its units")
      endif()
      list(APPEND readers "${reader}")
    endforeach()
    set(batched OFF)
    if(ZELD_LIB_UNITY_BATCH GREATER 0 AND NOT A_UNBATCHED)
      set(batched ON)
    endif()
    zeld_fuzz_readers(${name} ${batched} ${readers})
    if(A_PUBLIC_INCLUDE)
      target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
    endif()
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    if(A_PRIVATE_DEPS)
      message(FATAL_ERROR "area ${name} has no sources, so it cannot have private dependencies")
    endif()
    add_library(${name} INTERFACE)
    if(A_PUBLIC_INCLUDE)
      target_include_directories(${name} INTERFACE ${A_PUBLIC_INCLUDE})
    endif()
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# Strips the generator expressions CMake itself wraps around link items
# ($<LINK_ONLY:x>, $<LINK_LIBRARY:feature,x>) down to the item.
function(_zeld_link_item item out)
  set(v "${item}")
  while(v MATCHES "^\\$<[A-Z_]+:(.*)>$")
    set(v "${CMAKE_MATCH_1}")
    if(v MATCHES "^[A-Z_]+,(.*)$")
      set(v "${CMAKE_MATCH_1}")
    endif()
  endwhile()
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

# The targets `target` links, directly or through its interface, with
# aliases resolved; items that name no target (files, flags) are dropped.
function(_zeld_target_links target out)
  set(links)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND links ${iface})
  endif()
  set(result)
  foreach(item IN LISTS links)
    _zeld_link_item("${item}" dep)
    if(TARGET "${dep}")
      get_target_property(real "${dep}" ALIASED_TARGET)
      if(real)
        set(dep "${real}")
      endif()
      list(APPEND result "${dep}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The areas `target` reaches: those it links and those behind any chain of
# targets that are not areas (an area's own links are checked for that
# area). `out` gets pairs of an area and the path to it, "a -> b -> area".
function(_zeld_reached_areas target out)
  _zeld_target_links(${target} todo)
  set(paths)
  foreach(dep IN LISTS todo)
    list(APPEND paths "${target} -> ${dep}")
  endforeach()
  set(seen ${target} ${todo})
  set(result)
  while(todo)
    list(POP_FRONT todo dep)
    list(POP_FRONT paths path)
    if(dep IN_LIST ZELD_AREA_NAMES)
      list(APPEND result "${dep}" "${path}")
      continue()
    endif()
    _zeld_target_links(${dep} next)
    foreach(n IN LISTS next)
      if(NOT n IN_LIST seen)
        list(APPEND seen ${n})
        list(APPEND todo ${n})
        list(APPEND paths "${path} -> ${n}")
      endif()
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Fails configuration when any area target reaches an area at or after its
# own place in the link order, whether through zeld_area, a later raw
# target_link_libraries or a target outside the areas that links onwards.
# Run once every area has been added.
function(zeld_check_area_links)
  set(errors)
  list(LENGTH ZELD_AREA_NAMES count)
  math(EXPR last "${count} - 1")
  foreach(own_index RANGE ${last})
    list(GET ZELD_AREA_NAMES ${own_index} name)
    if(NOT TARGET ${name})
      continue()
    endif()
    _zeld_reached_areas(${name} reached)
    while(reached)
      list(POP_FRONT reached dep path)
      list(FIND ZELD_AREA_NAMES "${dep}" dep_index)
      if(dep_index GREATER_EQUAL own_index)
        if(path STREQUAL "${name} -> ${dep}")
          list(APPEND errors "area ${name} links ${dep}, which does not come before it in the link order")
        else()
          list(APPEND errors "area ${name} links ${dep} through ${path}, which does not come before it in the link order")
        endif()
      endif()
    endwhile()
  endforeach()
  if(errors)
    list(JOIN errors "\n" text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()

#   zeld_declare_areas(<target> <area>...)
# Names the areas a program or helper target under tests/, bench/ or fuzz/
# may link (other names are ignored), in its ZELD_DECLARED_AREAS property.
# zeld_area_tests, zeld_area_bench and the fuzz targets declare theirs; a
# target that declares none takes its folder's (set by the folder's
# zeld_area_tests or zeld_area_bench).
function(zeld_declare_areas target)
  set_property(TARGET ${target} APPEND PROPERTY ZELD_DECLARED_AREAS ${ARGN})
endfunction()

function(_zeld_declare_folder_areas)
  set_property(DIRECTORY APPEND PROPERTY ZELD_DECLARED_AREAS ${ARGN})
endfunction()

function(_zeld_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zeld_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Fails configuration when a target defined under tests/, bench/ or fuzz/
# reaches an area that neither it declares nor a declared area links. Runs
# at the end of the top-level directory, after the folders of every kind.
function(zeld_check_program_links)
  _zeld_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(errors)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(type STREQUAL "UTILITY" OR NOT rel MATCHES "^(tests|bench|fuzz)(/|$)")
      continue()
    endif()
    get_target_property(declared ${target} ZELD_DECLARED_AREAS)
    if(NOT declared)
      get_property(declared DIRECTORY ${dir} PROPERTY ZELD_DECLARED_AREAS)
    endif()
    set(allowed ${declared})
    foreach(area IN LISTS declared)
      if(NOT area IN_LIST ZELD_AREA_NAMES OR NOT TARGET ${area})
        continue()
      endif()
      _zeld_reached_areas(${area} below)
      while(below)
        list(POP_FRONT below dep path)
        list(APPEND allowed ${dep})
      endwhile()
    endforeach()
    _zeld_reached_areas(${target} reached)
    while(reached)
      list(POP_FRONT reached dep path)
      if(NOT dep IN_LIST allowed)
        list(APPEND errors "${rel}: ${target} links ${dep} (${path}), which it does not declare")
      endif()
    endwhile()
  endforeach()
  if(errors)
    list(JOIN errors "\n" text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zeld_check_program_links)

# Collects the *.cpp files of the current directory, or nothing.
function(_zeld_dir_sources out)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Test objects are the bulk of a cold build. They get line tables only and
# no optimisation by default: nearly all of their compile time is back-end
# work on instantiated checks (message walks, typed tests), and the code they
# test is library code that keeps the build type's flags. Benchmarks keep the
# optimiser, since they time header code inlined into them.
set(ZELD_TEST_CXX_FLAGS "-O0;-g1" CACHE STRING
    "Extra compile flags of test objects (empty: the build type's own)")
set(ZELD_BENCH_CXX_FLAGS "-g1" CACHE STRING
    "Extra compile flags of benchmark objects (empty: the build type's own)")
option(ZELD_TEST_PCH "Precompile GoogleTest and the common headers of each test executable" ON)
# Most of a test object's time goes to code generation of the same standard
# and fixture templates that its neighbours instantiate again; compiled
# together, a batch emits them once. OFF gives one object per file, for
# error messages that name the file or a quicker edit-compile loop.
option(ZELD_TEST_UNITY "Compile the units of a test executable that asks for it in batches" ON)
# A machine of few cores cannot run small batches side by side anyway, and
# larger ones cost less in all: test_rpc and test_cryptonote_core took 401
# CPU seconds in batches of 16 against 614 in batches of 4. A larger batch
# holds whole smaller ones, so a clash of file-local names that the small
# batches would meet shows in the large ones too. 0 keeps each executable's
# own size; scripts/test.sh sets 16 below 8 jobs.
set(ZELD_TEST_UNITY_BATCH 0 CACHE STRING "Files a test batch holds for every executable that asks for batches (0: its own size)")

# Flags and precompiled headers shared by test and benchmark executables.
function(_zeld_test_compile target)
  cmake_parse_arguments(A "" "" "FLAGS;PCH" ${ARGN})
  if(A_FLAGS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE ${A_FLAGS})
  endif()
  # No fuzz target links test or benchmark code: in the fuzz tree its
  # counters and comparison hooks would only slow its compiles and its runs.
  if(ZELD_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(ZELD_TEST_PCH AND ZELD_PCH_USABLE AND A_PCH)
    target_precompile_headers(${target} PRIVATE ${A_PCH})
  endif()
endfunction()

# The headers every test unit parses first. An executable that names no
# headers of its own shares one precompiled copy of them (zeld_test_pch)
# instead of building its own: the copy mentions none of the macros the
# executables define apart (ZELD_TEST_DATA, the Boost link macros), and
# -Winvalid-pch turns a copy GCC refuses into a build error.
set(ZELD_TEST_COMMON_PCH <gtest/gtest.h> <string> <vector>)
function(_zeld_test_common_pch)
  if(TARGET zeld_test_pch)
    return()
  endif()
  set(stub "${CMAKE_BINARY_DIR}/zeld_test_pch.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// The owner of the test executables' shared precompiled header.\n")
  endif()
  add_library(zeld_test_pch OBJECT "${stub}")
  target_link_libraries(zeld_test_pch PRIVATE GTest::gtest)
  # Compiled as the executables' own units are, position-independent for an executable.
  set_target_properties(zeld_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(zeld_test_pch PRIVATE -fPIE)
  _zeld_test_compile(zeld_test_pch FLAGS ${ZELD_TEST_CXX_FLAGS} PCH ${ZELD_TEST_COMMON_PCH})
endfunction()

# The batches of a unity build, written here instead of by CMake: its own
# include each file by its absolute path, so that no two checkouts share a
# batch object in the compiler cache. These include the files by their path
# from the batch, which is the same in every checkout with the same build
# folder. A file with compile flags, definitions or include folders of its
# own compiles alone, as CMake's batches leave it.
function(_zeld_unity_batches target batch sources)
  # A library unit that names no log category of its own logs under the
  # default one: one it follows in a batch must not hand it its own.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(between "#undef TARVIK_DEFAULT_LOG_CATEGORY\n#define TARVIK_DEFAULT_LOG_CATEGORY \"default\"\n")
  else()
    set(between "")
  endif()
  # The units that keep fuzzing coverage in an uncovered area (zeld_fuzz_readers)
  # batch apart from the rest.
  set(members)
  set(readers)
  foreach(source IN LISTS sources)
    set(alone OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${source}" ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    get_source_file_property(reader "${source}" ZELD_FUZZ_READER)
    if(reader)
      list(APPEND readers "${source}")
    else()
      list(APPEND members "${source}")
    endif()
  endforeach()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/Batches")
  # A batched file's name (__FILE__) is the batch folder, the way up and its
  # path from the source root; it reads as the path from the root alone, as
  # every other unit's does.
  file(RELATIVE_PATH up "${dir}" "${CMAKE_SOURCE_DIR}")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(options "-fmacro-prefix-map=${dir}/${up}/=")
  set(index 0)
  foreach(group members readers)
    if(group STREQUAL "readers")
      list(APPEND options ${ZELD_FUZZ_COVER_OPTIONS})
    endif()
    set(batches)
    # The first line tells a batch whose files are named from the source root
    # apart from one compiled before that, which the cache must not serve.
    set(head "// A batch of units; its files' names are their paths from the source root.\n")
    set(text "${head}")
    set(count 0)
    list(LENGTH ${group} left)
    foreach(source IN LISTS ${group})
      file(RELATIVE_PATH rel "${dir}" "${source}")
      string(APPEND text "${between}#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR left "${left} - 1")
      if(count EQUAL batch OR left EQUAL 0)
        set(file "${dir}/batch_${index}.cpp")
        math(EXPR index "${index} + 1")
        # Rewritten only when it changes, so that a new configure recompiles nothing.
        file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY)
        list(APPEND batches "${file}")
        set(text "${head}")
        set(count 0)
      endif()
    endforeach()
    if(batches)
      set_source_files_properties(${${group}} PROPERTIES HEADER_FILE_ONLY ON)
      set_source_files_properties(${batches} PROPERTIES COMPILE_OPTIONS "${options}")
      if(group STREQUAL "readers")
        set_source_files_properties(${batches} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
      target_sources(${target} PRIVATE ${batches})
    endif()
  endforeach()
endfunction()

#   zeld_area_tests(<area-target> [DEPS <target>...] [PCH <header>...]
#                   [UNITY <batch> [ALONE <file>...] [LARGE <file>...]])
# Builds test_<area> from the *.cpp files of the current directory and
# registers every test with CTest. Test data lies in ./data, whose path from
# the executable's folder the tests read from ZELD_TEST_DATA. PCH adds the
# area's heavy shared headers to the precompiled GoogleTest. UNITY compiles
# the files <batch> at a time, so their file-local names must differ; ALONE
# keeps files out of the batches: those whose names clash. LARGE keeps out
# those too big to share a compiler with their neighbours while many jobs
# run side by side; below 8 jobs (ZELD_TEST_UNITY_BATCH set) they join the
# batches, since a few large compilers fit in memory and share their
# instantiations.
function(zeld_area_tests area)
  cmake_parse_arguments(A "" "UNITY" "DEPS;PCH;ALONE;LARGE" ${ARGN})
  _zeld_dir_sources(sources)
  if(NOT sources OR NOT TARGET ${area})
    return()
  endif()
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE ${area} ${A_DEPS} GTest::gmock GTest::gtest_main)
  zeld_declare_areas(test_${area} ${area} ${A_DEPS})
  _zeld_declare_folder_areas(${area} ${A_DEPS})
  target_include_directories(test_${area} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  # The data folder goes only to the files that name it, as its path from the
  # executable's folder (zeld_test::from_test_folder): an absolute path would
  # keep the compiler cache from serving another checkout's objects.
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" uses REGEX "ZELD_TEST_DATA" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS
        ZELD_TEST_DATA="$<PATH:RELATIVE_PATH,${CMAKE_CURRENT_SOURCE_DIR}/data,$<TARGET_FILE_DIR:test_${area}>>")
    endif()
  endforeach()
  if(A_PCH OR NOT ZELD_TEST_PCH OR NOT ZELD_PCH_USABLE)
    _zeld_test_compile(test_${area} FLAGS ${ZELD_TEST_CXX_FLAGS} PCH ${ZELD_TEST_COMMON_PCH} ${A_PCH})
  else()
    _zeld_test_compile(test_${area} FLAGS ${ZELD_TEST_CXX_FLAGS})
    _zeld_test_common_pch()
    target_precompile_headers(test_${area} REUSE_FROM zeld_test_pch)
  endif()
  zeld_lean_gc(test_${area})
  if(ZELD_TEST_UNITY AND A_UNITY)
    # Each file is an included one in its batch, so GCC takes the fixtures
    # in its anonymous namespace for a header's.
    target_compile_options(test_${area} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    if(ZELD_TEST_UNITY_BATCH GREATER 0)
      set(A_UNITY ${ZELD_TEST_UNITY_BATCH})
    else()
      list(APPEND A_ALONE ${A_LARGE})
    endif()
    if(A_ALONE)
      set_source_files_properties(${A_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # At the end of the directory, so that the properties its file sets
    # after this call keep their files out of the batches too.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _zeld_unity_batches test_${area} ${A_UNITY} [[${sources}]])")
  endif()
  # The area as a label: a tree that builds some areas' tests runs them with ctest -L.
  # A broken lock rule ends the test at once (see no_read_across_take).
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${area}
                       ENVIRONMENT ZELD_TEST_FATAL_LOCK_RULES=1)
endfunction()

# Benchmarks time code inlined into their own units, so figures come from a
# tree that compiles each file alone; a tree that only runs them once to see
# they work (CI below 8 cores) may batch them, that many files at a time.
set(ZELD_BENCH_UNITY_BATCH 0 CACHE STRING "Files a benchmark batch holds (0: each alone, for figures)")

#   zeld_area_bench(<area-target> [DEPS <target>...] [PCH <header>...])
# PCH precompiles the area's heavy shared headers, as for the tests.
function(zeld_area_bench area)
  cmake_parse_arguments(A "" "" "DEPS;PCH" ${ARGN})
  _zeld_dir_sources(sources)
  if(NOT sources OR NOT TARGET ${area})
    return()
  endif()
  add_executable(bench_${area} ${sources})
  target_link_libraries(bench_${area} PRIVATE ${area} ${A_DEPS} benchmark::benchmark_main)
  zeld_declare_areas(bench_${area} ${area} ${A_DEPS})
  _zeld_declare_folder_areas(${area} ${A_DEPS})
  # Benchmarks reuse the tests' sample builders.
  target_include_directories(bench_${area} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  _zeld_test_compile(bench_${area} FLAGS ${ZELD_BENCH_CXX_FLAGS} PCH ${A_PCH})
  if(ZELD_BENCH_UNITY_BATCH GREATER 0)
    target_compile_options(bench_${area} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _zeld_unity_batches bench_${area} ${ZELD_BENCH_UNITY_BATCH} [[${sources}]])")
  endif()
endfunction()
