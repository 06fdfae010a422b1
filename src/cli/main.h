#pragma once

namespace cli {

// The program's entry: parses the command line and runs the prepare mode (--prepare) or the setup
// window. The result is the process exit code.
int Main();

}  // namespace cli
