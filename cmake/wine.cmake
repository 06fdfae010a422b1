# Test programs run under Wine through CMake's cross-compiling emulator. The prefix lives inside the
# build folder and is booted once by wine-boot before ctest starts.
set(KVR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
configure_file(cmake/wine-run.in "${CMAKE_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(cmake/wine-boot.in "${CMAKE_BINARY_DIR}/wine-boot" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
