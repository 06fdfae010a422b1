// setup.exe (the Visual Studio Installer) and vs_buildtools.exe (the Build Tools bootstrapper).
//   vs_buildtools.exe [install] [--installPath P] --add ID... [--wait --passive --norestart --includeRecommended]
//   setup.exe modify --installPath P --add ID... | update --installPath P | repair --installPath P   [same flags]
// Changes the simulated installation in instances.ini as the real installer would, then exits with
// KVRTB_VS_INSTALLER_EXIT; codes other than 0, 1641 and 3010 change nothing. KVRTB_VS_INSTALLER_SLEEP_MS
// makes it take that long after logging its line, before it changes anything, as a real install does;
// KVRTB_VS_INSTALLER_GATE names a file it then waits for (while its folder exists), so a test decides
// when it goes on. As the real ones do, a run started while another runs on the same installation ends at once with
// 0, having done nothing; and with KVRTB_VS_INSTALLER_HAND_OFF=1 the run ends at once with 0 after
// handing its work to the Installer folder's setup.exe (put there first, as the installer updates
// itself), which finishes later.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lib/visual_studio.h"
#include "standin.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

namespace {

constexpr int kBadArguments = 87;
constexpr int kNoSuchInstance = 1;

struct Request {
  std::string verb;  // empty for a fresh install
  std::filesystem::path install_path;
  std::vector<std::string> add;
};

bool ParseRequest(Request& request) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(argv + 1, argv + count);
  LocalFree(argv);
  size_t i = 0;
  if (!arguments.empty() && arguments[0].rfind(L"--", 0) != 0) request.verb = util::WideToUtf8(arguments[i++]);
  for (; i < arguments.size(); ++i) {
    const std::wstring& option = arguments[i];
    bool has_value = i + 1 < arguments.size();
    if (option == L"--installPath" && has_value) {
      request.install_path = arguments[++i];
    } else if (option == L"--add" && has_value) {
      request.add.push_back(util::WideToUtf8(arguments[++i]));
    } else if (option != L"--wait" && option != L"--passive" && option != L"--quiet" && option != L"--norestart" &&
               option != L"--includeRecommended") {
      return false;
    }
  }
  if (request.verb == "install") request.verb.clear();
  bool on_instance = request.verb == "modify" || request.verb == "update" || request.verb == "repair";
  return request.verb.empty() || (on_instance && !request.install_path.empty());
}

// The command line after the program's own name, exactly as it was given.
std::wstring ParametersText() {
  std::wstring line = GetCommandLineW();
  size_t end = line[0] == L'"' ? line.find(L'"', 1) + 1 : line.find(L' ');
  if (end == std::wstring::npos || end >= line.size()) return {};
  return line.substr(end + 1);
}

std::wstring Setting(const wchar_t* name, const std::string& fallback) {
  return standin::Setting(name, util::Utf8ToWide(fallback));
}

// The installer manages the Installer folder it lives in; the bootstrapper finds it the way
// Windows programs do, through %ProgramFiles(x86)%.
std::filesystem::path ProgramFilesX86() {
  std::filesystem::path own = util::ProgramFolder();
  if (std::filesystem::exists(own / L"instances.ini")) return own.parent_path().parent_path();
  std::wstring folder = util::GetEnv(L"ProgramFiles(x86)");
  return folder.empty() ? L"C:\\Program Files (x86)" : folder;
}

testbed::VsRecord* FindInstance(testbed::VsState& state, const std::filesystem::path& path) {
  std::string wanted = util::AsciiLower(util::WideToUtf8(path.wstring()));
  for (testbed::VsRecord& record : state.instances) {
    if (util::AsciiLower(util::WideToUtf8(record.installation_path.wstring())) == wanted) return &record;
  }
  return nullptr;
}

bool AddsCpp(const std::string& id) {
  return id == "Microsoft.VisualStudio.Workload.VCTools" || id == "Microsoft.VisualStudio.Workload.NativeDesktop" ||
         id == testbed::kVcToolsComponent;
}

std::string Apply(testbed::VsRecord& record, const std::string& id, const std::filesystem::path& standins,
                  const std::string& tools_version) {
  std::string component = AddsCpp(id) ? testbed::kVcToolsComponent : id;
  if (testbed::HasComponent(record, component)) return "";
  record.components.push_back(component);
  if (component == testbed::kVcToolsComponent) {
    return testbed::AddCppTools(record.installation_path, tools_version, testbed::Vcvars::Sets);
  }
  if (component == testbed::kClangComponent) return testbed::AddClang(record.installation_path, standins);
  return "";
}

int Fail(const std::string& text, int code) {
  standin::PrintError(text + "\n");
  return code;
}

// Held while this run works on the installation; null when another run holds it.
HANDLE ClaimInstallation(const std::filesystem::path& installer) {
  std::wstring name = L"KVRTB_VsInstaller_" +
                      std::to_wstring(std::hash<std::wstring>{}(util::AsciiLower(installer.wstring())));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

// Starts the Installer folder's setup.exe with this run's parameters, to do the work on its own.
bool HandOff(const std::filesystem::path& installer, const std::filesystem::path& standins) {
  std::filesystem::path setup = installer / L"setup.exe";
  if (!std::filesystem::exists(setup) && !testbed::AddInstallerPrograms(installer, standins).empty()) return false;
  SetEnvironmentVariableW(L"KVRTB_VS_INSTALLER_HAND_OFF", L"0");
  std::wstring command_line = L"\"" + setup.wstring() + L"\" " + ParametersText();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(setup.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int wmain() {
  std::filesystem::path program_files_x86 = ProgramFilesX86();
  std::filesystem::path installer = testbed::InstallerFolder(program_files_x86);
  std::error_code ignored;
  std::filesystem::create_directories(installer, ignored);
  standin::AppendLine(testbed::InstallerLog(program_files_x86),
                      util::WideToUtf8(util::ProgramPath().filename().wstring() + L" " + ParametersText()));
  HANDLE claim = ClaimInstallation(installer);
  if (!claim) return 0;
  testbed::VsState state = testbed::ReadVsState(installer);
  std::filesystem::path standins = Setting(L"VS_STANDINS", util::WideToUtf8(state.standins.wstring()));
  if (standin::SettingNumber(L"VS_INSTALLER_HAND_OFF", 0) == 1) {
    CloseHandle(claim);
    return HandOff(installer, standins) ? 0 : Fail("could not hand the install over", kNoSuchInstance);
  }
  standin::Wait(standin::SettingNumber(L"VS_INSTALLER_SLEEP_MS", 0));
  // A gate whose folder is gone belongs to a test that has ended.
  for (std::filesystem::path gate = standin::Setting(L"VS_INSTALLER_GATE");
       !gate.empty() && !std::filesystem::exists(gate) && std::filesystem::exists(gate.parent_path());) {
    Sleep(20);
  }
  Request request;
  if (!ParseRequest(request)) return Fail("invalid arguments", kBadArguments);

  state = testbed::ReadVsState(installer);
  int exit_code = _wtoi(Setting(L"VS_INSTALLER_EXIT", state.installer_exit).c_str());
  // Microsoft's successes: done, done with a restart started, done with a restart needed.
  if (exit_code != 0 && exit_code != 1641 && exit_code != 3010) return exit_code;
  std::string tools_version = util::WideToUtf8(Setting(L"VS_TOOLS_VERSION", state.new_tools_version));
  std::string version = util::WideToUtf8(Setting(L"VS_VERSION", state.new_version));
  state.standins = standins;

  std::filesystem::path path = request.install_path;
  if (request.verb.empty() && path.empty()) path = program_files_x86 / L"Microsoft Visual Studio" / L"18" / L"BuildTools";
  testbed::VsRecord* record = FindInstance(state, path);
  if (request.verb.empty() && !record) {
    if (!std::filesystem::exists(installer / L"vswhere.exe")) {
      std::string error = testbed::AddInstallerPrograms(installer, standins);
      if (!error.empty()) return Fail(error, kNoSuchInstance);
    }
    state.instances.push_back({util::Format("%08lx", GetTickCount()), path, "Microsoft.VisualStudio.Product.BuildTools",
                               version, {}});
    record = &state.instances.back();
  }
  if (!record) return Fail("no instance at " + util::WideToUtf8(path.wstring()), kNoSuchInstance);
  // Whatever it was asked, a run that ends well leaves the instance whole.
  record->complete = true;
  if (request.verb == "update") {
    record->version = version;
    if (testbed::HasComponent(*record, testbed::kVcToolsComponent)) {
      std::string error = testbed::AddCppTools(record->installation_path, tools_version, testbed::Vcvars::Sets);
      if (!error.empty()) return Fail(error, kNoSuchInstance);
    }
  }
  for (const std::string& id : request.add) {
    std::string error = Apply(*record, id, standins, tools_version);
    if (!error.empty()) return Fail(error, kNoSuchInstance);
  }
  std::string error = testbed::WriteVsState(installer, state);
  return error.empty() ? exit_code : Fail(error, kNoSuchInstance);
}
