#include <windows.h>

#include "cli/main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: COM, the shell, the file dialogs and every LoadLibrary of this
  // process look in the system folder only, never in the program's folder or the current folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A drive without a medium (an empty card reader) answers with an error, not a system dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS);
  return cli::Main();
}
