#include <windows.h>

#include "cli/main.h"
#include "util/process.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: COM, the shell, the file dialogs and every LoadLibrary of this
  // process look in the system folder only, never in the program's folder or the current folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Before any child is started, as each inherits it: no tool of ours stops on a system dialog.
  util::SetQuietErrorMode();
  return cli::Main();
}
