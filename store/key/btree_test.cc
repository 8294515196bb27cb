// The key file's contents against a model: inserts, erases, payloads, seeks
// and cursor steps, bulk builds, the page cache and the reuse of freed pages.
#include "store/key/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/key/key_format.h"
#include "store/key/testing/btree_testing.h"

namespace lintel::store {
namespace {

namespace kf = key_format;
using namespace btree_testing;

// Seeks at (key, 0), (key, position) and (key, position + 1) for `e`, and
// one step each way from there, against the model.
void ExpectSeeksMatch(KeyFile& kf, const std::set<Entry>& model, const Entry& e,
                      uint32_t len) {
  for (uint32_t pos : {0u, e.second, e.second + 1}) {
    Entry probe{e.first, pos};
    auto it = model.lower_bound(probe);
    KeyFile::Cursor c = kf.NewCursor();
    ASSERT_TRUE(c.Seek(Key(e.first, len), pos).ok());
    if (it == model.end()) {
      EXPECT_FALSE(c.Valid()) << e.first << "/" << pos;
      continue;
    }
    ASSERT_TRUE(c.Valid()) << e.first << "/" << pos;
    EXPECT_EQ(Entry(Text(c.key()), c.position()), *it);
    KeyFile::Cursor back = kf.NewCursor();
    ASSERT_TRUE(back.Seek(Key(e.first, len), pos).ok());
    ASSERT_TRUE(back.Prev().ok());
    if (it == model.begin()) {
      EXPECT_FALSE(back.Valid());
    } else {
      ASSERT_TRUE(back.Valid());
      EXPECT_EQ(Entry(Text(back.key()), back.position()), *std::prev(it));
    }
    ASSERT_TRUE(c.Next().ok());
    auto nx = std::next(it);
    if (nx == model.end()) {
      EXPECT_FALSE(c.Valid());
    } else {
      ASSERT_TRUE(c.Valid());
      EXPECT_EQ(Entry(Text(c.key()), c.position()), *nx);
    }
  }
}

class KeyFileModelTest : public ::testing::TestWithParam<TreeKind> {};

// Random inserts and erases against a set of (key, position): many equal keys
// with different positions, a small cache, and growth and shrinkage through
// several levels so splits, merges and root changes all happen.
TEST_P(KeyFileModelTest, MatchesModelThroughInsertsAndErases) {
  const TreeKind t = GetParam();
  auto img = std::make_shared<MemImage>();
  auto kf = MustBuild(img, t, {});
  kf->SetCacheLimit(0);
  std::set<Entry> model;
  std::map<Entry, int> versions;  // payloads replaced by SetPayload
  std::mt19937 rng(7);
  const char* names[] = {"ALPHA", "BRAVO", "CHARLIE", "", "ZULU", "\xff"};
  auto random_entry = [&] {
    std::string k = names[rng() % 6];
    if (rng() % 3 == 0) k += std::to_string(rng() % 40);
    return Entry(k, 1 + rng() % 60);
  };
  for (int step = 0; step < 3000; ++step) {
    // Grow for a while, then shrink, then grow again.
    bool grow = (step / 1000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    if (grow || model.empty()) {
      Entry e = random_entry();
      Status s = Insert(*kf, t, e);
      if (model.count(e)) {
        EXPECT_EQ(s.code(), kDuplicateKey);
      } else {
        ASSERT_TRUE(s.ok()) << s.text();
        model.insert(e);
      }
    } else if (t.payload > 0 && rng() % 4 == 0) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      const int v = ++versions[*it];
      ASSERT_TRUE(kf->SetPayload(Key(it->first, t.key_length), it->second,
                                 Payload(*it, t.payload, v))
                      .ok());
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      Entry e = *it;
      if (rng() % 8 == 0) e.second += 1000;  // absent: not an error
      ASSERT_TRUE(kf->Erase(Key(e.first, t.key_length), e.second).ok());
      model.erase(e);
      versions.erase(e);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(*kf, model, versions))
        << "step " << step;
    Entry probe = random_entry();
    ASSERT_NO_FATAL_FAILURE(ExpectSeeksMatch(*kf, model, probe, t.key_length));
    if (!model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_NO_FATAL_FAILURE(ExpectSeeksMatch(*kf, model, *it, t.key_length));
    }
  }
  // Past the end of every key.
  KeyFile::Cursor c = kf->NewCursor();
  ASSERT_TRUE(c.Seek(std::vector<uint8_t>(t.key_length, 0xff), ~0u).ok());
  EXPECT_FALSE(c.Valid());
  // And it all survives a clean close.
  ASSERT_TRUE(kf->MarkClean(9).ok());
  kf.reset();
  ASSERT_TRUE(OpenImage(img, t, &kf).ok());
  EXPECT_EQ(kf->header().generation, 9u);
  ExpectSameAsModel(*kf, model, versions);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyFileModelTest,
                         ::testing::Values(kAuthors, kLongKeys, kRecords,
                                           kLongRecords));

TEST(KeyFileTest, UniqueTreeRefusesAnEqualKey) {
  auto img = std::make_shared<MemImage>();
  auto kf = MustBuild(img, kNames, {});
  ASSERT_TRUE(kf->Insert(Key("ABC", 30), 5).ok());
  EXPECT_EQ(kf->Insert(Key("ABC", 30), 6).code(), kDuplicateKey);
  EXPECT_EQ(kf->Insert(Key("ABC", 30), 5).code(), kDuplicateKey);
  ASSERT_TRUE(kf->Insert(Key("ABD", 30), 6).ok());
  uint32_t pos = 99;
  ASSERT_TRUE(kf->Find(Key("ABC", 30), &pos).ok());
  EXPECT_EQ(pos, 5u);
  ASSERT_TRUE(kf->Find(Key("AB", 30), &pos).ok());
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(kf->Insert(Key("ABC", 25), 7).code(), kInvalidKeyFile);
  // Position 0 reads back as "absent" from Find, but still counts.
  ASSERT_TRUE(kf->Insert(Key("ZERO", 30), 0).ok());
  EXPECT_EQ(kf->Insert(Key("ZERO", 30), 3).code(), kDuplicateKey);
  EXPECT_EQ(kf->header().entry_count, 3u);
}

TEST(KeyFileTest, FindGivesTheLowestPositionOfEqualKeys) {
  auto img = std::make_shared<MemImage>();
  auto kf = MustBuild(img, kLongKeys, {});
  // Enough equal keys to spread over several leaves.
  for (uint32_t p = 200; p >= 1; --p)
    ASSERT_TRUE(kf->Insert(Key("SMITH", kLongKeys.key_length), p).ok());
  ASSERT_TRUE(kf->Insert(Key("SMITG", kLongKeys.key_length), 900).ok());
  uint32_t pos = 0;
  ASSERT_TRUE(kf->Find(Key("SMITH", kLongKeys.key_length), &pos).ok());
  EXPECT_EQ(pos, 1u);
}

std::string Seven(size_t i) {
  std::string k = std::to_string(i);
  return "K" + std::string(6 - std::min<size_t>(k.size(), 6), '0') + k;
}

// Bulk loads at the sizes where leaves and levels fill up exactly, against
// the same entries inserted one by one.
TEST(KeyFileTest, BuildEqualsInsertsAtLevelBoundaries) {
  const TreeKind t = kLongKeys;
  // Keys of seven bytes: every leaf entry the same size.
  const size_t fill = kf::kBuildLeafFill / kf::LeafEntrySize(7, 0);
  const size_t ifill = kf::InteriorCapacity(t.key_length) * 9 / 10 + 1;
  // fill * (2 * ifill + 1) + 1: three nodes over the leaves, not all with
  // the same number of children.
  for (size_t n :
       {size_t{0}, size_t{1}, fill, fill + 1, fill * ifill, fill * ifill + 1,
        fill * (2 * ifill + 1) + 1, fill * ifill * ifill + 1}) {
    SCOPED_TRACE(n);
    std::set<Entry> model;
    for (size_t i = 0; i < n; ++i) model.emplace(Seven(i / 3), 1 + i);
    auto built_img = std::make_shared<MemImage>();
    auto built = MustBuild(built_img, t, ToKeyEntries(model, t.key_length));
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(*built, model));
    for (const Entry& e : model)
      ASSERT_NO_FATAL_FAILURE(ExpectSeeksMatch(*built, model, e, t.key_length));
    // A built tree takes changes like any other.
    ASSERT_TRUE(built->Insert(Key(Seven(0), t.key_length), 1'000'000).ok());
    model.emplace(Seven(0), 1'000'000);
    if (n > 0) {
      ASSERT_TRUE(built->Erase(Key(Seven(0), t.key_length), 1).ok());
      model.erase(Entry(Seven(0), 1));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(*built, model));
  }
}

TEST(KeyFileTest, HundredThousandBuiltEqualsInserted) {
  const TreeKind t = kAuthors;
  std::mt19937 rng(3);
  std::set<Entry> model;
  while (model.size() < 100'000) {
    std::string k = "A" + std::to_string(rng() % 30'000);
    model.emplace(k, 1 + rng() % 1'000'000);
  }
  auto built = MustBuild(std::make_shared<MemImage>(), t,
                         ToKeyEntries(model, t.key_length));
  auto inserted_img = std::make_shared<MemImage>();
  auto inserted = MustBuild(inserted_img, t, {});
  inserted->SetCacheLimit(16 << 20);
  std::vector<Entry> shuffled(model.begin(), model.end());
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const Entry& e : shuffled)
    ASSERT_TRUE(inserted->Insert(Key(e.first, t.key_length), e.second).ok());
  std::vector<Entry> a, b;
  ASSERT_TRUE(Walk(*built, true, &a).ok());
  ASSERT_TRUE(Walk(*inserted, true, &b).ok());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, std::vector<Entry>(model.begin(), model.end()));
  // Filled leaves: the bulk load needs clearly fewer pages.
  EXPECT_LT(built->header().page_count, inserted->header().page_count);
}

TEST(KeyFileTest, BuildRefusesBadInput) {
  const TreeKind t = kNames;
  struct Case {
    const char* name;
    std::vector<KeyEntry> entries;
    int16_t code;
  } cases[] = {
      {"out of order", {{Key("B", 30), 1}, {Key("A", 30), 2}}, kInvalidKeyFile},
      {"pair twice", {{Key("A", 30), 1}, {Key("A", 30), 1}}, kDuplicateKey},
      {"equal unique keys",
       {{Key("A", 30), 1}, {Key("A", 30), 2}},
       kDuplicateKey},
      {"short key", {{Key("A", 29), 1}}, kInvalidKeyFile},
  };
  for (const Case& c : cases) {
    std::unique_ptr<KeyFile> kf;
    auto img = std::make_shared<MemImage>();
    Status s =
        KeyFile::Build(std::make_unique<MemFile>(img), t.key_number,
                       t.key_length, t.unique, t.payload, c.entries, 1, &kf);
    EXPECT_EQ(s.code(), c.code) << c.name;
    EXPECT_FALSE(kf) << c.name;
    // What was left behind is never taken for a good tree.
    EXPECT_EQ(OpenImage(img, t, &kf).code(), kKeyFileMustBeRebuilt) << c.name;
  }
}

TEST(KeyFileTest, StreamingBuildKeepsFileSetId) {
  auto img = std::make_shared<MemImage>();
  FileSetId id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 7);
  std::unique_ptr<KeyFile::Builder> b;
  ASSERT_TRUE(KeyFile::StartBuild(std::make_unique<MemFile>(img), 1, 30, true,
                                  0, id, 5000, &b)
                  .ok());
  for (int i = 0; i < 5000; ++i) {
    char k[8];
    std::snprintf(k, sizeof(k), "%06d", i);
    ASSERT_TRUE(b->Add(Key(k, 30), 10 + i).ok());
  }
  std::unique_ptr<KeyFile> kf;
  ASSERT_TRUE(b->Finish(42, &kf).ok());
  kf.reset();
  ASSERT_TRUE(OpenImage(img, kNames, &kf).ok());
  EXPECT_EQ(kf->header().file_set_id, id);
  EXPECT_EQ(kf->header().generation, 42u);
  EXPECT_EQ(kf->header().entry_count, 5000u);
  EXPECT_TRUE(kf->header().clean);
  uint32_t pos = 0;
  ASSERT_TRUE(kf->Find(Key("004321", 30), &pos).ok());
  EXPECT_EQ(pos, 4331u);
}

TEST(KeyFileTest, CacheLimitHolds) {
  const TreeKind t = kAuthors;
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 50'000; ++i)
    model.emplace(Padded("N" + std::to_string(i * 7919 % 50'000), 20), i);
  auto img = std::make_shared<MemImage>();
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  ASSERT_GT(kf->header().page_count, 300u);
  std::vector<Entry> got;
  ASSERT_TRUE(Walk(*kf, true, &got).ok());
  EXPECT_LE(kf->CachedPages(), 256u * 1024 / kf::kPageSize) << "default";

  kf->SetCacheLimit(16 * kf::kPageSize);
  EXPECT_LE(kf->CachedPages(), 16u);
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    std::string k = Padded("N" + std::to_string(rng() % 60'000), 20);
    ASSERT_TRUE(kf->Insert(Key(k, t.key_length), 100'000 + i).ok());
    ASSERT_LE(kf->CachedPages(), 16u);
  }
  ASSERT_TRUE(Walk(*kf, false, &got).ok());
  EXPECT_LE(kf->CachedPages(), 16u);
  EXPECT_EQ(got.size(), model.size() + 3000);

  kf->SetCacheLimit(4 << 20);
  ASSERT_TRUE(Walk(*kf, true, &got).ok());
  EXPECT_GT(kf->CachedPages(), 300u) << "a raised limit is used";
}

// Add and delete churn reuses freed pages: the file stops growing.
TEST(KeyFileTest, ChurnDoesNotGrowTheFile) {
  const TreeKind t = kAuthors;
  auto img = std::make_shared<MemImage>();
  auto kf = MustBuild(img, t, {});
  std::mt19937 rng(9);
  uint32_t after_first = 0;
  for (int round = 0; round < 6; ++round) {
    std::vector<Entry> added;
    for (int i = 0; i < 4000; ++i) {
      std::string k = "C" + std::to_string(rng() % 100'000);
      Entry e(k, 1 + rng() % 1000);
      if (kf->Insert(Key(e.first, t.key_length), e.second).ok())
        added.push_back(e);
    }
    std::shuffle(added.begin(), added.end(), rng);
    // The first round leaves a tenth behind, scattered, so that leaves thin
    // out rather than empty; later rounds take back all they added.
    for (size_t i = 0; i < added.size(); ++i) {
      if (round == 0 && i % 10 == 0) continue;
      ASSERT_TRUE(
          kf->Erase(Key(added[i].first, t.key_length), added[i].second).ok());
    }
    if (round == 0) after_first = kf->header().page_count;
  }
  // Without reuse every round would add about as many pages as the first.
  EXPECT_LE(kf->header().page_count, after_first + after_first / 2);
  std::vector<Entry> got;
  ASSERT_TRUE(Walk(*kf, true, &got).ok());
  EXPECT_EQ(got.size(), kf->header().entry_count);
}

TEST(KeyFileTest, EmptiedTreeIsEmptyAndReusable) {
  const TreeKind t = kLongKeys;
  auto img = std::make_shared<MemImage>();
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 500; ++i)
    model.emplace(Wide("R" + std::to_string(i)), i);
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  ASSERT_GE(kf->header().height, 3u);
  for (const Entry& e : model)
    ASSERT_TRUE(kf->Erase(Key(e.first, t.key_length), e.second).ok());
  EXPECT_EQ(kf->header().height, 1u);
  EXPECT_EQ(kf->header().entry_count, 0u);
  KeyFile::Cursor c = kf->NewCursor();
  ASSERT_TRUE(c.SeekFirst().ok());
  EXPECT_FALSE(c.Valid());
  ASSERT_TRUE(c.SeekLast().ok());
  EXPECT_FALSE(c.Valid());
  ASSERT_TRUE(kf->Insert(Key("NEW", t.key_length), 1).ok());
  ASSERT_TRUE(kf->MarkClean(2).ok());
  kf.reset();
  ASSERT_TRUE(OpenImage(img, t, &kf).ok());
  ExpectSameAsModel(*kf, {{"NEW", 1}});
}

// A cursor stepped after a change, without a seek, goes on from the entry it
// held.
// One cursor seeking again and again, as a list does from where it stands:
// forward and backward through every entry and between them (across every
// leaf boundary), and on after inserts and erases that split and merge
// leaves, always to where a fresh cursor's seek goes.
TEST(KeyFileTest, ReusedCursorSeeksAsAFreshOne) {
  const TreeKind t = kLongKeys;
  auto img = std::make_shared<MemImage>();
  std::set<Entry> model;
  for (size_t i = 0; i < 1500; ++i) model.emplace(Seven(i / 3), 10 + 10 * i);
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  kf->SetCacheLimit(0);
  KeyFile::Cursor c = kf->NewCursor();
  auto seek = [&](const Entry& probe) {
    ASSERT_TRUE(c.Seek(Key(probe.first, t.key_length), probe.second).ok());
    auto it = model.lower_bound(probe);
    if (it == model.end()) {
      EXPECT_FALSE(c.Valid()) << probe.first << "/" << probe.second;
    } else {
      ASSERT_TRUE(c.Valid()) << probe.first << "/" << probe.second;
      EXPECT_EQ(Entry(Text(c.key()), c.position()), *it)
          << probe.first << "/" << probe.second;
    }
  };
  auto sweep = [&] {
    const std::vector<Entry> entries(model.begin(), model.end());
    for (const Entry& e : entries) {
      for (uint32_t pos : {e.second - 1, e.second, e.second + 1}) {
        ASSERT_NO_FATAL_FAILURE(seek({e.first, pos}));
      }
      ASSERT_NO_FATAL_FAILURE(seek({e.first, 0}));
    }
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      ASSERT_NO_FATAL_FAILURE(seek(*e));
      ASSERT_NO_FATAL_FAILURE(seek({e->first, e->second + 1}));
    }
  };
  ASSERT_NO_FATAL_FAILURE(sweep());
  std::mt19937 rng(3);
  for (int round = 0; round < 4; ++round) {
    // Changes around where the cursor stands, between two of its seeks.
    for (int j = 0; j < 300 && !model.empty(); ++j) {
      const Entry at =
          c.Valid() ? Entry(Text(c.key()), c.position()) : *model.begin();
      if (round % 2 == 0) {
        const Entry added(at.first, at.second + 1 + rng() % 8);
        if (model.insert(added).second) {
          ASSERT_TRUE(Insert(*kf, t, added).ok());
        }
      } else {
        auto it = model.lower_bound(at);
        if (it == model.end()) it = model.begin();
        const Entry gone = *it;
        ASSERT_TRUE(kf->Erase(Key(gone.first, t.key_length), gone.second).ok());
        model.erase(gone);
      }
      ASSERT_NO_FATAL_FAILURE(seek(at));
      ASSERT_NO_FATAL_FAILURE(seek({Seven(rng() % 500), 0}));
    }
    ASSERT_NO_FATAL_FAILURE(sweep());
  }
}

TEST(KeyFileTest, CursorFindsItsWayAfterChanges) {
  const TreeKind t = kLongKeys;
  auto img = std::make_shared<MemImage>();
  std::set<Entry> model;
  for (uint32_t i = 10; i < 400; i += 10) model.emplace("P", i);
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  auto key = Key("P", t.key_length);
  KeyFile::Cursor c = kf->NewCursor();
  ASSERT_TRUE(c.Seek(key, 200).ok());
  ASSERT_TRUE(kf->Erase(key, 200).ok());
  ASSERT_TRUE(kf->Insert(key, 205).ok());
  ASSERT_TRUE(c.Next().ok());
  EXPECT_EQ(c.position(), 205u);
  ASSERT_TRUE(kf->Erase(key, 205).ok());
  ASSERT_TRUE(c.Prev().ok());
  EXPECT_EQ(c.position(), 190u);
  // Everything after it gone: Next runs off the end.
  for (uint32_t i = 200; i < 400; i += 10) ASSERT_TRUE(kf->Erase(key, i).ok());
  ASSERT_TRUE(c.Next().ok());
  EXPECT_FALSE(c.Valid());
  // Everything from it on gone: Prev finds the last entry.
  ASSERT_TRUE(c.Seek(key, 190).ok());
  ASSERT_TRUE(kf->Erase(key, 190).ok());
  ASSERT_TRUE(c.Prev().ok());
  ASSERT_TRUE(c.Valid());
  EXPECT_EQ(c.position(), 180u);
}

}  // namespace
}  // namespace lintel::store
