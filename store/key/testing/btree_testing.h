// Helpers for tests of the key file: a file in memory, the kinds of tree the
// tests build, entries and their payloads, building, opening and walking a
// tree, and checking one against a model.
#ifndef LINTEL_STORE_KEY_TESTING_BTREE_TESTING_H_
#define LINTEL_STORE_KEY_TESTING_BTREE_TESTING_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/base/file_system.h"
#include "store/base/status.h"
#include "store/key/btree.h"
#include "store/key/key_format.h"

namespace lintel::store::btree_testing {

// A file in memory. `durable` is what a crash would leave: the bytes as of
// the last Sync. Writes can be made to fail from the N-th one on.
struct MemImage {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> durable;
  int writes = 0;
  int fail_write_at = -1;  // 0-based index of the first write that fails
  // Set, the file may be read from any thread: every call holds this lock.
  std::shared_ptr<std::mutex> any_thread;
  int reads_elsewhere = 0;  // reads from another thread than the opener's
};

class MemFile : public File {
 public:
  explicit MemFile(std::shared_ptr<MemImage> img) : img_(std::move(img)) {}
  File* ReaderForAnyThread() override {
    return img_->any_thread ? this : nullptr;
  }
  Status Read(uint64_t offset, std::span<uint8_t> out, size_t* n) override {
    const auto lock = Hold();
    if (std::this_thread::get_id() != opener_) ++img_->reads_elsewhere;
    *n = 0;
    if (offset >= img_->bytes.size()) return Status::Ok();
    *n = std::min<uint64_t>(out.size(), img_->bytes.size() - offset);
    std::memcpy(out.data(), img_->bytes.data() + offset, *n);
    return Status::Ok();
  }
  Status Write(uint64_t offset, std::span<const uint8_t> data) override {
    const auto lock = Hold();
    if (img_->fail_write_at >= 0 && img_->writes >= img_->fail_write_at)
      return Status(kDiskError);
    ++img_->writes;
    if (img_->bytes.size() < offset + data.size())
      img_->bytes.resize(offset + data.size());
    std::memcpy(img_->bytes.data() + offset, data.data(), data.size());
    return Status::Ok();
  }
  Status Sync() override {
    const auto lock = Hold();
    img_->durable = img_->bytes;
    return Status::Ok();
  }
  Status Size(uint64_t* size) override {
    const auto lock = Hold();
    *size = img_->bytes.size();
    return Status::Ok();
  }
  Status Truncate(uint64_t size) override {
    const auto lock = Hold();
    img_->bytes.resize(size);
    return Status::Ok();
  }
  Status Lock() override { return Status::Ok(); }

 private:
  std::unique_lock<std::mutex> Hold() {
    return img_->any_thread ? std::unique_lock<std::mutex>(*img_->any_thread)
                            : std::unique_lock<std::mutex>();
  }
  std::shared_ptr<MemImage> img_;
  const std::thread::id opener_ = std::this_thread::get_id();
};

using Entry = std::pair<std::string, uint32_t>;

struct TreeKind {
  uint32_t key_number;
  uint32_t key_length;
  bool unique;
  uint32_t payload = 0;
};
// Long keys give interior pages of 15 entries, and leaves of 14 when the
// keys are Wide, so a few hundred entries already make a tree of three or
// four levels; with the longest payload, leaves of 5.
inline constexpr TreeKind kNames{1, 30, true};
inline constexpr TreeKind kAuthors{2, 25, false};
inline constexpr TreeKind kLongKeys{2, key_format::kMaxKeyLength, false};
inline constexpr TreeKind kRecords{2, 25, false, 137};
inline constexpr TreeKind kLongRecords{2, key_format::kMaxKeyLength, false,
                                       key_format::kMaxPayload};

std::vector<uint8_t> Key(const std::string& s, uint32_t len);
// `s` lengthened with dots to `len` bytes, so that an entry stays as long as
// a test needs once the key's closing blanks are left out; Wide fills most
// of a kLongKeys key.
std::string Padded(const std::string& s, size_t len);
inline std::string Wide(const std::string& s) {
  return Padded(s, key_format::kMaxKeyLength - 5);
}
std::string Text(const std::vector<uint8_t>& k);

// The payload an entry carries in these tests: made from the entry and a
// version, length included (at most `len`), so that one put in the wrong
// place or left stale shows.
std::vector<uint8_t> Payload(const Entry& e, uint32_t len, int version = 0);

std::vector<KeyEntry> ToKeyEntries(const std::set<Entry>& model, uint32_t len,
                                   uint32_t payload = 0);
Status Insert(KeyFile& kf, TreeKind t, const Entry& e);
std::unique_ptr<KeyFile> MustBuild(std::shared_ptr<MemImage> img, TreeKind t,
                                   const std::vector<KeyEntry>& entries,
                                   uint64_t gen = 1);
Status OpenImage(std::shared_ptr<MemImage> img, TreeKind t,
                 std::unique_ptr<KeyFile>* out);

// Every entry in order, walked forward (or backward, then reversed); stops
// with a failure at the first error or after more steps than can be right.
Status Walk(KeyFile& kf, bool forward, std::vector<Entry>* out,
            size_t limit = 10'000'000);

// Walks both ways in step with the model; each payload is Payload() of its
// entry at the version `versions` gives (0 when absent).
void ExpectSameAsModel(KeyFile& kf, const std::set<Entry>& model,
                       const std::map<Entry, int>& versions = {});

}  // namespace lintel::store::btree_testing

#endif  // LINTEL_STORE_KEY_TESTING_BTREE_TESTING_H_
