#pragma once

#include <string>
#include <vector>

namespace cli {

// The command line as UTF-8 arguments, without the program name. Options are looked up by name
// (without their two dashes), never enumerated: arguments no mode asks for are ignored.
struct Args {
  std::vector<std::string> items;

  // True when an argument is "--name" or begins with "--name=".
  bool Has(const std::string& name) const;
  // "--name value" or "--name=value"; the first match in argument order wins; empty when absent.
  std::string Value(const std::string& name) const;
};

// Splits a whole Windows command line the way CommandLineToArgvW does and drops the program name.
Args SplitCommandLine(const std::wstring& command_line);

// The process's own command line.
Args ParseArgs();

}  // namespace cli
