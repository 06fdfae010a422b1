/*
 * Finds the Microsoft C++ tools and a clang compiler for a build and, when something is missing,
 * names one fix for it. DiscoverTools runs vswhere.exe twice, once for every product and once for
 * those with the C++ component. It marks the C++ ones, sets incomplete instances aside, and picks
 * the instance with the highest 14.x tools minor. It then checks that minor against the minimum,
 * looks for clang, and runs clang++ --version. Each failure returns early with a problem sentence
 * and a ToolsFix, and ProposeFix records the instance the fix is for. The stop flag is checked
 * around each external program; once it is set, StoppedSearch clears readiness and proposes
 * nothing.
 */
#include "toolchain/tools_discovery.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include "util/env.h"
#include "util/files.h"
#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace toolchain {
namespace {

// Used both when vswhere.exe is absent and when vswhere lists no complete instance at all.
constexpr char kNotInstalled[] = "Microsoft C++ Build Tools are not installed.";
constexpr char kNoCppWorkload[] =
    "Visual Studio is installed without its C++ tools (\"Desktop development with C++\").";
constexpr char kNoVs2026[] = "No Visual Studio 2026 with its C++ tools is installed.";
constexpr char kNoClang[] =
    "The clang compiler is not installed (Visual Studio's \"C++ Clang Compiler for Windows\").";
constexpr char kClangDoesNotRun[] =
    "The clang compiler is installed but does not run (clang++ --version ended with code %d).";
constexpr char kStopped[] = "The search for the C++ tools was stopped.";
constexpr char kIncomplete[] = "Visual Studio's installation is incomplete.";
constexpr wchar_t kRequireCpp[] = L"-requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64";
// The installationVersion major from which a product counts as 2026 or newer. Only such products
// are offered UpdateVisualStudio, AddCpp or AddClang; older ones get InstallBuildTools.
constexpr int32_t kFirstVs2026Major = 18;

std::string TrimLineEnd(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ignored;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return std::filesystem::exists(path, ignored);
}

bool Stopped(const std::atomic<bool>* stop) {
  // A null pointer means the search cannot be stopped.
  return stop && stop->load();
}

// What a stopped search found may be only part of the truth, so it proposes nothing.
ToolsInfo StoppedSearch(ToolsInfo info) {
  util::LogLine("C++ tools: the search was stopped");
  info.cpp_ready = false;
  info.clang_path.clear();
  info.problem = kStopped;
  info.fix = ToolsFix::None;
  return info;
}

std::string RunCaptured(const std::wstring& command_line, std::atomic<bool>* stop, int32_t* exit_code = nullptr) {
  std::string output;
  // RunProcess gets the stop flag, so a stop ends the running program and the output holds only
  // what it printed until then.
  int32_t code = util::RunProcess(command_line, nullptr, {}, NORMAL_PRIORITY_CLASS, stop, &output);
  if (exit_code) *exit_code = code;
  return output;
}

int32_t MinMinor(int32_t min_minor) {
  std::wstring value = util::GetEnv(L"KVR_SETUP_MIN_MSVC");
  if (value.empty()) return min_minor;
  // The environment value replaces the caller's minimum, parsed in base 10. For example "44" gives
  // 44, and text with no leading digits gives 0.
  return static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 10));
}

bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares case-insensitively in ASCII only, after conversion to UTF-8; separators and trailing
  // slashes are compared as written.
  return util::AsciiLower(util::WideToUtf8(a.wstring())) == util::AsciiLower(util::WideToUtf8(b.wstring()));
}

void MarkCpp(std::vector<VsInstance>& all, const std::vector<VsInstance>& with_cpp) {
  for (VsInstance& instance : all) {
    for (const VsInstance& cpp : with_cpp) {
      // The C++ listing only tells which installations have C++, so it is matched back by path; an
      // instance missing from it keeps has_cpp false.
      if (SamePath(instance.installation_path, cpp.installation_path)) instance.has_cpp = true;
    }
  }
}

// Takes the incomplete instances out of `all`, logging each; returns the first of them, if any.
std::optional<VsInstance> SetAsideIncomplete(std::vector<VsInstance>& all) {
  std::optional<VsInstance> first;
  std::erase_if(all, [&first](const VsInstance& instance) {
    if (InstanceComplete(instance)) return false;
    util::LogLine("C++ tools: " + util::WideToUtf8(instance.installation_path.wstring()) + " is incomplete");
    // Every incomplete instance is removed, but only the first one in list order is kept for a
    // possible repair.
    if (!first) first = instance;
    return true;
  });
  return first;
}

// A 2026 or newer product without C++, preferring the Build Tools, which the C++ workload suits best.
const VsInstance* CandidateWithoutCpp(const std::vector<VsInstance>& all) {
  const VsInstance* candidate = nullptr;
  for (const VsInstance& instance : all) {
    if (instance.has_cpp || instance.major_version < kFirstVs2026Major) continue;
    // The first eligible instance is taken, and any later Build Tools replaces it. So the last
    // Build Tools listed wins, or the first full product when there are no Build Tools.
    if (!candidate || IsBuildToolsProduct(instance.product_id)) candidate = &instance;
  }
  return candidate;
}

// The C++ tools with the highest 14.x minor whose vcvars64.bat exists; the first listed wins a tie.
const VsInstance* BestCppTools(const std::vector<VsInstance>& all, ToolsInfo& info, int32_t& best_minor) {
  const VsInstance* best = nullptr;
  // Starting at -1 lets any 14.x minor, even 0, win.
  best_minor = -1;
  for (const VsInstance& instance : all) {
    if (!instance.has_cpp) continue;
    std::filesystem::path build = instance.installation_path / L"VC" / L"Auxiliary" / L"Build";
    std::filesystem::path vcvars = build / L"vcvars64.bat";
    std::string text = util::ReadFileText(build / L"Microsoft.VCToolsVersion.default.txt");
    // Only the first line counts; e.g. "14.44.35207\r\n" becomes "14.44.35207".
    std::string line = TrimLineEnd(text.substr(0, text.find('\n')));
    int major = 0;
    int minor = 0;
    // From "14.44.35207" this reads major 14 and minor 44. When the file is missing the text is
    // empty, major stays 0, and the instance is never chosen.
    std::sscanf(line.c_str(), "%d.%d", &major, &minor);
    util::LogLine(util::Format("C++ tools: %s (%s, %s)", util::WideToUtf8(instance.installation_path.wstring()).c_str(),
                               instance.product_id.c_str(), line.c_str()));
    // Strict greater-than keeps the earlier instance on a tie.
    if (Exists(vcvars) && major == 14 && minor > best_minor) {
      best = &instance;
      // These fields are overwritten whenever a better instance is found, so they end up
      // describing the best one.
      info.vcvars_path = vcvars;
      info.tools_version = line;
      best_minor = minor;
    }
  }
  return best;
}

void ProposeFix(ToolsInfo& info, ToolsFix fix, const VsInstance* instance) {
  info.fix = fix;
  // InstallBuildTools passes null, because that fix installs a new product and leaves vs_path as
  // it was.
  if (!instance) return;
  info.vs_path = instance->installation_path;
  info.vs_product_id = instance->product_id;
}

std::filesystem::path FindClang(const ToolsInfo& info) {
  std::vector<std::filesystem::path> candidates;
  std::wstring configured = util::GetEnv(L"KVR_SETUP_CLANG");
  if (!configured.empty()) candidates.push_back(configured);
  // Candidates are tried in order: the environment override, then the LLVM bundled with the chosen
  // instance, then a standalone LLVM. The first one found wins.
  if (!info.vs_path.empty()) candidates.push_back(info.vs_path / L"VC" / L"Tools" / L"Llvm" / L"x64" / L"bin" / L"clang++.exe");
  std::wstring program_files = util::GetEnv(L"ProgramW6432");
  if (program_files.empty()) program_files = L"C:\\Program Files";
  candidates.push_back(std::filesystem::path(program_files) / L"LLVM" / L"bin" / L"clang++.exe");
  for (const std::filesystem::path& candidate : candidates) {
    // A clang++.exe counts only with lld-link.exe in the same folder.
    if (Exists(candidate) && Exists(candidate.parent_path() / L"lld-link.exe")) return candidate;
  }
  return {};
}

// The run of digits and dots after the first "version " clang++ --version prints, empty when there is
// none. False when clang did not run or failed: its version is then unknown, not empty.
bool ClangVersion(const std::filesystem::path& clang, std::atomic<bool>* stop, std::string& version,
                  int32_t& exit_code) {
  std::string output = RunCaptured(util::Quote(clang.wstring()) + L" --version", stop, &exit_code);
  if (exit_code != 0) return false;
  size_t at = output.find("version ");
  // Output without "version " still means clang ran; the version then stays empty.
  if (at == std::string::npos) return true;
  // 8 is the length of "version ". For "clang version 19.1.5 (...)" this yields "19.1.5".
  size_t start = at + 8;
  size_t end = output.find_first_not_of("0123456789.", start);
  version = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

}  // namespace

bool ToolsUsable(const ToolsInfo& info) { return info.cpp_ready && !info.clang_path.empty(); }

// An instance for which vswhere printed no isLaunchable line counts as incomplete, just like
// isComplete: 0.
bool InstanceComplete(const VsInstance& instance) { return instance.complete && instance.launchable_listed; }

bool IsBuildToolsProduct(const std::string& product_id) {
  return util::AsciiLower(product_id).find("buildtools") != std::string::npos;
}

std::filesystem::path VsInstallerFolder() {
  std::wstring folder = util::GetEnv(L"ProgramFiles(x86)");
  if (folder.empty()) folder = L"C:\\Program Files (x86)";
  return std::filesystem::path(folder) / L"Microsoft Visual Studio" / L"Installer";
}

std::vector<VsInstance> ParseVsInstances(const std::string& output) {
  std::vector<VsInstance> instances;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = TrimLineEnd(output.substr(start, end - start));
    start = end + 1;
    size_t colon = line.find(": ");
    // Lines with at most one character, or without ": ", are skipped; this includes the blank
    // lines between instances.
    if (line.size() <= 1 || colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 2);
    if (key == "instanceId") {
      instances.emplace_back();
    } else if (instances.empty()) {
      // Keys that come before the first instanceId belong to no instance and are dropped.
      continue;
    } else if (key == "productId") {
      instances.back().product_id = value;
    } else if (key == "installationVersion") {
      // atol reads only the leading digits, so "18.0.11205.157" gives 18.
      instances.back().major_version = static_cast<int32_t>(std::atol(value.c_str()));
    } else if (key == "installationPath") {
      instances.back().installation_path = util::Utf8ToWide(value);
    } else if (key == "isComplete") {
      // Any value but "0" counts as complete, and an instance without the key keeps the default
      // true.
      instances.back().complete = value != "0";
    } else if (key == "isLaunchable") {
      // Only the presence of the key matters; its value is ignored.
      instances.back().launchable_listed = true;
    }
  }
  return instances;
}

std::vector<VsInstance> ListVsInstances(const std::wstring& extra, std::atomic<bool>* stop) {
  std::wstring vswhere = (VsInstallerFolder() / L"vswhere.exe").wstring();
  // -all also lists incomplete instances, and -prerelease lists previews. -utf8 matches the
  // Utf8ToWide conversion in ParseVsInstances.
  return ParseVsInstances(
      RunCaptured(util::Quote(vswhere) + L" -all -prerelease -products * " + extra + L" -format text -utf8", stop));
}

ToolsInfo DiscoverTools(int32_t min_minor, std::atomic<bool>* stop) {
  ToolsInfo info;
  min_minor = MinMinor(min_minor);
  info.min_minor = min_minor;
  if (!Exists(VsInstallerFolder() / L"vswhere.exe")) {
    info.problem = kNotInstalled;
    info.fix = ToolsFix::InstallBuildTools;
    return info;
  }
  if (Stopped(stop)) return StoppedSearch(info);
  std::vector<VsInstance> all = ListVsInstances(L"", stop);
  // The second listing is skipped after a stop, and the check that follows covers a stop during
  // either run.
  if (!Stopped(stop)) MarkCpp(all, ListVsInstances(kRequireCpp, stop));
  if (Stopped(stop)) return StoppedSearch(info);
  std::optional<VsInstance> incomplete = SetAsideIncomplete(all);
  const VsInstance* without_cpp = CandidateWithoutCpp(all);

  int32_t best_minor = -1;
  const VsInstance* best = BestCppTools(all, info, best_minor);
  // An incomplete instance is offered for repair only when no complete instance has usable C++
  // tools.
  if (!best && incomplete) {
    // Most likely the install that was to bring the tools, cut short: repairing it finishes it.
    info.problem = kIncomplete;
    ProposeFix(info, ToolsFix::RepairVisualStudio, &*incomplete);
    return info;
  }
  if (!best) {
    // If nothing is listed, nothing is installed. If a 2026 product lacks C++, it can be added
    // there. Otherwise only older products exist.
    info.problem = all.empty() ? kNotInstalled : without_cpp ? kNoCppWorkload : kNoVs2026;
    ProposeFix(info, without_cpp ? ToolsFix::AddCpp : ToolsFix::InstallBuildTools, without_cpp);
    return info;
  }
  // Records best in vs_path, which FindClang searches and which the UpdateVisualStudio and
  // AddClang fixes act on.
  ProposeFix(info, ToolsFix::None, best);
  bool vs2026 = best->major_version >= kFirstVs2026Major;
  // For example, tools 14.38 against a minimum of 44 are too old.
  if (best_minor < min_minor) {
    info.problem = util::Format("The C++ tools are too old (%s; 14.%d or newer is needed).", info.tools_version.c_str(),
                                static_cast<int>(min_minor));
    if (vs2026) {
      info.fix = ToolsFix::UpdateVisualStudio;
    } else {
      // An older product is not updated; the fix goes to a 2026 product without C++ if there is
      // one, or to a new Build Tools install.
      ProposeFix(info, without_cpp ? ToolsFix::AddCpp : ToolsFix::InstallBuildTools, without_cpp);
    }
    return info;
  }

  // cpp_ready stays true even when clang is missing, which is why ToolsUsable also requires
  // clang_path.
  info.cpp_ready = true;
  info.clang_path = FindClang(info);
  if (info.clang_path.empty()) {
    info.problem = kNoClang;
    info.fix = vs2026 ? ToolsFix::AddClang : ToolsFix::InstallBuildTools;
    return info;
  }
  int32_t exit_code = 0;
  bool clang_runs = ClangVersion(info.clang_path, stop, info.clang_version, exit_code);
  // A stop may have ended clang, so its exit code is not trusted until the stop has been checked.
  if (Stopped(stop)) return StoppedSearch(info);
  if (!clang_runs) {
    // A compiler that does not answer must not pass for a new version, which would throw every
    // compiled object away: the tools are not usable until it runs.
    util::LogLine(util::Format("clang: %s does not run (code %d)", util::WideToUtf8(info.clang_path.wstring()).c_str(),
                               static_cast<int>(exit_code)));
    info.problem = util::Format(kClangDoesNotRun, static_cast<int>(exit_code));
    info.fix = vs2026 ? ToolsFix::AddClang : ToolsFix::InstallBuildTools;
    // Clearing clang_path makes ToolsUsable return false for this result.
    info.clang_path.clear();
    return info;
  }
  util::LogLine(util::Format("clang: %s (%s)", util::WideToUtf8(info.clang_path.wstring()).c_str(),
                             info.clang_version.c_str()));
  return info;
}

std::string FixButtonLabel(const ToolsInfo& info) {
  switch (info.fix) {
    case ToolsFix::InstallBuildTools:
      return "Install for me";
    case ToolsFix::UpdateVisualStudio:
      return "Update for me";
    case ToolsFix::AddCpp:
      return "Add C++ for me";
    case ToolsFix::AddClang:
      return "Add clang for me";
    case ToolsFix::RepairVisualStudio:
      return "Repair for me";
    default:
      // ToolsFix::None, and any value without a case, gives the empty label, meaning no button is
      // shown.
      return "";
  }
}

}  // namespace toolchain
