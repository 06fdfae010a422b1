#include "system_curl.h"

#include "lib/system_folder.h"
#include "support/wine_host.h"
#include "util/env.h"
#include "util/process.h"
#include "util/text.h"

namespace testbed {

std::string InstallCurl(const std::filesystem::path& standins) {
  if (!UnderWine()) return std::string("curl.exe stays Windows' own: ") + kSystemFolderIsWindows;
  std::filesystem::path from = (standins.empty() ? util::ProgramFolder() / L"testbed" : standins) / L"curl.exe";
  std::filesystem::path to = util::SystemToolPath(L"curl.exe");
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return error ? "cannot copy " + util::WideToUtf8(from.wstring()) + " to " + util::WideToUtf8(to.wstring()) : "";
}

}  // namespace testbed
