// The work folder's record of digests and of what each object was made from.
#include "builder/build_facts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "gamecopy/sha1.h"
#include "support/temp_folder.h"
#include "util/file_stamp.h"
#include "util/files.h"

namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const util::FileStamp kObject{100, 5, {1, 2}};

struct KeptCase {
  const char* what;
  std::optional<builder::MadeFrom> recorded;
  std::string source;
  std::string context;
  std::optional<util::FileStamp> object;
  bool kept;
};

const KeptCase kKeptCases[] = {
    {"made from exactly these facts", builder::MadeFrom{kA, kB, kObject}, kA, kB, kObject, true},
    {"no record", std::nullopt, kA, kB, kObject, false},
    {"another source", builder::MadeFrom{kA, kB, kObject}, kB, kB, kObject, false},
    {"another context", builder::MadeFrom{kA, kB, kObject}, kA, kA, kObject, false},
    {"the source could not be read", builder::MadeFrom{kA, kB, kObject}, "", kB, kObject, false},
    {"the header's inputs are unknown", builder::MadeFrom{kA, kB, kObject}, kA, "", kObject, false},
    {"the object is missing", builder::MadeFrom{kA, kB, kObject}, kA, kB, std::nullopt, false},
    {"the object was rewritten", builder::MadeFrom{kA, kB, kObject}, kA, kB, util::FileStamp{100, 6, {1, 2}}, false},
    {"another file took its name", builder::MadeFrom{kA, kB, kObject}, kA, kB, util::FileStamp{100, 5, {1, 3}}, false},
    {"an older clock says nothing", builder::MadeFrom{kA, kB, kObject}, kA, kB, util::FileStamp{100, 4, {1, 2}}, false},
    {"emptied by a crash", builder::MadeFrom{kA, kB, {0, 5, {1, 2}}}, kA, kB, util::FileStamp{0, 5, {1, 2}}, false},
};

TEST(BuildFactsTest, AnObjectIsKeptOnlyWhenEveryFactIsEqual) {
  for (const KeptCase& c : kKeptCases) {
    EXPECT_EQ(builder::ObjectKept(c.recorded, c.source, c.context, c.object), c.kept) << c.what;
  }
}

void SetTime(const std::filesystem::path& file, uint64_t time) {
  HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME value{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  SetFileTime(handle, nullptr, nullptr, &value);
  CloseHandle(handle);
}

class FactsFileTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  std::filesystem::path record_ = temp_.path / L"obj" / L"facts.txt";
  std::filesystem::path file_ = temp_.path / L"part.cpp";
};

// While size, time and identity stay, the recorded digest is given without reading the file: the
// proof is a file whose bytes changed behind a restored time. Any change of the three reads it again.
TEST_F(FactsFileTest, ADigestIsReadAgainOnlyWhenSizeTimeOrIdentityChange) {
  util::WriteFileText(file_, "one");
  SetTime(file_, 133000000000000000ull);
  builder::BuildFacts facts;
  builder::OpenFacts(facts, record_);
  const std::string first = builder::FileDigest(facts, file_);
  ASSERT_EQ(first.size(), 64u);

  util::WriteFileText(file_, "two");
  SetTime(file_, 133000000000000000ull);
  EXPECT_EQ(builder::FileDigest(facts, file_), first) << "the record is trusted while the stamp is equal";
  EXPECT_EQ(builder::FileDigest(facts, file_, util::ReadStamp(file_)), first);

  SetTime(file_, 132000000000000000ull);  // a clock set back is a change like any other
  const std::string second = builder::FileDigest(facts, file_);
  EXPECT_NE(second, first);

  // The same size and time under another identity: a file put in its place.
  const std::filesystem::path replacement = temp_.path / L"replacement.cpp";
  util::WriteFileText(replacement, "thr");
  SetTime(replacement, 132000000000000000ull);
  ASSERT_TRUE(MoveFileExW(replacement.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_NE(builder::FileDigest(facts, file_), second);
  EXPECT_EQ(builder::FileDigest(facts, temp_.path / L"missing.cpp"), "");
}

// A file written again after it was listed: its new bytes must not be recorded under the listed
// stamp, or the old bytes back under that stamp would be taken for the new ones.
TEST_F(FactsFileTest, BytesAreNeverRecordedUnderTheStampOfOthers) {
  util::WriteFileText(file_, "AAAA");
  SetTime(file_, 133000000000000000ull);
  const std::optional<util::FileStamp> listed = util::ReadStamp(file_);
  builder::BuildFacts facts;
  builder::OpenFacts(facts, record_);
  util::WriteFileText(file_, "BBBB");
  SetTime(file_, 133000000010000000ull);
  EXPECT_EQ(builder::FileDigest(facts, file_, listed), "");

  // The old bytes back under the listed stamp (a restore that keeps times): their own digest.
  util::WriteFileText(file_, "AAAA");
  SetTime(file_, 133000000000000000ull);
  ASSERT_EQ(util::ReadStamp(file_), listed);
  EXPECT_EQ(builder::FileDigest(facts, file_, listed), gamecopy::Sha256OfText("AAAA"));
}

TEST_F(FactsFileTest, RecordsSurviveReopeningAndATornLastLineIsIgnored) {
  const std::filesystem::path object = temp_.path / L"obj" / L"part.obj";
  util::WriteFileText(object, "object bytes");
  {
    builder::BuildFacts facts;
    builder::OpenFacts(facts, record_);
    builder::RecordMadeFrom(facts, object, kA, kB);
    builder::RecordMadeFrom(facts, temp_.path / L"obj" / L"missing.obj", kA, kB);
  }
  // A crash in the middle of a line: the next line written must not run into it.
  std::string text = util::ReadFileText(record_);
  util::WriteFileText(record_, text + "o\tother.obj\t" + kA.substr(0, 20));
  builder::BuildFacts facts;
  builder::OpenFacts(facts, record_);
  std::optional<builder::MadeFrom> made = builder::FindMadeFrom(facts, object);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->source, kA);
  EXPECT_EQ(made->context, kB);
  EXPECT_EQ(std::optional<util::FileStamp>(made->object), util::ReadStamp(object));
  EXPECT_FALSE(builder::FindMadeFrom(facts, temp_.path / L"obj" / L"missing.obj").has_value());
  EXPECT_FALSE(builder::FindMadeFrom(facts, temp_.path / L"obj" / L"other.obj").has_value());
  EXPECT_EQ(util::ReadFileText(record_).back(), '\n');

  builder::ForgetObject(facts, object);
  builder::BuildFacts again;
  builder::OpenFacts(again, record_);
  EXPECT_FALSE(builder::FindMadeFrom(again, object).has_value());
}

// Digests of files no build asks for any more (parts of an older translation) do not pile up.
TEST_F(FactsFileTest, OnlyTheDigestsABuildAskedForAreKept) {
  const std::filesystem::path gone = temp_.path / L"kvr_part_gone.cpp";
  util::WriteFileText(file_, "kept");
  util::WriteFileText(gone, "gone");
  {
    builder::BuildFacts facts;
    builder::OpenFacts(facts, record_);
    builder::FileDigest(facts, file_);
    builder::FileDigest(facts, gone);
    builder::FlushFacts(facts);
  }
  builder::BuildFacts facts;
  builder::OpenFacts(facts, record_);
  EXPECT_NE(util::ReadFileText(record_).find("kvr_part_gone.cpp"), std::string::npos);
  builder::FileDigest(facts, file_);
  builder::KeepOnlyUsed(facts);
  std::string text = util::ReadFileText(record_);
  EXPECT_NE(text.find("part.cpp"), std::string::npos) << text;
  EXPECT_EQ(text.find("kvr_part_gone.cpp"), std::string::npos) << text;
  // The record stays open for the rest of the build.
  builder::FileDigest(facts, gone);
  builder::FlushFacts(facts);
  EXPECT_NE(util::ReadFileText(record_).find("kvr_part_gone.cpp"), std::string::npos);
}

TEST_F(FactsFileTest, AListingGivesTheSameStampsAsTheFileItself) {
  util::WriteFileText(file_, "some bytes");
  util::WriteFileText(temp_.path / L"Other.CPP", "x");
  std::filesystem::create_directories(temp_.path / L"folder");
  util::StampListing listing = util::ListStamps(temp_.path);
  EXPECT_EQ(listing.size(), 2u);  // files only
  EXPECT_EQ(util::FindStamp(listing, file_), util::ReadStamp(file_));
  EXPECT_EQ(util::FindStamp(listing, temp_.path / L"other.cpp"), util::ReadStamp(temp_.path / L"Other.CPP"));
  EXPECT_EQ(util::ReadStamp(file_)->size, 10u);
  EXPECT_FALSE(util::ReadStamp(temp_.path / L"folder").has_value());
  EXPECT_EQ(util::ParseStamp(util::StampText(*util::ReadStamp(file_))), util::ReadStamp(file_));
  EXPECT_FALSE(util::ParseStamp("1 2 3").has_value());
  EXPECT_FALSE(util::ParseStamp("1 2 3 4 5").has_value());
}

}  // namespace
