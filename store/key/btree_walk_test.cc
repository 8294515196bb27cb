// The walk over the whole tree, a leaf at a time: the same entries and
// payloads as the cursor's steps, over built and inserted trees, and a change
// between two leaves neither loses an entry above the walk nor gives one
// twice.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/key/btree.h"
#include "store/key/testing/btree_testing.h"

namespace lintel::store {
namespace {

using namespace btree_testing;

struct Walked {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> payloads;
};

// Walks on until the end or, with `leaves`, that many leaves.
Status WalkOn(KeyFile::Walk& walk, Walked* out, int leaves = -1) {
  bool more = true;
  for (int n = 0; more && n != leaves; ++n) {
    Status s = walk.Next(&more);
    if (!s.ok() || !more) return s;
    EXPECT_LT(walk.begin(), walk.end());
    for (size_t i = walk.begin(); i < walk.end(); ++i) {
      const KeyFile::Walk::Entry e = walk.At(i);
      out->entries.emplace_back(
          Text(std::vector<uint8_t>(e.key.begin(), e.key.end())), e.position);
      out->payloads.emplace_back(e.payload.begin(), e.payload.end());
    }
  }
  return Status::Ok();
}

std::set<Entry> RandomModel(size_t n, bool wide) {
  std::mt19937 rng(11);
  std::set<Entry> model;
  while (model.size() < n) {
    std::string k = "K" + std::to_string(rng() % 97);
    model.emplace(wide ? Wide(k) : k, 1 + rng() % 50);
  }
  return model;
}

// A file read from any thread lets the walk read its leaves ahead on a
// worker.
void ReadAhead(MemImage& img) {
  img.any_thread = std::make_shared<std::mutex>();
}

TEST(KeyFileWalkTest, GivesWhatTheCursorGives) {
  for (const TreeKind t : {kRecords, kLongKeys}) {
    for (size_t n : {0, 1, 400}) {
      for (bool built : {true, false}) {
        for (bool ahead : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "key length " << t.key_length << ", " << n
                       << (built ? " built" : " inserted one by one")
                       << (ahead ? ", read ahead" : ""));
          const std::set<Entry> model = RandomModel(n, t.payload == 0);
          auto img = std::make_shared<MemImage>();
          if (ahead) ReadAhead(*img);
          std::unique_ptr<KeyFile> kf;
          if (built) {
            kf =
                MustBuild(img, t, ToKeyEntries(model, t.key_length, t.payload));
          } else {
            kf = MustBuild(img, t, {});
            // Through a small cache, so that the walk starts with changed
            // pages in it that its loads write out: only then can it read
            // ahead.
            kf->SetCacheLimit(0);
            for (const Entry& e : model) ASSERT_TRUE(Insert(*kf, t, e).ok());
          }
          kf->SetCacheLimit(0);
          KeyFile::Walk walk = kf->NewWalk();
          Walked walked;
          ASSERT_TRUE(WalkOn(walk, &walked).ok());
          EXPECT_EQ(walked.entries,
                    std::vector<Entry>(model.begin(), model.end()));
          size_t i = 0;
          for (const Entry& e : model) {
            EXPECT_EQ(walked.payloads[i++], Payload(e, t.payload)) << e.first;
          }
          bool more = true;
          ASSERT_TRUE(walk.Next(&more).ok());
          EXPECT_FALSE(more);
          // Read ahead on a worker where a leaf follows the first.
          EXPECT_EQ(img->reads_elsewhere > 0, ahead && n > 100);
          // A walk left after its first leaf stops its reader; the tree reads
          // on as before.
          {
            KeyFile::Walk left = kf->NewWalk();
            Walked first;
            ASSERT_TRUE(WalkOn(left, &first, 1).ok());
          }
          std::vector<Entry> stepped;
          ASSERT_TRUE(Walk(*kf, true, &stepped).ok());
          EXPECT_EQ(stepped.size(), model.size());
        }
      }
    }
  }
}

// A leaf damaged on disk, or cut off the file's end, ends the walk there
// with 46 after every entry before it, whether the leaves are read ahead or
// not.
TEST(KeyFileWalkTest, DamageEndsTheWalkAtItsLeafReadAheadOrNot) {
  const TreeKind t = kLongKeys;
  for (bool built : {true, false}) {
    const std::set<Entry> model = RandomModel(400, true);
    auto good = std::make_shared<MemImage>();
    if (built) {
      MustBuild(good, t, ToKeyEntries(model, t.key_length));
    } else {
      auto kf = MustBuild(good, t, {});
      for (const Entry& e : model) ASSERT_TRUE(Insert(*kf, t, e).ok());
      ASSERT_TRUE(kf->MarkClean(2).ok());
    }
    const size_t pages = good->bytes.size() / key_format::kPageSize;
    for (size_t page = 1; page < pages; ++page) {
      if (good->bytes[page * key_format::kPageSize + key_format::kPgKind] !=
          key_format::kLeaf)
        continue;
      for (bool cut : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << (built ? "built" : "inserted") << ", page " << page
                     << (cut ? " cut off" : " damaged"));
        std::array<Walked, 2> walked;
        std::array<Status, 2> ended;
        for (bool ahead : {false, true}) {
          auto img = std::make_shared<MemImage>(*good);
          if (ahead) ReadAhead(*img);
          std::unique_ptr<KeyFile> kf;
          ASSERT_TRUE(OpenImage(img, t, &kf).ok());
          // After the open, which checks the file's length.
          if (cut) {
            img->bytes.resize(page * key_format::kPageSize + 100);
          } else {
            img->bytes[page * key_format::kPageSize + 2000] ^= 0x40;
          }
          kf->SetCacheLimit(0);
          KeyFile::Walk walk = kf->NewWalk();
          ended[ahead] = WalkOn(walk, &walked[ahead]);
        }
        EXPECT_EQ(ended[0].code(), kKeyFileMustBeRebuilt);
        EXPECT_LT(walked[0].entries.size(), model.size());
        EXPECT_EQ(ended[1].code(), ended[0].code());
        EXPECT_EQ(walked[1].entries, walked[0].entries);
      }
    }
  }
}

TEST(KeyFileWalkTest, AChangeBetweenLeavesGoesOnAfterTheLeafsLastEntry) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "not read ahead");
    const TreeKind t = kLongKeys;  // leaves of 14 or so
    std::set<Entry> model = RandomModel(300, true);
    auto img = std::make_shared<MemImage>();
    if (ahead) ReadAhead(*img);
    auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
    KeyFile::Walk walk = kf->NewWalk();
    Walked walked;
    ASSERT_TRUE(WalkOn(walk, &walked, 1).ok());
    const size_t first_leaf = walked.entries.size();
    ASSERT_TRUE(WalkOn(walk, &walked, 1).ok());
    ASSERT_GT(walked.entries.size(), first_leaf);
    const Entry last = walked.entries.back();
    const std::vector<Entry> before = walked.entries;
    // The leaf the walk stands on is emptied, and so freed.
    for (size_t i = first_leaf; i < before.size(); ++i) {
      ASSERT_TRUE(
          kf->Erase(Key(before[i].first, t.key_length), before[i].second).ok());
      model.erase(before[i]);
    }
    // Entries below and above the walk come and go, enough to split and merge
    // the leaves around it.
    for (uint32_t p = 60; p < 120; ++p) {
      const Entry below{Wide("K0"), p}, above{Wide("K99"), p};
      ASSERT_LT(below, last);
      ASSERT_TRUE(Insert(*kf, t, below).ok());
      ASSERT_TRUE(Insert(*kf, t, above).ok());
      model.insert(below);
      model.insert(above);
    }
    for (auto it = model.upper_bound(last); it != model.end();) {
      if (it->second % 3 != 0) {
        ++it;
        continue;
      }
      ASSERT_TRUE(kf->Erase(Key(it->first, t.key_length), it->second).ok());
      it = model.erase(it);
    }
    ASSERT_TRUE(WalkOn(walk, &walked).ok());
    std::vector<Entry> want = before;
    want.insert(want.end(), model.upper_bound(last), model.end());
    EXPECT_EQ(walked.entries, want);
  }
}

}  // namespace
}  // namespace lintel::store
