#include "bench/rebuild_floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/harness.h"
#include "store/record/data_format.h"
#include "store/record/door_record.h"

namespace lintel::bench {
namespace {

namespace df = store::data_format;

constexpr size_t kChunk = size_t{1} << 20;

// A key entry as the sort moves it: the folded key, zero-padded, as
// big-endian words (so that comparing words compares bytes), and the
// record's index in LN.DAT's order, which orders equal keys as a key file
// orders them by position.
struct Entry {
  static constexpr size_t kWords = 4;
  std::array<uint64_t, kWords> words;
  uint32_t index;
};
static_assert(store::kMaxKeyWidth <= Entry::kWords * 8);

bool Before(const Entry& a, const Entry& b) {
  for (size_t w = 0; w < Entry::kWords; ++w) {
    if (a.words[w] != b.words[w]) return a.words[w] < b.words[w];
  }
  return a.index < b.index;
}

void Fail(const std::string& what) {
  throw std::runtime_error("rebuild floor: " + what);
}

Entry MakeEntry(size_t k, const uint8_t* record, uint32_t index) {
  std::array<uint8_t, Entry::kWords * 8> key{};
  store::KeyOfPacked(k, record, key.data());
  Entry e;
  for (size_t w = 0; w < Entry::kWords; ++w) {
    uint64_t v;
    std::memcpy(&v, key.data() + w * 8, sizeof v);
    e.words[w] = __builtin_bswap64(v);
  }
  e.index = index;
  return e;
}

// One counting pass by the key's first two bytes, which keeps record order
// within a bucket, then each bucket, small enough to sort in the cache.
// `spare` is the pass's output, swapped with `entries` after it, so that
// the keys' sorts share one spare array.
void SortEntries(std::vector<Entry>& entries, std::vector<Entry>& spare) {
  constexpr size_t kBuckets = size_t{1} << 16;
  auto bucket = [](const Entry& e) { return size_t(e.words[0] >> 48); };
  std::vector<uint32_t> start(kBuckets + 1, 0);
  for (const Entry& e : entries) ++start[bucket(e) + 1];
  for (size_t b = 1; b <= kBuckets; ++b) start[b] += start[b - 1];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  spare.resize(entries.size());
  for (const Entry& e : entries) spare[next[bucket(e)]++] = e;
  for (size_t b = 0; b < kBuckets; ++b) {
    if (start[b + 1] - start[b] > 1) {
      std::sort(spare.begin() + start[b], spare.begin() + start[b + 1], Before);
    }
  }
  entries.swap(spare);
}

// LN.DAT's doors, an entry for each key of each.
void ReadEntries(const std::string& dir,
                 std::array<std::vector<Entry>, 2>& entries) {
  const std::string data = dir + "/LN.DAT";
  const int in = open(data.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("cannot open " + data);
  struct stat st;
  if (fstat(in, &st) != 0) Fail("cannot read " + data);
  const uint64_t slots =
      uint64_t(st.st_size) > df::kFirstSlotOffset
          ? (uint64_t(st.st_size) - df::kFirstSlotOffset) / df::kSlotSize
          : 0;
  for (auto& e : entries) e.reserve(slots);
  std::vector<uint8_t> buffer(kChunk);
  uint64_t offset = df::kFirstSlotOffset;
  size_t held = 0;  // bytes of a slot cut by the last read, at the start
  uint32_t index = 0;
  for (;;) {
    const ssize_t got =
        pread(in, buffer.data() + held, buffer.size() - held, off_t(offset));
    if (got < 0) Fail("cannot read " + data);
    if (got == 0) break;
    offset += uint64_t(got);
    const size_t have = held + size_t(got);
    size_t at = 0;
    for (; at + df::kSlotSize <= have; at += df::kSlotSize) {
      const uint8_t* slot = buffer.data() + at;
      if (slot[df::kSlotStatus] != df::kSlotUsed) continue;
      for (size_t k = 0; k < 2; ++k) {
        entries[k].push_back(MakeEntry(k, slot + df::kSlotRecord, index));
      }
      ++index;
    }
    held = have - at;
    std::memmove(buffer.data(), buffer.data() + at, held);
  }
  close(in);
}

}  // namespace

FloorTimes RebuildFloor(const std::string& dir,
                        const std::array<uint64_t, 2>& key_bytes) {
  FloorTimes t;
  double at = NowNs();
  auto lap = [&at](double& into) {
    const double now = NowNs();
    into = now - at;
    at = now;
  };
  std::array<std::vector<Entry>, 2> entries;
  ReadEntries(dir, entries);
  lap(t.read);
  std::vector<Entry> spare;
  for (auto& e : entries) SortEntries(e, spare);
  lap(t.sort);

  std::array<std::string, 2> names;
  std::array<int, 2> out{-1, -1};
  auto remove = [&] {
    for (size_t k = 0; k < 2; ++k) {
      if (out[k] >= 0) close(out[k]);
      if (!names[k].empty()) unlink(names[k].c_str());
    }
  };
  std::vector<uint8_t> bytes(kChunk, 0x5a);
  for (size_t k = 0; k < 2; ++k) {
    names[k] = dir + "/floor" + std::to_string(k + 1) + ".tmp";
    out[k] =
        open(names[k].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out[k] < 0) {
      names[k].clear();
      remove();
      Fail("cannot create a file in " + dir);
    }
    for (uint64_t written = 0; written < key_bytes[k];) {
      const size_t n =
          size_t(std::min<uint64_t>(bytes.size(), key_bytes[k] - written));
      if (pwrite(out[k], bytes.data(), n, off_t(written)) != ssize_t(n)) {
        remove();
        Fail("cannot write " + names[k]);
      }
      // The writeback starts as the bytes come, as our bulk build starts it.
      (void)sync_file_range(out[k], off_t(written), off_t(n),
                            SYNC_FILE_RANGE_WRITE);
      written += n;
    }
  }
  lap(t.write);
  bool synced = true;
  for (int fd : out) synced = fdatasync(fd) == 0 && synced;
  lap(t.sync);
  remove();
  if (!synced) Fail("cannot sync the files written in " + dir);
  // After the clock: the sort must have sorted.
  for (const auto& e : entries) {
    if (!std::is_sorted(e.begin(), e.end(), Before)) {
      Fail("the entries are not in key order");
    }
  }
  return t;
}

}  // namespace lintel::bench
