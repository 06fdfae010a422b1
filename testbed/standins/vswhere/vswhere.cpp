// vswhere.exe: lists the instances of instances.ini beside it in the text format; an incomplete one
// (an install cut short) only with -all, as isComplete: 0.
// KVRTB_VSWHERE_LOG, when set, gets each run's arguments as one line as it starts;
// KVRTB_VSWHERE_SLEEP_MS makes it wait that long before it answers, as on a slow disk.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "lib/visual_studio.h"
#include "standin.h"
#include "util/env.h"
#include "util/text.h"

namespace {

constexpr int kBadArguments = 87;

struct Query {
  bool all = false;  // incomplete instances too
  bool logo = true;
  bool utf8 = false;
  bool all_products = false;
  std::vector<std::string> products;
  std::vector<std::string> required;
};

std::vector<std::wstring> Arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(argv + 1, argv + count);
  LocalFree(argv);
  return arguments;
}

// Values follow an option until the next argument that starts with "-".
std::vector<std::string> Values(const std::vector<std::wstring>& arguments, size_t& i) {
  std::vector<std::string> values;
  while (i + 1 < arguments.size() && arguments[i + 1].rfind(L"-", 0) != 0) values.push_back(util::WideToUtf8(arguments[++i]));
  return values;
}

bool ParseQuery(const std::vector<std::wstring>& arguments, Query& query) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& option = arguments[i];
    if (option == L"-prerelease") continue;
    if (option == L"-all") {
      query.all = true;
    } else if (option == L"-nologo") {
      query.logo = false;
    } else if (option == L"-utf8") {
      query.utf8 = true;
    } else if (option == L"-products") {
      query.products = Values(arguments, i);
      query.all_products = util::FindNoCase(query.products, "*").has_value();
    } else if (option == L"-requires") {
      query.required = Values(arguments, i);
    } else if (option == L"-format") {
      std::vector<std::string> format = Values(arguments, i);
      if (format.size() != 1 || format[0] != "text") return false;
    } else {
      return false;
    }
  }
  return true;
}

bool Matches(const Query& query, const testbed::VsRecord& record) {
  if (!record.complete && !query.all) return false;
  for (const std::string& component : query.required) {
    if (!testbed::HasComponent(record, component)) return false;
  }
  if (query.all_products) return true;
  // Without -products only the full Visual Studio editions are listed, not the Build Tools.
  if (query.products.empty()) return util::AsciiLower(record.product_id).find("buildtools") == std::string::npos;
  return util::FindNoCase(query.products, record.product_id).has_value();
}

void Print(const Query& query, const std::string& text) {
  std::string bytes = text;
  if (!query.utf8) {
    std::wstring wide = util::Utf8ToWide(text);
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    bytes.assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size, nullptr, nullptr);
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string InstanceText(const testbed::VsRecord& record) {
  std::string path = util::WideToUtf8(record.installation_path.wstring());
  std::string complete = record.complete ? "1" : "0";
  return "instanceId: " + record.instance_id + "\r\ninstallDate: 1/5/2026 9:00:00 AM\r\ninstallationName: VisualStudio/" +
         record.version + "\r\ninstallationPath: " + path + "\r\ninstallationVersion: " + record.version +
         "\r\nproductId: " + record.product_id + "\r\nproductPath: " + path + "\\Common7\\IDE\\devenv.exe" +
         "\r\nisComplete: " + complete + "\r\nisLaunchable: " + complete + "\r\ndisplayName: " + record.product_id + " " + record.version + "\r\n";
}

}  // namespace

int wmain() {
  std::wstring log = standin::Setting(L"VSWHERE_LOG");
  if (!log.empty()) standin::AppendLine(log, util::WideToUtf8(GetCommandLineW()));
  standin::Wait(standin::SettingNumber(L"VSWHERE_SLEEP_MS", 0));
  Query query;
  if (!ParseQuery(Arguments(), query)) {
    Print(query, "Error 0x57: invalid arguments\r\n");
    return kBadArguments;
  }
  if (query.logo) Print(query, "Visual Studio Locator version 3.1.7 (testbed)\r\nAll rights reserved.\r\n\r\n");
  testbed::VsState state = testbed::ReadVsState(util::ProgramFolder());
  bool first = true;
  for (const testbed::VsRecord& record : state.instances) {
    if (!Matches(query, record)) continue;
    Print(query, (first ? "" : "\r\n") + InstanceText(record));
    first = false;
  }
  return 0;
}
