# Every Debian package the build uses, found once here.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS
  system filesystem thread chrono program_options serialization regex date_time locale)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(UNBOUND REQUIRED IMPORTED_TARGET libunbound)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)

# pkg-config names some header folders as "-isystem <dir>" (libzmq's Kerberos
# headers). CMake files that pair as an include folder on the first configure
# and as a compile option on later ones, so a second configure changed the
# compile command of every unit that uses the library and rebuilt them all.
# Settle it the same way on every run: each such folder is an include folder.
function(zeld_settle_pkg_flags prefix)
  set(includes ${${prefix}_INCLUDE_DIRS})
  set(options)
  set(next_is_dir FALSE)
  foreach(flag IN LISTS ${prefix}_CFLAGS_OTHER)
    if(next_is_dir)
      list(APPEND includes "${flag}")
      set(next_is_dir FALSE)
    elseif(flag STREQUAL "-isystem")
      set(next_is_dir TRUE)
    else()
      list(APPEND options "${flag}")
    endif()
  endforeach()
  set_target_properties(PkgConfig::${prefix} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}" INTERFACE_COMPILE_OPTIONS "${options}")
endfunction()
foreach(prefix UNBOUND ZMQ SODIUM HIDAPI)
  zeld_settle_pkg_flags(${prefix})
endforeach()

find_path(LMDB_INCLUDE_DIR lmdb.h REQUIRED)
find_library(LMDB_LIBRARY lmdb REQUIRED)
add_library(zeld::lmdb UNKNOWN IMPORTED)
set_target_properties(zeld::lmdb PROPERTIES
  IMPORTED_LOCATION "${LMDB_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${LMDB_INCLUDE_DIR}")

find_path(RANDOMX_INCLUDE_DIR randomx.h REQUIRED)
find_library(RANDOMX_LIBRARY randomx REQUIRED)
add_library(zeld::randomx UNKNOWN IMPORTED)
set_target_properties(zeld::randomx PROPERTIES
  IMPORTED_LOCATION "${RANDOMX_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${RANDOMX_INCLUDE_DIR}")

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(CPPZMQ_INCLUDE_DIR zmq.hpp REQUIRED)

if(ZELD_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZELD_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
