/*
 * Turns (text, position) pairs into key file entries and checks trees against a model made of the
 * same pairs. Key bytes and payloads are computed from the pair and a version rather than stored,
 * so the checker works them out again and compares them with what the cursor returns. ToKeyEntries
 * and Insert use version 0; a test that stores another version has to name it in the map it hands
 * to the checker. Closing blanks of a text are lost in Walk, which strips the fill.
 */
#include "store/key/testing/btree_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lintel::store::btree_testing {
namespace {

// The key bytes are `s` blank-filled.
bool SameKey(const std::vector<uint8_t>& k, const std::string& s) {
  // The length goes first: a text longer than the key would make the unsigned difference below
  // wrap to a huge count.
  if (s.size() > k.size() || std::memcmp(k.data(), s.data(), s.size()) != 0)
    return false;
  static const std::vector<uint8_t> blanks(key_format::kMaxKeyLength, ' ');
  return std::memcmp(k.data() + s.size(), blanks.data(), k.size() - s.size()) ==
         0;
}

}  // namespace

std::vector<uint8_t> Key(const std::string& s, uint32_t len) {
  std::vector<uint8_t> k(len, ' ');
  // A text longer than `len` is cut here, and SameKey then refuses the key because it wants the
  // whole text.
  std::memcpy(k.data(), s.data(), std::min<size_t>(s.size(), len));
  return k;
}

std::string Padded(const std::string& s, size_t len) {
  return s.size() >= len ? s : s + std::string(len - s.size(), '.');
}

std::string Text(const std::vector<uint8_t>& k) {
  std::string s(k.begin(), k.end());
  // For an all-blank key the search gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// With `len` 137 the cut is 0 to 45 bytes, giving 92 to 137; with 0 the modulus is 1 and the
// payload is empty.
std::vector<uint8_t> Payload(const Entry& e, uint32_t len, int version) {
  uint32_t h = e.second * 2654435761u + static_cast<uint32_t>(version) * 97u;
  for (char c : e.first) h = h * 31 + static_cast<uint8_t>(c);
  // Lengths differ from entry to entry and version to version, down to a
  // third of `len` shorter: a new version may no longer fit its leaf.
  std::vector<uint8_t> p(len - (h >> 7) % (len / 3 + 1));
  for (uint32_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<uint8_t>(h >> (i % 4 * 8)) + i;
  return p;
}

std::vector<KeyEntry> ToKeyEntries(const std::set<Entry>& model, uint32_t len,
                                   uint32_t payload) {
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
                                   uint64_t gen) {
  std::unique_ptr<KeyFile> kf;
  Status s =
      KeyFile::Build(std::make_unique<MemFile>(img), t.key_number, t.key_length,
                     t.unique, t.payload, entries, gen, &kf);
  // EXPECT rather than ASSERT, as the function returns a value; after a failed build the caller
  // may get a null pointer.
  EXPECT_TRUE(s.ok()) << s.text();
  return kf;
}

Status OpenImage(std::shared_ptr<MemImage> img, TreeKind t,
                 std::unique_ptr<KeyFile>* out) {
  return KeyFile::Open(std::make_unique<MemFile>(std::move(img)), t.key_number,
                       t.key_length, t.unique, t.payload, out);
}

Status Walk(KeyFile& kf, bool forward, std::vector<Entry>* out, size_t limit) {
  out->clear();
  KeyFile::Cursor c = kf.NewCursor();
  Status s = forward ? c.SeekFirst() : c.SeekLast();
  while (s.ok() && c.Valid()) {
    // Ends a walk that goes round in a cycle. The test runs before the append, so up to limit + 1
    // entries are collected.
    if (out->size() > limit) return Status(kKeyFileMustBeRebuilt);
    out->emplace_back(Text(c.key()), c.position());
    s = forward ? c.Next() : c.Prev();
  }
  if (!forward) std::reverse(out->begin(), out->end());
  return s;
}

void ExpectSameAsModel(KeyFile& kf, const std::set<Entry>& model,
                       const std::map<Entry, int>& versions) {
  const uint32_t payload = kf.header().payload_length;
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward walk" : "backward walk");
    KeyFile::Cursor c = kf.NewCursor();
    ASSERT_TRUE((forward ? c.SeekFirst() : c.SeekLast()).ok());
    size_t i = 0;
    // An ASSERT in here leaves only the lambda; the ASSERT_NO_FATAL_FAILURE around each call is
    // what ends the comparison.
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
    // After model.size() steps the cursor must have left the tree.
    EXPECT_FALSE(c.Valid()) << "more entries than the model";
  }
  EXPECT_EQ(kf.header().entry_count, model.size());
}

}  // namespace lintel::store::btree_testing
