# Sanitizer, warning and fuzz builds.
#
#   ZELD_SANITIZERS  list of sanitizers for every target: "address;undefined" or "thread"
#   ZELD_SANITIZE_OPT  optimisation of sanitized trees (-O1 unless set; empty keeps the
#                    build type's)
#   ZELD_WERROR      turns every warning into an error
#   (clang always)   -Wthread-safety, as errors
#   ZELD_FUZZ        (clang) instruments the libraries for libFuzzer and builds fuzz/
#   ZELD_HARDENING   (on; not in sanitized trees) fortified libc calls, stack protector,
#                    full RELRO and immediate binding
#
# Run-time options and suppressions for sanitized tests live in cmake/sanitizers/;
# scripts/test.sh --sanitize sets them.
set(ZELD_SANITIZERS "" CACHE STRING "Sanitizers for every target, e.g. address;undefined or thread")
set(ZELD_SANITIZE_OPT "-O1" CACHE STRING "Optimisation of sanitized trees; empty keeps the build type's")
option(ZELD_WERROR "Treat warnings as errors" OFF)
option(ZELD_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
option(ZELD_HARDENING "Fortified libc calls, stack protector, full RELRO and immediate binding" ON)

set(_zeld_checks_dir "${CMAKE_CURRENT_LIST_DIR}/sanitizers")

if(ZELD_WERROR)
  add_compile_options(-Werror)
endif()

# Clang checks the lock annotations of tesso/thread_annotations.h; a field
# read without its lock fails the build.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety> $<$<COMPILE_LANGUAGE:CXX>:-Werror=thread-safety>)
endif()

set(_zeld_sanitize ${ZELD_SANITIZERS})
if("thread" IN_LIST _zeld_sanitize AND "address" IN_LIST _zeld_sanitize)
  message(FATAL_ERROR "ZELD_SANITIZERS: thread cannot be combined with address")
endif()
if(ZELD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZELD_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # A fuzzer without AddressSanitizer misses the faults that matter most.
  if(NOT "thread" IN_LIST _zeld_sanitize AND NOT "address" IN_LIST _zeld_sanitize)
    list(APPEND _zeld_sanitize address)
  endif()
endif()

if(_zeld_sanitize)
  list(JOIN _zeld_sanitize "," _zeld_sanitize_flag)
  add_compile_options(-fsanitize=${_zeld_sanitize_flag} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_zeld_sanitize_flag})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Reports need file and line only; full debug info nearly doubles these compiles.
    add_compile_options(-gline-tables-only)
  endif()
  # After the build type's -O2, so it wins: the sanitizers' checks stay the
  # same, and a ThreadSanitizer tree took about half the CPU per build step at
  # -O1 as at -O2 (.ci/run has the figures). The per-file -O3 of the hot
  # crypto units comes later still and stays.
  if(ZELD_SANITIZE_OPT)
    add_compile_options(${ZELD_SANITIZE_OPT})
  endif()
  if("undefined" IN_LIST _zeld_sanitize AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Third-party headers are exempted where they are compiled; gcc has no such
    # list and reads the same entries at run time (ubsan.supp).
    add_compile_options(-fsanitize-ignorelist=${_zeld_checks_dir}/ubsan.ignorelist)
  endif()
endif()

# Sanitized trees find faults and are never shipped; their own checks cover the
# same calls through interceptors that the fortified forms would go around.
if(ZELD_HARDENING AND NOT _zeld_sanitize)
  add_compile_options(-fstack-protector-strong)
  # Fortified calls need the optimiser; glibc warns without it.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro,-z,now)
endif()

# zeld_fuzz_uncovered(<area> <target>...): the targets of an arithmetic area
# carry no fuzzing coverage. Their counters and comparison hooks guide no
# fuzzer, and they slowed the tests that share the tree.
# zeld_fuzz_readers(<area> <batched> <source>...): the units of such an area
# that read outside bytes (a peer's transaction, a block's extra field, a
# file) keep their coverage, so that the fuzzers that reach them see them;
# in a batched area they form batches of their own (_zeld_unity_batches).
set(ZELD_FUZZ_UNCOVERED_AREAS crypto ringct cryptonote_core)
# The sanitizer itself, not its coverage flags alone: it also keeps the
# optimiser from folding branches that a fuzzer should tell apart (185 edges
# of the RingCT reader against 160). A unit built with it cannot load its
# area's precompiled header, which is built without.
set(ZELD_FUZZ_COVER_OPTIONS -fsanitize=fuzzer-no-link)
function(zeld_fuzz_uncovered area)
  if(ZELD_FUZZ AND area IN_LIST ZELD_FUZZ_UNCOVERED_AREAS)
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -fno-sanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()
function(zeld_fuzz_readers area batched)
  if(NOT ZELD_FUZZ OR NOT area IN_LIST ZELD_FUZZ_UNCOVERED_AREAS OR NOT ARGN)
    return()
  endif()
  if(batched)
    set_source_files_properties(${ARGN} PROPERTIES ZELD_FUZZ_READER ON)
  else()
    # After the target's options, so it wins.
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${ZELD_FUZZ_COVER_OPTIONS})
    set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

if(ZELD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  # Link names resolve at generate time, so the targets may come before the libraries.
  add_subdirectory("${CMAKE_SOURCE_DIR}/fuzz" "${CMAKE_BINARY_DIR}/fuzz")
endif()
