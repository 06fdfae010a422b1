#include "install/game_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/spare_drive.h"
#include "support/temp_folder.h"
#include "util/env.h"
#include "util/file_system.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";

struct AceFacts {
  BYTE type = 0;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  std::wstring sid;
};

// A folder's access list as the system reports it.
struct AccessList {
  bool read = false;
  bool is_protected = false;
  std::vector<AceFacts> aces;
  std::wstring text;  // in SDDL
};

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result = text;
  LocalFree(text);
  return result;
}

AccessList ReadAccessList(const fs::path& folder) {
  AccessList list;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  list.read = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    // Allowed and denied entries share this layout.
    list.aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SidText(&ace->SidStart)});
  }
  wchar_t* text = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    list.text = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return list;
}

std::wstring OwnSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(TOKEN_USER) unsigned char user[512] = {};
  DWORD size = 0;
  bool read = GetTokenInformation(token, TokenUser, user, sizeof(user), &size);
  CloseHandle(token);
  return read ? SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : L"";
}

// Wine keeps no access list of its own for a file: it makes one up from the Unix mode bits, which
// hold neither the protection nor the administrators' entry. Told by a folder given a protected list.
bool KeepsAccessLists(const fs::path& scratch) {
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + OwnSid() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  bool created = CreateDirectoryW(scratch.c_str(), &attributes);
  LocalFree(descriptor);
  bool kept = created && ReadAccessList(scratch).is_protected;
  RemoveDirectoryW(scratch.c_str());
  return kept;
}

// A folder created plainly beside `folder`, to compare with.
AccessList PlainSibling(const fs::path& folder) {
  fs::path sibling = folder.parent_path() / L"plain sibling";
  CreateDirectoryW(sibling.c_str(), nullptr);
  AccessList list = ReadAccessList(sibling);
  RemoveDirectoryW(sibling.c_str());
  return list;
}

// A folder at a drive's root: outside the profile, where the game goes by default. The drive is a
// spare letter mapped to the test's own folder, so nothing is made or removed at a root of the machine.
struct DriveRootFolder {
  TempFolder temp;
  SpareDrive drive{temp.path};
  fs::path path = drive.root.empty() ? fs::path() : drive.root / L"kvr game folder test";
};

TEST(GameFolderTest, OutsideTheProfileOnlyThisUserSystemAndAdministratorsHaveAccess) {
  DriveRootFolder root;
  if (root.path.empty()) GTEST_SKIP() << SpareDrive::kNoLetter;
  fs::path folder = root.path / L"Games" / L"Korvath Eldrune";
  ASSERT_FALSE(util::IsAtOrBelow(root.path.parent_path(), util::KnownFolder(FOLDERID_Profile)));
  util::FsResult created = install::CreateGameFolder(folder);
  ASSERT_TRUE(created.ok) << created.message;

  AccessList list = ReadAccessList(folder);
  ASSERT_TRUE(list.read);
  const std::set<std::wstring> allowed = {OwnSid(), kSystem, kAdministrators};
  std::set<std::wstring> seen;
  for (const AceFacts& ace : list.aces) {
    SCOPED_TRACE(util::WideToUtf8(ace.sid));
    EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(allowed.count(ace.sid)) << "nobody else";
    EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(ace.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << "for the folder and all it will hold";
    seen.insert(ace.sid);
  }
  EXPECT_TRUE(seen.count(OwnSid())) << util::WideToUtf8(list.text);
  EXPECT_EQ(ReadAccessList(folder.parent_path()).text, list.text)
      << "a parent made here is no open door: another account could rename it and put its own game folder there";

  if (!KeepsAccessLists(root.path / L"probe")) {
    GTEST_SKIP() << "This system keeps no access list as given (Wine derives one from the Unix mode bits, without "
                    "the protection and the administrators), so only the entries it reports were checked: "
                 << util::WideToUtf8(list.text);
  }
  EXPECT_TRUE(list.is_protected) << "nothing is inherited from the drive root";
  EXPECT_EQ(seen, allowed) << util::WideToUtf8(list.text);
}

TEST(GameFolderTest, AnExistingFolderIsLeftAsItIs) {
  DriveRootFolder root;
  if (root.path.empty()) GTEST_SKIP() << SpareDrive::kNoLetter;
  fs::path folder = root.path / L"Korvath Eldrune";
  ASSERT_TRUE(util::MakeFolders(folder).ok);
  AccessList before = ReadAccessList(folder);
  ASSERT_TRUE(before.read);
  util::FsResult created = install::CreateGameFolder(folder);
  EXPECT_TRUE(created.ok) << created.message;
  EXPECT_EQ(ReadAccessList(folder).text, before.text);
}

// Inside the profile the folder inherits the profile's list, which other accounts have no part in.
TEST(GameFolderTest, InsideTheProfileTheFolderIsMadeAsAnyFolderIs) {
  TempFolder temp;
  fs::path folder = temp.path / L"Games" / L"Korvath Eldrune";
  ASSERT_TRUE(util::IsAtOrBelow(temp.path, util::KnownFolder(FOLDERID_Profile)));
  util::FsResult created = install::CreateGameFolder(folder);
  ASSERT_TRUE(created.ok) << created.message;
  AccessList list = ReadAccessList(folder);
  ASSERT_TRUE(list.read);
  EXPECT_FALSE(list.is_protected);
  EXPECT_EQ(list.text, PlainSibling(folder).text);
}

TEST(GameFolderTest, AFolderThatCannotBeMadeIsReported) {
  DriveRootFolder root;
  if (root.path.empty()) GTEST_SKIP() << SpareDrive::kNoLetter;
  ASSERT_TRUE(util::MakeFolders(root.path).ok);
  HANDLE file = CreateFileW((root.path / L"file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  for (const fs::path& folder : {root.path / L"file", root.path / L"file" / L"game"}) {
    util::FsResult created = install::CreateGameFolder(folder);
    EXPECT_FALSE(created.ok) << util::WideToUtf8(folder.wstring());
    EXPECT_NE(created.message, "");
  }
}

}  // namespace
