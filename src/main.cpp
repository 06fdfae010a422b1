#include <windows.h>

#include "cli/main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return cli::Main();
}
