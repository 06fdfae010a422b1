#include "builder/link.h"

#include <windows.h>

#include "builder/link_text.h"
#include "builder/translation.h"
#include "util/file_system.h"
#include "util/text.h"

namespace builder {
namespace {

bool IsDll(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && util::AsciiLower(util::WideToUtf8(entry.path().extension().wstring())) == ".dll";
}

// Every DLL directly in <sdk_dir>\bin goes beside the game; the first one that cannot be written stops.
bool CopySdkDlls(const Paths& paths, const BuildLog& log) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(paths.sdk_dir / L"bin", ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsDll(*it)) continue;
    std::wstring name = it->path().filename().wstring();
    if (!CopyIntoGame(paths, log, it->path(), name)) {
      log.Fail("Could not write " + util::WideToUtf8(name) + " into the game folder.");
      return false;
    }
  }
  return true;
}

}  // namespace

bool CopyIntoGame(const Paths& paths, const BuildLog& log, const std::filesystem::path& source,
                  const std::wstring& target_name) {
  std::filesystem::path target = paths.game_dir / target_name;
  // A repair or update stopped in the middle of the copy leaves the old file or the new one, whole.
  util::FsResult copied = util::CopyFileAtomic(source, target);
  if (copied.ok) return true;
  log.Line("could not write " + util::WideToUtf8(target.wstring()) + " (" + copied.message + ")");
  return false;
}

bool LinkGame(const Paths& paths, const BuildLog& log, const CompileContext& context,
              const std::vector<std::filesystem::path>& parts) {
  log.SetStage(3);
  std::string response = LinkResponseText(paths.build_dir, paths.sdk_dir, parts);
  const std::filesystem::path link_log = paths.build_dir / L"link.log";
  std::error_code ignored;
  std::filesystem::remove(link_log, ignored);
  context.progress.stage_fraction = 0.1f;
  int32_t code = RunClang(context, response, link_log);
  if (code != 0) {
    log.Fail(context.progress.cancel ? "Cancelled."
                                     : util::Format("Putting the game together failed (code %d); see %s", code,
                                                    util::WideToUtf8(link_log.wstring()).c_str()));
    return false;
  }
  context.progress.stage_fraction = 0.8f;
  if (!CopyIntoGame(paths, log, paths.build_dir / L"kvr.exe", L"kvr.exe")) {
    log.Fail("Could not write kvr.exe into " + util::WideToUtf8(paths.game_dir.wstring()) + " (is the game running?)");
    return false;
  }
  CopyIntoGame(paths, log, paths.build_dir / L"kvr.pdb", L"kvr.pdb");
  std::filesystem::remove(paths.build_dir / L"kvr.exe", ignored);
  std::filesystem::remove(paths.build_dir / L"kvr.pdb", ignored);
  if (!CopySdkDlls(paths, log)) return false;
  CopyCrtDlls(context.environment, paths.game_dir);
  std::filesystem::create_directories(paths.game_dir / L"UserData", ignored);
  context.progress.stage_fraction = 1.0f;
  return true;
}

}  // namespace builder
