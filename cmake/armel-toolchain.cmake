# Cross build for the station's board: an ARM926EJ-S (ARMv5TE, soft float) running Linux.
# Debian's armel cross compiler (g++-arm-linux-gnueabi) with the armel builds of SQLite,
# libxml2 and libjpeg unpacked under STATION_ARMEL_ROOT; `tools/install-deps --cross` sets up
# both. Used by the "cross" preset.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=arm926ej-s")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm926ej-s")

if(DEFINED ENV{STATION_ARMEL_ROOT})
  set(STATION_ARMEL_ROOT "$ENV{STATION_ARMEL_ROOT}")
else()
  set(STATION_ARMEL_ROOT /opt/station-armel)
endif()
set(_multiarch arm-linux-gnueabi)
set(CMAKE_LIBRARY_ARCHITECTURE ${_multiarch})

# Libraries and headers only from the armel tree and the cross compiler's own; programs
# (python for the resource pack, pkg-config) from the PC.
set(CMAKE_FIND_ROOT_PATH ${STATION_ARMEL_ROOT} /usr/${_multiarch})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${STATION_ARMEL_ROOT}/usr/lib/${_multiarch}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${STATION_ARMEL_ROOT})

# The architecture's own headers of the libraries (libjpeg's jconfig.h).
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${STATION_ARMEL_ROOT}/usr/include/${_multiarch})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${STATION_ARMEL_ROOT}/usr/include/${_multiarch})
# On the board the programs take the libraries of its own root file system: no run path
# into the PC's tree.
set(CMAKE_SKIP_RPATH ON)
# What libxml2 needs in turn (ICU, liblzma, zlib) is found there when linking.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${STATION_ARMEL_ROOT}/usr/lib/${_multiarch} -Wl,-rpath-link,${STATION_ARMEL_ROOT}/lib/${_multiarch}")
