# Cross build for 64-bit ARM Linux (the CPU of the phones velto ships in) with
# Debian's cross compiler and the arm64 multiarch libraries
# (scripts/install-deps.sh --arm64). Programs built here run under
# qemu-aarch64, which ctest and the tests put in front of them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The multiarch layout keeps both architectures under one root: libraries and
# CMake packages are looked for in the aarch64 folders, never the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# Without -L: the programs load the multiarch C library of libc6:arm64, as on
# a device. (With -L at the cross compiler's own copy, threaded programs hung,
# mixing the two.)
find_program(VELTO_QEMU_AARCH64 qemu-aarch64)
if(VELTO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTO_QEMU_AARCH64})
endif()
