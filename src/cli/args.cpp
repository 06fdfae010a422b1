#include "cli/args.h"

#include <windows.h>
#include <shellapi.h>

#include "util/text.h"

namespace cli {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool Args::Has(const std::string& name) const {
  const std::string option = "--" + name;
  for (const std::string& item : items) {
    if (item == option || StartsWith(item, option + "=")) return true;
  }
  return false;
}

std::string Args::Value(const std::string& name) const {
  const std::string option = "--" + name;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item == option) {
      if (i + 1 < items.size() && !StartsWith(items[i + 1], "--")) return items[i + 1];
    } else if (StartsWith(item, option + "=")) {
      return item.substr(option.size() + 1);
    }
  }
  return {};
}

Args SplitCommandLine(const std::wstring& command_line) {
  Args args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.items.push_back(util::WideToUtf8(argv[i]));
  LocalFree(argv);
  return args;
}

Args ParseArgs() {
  return SplitCommandLine(GetCommandLineW());
}

}  // namespace cli
