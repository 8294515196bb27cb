#include "store/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/checksum.h"
#include "store/endian.h"
#include "store/key_format.h"

namespace lintel::store {
namespace {

namespace kf = key_format;

// A file in memory. `durable` is what a crash would leave: the bytes as of
// the last Sync. Writes can be made to fail from the N-th one on.
struct MemImage {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> durable;
  int writes = 0;
  int fail_write_at = -1;  // 0-based index of the first write that fails
};

class MemFile : public File {
 public:
  explicit MemFile(std::shared_ptr<MemImage> img) : img_(std::move(img)) {}
  Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) override {
    *n = 0;
    if (offset >= img_->bytes.size()) return Status::Ok();
    *n = std::min<uint64_t>(out.size(), img_->bytes.size() - offset);
    std::memcpy(out.data(), img_->bytes.data() + offset, *n);
    return Status::Ok();
  }
  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    if (img_->fail_write_at >= 0 && img_->writes >= img_->fail_write_at)
      return Status(kDiskError);
    ++img_->writes;
    if (img_->bytes.size() < offset + data.size())
      img_->bytes.resize(offset + data.size());
    std::memcpy(img_->bytes.data() + offset, data.data(), data.size());
    return Status::Ok();
  }
  Status Sync() override {
    img_->durable = img_->bytes;
    return Status::Ok();
  }
  Status Size(uint64_t* size) override {
    *size = img_->bytes.size();
    return Status::Ok();
  }
  Status Truncate(uint64_t size) override {
    img_->bytes.resize(size);
    return Status::Ok();
  }
  Status Lock() override { return Status::Ok(); }

 private:
  std::shared_ptr<MemImage> img_;
};

using Entry = std::pair<std::string, uint32_t>;

struct TreeKind {
  uint32_t key_number;
  uint32_t key_length;
  bool unique;
  uint32_t payload = 0;
};
// Long keys give pages of 15 entries, so a few hundred entries already make
// a tree of three or four levels; with the longest payload, leaves of 5.
constexpr TreeKind kNames{1, 30, true};
constexpr TreeKind kAuthors{2, 25, false};
constexpr TreeKind kLongKeys{2, kf::kMaxKeyLength, false};
constexpr TreeKind kRecords{2, 25, false, 137};
constexpr TreeKind kLongRecords{2, kf::kMaxKeyLength, false, kf::kMaxPayload};

std::vector<uint8_t> Key(const std::string& s, uint32_t len) {
  std::vector<uint8_t> k(len, ' ');
  std::memcpy(k.data(), s.data(), std::min<size_t>(s.size(), len));
  return k;
}

std::string Text(const std::vector<uint8_t>& k) {
  std::string s(k.begin(), k.end());
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The payload an entry carries in these tests: made from the entry and a
// version, so that one put in the wrong place or left stale shows.
std::vector<uint8_t> Payload(const Entry& e, uint32_t len, int version = 0) {
  std::vector<uint8_t> p(len);
  uint32_t h = e.second * 2654435761u + static_cast<uint32_t>(version) * 97u;
  for (char c : e.first) h = h * 31 + static_cast<uint8_t>(c);
  for (uint32_t i = 0; i < len; ++i)
    p[i] = static_cast<uint8_t>(h >> (i % 4 * 8)) + i;
  return p;
}

std::vector<KeyEntry> ToKeyEntries(const std::set<Entry>& model, uint32_t len,
                                   uint32_t payload = 0) {
  std::vector<KeyEntry> v;
  for (const auto& e : model)
    v.push_back({Key(e.first, len), e.second, Payload(e, payload)});
  return v;
}

Status Insert(KeyFile& kf, TreeKind t, const Entry& e) {
  return kf.Insert(Key(e.first, t.key_length), e.second, Payload(e, t.payload));
}

std::unique_ptr<KeyFile> MustBuild(std::shared_ptr<MemImage> img, TreeKind t,
                                   const std::vector<KeyEntry>& entries,
                                   uint64_t gen = 1) {
  std::unique_ptr<KeyFile> kf;
  Status s =
      KeyFile::Build(std::make_unique<MemFile>(img), t.key_number, t.key_length,
                     t.unique, t.payload, entries, gen, &kf);
  EXPECT_TRUE(s.ok()) << s.text();
  return kf;
}

Status OpenImage(std::shared_ptr<MemImage> img, TreeKind t,
                 std::unique_ptr<KeyFile>* out) {
  return KeyFile::Open(std::make_unique<MemFile>(std::move(img)), t.key_number,
                       t.key_length, t.unique, t.payload, out);
}

// Every entry in order, walked forward (or backward, then reversed); stops
// with a failure at the first error or after more steps than can be right.
Status Walk(KeyFile& kf, bool forward, std::vector<Entry>* out,
            size_t limit = 10'000'000) {
  out->clear();
  KeyFile::Cursor c = kf.NewCursor();
  Status s = forward ? c.SeekFirst() : c.SeekLast();
  while (s.ok() && c.Valid()) {
    if (out->size() > limit) return Status(kKeyFileMustBeRebuilt);
    out->emplace_back(Text(c.key()), c.position());
    s = forward ? c.Next() : c.Prev();
  }
  if (!forward) std::reverse(out->begin(), out->end());
  return s;
}

// The key bytes are `s` blank-filled.
bool SameKey(const std::vector<uint8_t>& k, const std::string& s) {
  if (s.size() > k.size() || std::memcmp(k.data(), s.data(), s.size()) != 0)
    return false;
  static const std::vector<uint8_t> blanks(kf::kMaxKeyLength, ' ');
  return std::memcmp(k.data() + s.size(), blanks.data(), k.size() - s.size()) ==
         0;
}

// Walks both ways in step with the model; each payload is Payload() of its
// entry at the version `versions` gives (0 when absent).
void ExpectSameAsModel(KeyFile& kf, const std::set<Entry>& model,
                       const std::map<Entry, int>& versions = {}) {
  const uint32_t payload = kf.header().payload_length;
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward walk" : "backward walk");
    KeyFile::Cursor c = kf.NewCursor();
    ASSERT_TRUE((forward ? c.SeekFirst() : c.SeekLast()).ok());
    size_t i = 0;
    auto check = [&](const Entry& e) {
      ASSERT_TRUE(c.Valid())
          << "missing #" << i << " " << e.first << "/" << e.second;
      ASSERT_TRUE(SameKey(c.key(), e.first) && c.position() == e.second)
          << "#" << i << " is " << Text(c.key()) << "/" << c.position()
          << ", want " << e.first << "/" << e.second;
      auto v = versions.find(e);
      const std::vector<uint8_t> want =
          Payload(e, payload, v == versions.end() ? 0 : v->second);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), c.payload().begin(),
                             c.payload().end()))
          << "payload of #" << i << " " << e.first << "/" << e.second;
      ASSERT_TRUE((forward ? c.Next() : c.Prev()).ok());
      ++i;
    };
    if (forward) {
      for (const Entry& e : model) ASSERT_NO_FATAL_FAILURE(check(e));
    } else {
      for (auto it = model.rbegin(); it != model.rend(); ++it)
        ASSERT_NO_FATAL_FAILURE(check(*it));
    }
    EXPECT_FALSE(c.Valid()) << "more entries than the model";
  }
  EXPECT_EQ(kf.header().entry_count, model.size());
}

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

// Bulk loads at the sizes where leaves and levels fill up exactly, against
// the same entries inserted one by one.
TEST(KeyFileTest, BuildEqualsInsertsAtLevelBoundaries) {
  const TreeKind t = kLongKeys;
  const size_t fill = kf::LeafCapacity(t.key_length) * 9 / 10;
  const size_t ifill = kf::InteriorCapacity(t.key_length) * 9 / 10 + 1;
  for (size_t n : {size_t{0}, size_t{1}, fill, fill + 1, fill * ifill,
                   fill * ifill + 1, fill * ifill * ifill + 1}) {
    SCOPED_TRACE(n);
    std::set<Entry> model;
    for (size_t i = 0; i < n; ++i)
      model.emplace("K" + std::to_string(i / 3), 1 + i);
    auto built_img = std::make_shared<MemImage>();
    auto built = MustBuild(built_img, t, ToKeyEntries(model, t.key_length));
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsModel(*built, model));
    for (const Entry& e : model)
      ASSERT_NO_FATAL_FAILURE(ExpectSeeksMatch(*built, model, e, t.key_length));
    // A built tree takes changes like any other.
    ASSERT_TRUE(built->Insert(Key("K0", t.key_length), 1'000'000).ok());
    model.emplace("K0", 1'000'000);
    if (n > 0) {
      ASSERT_TRUE(built->Erase(Key("K0", t.key_length), 1).ok());
      model.erase(Entry("K0", 1));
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
                                  0, id, &b)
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

// Crash rules: the header says dirty from the first change until MarkClean,
// and what MarkClean leaves on disk (as of its last sync) is the whole tree.
TEST(KeyFileTest, CleanMarkFollowsChanges) {
  const TreeKind t = kLongKeys;
  auto img = std::make_shared<MemImage>();
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 300; ++i) model.emplace("E" + std::to_string(i), i);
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
    ASSERT_TRUE(kf->Erase(Key("E" + std::to_string(i), t.key_length), i).ok());
    model.erase(Entry("E" + std::to_string(i), i));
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
  for (uint32_t i = 1; i <= 300; ++i) model.emplace("E" + std::to_string(i), i);
  auto kf = MustBuild(img, t, ToKeyEntries(model, t.key_length));
  ASSERT_TRUE(kf->MarkClean(1).ok());
  const std::vector<uint8_t> synced = img->durable;
  const int writes = img->writes;
  ASSERT_TRUE(kf->MarkStale().ok());
  EXPECT_EQ(img->writes, writes + 1) << "the dirty header";
  kf->SetCacheLimit(0);  // evictions write pages as the tree changes
  for (uint32_t i = 301; i <= 600; ++i) {
    ASSERT_TRUE(kf->Insert(Key("E" + std::to_string(i), t.key_length), i).ok());
    model.emplace("E" + std::to_string(i), i);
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
      Entry e("K" + std::to_string(i), 1);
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
  for (uint32_t i = 1; i <= 400; ++i) model.emplace("D" + std::to_string(i), i);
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
    model.emplace("M" + std::to_string(i % 50), i);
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
  const TreeKind t = kLongKeys;  // leaves of 13 entries when built
  std::set<Entry> model;
  for (uint32_t i = 0; i < 30; ++i) {
    char k[4];
    std::snprintf(k, sizeof(k), "E%02u", i);
    model.emplace(k, i + 1);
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
  for (uint32_t i = 0; i < 13 && s.ok(); ++i) {
    char k[4];
    std::snprintf(k, sizeof(k), "E%02u", i);
    s = kf->Erase(Key(k, t.key_length), i + 1);
  }
  EXPECT_EQ(s.code(), kKeyFileMustBeRebuilt);
  EXPECT_FALSE(kf->Insert(Key("X", t.key_length), 1).ok());
  // Stopped, but the file is known to be marked for a rebuild.
  EXPECT_TRUE(kf->MarkDirty().ok());
  kf.reset();
  EXPECT_EQ(OpenImage(img, t, &kf).code(), kKeyFileMustBeRebuilt);
}

TEST(KeyFileTest, CacheLimitHolds) {
  const TreeKind t = kAuthors;
  std::set<Entry> model;
  for (uint32_t i = 1; i <= 50'000; ++i)
    model.emplace("N" + std::to_string(i * 7919 % 50'000), i);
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
    std::string k = "N" + std::to_string(rng() % 60'000);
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
  for (uint32_t i = 1; i <= 500; ++i) model.emplace("R" + std::to_string(i), i);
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
