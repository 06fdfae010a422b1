#include "builder/link.h"

#include <windows.h>

#include <sstream>

#include "builder/link_text.h"
#include "builder/translation.h"
#include "util/file_system.h"
#include "util/files.h"
#include "util/text.h"

namespace builder {
namespace {

bool IsDll(const util::FileEntry& entry) {
  return !entry.is_folder && !entry.is_link &&
         util::AsciiLower(util::WideToUtf8(entry.path.extension().wstring())) == ".dll";
}

// Every DLL directly in <sdk_dir>\bin goes beside the game; the first one that cannot be written stops.
bool CopySdkDlls(const Paths& paths, const BuildLog& log) {
  for (const util::FileEntry& entry : util::ListFolder(paths.sdk_dir / L"bin")) {
    if (!IsDll(entry)) continue;
    std::wstring name = entry.path.filename().wstring();
    if (!CopyIntoGame(paths, log, entry.path, name)) {
      log.Fail("Could not write " + util::WideToUtf8(name) + " into the game folder.");
      return false;
    }
  }
  return true;
}

std::string SizeAndTimeText(const std::optional<util::FileFacts>& facts) {
  return facts ? std::to_string(facts->size) + " " + std::to_string(facts->time) : "missing";
}

// "<size> <last-write time>" of a file, or "missing".
std::string SizeAndTime(const std::filesystem::path& path) {
  std::optional<util::FileEntry> entry = util::ReadEntry(path);
  if (!entry || entry->is_folder) return "missing";
  return SizeAndTimeText(util::FileFacts{entry->size, entry->write_time});
}

// Everything the link reads: the linker, each file the response names (objects, SDK objects,
// resources and libraries) with its size and time, and the response text itself.
std::string LinkInputsStamp(const CompileContext& context, const std::string& response) {
  const std::filesystem::path clang = context.tools.clang_path;
  std::string stamp = "linker " + context.tools.clang_version + " " + SizeAndTime(clang) + " " +
                      SizeAndTime(clang.parent_path() / L"lld-link.exe") + "\n";
  // Thousands of objects in a few folders: one listing per folder.
  util::FolderListings listings;
  std::istringstream lines(response);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::filesystem::path input = util::Utf8ToWide(line.substr(1, line.size() - 2));
    stamp += "input " + line + " " + SizeAndTimeText(util::FactsOf(listings, input.make_preferred())) + "\n";
  }
  return stamp + "response\n" + response;
}

// The stamp of a finished link: its inputs, then the kvr.exe it wrote as it is now, so a changed or
// missing kvr.exe in the work folder links again.
std::string LinkStamp(const std::string& inputs, const Paths& paths) {
  return inputs + "output " + SizeAndTime(paths.build_dir / L"kvr.exe") + "\n";
}

// Runs the link unless link.ok says its inputs and output are as they were. False after log.Fail.
bool LinkUnlessCurrent(const Paths& paths, const BuildLog& log, const CompileContext& context,
                       const std::vector<std::filesystem::path>& parts) {
  std::string response = LinkResponseText(paths.build_dir, paths.sdk_dir, parts);
  std::string inputs = LinkInputsStamp(context, response);
  const std::filesystem::path stamp_file = paths.build_dir / L"link.ok";
  if (util::ReadFileText(stamp_file) == LinkStamp(inputs, paths)) {
    log.Line("kvr.exe is up to date");
    return true;
  }
  const std::filesystem::path link_log = paths.build_dir / L"link.log";
  util::RemoveOne(stamp_file);
  util::RemoveOne(link_log);
  context.progress.stage_fraction = 0.1f;
  int32_t code = RunClang(context, response, link_log);
  if (code != 0) {
    log.Fail(context.progress.cancel ? "Cancelled."
                                     : util::Format("Putting the game together failed (code %d); see %s", code,
                                                    util::WideToUtf8(link_log.wstring()).c_str()));
    return false;
  }
  util::WriteFileText(stamp_file, LinkStamp(inputs, paths));
  return true;
}

}  // namespace

bool CopyIntoGame(const Paths& paths, const BuildLog& log, const std::filesystem::path& source,
                  const std::wstring& target_name) {
  std::filesystem::path target = paths.game_dir / target_name;
  if (util::SameSizeAndTime(source, target)) return true;
  // A repair or update stopped in the middle of the copy leaves the old file or the new one, whole.
  util::FsResult copied = util::CopyFileAtomic(source, target);
  if (copied.ok) return true;
  log.Line("could not write " + util::WideToUtf8(target.wstring()) + " (" + copied.message + ")");
  return false;
}

bool LinkGame(const Paths& paths, const BuildLog& log, const CompileContext& context,
              const std::vector<std::filesystem::path>& parts) {
  log.SetStage(3);
  if (!LinkUnlessCurrent(paths, log, context, parts)) return false;
  context.progress.stage_fraction = 0.8f;
  // kvr.exe and kvr.pdb stay in the work folder: with the stamp they let the next build skip the link.
  if (!CopyIntoGame(paths, log, paths.build_dir / L"kvr.exe", L"kvr.exe")) {
    log.Fail("Could not write kvr.exe into " + util::WideToUtf8(paths.game_dir.wstring()) + " (is the game running?)");
    return false;
  }
  CopyIntoGame(paths, log, paths.build_dir / L"kvr.pdb", L"kvr.pdb");
  if (!CopySdkDlls(paths, log)) return false;
  CopyCrtDlls(context.environment, paths.game_dir);
  util::MakeFolders(paths.game_dir / L"UserData");
  context.progress.stage_fraction = 1.0f;
  return true;
}

}  // namespace builder
