#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/wine_host.h"
#include "util/env.h"
#include "util/files.h"
#include "util/text.h"

// Runs a shell command on the host under Wine. Wine starts a host program itself and hands back no
// process to wait for, so the command ends by writing its status to `status_file` (a host path).
// Returns the status text, or empty when nothing was written within the time limit.
inline std::string RunHostShell(const std::string& script, const std::string& status_file) {
  std::wstring command = L"/bin/sh -c \"" + util::Utf8ToWide(script + " ; echo $? > " + status_file) + L"\"";
  std::filesystem::path status = L"Z:" + util::Utf8ToWide(status_file);
  std::error_code ignored;
  std::filesystem::remove(status, ignored);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return {};
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  for (int i = 0; i < 150; ++i) {
    std::string text = util::ReadFileText(status);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// A 4 MiB tmpfs mounted on the host and given a drive letter in the Wine prefix, for as long as it
// lives. Wine only: on Windows there is no host to mount it on, and the drives are the machine's.
struct SmallDrive {
  static constexpr char kNeeds[] = "a 4 MiB tmpfs mounted on the Linux host and linked among the prefix's drives";

  std::string prefix = util::WideToUtf8(util::GetEnv(L"WINEPREFIX"));
  std::string mount_point = "/tmp/kvr_small_drive_" + std::to_string(GetCurrentProcessId());
  std::string link;
  std::filesystem::path root;
  std::string refused;  // why there is no drive

  SmallDrive() {
    if (!UnderWine() || prefix.empty()) {
      refused = std::string("Wine only: ") + kNeeds;
      return;
    }
    DWORD drives = GetLogicalDrives();
    char letter = 'r';
    while (letter < 'y' && (drives & (1u << (letter - 'a')))) ++letter;
    link = prefix + "/dosdevices/" + letter + ":";
    // ln -sn fails on any link already there, even one leading nowhere: another's drive stays theirs.
    std::string status = RunHostShell("mkdir -p " + mount_point + " && mount -t tmpfs -o size=4m kvr_small " +
                                          mount_point + " && ln -sn " + mount_point + " " + link,
                                      mount_point + ".status");
    if (status.empty()) {
      refused = "the host shell could not be started from Wine";
    } else if (status != "0") {
      refused = "mounting a tmpfs or linking it as " + link + " was refused (status " + status + ")";
    } else {
      root = std::filesystem::path(std::wstring(1, static_cast<wchar_t>(letter - 'a' + 'A')) + L":\\");
    }
  }
  ~SmallDrive() {
    if (link.empty()) return;
    // The link goes only when it is ours; the mount point is ours whatever happened.
    RunHostShell((root.empty() ? std::string() : "rm -f " + link + " ; ") + "umount " + mount_point + " ; rmdir " +
                     mount_point,
                 mount_point + ".done");
    std::error_code ignored;
    std::filesystem::remove(L"Z:" + util::Utf8ToWide(mount_point + ".status"), ignored);
    std::filesystem::remove(L"Z:" + util::Utf8ToWide(mount_point + ".done"), ignored);
  }
};
