// The key file's crash marks (clean, dirty, stale), its stop after a failed
// write, and what it makes of foreign, damaged and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/base/checksum.h"
#include "store/base/endian.h"
#include "store/key/btree.h"
#include "store/key/key_format.h"
#include "store/key/testing/btree_testing.h"

namespace lintel::store {
namespace {

namespace kf = key_format;
using namespace btree_testing;

// Crash rules: the header says dirty from the first change until MarkClean,
// and what MarkClean leaves on disk (as of its last sync) is the whole tree.
TEST(KeyFileTest, CleanMarkFollowsChanges) {
  const TreeKind t = kLongKeys;
  auto img = std::make_shared<MemImage>();
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 300; ++i)
    model.emplace(Wide("E" + std::to_string(i)), i);
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  kf.reset();

  ASSERT_TRUE(OpenImage(img, t, &kf).ok());
  EXPECT_TRUE(kf->header().clean);
  int writes = img->writes;
  ASSERT_TRUE(kf->MarkClean(1).ok());
  EXPECT_EQ(img->writes, writes) << "unchanged and clean: nothing to write";
  ASSERT_TRUE(kf->Insert(Key("E0", t.key_length), 999).ok());
  model.emplace("E0", 999);
  // The dirty mark is durable before any page can be written.
  std::unique_ptr<KeyFile> other;
  auto crashed = std::make_shared<MemImage>();
  crashed->bytes = img->durable;
  EXPECT_EQ(OpenImage(crashed, t, &other).code(), kKeyFileMustBeRebuilt);
  EXPECT_EQ(img->writes, writes + 1);
  ASSERT_TRUE(kf->MarkDirty().ok());
  EXPECT_EQ(img->writes, writes + 1) << "a second MarkDirty writes nothing";

  for (uint32_t i = 1; i <= 300; i += 2) {
    ASSERT_TRUE(
        kf->Erase(Key(Wide("E" + std::to_string(i)), t.key_length), i).ok());
    model.erase(Entry(Wide("E" + std::to_string(i)), i));
  }
  ASSERT_TRUE(kf->MarkClean(5).ok());
  crashed->bytes = img->durable;
  ASSERT_TRUE(OpenImage(crashed, t, &other).ok());
  EXPECT_EQ(other->header().generation, 5u);
  ExpectSameAsModel(*other, model);
  other.reset();

  // Changed again after MarkClean and dropped without it: rebuild.
  ASSERT_TRUE(kf->Insert(Key("E1", t.key_length), 1).ok());
  kf.reset();
  EXPECT_EQ(OpenImage(img, t, &kf).code(), kKeyFileMustBeRebuilt);
}

// After MarkStale the owner's generation guards the file: changes sync
// nothing, the dirty header is written but not synced, and MarkClean at the
// owner's new generation completes the tree as usual.
TEST(KeyFileTest, StaleFileChangesWithoutSyncing) {
  const TreeKind t = kLongKeys;
  auto img = std::make_shared<MemImage>();
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 300; ++i)
    model.emplace(Wide("E" + std::to_string(i)), i);
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  ASSERT_TRUE(kf->MarkClean(1).ok());
  const std::vector<uint8_t> synced = img->durable;
  const int writes = img->writes;
  ASSERT_TRUE(kf->MarkStale().ok());
  EXPECT_EQ(img->writes, writes + 1) << "the dirty header";
  kf->SetCacheLimit(0);  // evictions write pages as the tree changes
  for (uint32_t i = 301; i <= 600; ++i) {
    ASSERT_TRUE(
        kf->Insert(Key(Wide("E" + std::to_string(i)), t.key_length), i).ok());
    model.emplace(Wide("E" + std::to_string(i)), i);
  }
  EXPECT_GT(img->writes, writes + 1);
  EXPECT_EQ(img->durable, synced) << "nothing synced";
  std::unique_ptr<KeyFile> other;
  auto unsynced = std::make_shared<MemImage>();
  unsynced->bytes = img->bytes;
  EXPECT_EQ(OpenImage(unsynced, t, &other).code(), kKeyFileMustBeRebuilt);

  ASSERT_TRUE(kf->MarkClean(2).ok());
  auto crashed = std::make_shared<MemImage>();
  crashed->bytes = img->durable;
  ASSERT_TRUE(OpenImage(crashed, t, &other).ok());
  EXPECT_EQ(other->header().generation, 2u);
  ExpectSameAsModel(*other, model);
}

TEST(KeyFileTest, FailedWriteStopsTheTree) {
  const TreeKind t = kLongKeys;
  for (int fail_at = 0; fail_at < 12; ++fail_at) {
    SCOPED_TRACE(fail_at);
    auto img = std::make_shared<MemImage>();
    auto kf = MustBuild(img, t, {});
    kf->SetCacheLimit(0);  // evictions write pages during inserts
    img->writes = 0;
    img->fail_write_at = fail_at;
    Status s;
    std::set<Entry> done;
    for (int i = 0; i < 400 && s.ok(); ++i) {
      Entry e(Wide("K" + std::to_string(i)), 1);
      s = kf->Insert(Key(e.first, t.key_length), e.second);
      if (s.ok()) done.insert(e);
    }
    if (s.ok()) s = kf->MarkClean(2);
    ASSERT_EQ(s.code(), kDiskError);
    img->fail_write_at = -1;
    EXPECT_EQ(kf->Insert(Key("X", t.key_length), 1).code(), kDiskError);
    EXPECT_EQ(kf->MarkClean(2).code(), kDiskError);
    kf.reset();
    // Either marked for a rebuild, or (when not even the dirty mark could be
    // written) the old tree with nothing of the refused change.
    Status open = OpenImage(img, t, &kf);
    if (open.ok()) {
      EXPECT_TRUE(done.empty());
      ExpectSameAsModel(*kf, {});
    } else {
      EXPECT_EQ(open.code(), kKeyFileMustBeRebuilt);
    }
  }
}

TEST(KeyFileTest, OpenRefusesForeignOrDamagedFiles) {
  auto good = std::make_shared<MemImage>();
  MustBuild(good, kNames, {{Key("A", 30), 1}});
  // Field changes with the header checksum made right again, so the field
  // check itself is what refuses.
  auto with = [&](size_t off, uint8_t v, bool fix_crc) {
    auto img = std::make_shared<MemImage>(*good);
    img->bytes[off] = v;
    if (fix_crc)
      Put32(img->bytes.data() + kf::kHdrCrc,
            Crc32c({img->bytes.data(), kf::kHdrCrc}));
    return img;
  };
  auto truncated = std::make_shared<MemImage>(*good);
  truncated->bytes.resize(truncated->bytes.size() - 1);
  auto empty = std::make_shared<MemImage>();
  auto zero_header = with(0, 0, true);
  std::fill(zero_header->bytes.begin(), zero_header->bytes.begin() + 8, 0);
  struct Case {
    const char* name;
    std::shared_ptr<MemImage> img;
    TreeKind kind;
    int16_t code;
  } cases[] = {
      {"good", good, kNames, kOk},
      {"bad magic", with(kf::kHdrMagic, 'X', true), kNames, kInvalidKeyFile},
      {"other key number", good, {2, 30, true}, kInvalidKeyFile},
      {"other key length", good, {1, 25, true}, kInvalidKeyFile},
      {"other unique flag", good, {1, 30, false}, kInvalidKeyFile},
      {"other payload length", good, {1, 30, true, 137}, kInvalidKeyFile},
      {"newer version", with(kf::kHdrVersion, kf::kVersion + 1, true), kNames,
       kInvalidKeyFile},
      {"older version, rebuilt", with(kf::kHdrVersion, kf::kVersion - 1, true),
       kNames, kKeyFileMustBeRebuilt},
      {"other page size", with(kf::kHdrPageSize + 1, 0x20, true), kNames,
       kInvalidKeyFile},
      {"header checksum", with(kf::kHdrGeneration, 0x55, false), kNames,
       kKeyFileMustBeRebuilt},
      {"not clean", with(kf::kHdrClean, 0, true), kNames,
       kKeyFileMustBeRebuilt},
      {"root beyond the end", with(kf::kHdrRoot, 0x77, true), kNames,
       kKeyFileMustBeRebuilt},
      {"truncated", truncated, kNames, kKeyFileMustBeRebuilt},
      {"empty file", empty, kNames, kKeyFileMustBeRebuilt},
      {"header never written", zero_header, kNames, kKeyFileMustBeRebuilt},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KeyFile> kf;
    EXPECT_EQ(OpenImage(c.img, c.kind, &kf).code(), c.code) << c.name;
    EXPECT_EQ(kf != nullptr, c.code == kOk) << c.name;
  }
}

// Reads every entry by walking both ways and by seeking each one: touches
// every page of the tree. Gives the first error.
Status ReadEverything(KeyFile& kf, const std::vector<Entry>& entries,
                      uint32_t len) {
  std::vector<Entry> got;
  Status s = Walk(kf, true, &got, entries.size() + 1);
  Status b = Walk(kf, false, &got, entries.size() + 1);
  if (s.ok()) s = b;
  for (const Entry& e : entries) {
    KeyFile::Cursor c = kf.NewCursor();
    Status one = c.Seek(Key(e.first, len), e.second);
    if (s.ok()) s = one;
  }
  return s;
}

TEST(KeyFileTest, DamagedPageIsReportedNotTrusted) {
  const TreeKind t = kLongKeys;
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 400; ++i)
    model.emplace(Wide("D" + std::to_string(i)), i);
  std::vector<Entry> entries(model.begin(), model.end());
  auto good = std::make_shared<MemImage>();
  uint32_t pages = MustBuild(good, t, ToKeyEntries(model, t.key_length))
                       ->header()
                       .page_count;
  ASSERT_GT(pages, 30u);
  for (uint32_t p = 1; p < pages; ++p) {
    for (size_t off : {size_t{0}, size_t{9}, size_t{kf::kPageSize / 2}}) {
      auto img = std::make_shared<MemImage>(*good);
      img->bytes[p * kf::kPageSize + off] ^= 0x10;
      std::unique_ptr<KeyFile> kf;
      ASSERT_TRUE(OpenImage(img, t, &kf).ok());
      EXPECT_EQ(ReadEverything(*kf, entries, t.key_length).code(),
                kKeyFileMustBeRebuilt)
          << "page " << p << " offset " << off;
      // Damage met while reading leaves the tree able to mark itself for a
      // rebuild.
      ASSERT_TRUE(kf->MarkDirty().ok());
      kf.reset();
      ASSERT_EQ(OpenImage(img, t, &kf).code(), kKeyFileMustBeRebuilt);
    }
  }
}

// Pages whose bytes are changed at random with the checksum made right
// again, as a hostile file would have them: every operation ends, within
// bounds, whatever it reports.
TEST(KeyFileTest, SurvivesMalformedPagesWithValidChecksums) {
  const TreeKind t = kLongKeys;
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 300; ++i)
    model.emplace(Wide("M" + std::to_string(i % 50)), i);
  std::vector<Entry> entries(model.begin(), model.end());
  auto good = std::make_shared<MemImage>();
  uint32_t pages = MustBuild(good, t, ToKeyEntries(model, t.key_length))
                       ->header()
                       .page_count;
  std::mt19937 rng(11);
  int reported = 0;
  for (int round = 0; round < 400; ++round) {
    auto img = std::make_shared<MemImage>(*good);
    uint32_t p = 1 + rng() % (pages - 1);
    uint8_t* page = img->bytes.data() + p * kf::kPageSize;
    // Mostly the page header and the first entries, where a change matters.
    for (int k = 1 + rng() % 4; k > 0; --k) {
      size_t span = rng() % 2 ? 40 : kf::kPageSize - 4;
      size_t off = 4 + rng() % span;
      page[off] = static_cast<uint8_t>(rng());
    }
    Put32(page, Crc32c({page + 4, kf::kPageSize - 4}));
    std::unique_ptr<KeyFile> kf;
    ASSERT_TRUE(OpenImage(img, t, &kf).ok());
    if (!ReadEverything(*kf, entries, t.key_length).ok()) ++reported;
    kf->SetCacheLimit(0);  // changes below evict and write back pages
    for (int i = 0; i < 30; ++i) {
      const Entry& e = entries[rng() % entries.size()];
      (void)(rng() % 2 ? kf->Insert(Key(e.first, t.key_length), e.second + 7)
                       : kf->Erase(Key(e.first, t.key_length), e.second));
    }
    (void)ReadEverything(*kf, entries, t.key_length);
    (void)kf->MarkClean(3);
  }
  EXPECT_GT(reported, 100);
}

// A parent that names one leaf as two neighbouring children, checksum and
// all: merging must not copy the page into itself.
TEST(KeyFileTest, MergeRefusesAParentNamingOnePageTwice) {
  const TreeKind t = kLongKeys;
  const uint32_t per_leaf = 15;  // entries in a built leaf of these keys
  std::set<Entry> model;
  for (uint32_t i = 0; i < 2 * per_leaf + 1; ++i) {
    char k[4];
    std::snprintf(k, sizeof(k), "E%02u", i);
    model.emplace(Wide(k), i + 1);
  }
  auto img = std::make_shared<MemImage>();
  auto built = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  ASSERT_EQ(built->header().height, 2u);
  ASSERT_EQ(built->header().page_count, 5u);  // leaves 1 to 3, root 4
  built.reset();
  uint8_t* root = img->bytes.data() + 4 * kf::kPageSize;
  ASSERT_EQ(Get32(root + kf::kPgChild0), 1u);
  Put32(root + kf::kPageHeaderSize + t.key_length + 4, 1);  // child 1 := 1
  Put32(root, Crc32c({root + 4, kf::kPageSize - 4}));
  std::unique_ptr<KeyFile> kf;
  ASSERT_TRUE(OpenImage(img, t, &kf).ok());
  Status s;
  for (uint32_t i = 0; i < per_leaf && s.ok(); ++i) {
    char k[4];
    std::snprintf(k, sizeof(k), "E%02u", i);
    s = kf->Erase(Key(Wide(k), t.key_length), i + 1);
  }
  EXPECT_EQ(s.code(), kKeyFileMustBeRebuilt);
  EXPECT_FALSE(kf->Insert(Key("X", t.key_length), 1).ok());
  // Stopped, but the file is known to be marked for a rebuild.
  EXPECT_TRUE(kf->MarkDirty().ok());
  kf.reset();
  EXPECT_EQ(OpenImage(img, t, &kf).code(), kKeyFileMustBeRebuilt);
}

}  // namespace
}  // namespace lintel::store
