#pragma once

#include <filesystem>
#include <string>

#include "lib/setup_package.h"

// The digests of known inputs, as sha1sum prints them.
inline const char kSha1OfEmpty[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
inline const char kSha1OfAbc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Writes `folder`\sdk from `package` without the programs beside it; returns the sdk folder.
inline std::filesystem::path MakeSdk(testbed::SamplePackage package, const std::filesystem::path& folder) {
  package.shader_tools = false;
  package.setup_program = false;
  return testbed::WriteSamplePackage(package, folder).sdk;
}

// `folder`\sdk accepting the digests listed in `xex_sha1`.
inline std::filesystem::path MakeSdkAccepting(const std::filesystem::path& folder, const std::string& xex_sha1) {
  testbed::SamplePackage package;
  package.xex_sha1 = xex_sha1;
  return MakeSdk(package, folder);
}
