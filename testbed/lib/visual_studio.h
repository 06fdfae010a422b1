#pragma once

// A simulated Visual Studio installation: vswhere.exe and the installers in the Installer folder,
// instance folders with vcvars64.bat, the C++ tools, the redistributable runtime and clang. The
// list of instances lives in instances.ini in the Installer folder, which vswhere.exe reads and the
// installer stand-ins rewrite, so a fresh discovery sees what an install changed.

#include <filesystem>
#include <string>
#include <vector>

namespace testbed {

inline constexpr char kVcToolsComponent[] = "Microsoft.VisualStudio.Component.VC.Tools.x86.x64";
inline constexpr char kClangComponent[] = "Microsoft.VisualStudio.Component.VC.Llvm.Clang";

// What vcvars64.bat does when it runs. As the real one, each that sets anything first fails with
// cmd's "The input line is too long." (exit 1, nothing set) when PATH holds more than 4000 characters.
enum class Vcvars {
  Sets,          // sets VCToolsVersion, VCToolsInstallDir, VCToolsRedistDir, INCLUDE, LIB and PATH, exits 0
  SetsAndFails,  // sets the same, then reports a failed helper script and exits 1, as for a missing optional part
  SetsButLib,    // sets all but LIB, exits 0
  Fails,         // prints an error and exits 1
  SetsNothing,   // prints an error and exits 0 without setting anything
};

struct VsInstanceSetup {
  std::wstring folder = L"18\\BuildTools";  // below <Program Files (x86)>\Microsoft Visual Studio
  std::string product_id = "Microsoft.VisualStudio.Product.BuildTools";
  std::string version = "18.0.11205.157";   // installationVersion
  bool cpp = true;                           // the C++ tools component and its files
  std::string tools_version = "14.50.35717";  // first line of Microsoft.VCToolsVersion.default.txt
  bool vcvars_file = true;                   // false: registered C++ tools whose vcvars64.bat is gone
  Vcvars vcvars = Vcvars::Sets;
  bool clang = true;                         // VC\Tools\Llvm\x64\bin\clang++.exe
  bool lld_link = true;                      // lld-link.exe beside it
  std::string clang_version;                 // empty: the clang stand-in's default
  bool complete = true;                      // false: an install cut short, its files in place
};

struct VisualStudioSetup {
  bool installer = true;  // vswhere.exe and setup.exe; false lays out a PC without Visual Studio
  std::vector<VsInstanceSetup> instances;
  // How the installer stand-ins behave; environment variables of the same names override them.
  int installer_exit = 0;                         // KVRTB_VS_INSTALLER_EXIT
  std::string new_tools_version = "14.50.35717";  // KVRTB_VS_TOOLS_VERSION: tools an install or update brings
  std::string new_version = "18.1.11312.151";     // KVRTB_VS_VERSION: installationVersion after install or update
};

// One instance as recorded in instances.ini.
struct VsRecord {
  std::string instance_id;
  std::filesystem::path installation_path;
  std::string product_id;
  std::string version;
  std::vector<std::string> components;
  bool complete = true;  // vswhere lists it only with -all, as isComplete: 0
};

// instances.ini: global settings, then one [instance] section per instance, in vswhere's order.
struct VsState {
  std::filesystem::path standins;  // where the stand-in programs are copied from
  std::string installer_exit = "0";
  std::string new_tools_version;
  std::string new_version;
  std::vector<VsRecord> instances;
};

// Lays out Visual Studio under `program_files_x86` (the folder %ProgramFiles(x86)% names). Stand-in
// programs are copied from `standins` (build\bin\testbed when empty). Returns an error text, empty
// on success.
std::string LayOutVisualStudio(const std::filesystem::path& program_files_x86, const VisualStudioSetup& setup,
                               const std::filesystem::path& standins = {});

// <program_files_x86>\Microsoft Visual Studio\Installer
std::filesystem::path InstallerFolder(const std::filesystem::path& program_files_x86);

// The Windows SDK the C++ tools bring, <program_files_x86>\Windows Kits\10, and its version's
// Include and Lib folders (ucrt, um and shared; ucrt\x64 and um\x64).
std::filesystem::path WindowsSdkFolder(const std::filesystem::path& program_files_x86);
std::filesystem::path WindowsSdkInclude(const std::filesystem::path& sdk);
std::filesystem::path WindowsSdkLib(const std::filesystem::path& sdk);

// The installer stand-ins' log: one line per run, the program's file name and its arguments.
std::filesystem::path InstallerLog(const std::filesystem::path& program_files_x86);

VsState ReadVsState(const std::filesystem::path& installer_folder);
std::string WriteVsState(const std::filesystem::path& installer_folder, const VsState& state);

// Copies vswhere.exe and setup.exe into the Installer folder.
std::string AddInstallerPrograms(const std::filesystem::path& installer_folder, const std::filesystem::path& standins);

// Writes the C++ tools of `tools_version` into an instance folder: vcvars64.bat (unless
// `vcvars_file` is false), the default-version file, the tools folder with headers that chain into
// the Windows SDK and the CRT's import libraries, and the redist folder with the four CRT DLL
// stand-ins; and the Windows SDK (headers and import libraries) when Program Files (x86) has none.
std::string AddCppTools(const std::filesystem::path& instance, const std::string& tools_version, Vcvars vcvars,
                        bool vcvars_file = true);

// Copies clang++.exe (and lld-link.exe) into VC\Tools\Llvm\x64\bin; a non-empty `version` goes into
// the stand-in's testbed.ini.
std::string AddClang(const std::filesystem::path& instance, const std::filesystem::path& standins, bool lld_link = true,
                     const std::string& version = {});

bool HasComponent(const VsRecord& record, const std::string& component);

}  // namespace testbed
