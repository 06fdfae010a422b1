#include "builder/link.h"

#include <windows.h>

#include <sstream>

#include "builder/compile_text.h"
#include "builder/link_text.h"
#include "builder/translation.h"
#include "util/file_stamp.h"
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

// Everything the link reads: the linker and its variables, the digest of each file the response
// names (objects, SDK objects, resources and libraries), and the response text itself. None when any
// of them cannot be read: such a link is not vouched for.
std::optional<std::string> LinkInputsStamp(const CompileContext& context, const std::string& response) {
  const std::filesystem::path clang = context.tools.clang_path;
  std::optional<util::FileStamp> driver = util::ReadStamp(clang);
  std::optional<util::FileStamp> linker = util::ReadStamp(clang.parent_path() / L"lld-link.exe");
  if (!driver || !linker) return std::nullopt;
  std::string stamp = "linker " + context.tools.clang_version + " " + util::StampText(*driver) + " " +
                      util::StampText(*linker) + "\n";
  for (const std::string& variable : ToolVariables(context.environment, kLinkVariables)) stamp += "variable " + variable + "\n";
  // Thousands of objects in a few folders: one listing per folder.
  util::StampListings listings;
  std::istringstream lines(response);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::filesystem::path input = util::Utf8ToWide(line.substr(1, line.size() - 2));
    input.make_preferred();
    // A file the listing could not describe is asked itself.
    std::string digest = FileDigest(context.facts, input, util::ListedStamp(listings, input));
    if (digest.empty()) return std::nullopt;
    stamp += "input " + line + " " + digest + "\n";
  }
  return stamp + "response\n" + response;
}

// The stamp of a finished link: its inputs, then the kvr.exe and kvr.pdb it wrote as they are now,
// so a changed output in the work folder links again. None while either output is missing.
std::optional<std::string> LinkStamp(const std::string& inputs, const Paths& paths) {
  std::optional<util::FileStamp> exe = util::ReadStamp(paths.build_dir / L"kvr.exe");
  std::optional<util::FileStamp> pdb = util::ReadStamp(paths.build_dir / L"kvr.pdb");
  if (!exe || !pdb) return std::nullopt;
  return inputs + "output " + util::StampText(*exe) + " " + util::StampText(*pdb) + "\n";
}

// Runs the link unless link.ok says its inputs and output are as they were. False after log.Fail.
// `complete` tells whether every input could be looked at.
bool LinkUnlessCurrent(const Paths& paths, const BuildLog& log, const CompileContext& context,
                       const std::vector<std::filesystem::path>& parts, bool& complete) {
  std::string response = LinkResponseText(paths.build_dir, paths.sdk_dir, parts);
  std::optional<std::string> inputs = LinkInputsStamp(context, response);
  complete = inputs.has_value();
  const std::filesystem::path stamp_file = paths.build_dir / L"link.ok";
  std::optional<std::string> done = inputs ? LinkStamp(*inputs, paths) : std::nullopt;
  if (done && util::ReadFileText(stamp_file) == *done) {
    log.Line("kvr.exe is up to date");
    return true;
  }
  const std::filesystem::path link_log = paths.build_dir / L"link.log";
  if (util::FsResult removed = util::RemoveOne(stamp_file); !removed.ok) {
    log.Fail(NotDeletedText(removed.message));
    return false;
  }
  util::RemoveOne(link_log);
  context.progress.stage_fraction = 0.1f;
  int32_t code = RunClang(context, response, link_log);
  if (code != 0) {
    log.Fail(context.progress.cancel ? "Cancelled." : ClangFailedText(code, link_log, "Putting the game together"));
    return false;
  }
  done = inputs ? LinkStamp(*inputs, paths) : std::nullopt;
  if (done) util::WriteFileText(stamp_file, *done);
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
  bool complete = false;
  if (!LinkUnlessCurrent(paths, log, context, parts, complete)) return false;
  // Every part, object, header input and library has been looked at by now, unless one could not be.
  if (complete) KeepOnlyUsed(context.facts);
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
