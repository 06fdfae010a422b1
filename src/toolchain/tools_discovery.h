#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace toolchain {

// The one fix discovery proposes when the tools are not usable.
enum class ToolsFix : int32_t {
  None = 0,
  InstallBuildTools = 1,   // download and install Build Tools for Visual Studio 2026
  UpdateVisualStudio = 2,  // update the instance in vs_path
  AddCpp = 3,              // add the C++ workload to the instance in vs_path
  AddClang = 4,            // add the clang components to the instance in vs_path
  RepairVisualStudio = 5,  // repair the instance in vs_path, whose installation is incomplete
};

// What discovery found. The tools are usable for a build when cpp_ready is true and clang_path is
// not empty.
struct ToolsInfo {
  bool cpp_ready = false;
  std::filesystem::path vcvars_path;
  std::string tools_version;  // the first line of the instance's default-version file
  std::filesystem::path clang_path;
  std::string clang_version;  // may be empty even when clang_path is set
  std::string problem;        // one sentence for the user; empty when everything was found
  ToolsFix fix = ToolsFix::None;
  std::filesystem::path vs_path;  // the instance the tools or the fix belong to
  std::string vs_product_id;
  int32_t min_minor = 0;  // the C++ tools minor version the tools were judged against
};

// One product as vswhere.exe reports it.
struct VsInstance {
  std::filesystem::path installation_path;
  std::string product_id;
  int32_t major_version = 0;
  bool has_cpp = false;            // also reported when the C++ tools are required
  bool complete = true;            // false when vswhere says isComplete: 0 (a cancelled or failed install)
  bool launchable_listed = false;  // vswhere said isLaunchable at all
};

// Whether vswhere vouches for the instance as wholly installed: an incomplete one may hold a
// vcvars64.bat whose tools are only partly there.
bool InstanceComplete(const VsInstance& instance);

// Blocks while vswhere.exe and clang run, so never call it from a drawing thread. `min_minor` is the
// package's minimum C++ tools minor version (0 when nothing is to be built); KVR_SETUP_MIN_MSVC
// replaces it when set. When `stop` reads true the program running is ended and no other is
// started: the result then proposes no fix, and its problem says the search was stopped.
ToolsInfo DiscoverTools(int32_t min_minor, std::atomic<bool>* stop = nullptr);

// %ProgramFiles(x86)%\Microsoft Visual Studio\Installer, where vswhere.exe is run from with the
// user's own rights. setup.exe, which runs elevated, is never taken from here.
std::filesystem::path VsInstallerFolder();

// Every product vswhere.exe lists with `extra` arguments added, in its order. `stop` ends vswhere.exe.
std::vector<VsInstance> ListVsInstances(const std::wstring& extra, std::atomic<bool>* stop = nullptr);

// Parses vswhere.exe's text output.
std::vector<VsInstance> ParseVsInstances(const std::string& output);

// Whether a build can use what discovery found: the C++ tools and clang.
bool ToolsUsable(const ToolsInfo& info);

// True when a product id names the Build Tools rather than a full Visual Studio.
bool IsBuildToolsProduct(const std::string& product_id);

// The label of the button that offers info.fix; empty for none.
std::string FixButtonLabel(const ToolsInfo& info);

}  // namespace toolchain
