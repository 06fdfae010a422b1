// The main of every test program: GoogleTest's own, and a crash that ends the program at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "crash_undo.h"

namespace {

// Names the exception and the test it hit on the error output, puts back what the test changed
// outside its own folders, then lets the program end with the exception's code. A crash must fail
// its test program at once: left to the system, Wine hands it to its debugger and Windows to its
// error reporting, and under Wine the exit status keeps only the code's low byte.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char where[256] = "outside any test";
  if (test) snprintf(where, sizeof(where), "in %s.%s", test->test_suite_name(), test->name());
  char text[512];
  int length = snprintf(text, sizeof(text), "\ncrashed: exception 0x%08lX at %p %s\n",
                        exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress, where);
  DWORD written = 0;
  if (length > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
  CrashUndo::RunAll();
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(ReportCrash);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
