#pragma once

// A simulated PC for the toolchain tests: Program Files folders inside a temporary folder, named by
// the variables discovery reads and, for the installer started elevated, by the machine's known
// folder, with Visual Studio laid out by the testbed and its setup.exe signed by the test root.

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/visual_studio.h"
#include "support/scoped_env.h"
#include "support/scoped_program_files_x86.h"
#include "support/temp_folder.h"
#include "support/wine_host.h"
#include "toolchain/installer_signature.h"
#include "util/env.h"
#include "util/files.h"

// Copies of the bootstrapper stand-in signed by the signed_installers test (make_signed_installers.sh):
// signed.exe, tampered.exe, other_signer.exe, other_root.exe and the roots that issued their
// certificates, root.cer and other_root.cer.
inline std::filesystem::path SignedInstaller(const wchar_t* name) {
  return util::ProgramFolder().parent_path() / L"signed_installers" / name;
}

// Copies `from` over `to`, whichever is newer.
inline bool PutFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

// Both test roots are trusted as Windows trusts Microsoft's, in the machine's root store, so
// WinVerifyTrust passes their signatures and only the Microsoft-root rule tells them apart. The first
// stands for Microsoft's from then on. A root the store did not hold before is taken out again when
// the test program ends: on a Windows PC that store is the machine's own, so the roots go there only
// where the machine may be changed (MayChangeMachine).
struct TestRoots {
  TestRoots() {
    std::string root = util::ReadFileText(SignedInstaller(L"root.cer"));
    std::string other = util::ReadFileText(SignedInstaller(L"other_root.cer"));
    made = !root.empty() && !other.empty();
    trusted = made && MayChangeMachine() && Trust(root) && Trust(other);
    toolchain::AcceptTestRoot(root);
  }
  ~TestRoots() {
    for (const std::string& root : added) Untrust(root);
  }
  TestRoots(const TestRoots&) = delete;
  TestRoots& operator=(const TestRoots&) = delete;

  static HCERTSTORE OpenStore() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  }

  // The store's own copy of `root`, or null; the caller frees it.
  static PCCERT_CONTEXT Find(HCERTSTORE store, const std::string& root) {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(root.data()),
                                                         static_cast<DWORD>(root.size()));
    if (!wanted) return nullptr;
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
    CertFreeCertificateContext(wanted);
    return found;
  }

  bool Trust(const std::string& root) {
    HCERTSTORE store = OpenStore();
    if (!store) return false;
    PCCERT_CONTEXT there = Find(store, root);
    bool trusted = there != nullptr;
    if (there) {
      CertFreeCertificateContext(there);
    } else if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(root.data()),
                                                static_cast<DWORD>(root.size()), CERT_STORE_ADD_NEW, nullptr)) {
      trusted = true;
      added.push_back(root);
    }
    CertCloseStore(store, 0);
    return trusted;
  }

  static void Untrust(const std::string& root) {
    HCERTSTORE store = OpenStore();
    if (!store) return;
    if (PCCERT_CONTEXT there = Find(store, root)) CertDeleteCertificateFromStore(there);  // frees `there`
    // Wine writes a deletion to the registry only on a commit, not when the store is closed.
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
  }

  bool made = false;     // the signed_installers test made both roots
  bool trusted = false;  // both are in the store
  std::vector<std::string> added;
};

inline const TestRoots kTestRoots;

// A test that needs setup.exe's signature to pass: the roots must have been made (on the Linux host,
// by ctest's signed_installers test) and, on Windows, the store must take them (administrator).
#define REQUIRE_TEST_ROOTS()                                                                                  \
  ASSERT_TRUE(kTestRoots.made) << "run through ctest, which makes " << SignedInstaller(L"root.cer").string(); \
  if (!kTestRoots.trusted) GTEST_SKIP() << MACHINE_CHANGES_NEEDED("the test roots in the machine's root store")

struct ToolchainWorld {
  TempFolder temp;
  std::filesystem::path program_files_x86 = temp.path / L"Program Files (x86)";
  std::filesystem::path program_files = temp.path / L"Program Files";
  ScopedEnv x86{L"ProgramFiles(x86)", program_files_x86.wstring()};
  ScopedEnv w6432{L"ProgramW6432", program_files.wstring()};
  ScopedEnv clang{L"KVR_SETUP_CLANG", L""};
  ScopedEnv min_msvc{L"KVR_SETUP_MIN_MSVC", L""};
  ScopedProgramFilesX86 known_x86{program_files_x86};

  // Lays out Visual Studio; its setup.exe is the stand-in signed as Microsoft's, under the test root.
  void LayOut(const testbed::VisualStudioSetup& setup) {
    ASSERT_EQ(testbed::LayOutVisualStudio(program_files_x86, setup), "");
    if (!setup.installer) return;
    ASSERT_TRUE(PutFile(SignedInstaller(L"signed.exe"), SetupProgram()));
  }

  std::filesystem::path SetupProgram() const { return testbed::InstallerFolder(program_files_x86) / L"setup.exe"; }

  std::filesystem::path Instance(const std::wstring& folder) const {
    return program_files_x86 / L"Microsoft Visual Studio" / folder;
  }

  std::string InstallerLog() const { return util::ReadFileText(testbed::InstallerLog(program_files_x86)); }
};

// setup.exe is taken from the machine's Program Files (x86) only: a test that starts it needs the test
// roots and skips where it may not point that folder at its world (Windows without administrator rights).
#define SKIP_UNLESS_SETUP_CAN_START(world) \
  REQUIRE_TEST_ROOTS();                    \
  if (!(world).known_x86.redirected)       \
  GTEST_SKIP() << MACHINE_CHANGES_NEEDED("HKLM's ProgramFilesDir (x86) pointed at a test folder")

inline std::filesystem::path StandinFolder() {
  return util::ProgramFolder() / L"testbed";
}

inline testbed::VsInstanceSetup Instance(const std::wstring& folder, const std::string& product_id,
                                         const std::string& version) {
  testbed::VsInstanceSetup instance;
  instance.folder = folder;
  instance.product_id = product_id;
  instance.version = version;
  return instance;
}
