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
