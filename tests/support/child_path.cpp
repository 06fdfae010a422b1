#include "support/child_path.h"

#include "util/env.h"
#include "util/text.h"

std::filesystem::path TestChildPath() {
  return util::ProgramFolder() / L"test_child.exe";
}

std::filesystem::path KvrSetupPath() {
  return util::ProgramFolder() / L"KVRSetup.exe";
}

std::wstring TestChildCommand(const std::wstring& arguments) {
  return util::Quote(TestChildPath().wstring()) + L" " + arguments;
}
