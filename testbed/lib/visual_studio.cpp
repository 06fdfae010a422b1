#include "visual_studio.h"

#include <windows.h>

#include <functional>
#include <vector>

#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace testbed {
namespace {

constexpr const char* kCrtDlls[] = {"msvcp140.dll", "msvcp140_atomic_wait.dll", "vcruntime140.dll",
                                    "vcruntime140_1.dll"};
constexpr char kWindowsSdkVersion[] = "10.0.26100.0";

// A header and the headers it includes, as the real ones chain: <cstdint> reaches into the Windows SDK.
struct Header {
  const char* name;
  std::vector<const char*> includes;
};
const Header kMsvcHeaders[] = {{"cstdint", {"yvals.h", "stdint.h"}}, {"yvals.h", {"yvals_core.h", "crtdbg.h"}},
                               {"yvals_core.h", {"vcruntime.h"}},     {"vcruntime.h", {"sal.h"}},
                               {"sal.h", {}},                         {"stdint.h", {"vcruntime.h"}}};
const Header kUcrtHeaders[] = {{"crtdbg.h", {"corecrt.h"}}, {"corecrt.h", {"vcruntime.h"}}};
const Header kUmHeaders[] = {{"Windows.h", {"winapifamily.h"}}};
const Header kSharedHeaders[] = {{"winapifamily.h", {}}};
constexpr const char* kMsvcLibraries[] = {"msvcrt", "msvcprt", "libcmt", "libcpmt", "vcruntime", "oldnames", "delayimp"};
constexpr const char* kUcrtLibraries[] = {"ucrt"};
constexpr const char* kUmLibraries[] = {"kernel32", "user32",   "gdi32",  "winspool", "comdlg32", "advapi32", "shell32",
                                        "ole32",    "oleaut32", "uuid",   "version",  "imm32",    "winmm",    "dbghelp",
                                        "setupapi", "hid",      "dinput8", "xaudio2", "d3d11",    "d3d12",    "dxgi",
                                        "dxguid",   "ws2_32",   "ntdll"};

std::string Utf8(const std::filesystem::path& path) {
  return util::WideToUtf8(path.wstring());
}

std::string CopyProgram(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::create_directories(to.parent_path(), error);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return error ? "cannot copy " + Utf8(from) + " to " + Utf8(to) : "";
}

std::string Write(const std::filesystem::path& path, const std::string& text) {
  return util::WriteFileText(path, text) ? "" : "cannot write " + Utf8(path);
}

template <size_t N>
std::string WriteHeaders(const std::filesystem::path& folder, const Header (&headers)[N], const std::string& origin) {
  for (const Header& header : headers) {
    std::string text = "#pragma once\n// testbed stand-in, " + origin + "\n";
    for (const char* included : header.includes) text += std::string("#include <") + included + ">\n";
    std::string error = Write(folder / header.name, text);
    if (!error.empty()) return error;
  }
  return "";
}

template <size_t N>
std::string WriteLibraries(const std::filesystem::path& folder, const char* const (&names)[N], const std::string& origin) {
  for (const char* name : names) {
    std::string error = Write(folder / (std::string(name) + ".lib"), "!<arch>\ntestbed stand-in for " + std::string(name) +
                                                                      ".lib, " + origin + "\n");
    if (!error.empty()) return error;
  }
  return "";
}

// Program Files (x86), above the Visual Studio folder an instance lies in.
std::filesystem::path ProgramFilesOf(const std::filesystem::path& instance) {
  std::filesystem::path folder = instance;
  while (folder.has_relative_path() && folder.filename() != L"Microsoft Visual Studio") folder = folder.parent_path();
  return folder.parent_path();
}

// The Windows SDK the C++ tools come with, once per Program Files (x86).
std::string AddWindowsSdk(const std::filesystem::path& sdk) {
  std::filesystem::path include = WindowsSdkInclude(sdk);
  std::filesystem::path lib = WindowsSdkLib(sdk);
  std::string origin = std::string("Windows SDK ") + kWindowsSdkVersion;
  std::string error = WriteHeaders(include / L"ucrt", kUcrtHeaders, origin);
  if (error.empty()) error = WriteHeaders(include / L"um", kUmHeaders, origin);
  if (error.empty()) error = WriteHeaders(include / L"shared", kSharedHeaders, origin);
  if (error.empty()) error = WriteLibraries(lib / L"ucrt" / L"x64", kUcrtLibraries, origin);
  if (error.empty()) error = WriteLibraries(lib / L"um" / L"x64", kUmLibraries, origin);
  return error;
}

// A path as text of a batch file, inside `set "NAME=..."`: cmd expands %NAME% even there, so a per
// cent sign is doubled. (The real batch files take their paths from %~dp0, which Wine's cmd.exe
// expands once more when the path holds a per cent sign.)
std::string BatchText(const std::filesystem::path& path) {
  std::string text;
  for (char c : Utf8(path)) text += c == '%' ? std::string("%%") : std::string(1, c);
  return text;
}

// cmd.exe reads a batch file in the console's code page.
std::string ConsoleBytes(const std::string& text) {
  std::wstring wide = util::Utf8ToWide(text);
  int size = WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The real batch files expand PATH several times in one line; past about 4000 characters that line
// passes cmd's limit of 8191, and cmd refuses it.
constexpr char kLongPathFails[] =
    "if not \"%PATH:~4000,1%\"==\"\" (\r\necho The input line is too long.\r\n"
    "echo The syntax of the command is incorrect.\r\nexit /b 1\r\n)\r\n";

std::string VcvarsText(const std::filesystem::path& tools, const std::filesystem::path& redist,
                       const std::filesystem::path& sdk, const std::string& version, Vcvars mode) {
  std::string text = "@echo off\r\necho ** Visual Studio Developer Command Prompt (testbed)\r\n";
  if (mode == Vcvars::Fails) return text + "echo ERROR: the C++ tools are damaged.\r\nexit /b 1\r\n";
  if (mode == Vcvars::SetsNothing) return text + "echo ERROR: Cannot determine the C++ tools folder.\r\nexit /b 0\r\n";
  // Each path is written out again rather than taken from a variable set before: Wine's cmd.exe
  // expands %NAME% once more in a value that holds a per cent sign.
  std::string t = BatchText(tools) + "\\";
  std::string include = BatchText(WindowsSdkInclude(sdk)) + "\\";
  std::string lib = BatchText(WindowsSdkLib(sdk)) + "\\";
  text += std::string(kLongPathFails) + "set \"VCToolsVersion=" + version + "\"\r\n" +
          "set \"VCToolsInstallDir=" + t + "\"\r\n" +
          "set \"VCToolsRedistDir=" + BatchText(redist) + "\\\"\r\n" +
          "set \"WindowsSdkDir=" + BatchText(sdk) + "\\\"\r\n" +
          "set \"WindowsSDKVersion=" + kWindowsSdkVersion + "\\\"\r\n" +
          "set \"INCLUDE=" + t + "include;" + include + "ucrt;" + include + "um;" + include + "shared;%INCLUDE%\"\r\n" +
          (mode == Vcvars::SetsButLib ? ""
                                       : "set \"LIB=" + t + "lib\\x64;" + lib + "ucrt\\x64;" + lib + "um\\x64;%LIB%\"\r\n") +
          "set \"PATH=" + t + "bin\\Hostx64\\x64;%PATH%\"\r\n";
  if (mode == Vcvars::SetsAndFails) {
    return text + "echo [ERROR:VsDevCmd.bat] *** VsDevCmd.bat encountered errors. Environment may be incomplete "
                  "and/or incorrect. ***\r\nexit /b 1\r\n";
  }
  return text + "echo [vcvarsall.bat] Environment initialized for: 'x64'\r\nexit /b 0\r\n";
}

std::string InstanceId(const std::filesystem::path& path) {
  return util::Format("%08zx", std::hash<std::wstring>{}(path.wstring()) & 0xffffffffu);
}

std::string LayOutInstance(const std::filesystem::path& program_files_x86, const VsInstanceSetup& setup,
                           const std::filesystem::path& standins, VsState& state) {
  std::filesystem::path path = program_files_x86 / L"Microsoft Visual Studio" / setup.folder;
  VsRecord record{InstanceId(path), path, setup.product_id, setup.version, {}, setup.complete};
  std::error_code ignored;
  std::filesystem::create_directories(path / L"Common7" / L"IDE", ignored);
  std::string error;
  if (setup.cpp) {
    record.components.push_back(kVcToolsComponent);
    error = AddCppTools(path, setup.tools_version, setup.vcvars, setup.vcvars_file);
  }
  if (error.empty() && setup.clang) {
    record.components.push_back(kClangComponent);
    error = AddClang(path, standins, setup.lld_link, setup.clang_version);
  }
  state.instances.push_back(record);
  return error;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

void ReadRecordField(VsRecord& record, const std::string& key, const std::string& value) {
  if (key == "instanceId") record.instance_id = value;
  if (key == "installationPath") record.installation_path = util::Utf8ToWide(value);
  if (key == "productId") record.product_id = value;
  if (key == "installationVersion") record.version = value;
  if (key == "components") record.components = SplitList(value);
  if (key == "complete") record.complete = value != "0";
}

void ReadGlobal(VsState& state, const std::string& key, const std::string& value) {
  if (key == "standins") state.standins = util::Utf8ToWide(value);
  if (key == "installer_exit") state.installer_exit = value;
  if (key == "new_tools_version") state.new_tools_version = value;
  if (key == "new_version") state.new_version = value;
}

}  // namespace

std::filesystem::path WindowsSdkFolder(const std::filesystem::path& program_files_x86) {
  return program_files_x86 / L"Windows Kits" / L"10";
}

std::filesystem::path WindowsSdkInclude(const std::filesystem::path& sdk) {
  return sdk / L"Include" / kWindowsSdkVersion;
}

std::filesystem::path WindowsSdkLib(const std::filesystem::path& sdk) {
  return sdk / L"Lib" / kWindowsSdkVersion;
}

std::filesystem::path InstallerFolder(const std::filesystem::path& program_files_x86) {
  return program_files_x86 / L"Microsoft Visual Studio" / L"Installer";
}

std::filesystem::path InstallerLog(const std::filesystem::path& program_files_x86) {
  return InstallerFolder(program_files_x86) / L"installer.log";
}

bool HasComponent(const VsRecord& record, const std::string& component) {
  return util::FindNoCase(record.components, component).has_value();
}

VsState ReadVsState(const std::filesystem::path& installer_folder) {
  VsState state;
  std::string text = util::ReadFileText(installer_folder / L"instances.ini");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line == "[instance]") {
      state.instances.emplace_back();
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (state.instances.empty()) {
      ReadGlobal(state, key, value);
    } else {
      ReadRecordField(state.instances.back(), key, value);
    }
  }
  return state;
}

std::string WriteVsState(const std::filesystem::path& installer_folder, const VsState& state) {
  std::string text = "standins=" + Utf8(state.standins) + "\ninstaller_exit=" + state.installer_exit +
                     "\nnew_tools_version=" + state.new_tools_version + "\nnew_version=" + state.new_version + "\n";
  for (const VsRecord& record : state.instances) {
    std::string components;
    for (const std::string& component : record.components) components += (components.empty() ? "" : ";") + component;
    text += "\n[instance]\ninstanceId=" + record.instance_id + "\ninstallationPath=" + Utf8(record.installation_path) +
            "\nproductId=" + record.product_id + "\ninstallationVersion=" + record.version +
            "\ncomponents=" + components + "\ncomplete=" + (record.complete ? "1" : "0") + "\n";
  }
  return Write(installer_folder / L"instances.ini", text);
}

std::string AddInstallerPrograms(const std::filesystem::path& installer_folder, const std::filesystem::path& standins) {
  std::string error = CopyProgram(standins / L"vswhere.exe", installer_folder / L"vswhere.exe");
  return error.empty() ? CopyProgram(standins / L"setup.exe", installer_folder / L"setup.exe") : error;
}

std::string AddCppTools(const std::filesystem::path& instance, const std::string& tools_version, Vcvars vcvars,
                        bool vcvars_file) {
  std::wstring version = util::Utf8ToWide(tools_version);
  std::filesystem::path build = instance / L"VC" / L"Auxiliary" / L"Build";
  std::filesystem::path tools = instance / L"VC" / L"Tools" / L"MSVC" / version;
  std::filesystem::path redist = instance / L"VC" / L"Redist" / L"MSVC" / version;
  std::error_code ignored;
  for (const wchar_t* sub : {L"include", L"lib\\x64", L"bin\\Hostx64\\x64"}) {
    std::filesystem::create_directories(tools / sub, ignored);
  }
  for (const char* dll : kCrtDlls) {
    std::string error = Write(redist / L"x64" / L"Microsoft.VC143.CRT" / dll,
                              std::string("testbed stand-in for ") + dll + " " + tools_version + "\n");
    if (!error.empty()) return error;
  }
  std::filesystem::path sdk = WindowsSdkFolder(ProgramFilesOf(instance));
  std::string error = WriteHeaders(tools / L"include", kMsvcHeaders, "MSVC " + tools_version);
  if (error.empty()) error = WriteLibraries(tools / L"lib" / L"x64", kMsvcLibraries, "MSVC " + tools_version);
  if (error.empty() && !std::filesystem::exists(sdk)) error = AddWindowsSdk(sdk);
  if (error.empty()) error = Write(build / L"Microsoft.VCToolsVersion.default.txt", tools_version + "\r\n");
  if (!error.empty()) return error;
  std::filesystem::path vcvars_path = build / L"vcvars64.bat";
  if (!vcvars_file) {
    std::filesystem::remove(vcvars_path, ignored);
    return "";
  }
  return Write(vcvars_path, ConsoleBytes(VcvarsText(tools, redist, sdk, tools_version, vcvars)));
}

std::string AddClang(const std::filesystem::path& instance, const std::filesystem::path& standins, bool lld_link,
                     const std::string& version) {
  std::filesystem::path bin = instance / L"VC" / L"Tools" / L"Llvm" / L"x64" / L"bin";
  std::string error = CopyProgram(standins / L"clang++.exe", bin / L"clang++.exe");
  if (error.empty() && lld_link) error = CopyProgram(standins / L"lld-link.exe", bin / L"lld-link.exe");
  if (error.empty() && !version.empty()) error = Write(bin / L"testbed.ini", "KVRTB_CLANG_VERSION=" + version + "\n");
  return error;
}

std::string LayOutVisualStudio(const std::filesystem::path& program_files_x86, const VisualStudioSetup& setup,
                               const std::filesystem::path& standins) {
  VsState state;
  state.standins = standins.empty() ? util::ProgramFolder() / L"testbed" : standins;
  state.installer_exit = std::to_string(setup.installer_exit);
  state.new_tools_version = setup.new_tools_version;
  state.new_version = setup.new_version;
  std::filesystem::path installer = InstallerFolder(program_files_x86);
  std::error_code ignored;
  std::filesystem::create_directories(installer, ignored);
  if (setup.installer) {
    std::string error = AddInstallerPrograms(installer, state.standins);
    if (!error.empty()) return error;
  }
  for (const VsInstanceSetup& instance : setup.instances) {
    std::string error = LayOutInstance(program_files_x86, instance, state.standins, state);
    if (!error.empty()) return error;
  }
  return WriteVsState(installer, state);
}

}  // namespace testbed
