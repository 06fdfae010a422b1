#include "cli/main.h"

#include "cli/args.h"
#include "cli/prepare.h"
#include "wizard/run.h"

namespace cli {

int Main() {
  // The mode is chosen before any window, device or log file exists.
  Args args = ParseArgs();
  if (args.Has("prepare")) return Prepare(args);
  return wizard::Run(args);
}

}  // namespace cli
