# Dear ImGui core with its Win32 and Direct3D 11 back-ends, from the source scripts/setup fetched.
if(NOT EXISTS "${KVR_IMGUI_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui was not found in ${KVR_IMGUI_DIR}. Run scripts/setup to fetch it, "
                      "or set KVR_IMGUI_DIR to a Dear ImGui 1.92 source folder.")
endif()
file(STRINGS "${KVR_IMGUI_DIR}/imgui.h" imgui_version_line REGEX "^#define IMGUI_VERSION_NUM[ \t]+[0-9]+")
string(REGEX MATCH "[0-9]+$" KVR_IMGUI_VERSION_NUM "${imgui_version_line}")
if(NOT KVR_IMGUI_VERSION_NUM OR KVR_IMGUI_VERSION_NUM LESS 19200)
  message(FATAL_ERROR "Dear ImGui in ${KVR_IMGUI_DIR} is older than 1.92 (version number "
                      "'${KVR_IMGUI_VERSION_NUM}'). Run scripts/setup to fetch 1.92.")
endif()
message(STATUS "Dear ImGui ${KVR_IMGUI_VERSION_NUM} from ${KVR_IMGUI_DIR}")

add_library(imgui STATIC
  "${KVR_IMGUI_DIR}/imgui.cpp"
  "${KVR_IMGUI_DIR}/imgui_draw.cpp"
  "${KVR_IMGUI_DIR}/imgui_tables.cpp"
  "${KVR_IMGUI_DIR}/imgui_widgets.cpp"
  "${KVR_IMGUI_DIR}/backends/imgui_impl_win32.cpp"
  "${KVR_IMGUI_DIR}/backends/imgui_impl_dx11.cpp")
target_include_directories(imgui SYSTEM PUBLIC "${KVR_IMGUI_DIR}" "${KVR_IMGUI_DIR}/backends")
target_compile_definitions(imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
# The window takes no gamepad input. Without this the Win32 back-end loads XInput and frees it at
# shutdown, and Wine's XInput leaves a thread running in the freed library, which then crashes.
target_compile_definitions(imgui PRIVATE IMGUI_IMPL_WIN32_DISABLE_GAMEPAD)
# Direct3D 11, its shader compiler and the DWM functions come from kvr_system (src/CMakeLists.txt),
# which loads them from the system folder at run time.
target_link_libraries(imgui PUBLIC gdi32 imm32 kvr_system)
