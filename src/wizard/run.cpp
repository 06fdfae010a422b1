#include "wizard/run.h"

#include "cli/prepare.h"

namespace wizard {

int Run(const cli::Args&) {
  // The window is not part of this program yet: end with the "anything else" code, never success.
  return cli::kExitOther;
}

}  // namespace wizard
