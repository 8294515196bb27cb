#include "bench/rebuild_floor.h"

#include <fcntl.h>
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

struct Sortable {
  uint64_t prefix;  // the key's first 8 bytes, big-endian
  uint32_t index;   // into the keys, in record order
};

uint64_t Prefix(const uint8_t* key) {
  uint64_t v = 0;
  for (int b = 0; b < 8; ++b) v = (v << 8) | key[b];
  return v;
}

void SortKey(const std::vector<uint8_t>& keys, size_t width,
             std::vector<Sortable>& order) {
  std::sort(order.begin(), order.end(),
            [&](const Sortable& a, const Sortable& b) {
              if (a.prefix != b.prefix) return a.prefix < b.prefix;
              const int c = std::memcmp(keys.data() + a.index * width,
                                        keys.data() + b.index * width, width);
              return c != 0 ? c < 0 : a.index < b.index;
            });
}

void Fail(const std::string& what) {
  throw std::runtime_error("rebuild floor: " + what);
}

}  // namespace

double RebuildFloorNs(const std::string& dir, uint64_t key_bytes) {
  const double start = NowNs();
  const std::string data = dir + "/LN.DAT";
  const int in = open(data.c_str(), O_RDONLY);
  if (in < 0) Fail("cannot open " + data);
  std::array<std::vector<uint8_t>, 2> keys;
  std::array<std::vector<Sortable>, 2> order;
  std::array<size_t, 2> width{};
  for (size_t k = 0; k < 2; ++k) width[k] = store::kDoorKeys[k].width();
  std::vector<uint8_t> buffer(size_t{1} << 20);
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
        const size_t end = keys[k].size();
        keys[k].resize(end + width[k]);
        store::KeyOfPacked(k, slot + df::kSlotRecord, keys[k].data() + end);
        order[k].push_back({Prefix(keys[k].data() + end), index});
      }
      ++index;
    }
    held = have - at;
    std::memmove(buffer.data(), buffer.data() + at, held);
  }
  close(in);
  for (size_t k = 0; k < 2; ++k) SortKey(keys[k], width[k], order[k]);

  const std::string out_name = dir + "/floor.tmp";
  const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) Fail("cannot create " + out_name);
  std::memset(buffer.data(), 0x5a, buffer.size());
  for (uint64_t written = 0; written < key_bytes;) {
    const size_t n =
        size_t(std::min<uint64_t>(buffer.size(), key_bytes - written));
    if (pwrite(out, buffer.data(), n, off_t(written)) != ssize_t(n)) {
      close(out);
      unlink(out_name.c_str());
      Fail("cannot write " + out_name);
    }
    // The writeback starts as the bytes come, as our bulk build starts it.
    (void)sync_file_range(out, off_t(written), off_t(n), SYNC_FILE_RANGE_WRITE);
    written += n;
  }
  const bool synced = fdatasync(out) == 0;
  close(out);
  unlink(out_name.c_str());
  if (!synced) Fail("cannot sync " + out_name);
  return NowNs() - start;
}

}  // namespace lintel::bench
