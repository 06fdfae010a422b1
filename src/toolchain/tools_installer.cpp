#include "toolchain/tools_installer.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "toolchain/held_file.h"
#include "toolchain/installer_processes.h"
#include "toolchain/installer_signature.h"
#include "util/curl_options.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace toolchain {
namespace {

constexpr wchar_t kPassive[] = L" --passive --norestart";
constexpr wchar_t kClangComponents[] =
    L" --add Microsoft.VisualStudio.Component.VC.Llvm.Clang --add Microsoft.VisualStudio.Component.VC.Llvm.ClangToolset";
constexpr uint64_t kSmallestBootstrapper = 100000;
constexpr char kInstallByHand[] = " install \"Build Tools for Visual Studio 2026\" from visualstudio.microsoft.com.";
constexpr char kStopped[] = "The C++ tools fix was stopped.";
constexpr char kStillInstalling[] =
    "Microsoft's installer is still at work (the program started ended with code %d); let the Visual Studio "
    "Installer finish, then try again.";
// How often the wait for Microsoft's installer looks at the stop flag.
constexpr DWORD kInstallerPollMs = 200;

struct InstallerRun {
  std::filesystem::path program;
  std::wstring parameters;
  std::string status;
  bool downloaded = false;  // our own download of the bootstrapper, deleted when it is not Microsoft's
};

// setup.exe runs with administrator rights, so its folder is the one Windows knows: any program that
// starts us could set %ProgramFiles(x86)% to a folder of its own.
// Empty when Windows does not say: a relative path would be looked up in the current folder.
std::filesystem::path ElevatedInstallerFolder() {
  std::filesystem::path folder = util::KnownFolder(FOLDERID_ProgramFilesX86);
  if (folder.empty() || !folder.is_absolute()) return {};
  return folder / L"Microsoft Visual Studio" / L"Installer";
}

std::filesystem::path ElevatedSetup() {
  std::filesystem::path folder = ElevatedInstallerFolder();
  return folder.empty() ? folder : folder / L"setup.exe";
}

std::wstring InstallPathArgument(const char* verb, const ToolsInfo& info) {
  return util::Utf8ToWide(verb) + L" --installPath \"" + info.vs_path.wstring() + L"\"";
}

InstallerRun ChooseInstaller(const ToolsInfo& info, const std::filesystem::path& bootstrapper) {
  std::filesystem::path setup = ElevatedSetup();
  switch (info.fix) {
    case ToolsFix::InstallBuildTools:
      return {bootstrapper, L"--wait" + std::wstring(kPassive) + WorkloadArguments("BuildTools") + kClangComponents,
              "Installing Microsoft's C++ Build Tools (about 6 GB)", true};
    case ToolsFix::UpdateVisualStudio:
      return {setup, InstallPathArgument("update", info) + kPassive, "Updating Visual Studio's C++ tools"};
    case ToolsFix::AddCpp:
      return {setup, InstallPathArgument("modify", info) + WorkloadArguments(info.vs_product_id) + kClangComponents + kPassive,
              "Adding the C++ tools to Visual Studio"};
    case ToolsFix::RepairVisualStudio:
      return {setup, InstallPathArgument("repair", info) + kPassive, "Repairing Visual Studio"};
    default:
      return {setup, InstallPathArgument("modify", info) + kClangComponents + kPassive,
              "Adding the clang compiler to Visual Studio"};
  }
}

// The installer runs with administrator rights: one that is not Microsoft's never starts, and a
// download that is not is deleted.
bool IsMicrosofts(const InstallerRun& run, HeldFile& installer, std::string& error) {
  SignatureCheck signature = CheckSignature(installer);
  util::LogLine(util::Format("C++ tools fix: installer signature 0x%08lx, signer \"%s\"%s",
                             static_cast<unsigned long>(signature.status), signature.signer.c_str(),
                             signature.microsoft_root ? "" : ", not under a Microsoft root"));
  if (IsSignedByMicrosoft(signature)) return true;
  if (!run.downloaded) {
    error = "Visual Studio's setup.exe is not signed by Microsoft, so it was not started.";
    return false;
  }
  installer.Close();
  std::error_code ignored;
  std::filesystem::remove(run.program, ignored);
  error = std::string("The downloaded Build Tools installer is not signed by Microsoft, so it was deleted. Try again, or") +
          kInstallByHand;
  return false;
}

bool Held(const InstallerRun& run, const HeldFile& installer, std::string& error) {
  if (installer.IsOpen()) return true;
  if (run.downloaded) {
    // Gone between the download and now: an antivirus program may have taken it.
    error = util::Format("The downloaded Build Tools installer could not be opened (error %lu). Try again, or",
                         installer.open_error) +
            kInstallByHand;
  } else {
    error = util::IsNotFound(installer.open_error)
                ? "Microsoft's Visual Studio Installer was not found."
                : util::Format("Microsoft's installer could not be read (error %lu).", installer.open_error);
  }
  return false;
}

bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load();
}

bool StopFix(const char* when, std::string& error) {
  util::LogLine(std::string("C++ tools fix: stopped ") + when);
  error = kStopped;
  return false;
}

// A stop ends curl at once and leaves its part of the file, which the next try deletes first.
bool DownloadBootstrapper(const std::filesystem::path& folder, const std::filesystem::path& bootstrapper,
                          const std::function<void(const std::string&)>& on_status, std::atomic<bool>* stop,
                          std::string& error) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::remove(bootstrapper, ignored);
  on_status("Downloading Microsoft's Build Tools installer");
  std::wstring command_line = util::Quote(util::SystemToolPath(L"curl.exe").wstring()) + L" -L -f -s " +
                              util::kCurlStrictOptions + L" " + util::kCurlStallLimits + L" -o " +
                              util::Quote(bootstrapper.wstring()) + L" " + kBuildToolsUrl;
  int32_t code = util::RunProcess(command_line, nullptr, folder / L"download.log", NORMAL_PRIORITY_CLASS, stop);
  if (Stopped(stop)) return StopFix("during the download", error);
  std::error_code size_error;
  uint64_t size = std::filesystem::file_size(bootstrapper, size_error);
  bool small = !size_error && size < kSmallestBootstrapper;
  if (code != 0 || !std::filesystem::exists(bootstrapper, ignored) || small) {
    util::LogLine(util::Format("C++ tools fix: the download failed (curl %d)", static_cast<int>(code)));
    error = std::string("Could not download Microsoft's Build Tools installer. Check the internet connection, or") +
            kInstallByHand;
    return false;
  }
  return true;
}

// Waits for the started installer in short steps, so that a stop is noticed. Microsoft's installer
// is the user's own: a stop ends our wait, never the installer. False when stopped.
bool WaitForInstaller(HANDLE process, std::atomic<bool>* stop, int32_t& exit_code, std::string& error) {
  while (WaitForSingleObject(process, kInstallerPollMs) == WAIT_TIMEOUT) {
    if (!Stopped(stop)) continue;
    CloseHandle(process);
    return StopFix("waiting; Microsoft's installer goes on", error);
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(process, &code)) code = 1;
  CloseHandle(process);
  exit_code = static_cast<int32_t>(code);
  util::LogLine(util::Format("C++ tools fix: exit code %d", static_cast<int>(exit_code)));
  return true;
}

// Starts the held installer the way Explorer would, so that Windows can ask for administrator rights,
// and waits for it. It is started where it really is, so a junction swapped on the way after the check
// leads nowhere else, and let go once its process exists. Returns false with `error` set when it
// never started or the wait was stopped.
bool StartAndWait(const InstallerRun& run, HeldFile& installer, std::atomic<bool>* stop, int32_t& exit_code,
                  std::string& error) {
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  // We report a failed start ourselves; the shell's own error box would block this worker thread.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  std::wstring program = installer.FinalPath().wstring();
  // The shell opens the path again: it must lead to the very file checked, under the name it had.
  bool same_name = CompareStringOrdinal(std::filesystem::path(program).filename().c_str(), -1,
                                        run.program.filename().c_str(), -1, TRUE) == CSTR_EQUAL;
  if (program.empty() || !same_name || !installer.IsAt(program)) {
    installer.Close();
    error = "Microsoft's installer could not be started from where it was checked, so it was not started.";
    return false;
  }
  util::LogLine("C++ tools fix: \"" + util::WideToUtf8(program) + "\" " + util::WideToUtf8(run.parameters));
  execute.lpFile = program.c_str();
  execute.lpParameters = run.parameters.c_str();
  execute.nShow = SW_SHOWNORMAL;
  bool started = ShellExecuteExW(&execute) && execute.hProcess;
  DWORD start_error = GetLastError();
  installer.Close();
  if (!started) {
    DWORD code = start_error;
    error = code == ERROR_CANCELLED ? "Windows' admin prompt was declined: the C++ tools need it to install."
                                    : util::Format("Microsoft's installer could not start (error %lu).", code);
    return false;
  }
  return WaitForInstaller(execute.hProcess, stop, exit_code, error);
}

// The program started may end before the install does: the bootstrapper that updated the Visual
// Studio Installer first hands the install to it, and a second installer ends at once while the
// first one works. So the Installer's own programs are waited for too. False when stopped.
bool FollowInstaller(const std::function<void(const std::string&)>& on_status, std::atomic<bool>* stop,
                     std::chrono::milliseconds limit, InstallerWait& wait, std::string& error) {
  std::filesystem::path folder = ElevatedInstallerFolder();
  wait = folder.empty() ? InstallerWait::Ended
                        : WaitWhileInstallerRuns(folder, limit, stop, [&on_status] {
                            util::LogLine("C++ tools fix: the Visual Studio Installer is still at work");
                            on_status("Waiting for the Visual Studio Installer to finish");
                          });
  if (wait == InstallerWait::Stopped) return StopFix("waiting; Microsoft's installer goes on", error);
  if (wait == InstallerWait::StillRunning) util::LogLine("C++ tools fix: the Visual Studio Installer still runs");
  return true;
}

// Whatever the installer's code says, the tools are there or not: discovery decides. False with
// the sentence that fits the code when they are still missing, or when stopped.
bool ToolsReadyAfter(const ToolsInfo& info, int32_t exit_code, InstallerWait wait, std::atomic<bool>* stop,
                     std::string& error) {
  ToolsInfo after = DiscoverTools(info.min_minor, stop);
  if (Stopped(stop)) return StopFix("looking at what Microsoft's installer did", error);
  if (ToolsUsable(after)) return true;
  util::LogLine("C++ tools fix: the tools are still missing: " + after.problem);
  error = wait == InstallerWait::StillRunning ? util::Format(kStillInstalling, static_cast<int>(exit_code))
                                              : InstallerExitText(exit_code);
  return false;
}

}  // namespace

std::wstring WorkloadArguments(const std::string& product_id) {
  std::wstring workload = product_id.size() > 9 && IsBuildToolsProduct(product_id)
                              ? L" --add Microsoft.VisualStudio.Workload.VCTools"
                              : L" --add Microsoft.VisualStudio.Workload.NativeDesktop";
  return workload + L" --includeRecommended";
}

std::string InstallerExitText(int32_t code) {
  switch (code) {
    case 0:
      return "Microsoft's installer ended without an error (code 0), but the C++ tools are still missing; let any "
             "install in the Visual Studio Installer finish, then try again.";
    case 1602:
    case 5004:
      return util::Format("Microsoft's installer was cancelled (code %d); try again when the C++ tools may be installed.",
                          static_cast<int>(code));
    case 1641:
      return "Microsoft's installer finished and is restarting Windows (code 1641); try again once the PC has "
             "restarted.";
    case 3010:
      return "Microsoft's installer finished, but Windows must restart before the C++ tools can be used (code 3010); "
             "restart the PC, then try again.";
    case 5005:
      return "Microsoft's installer did not accept its command line (code 5005); add the C++ tools in the Visual "
             "Studio Installer yourself.";
    case 5007:
      return "Microsoft's installer was blocked because this PC does not meet Visual Studio's system requirements "
             "(code 5007); they are listed on visualstudio.microsoft.com.";
    default:
      return util::Format(
          "Microsoft's installer stopped (code %d); run it again, or open the Visual Studio Installer to finish.",
          static_cast<int>(code));
  }
}

bool RunToolsFix(const ToolsInfo& info, const std::function<void(const std::string&)>& on_status, std::string& error,
                 std::atomic<bool>* stop, std::chrono::milliseconds follow_up_limit) {
  int32_t fix = static_cast<int32_t>(info.fix);
  if (fix < 1 || fix > 5) return true;
  std::filesystem::path folder = util::DataFolder() / L"tools";
  std::filesystem::path bootstrapper = folder / L"vs_buildtools.exe";
  if (info.fix == ToolsFix::InstallBuildTools && !DownloadBootstrapper(folder, bootstrapper, on_status, stop, error)) {
    return false;
  }
  InstallerRun run = ChooseInstaller(info, bootstrapper);
  HeldFile installer(run.program);
  if (!Held(run, installer, error) || !IsMicrosofts(run, installer, error)) return false;
  // Once started, the installer would go on whatever we do, so a stop that came first starts nothing.
  if (Stopped(stop)) return StopFix("before Microsoft's installer started", error);
  on_status(run.status);
  int32_t exit_code = 1;
  if (!StartAndWait(run, installer, stop, exit_code, error)) return false;
  InstallerWait wait = InstallerWait::Ended;
  if (!FollowInstaller(on_status, stop, follow_up_limit, wait, error)) return false;
  return ToolsReadyAfter(info, exit_code, wait, stop, error);
}

}  // namespace toolchain
