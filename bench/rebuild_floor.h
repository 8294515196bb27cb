// What rebuilding the keys of a file set costs this machine at the least,
// measured with plain system calls: the work any rebuild of both keys must
// do and nothing more, each step done the fastest ordinary way. Printed
// beside our rebuild, in the same run.
#ifndef LINTEL_BENCH_REBUILD_FLOOR_H_
#define LINTEL_BENCH_REBUILD_FLOOR_H_

#include <array>
#include <cstdint>
#include <string>

namespace lintel::bench {

// The floor's steps, in nanoseconds.
struct FloorTimes {
  double read = 0;   // LN.DAT read, both keys of every record folded
  double sort = 0;   // both keys' entries sorted
  double write = 0;  // the key files' bytes written
  double sync = 0;   // and synced
  double total() const { return read + sort + write + sync; }
};

// Reads LN.DAT in `dir` in 1 MiB reads and makes an entry of each key of
// every door: the folded key as big-endian words and the door's index;
// sorts each key's entries in memory by key and index, bucketed by the
// first two bytes in one counting pass and each bucket sorted in the cache;
// writes key_bytes[k] bytes to a new file in `dir` for each key in 1 MiB
// writes, each one's writeback started at once, and syncs both. After the
// clock stops the new files are removed and the order is checked. Throws
// when a file cannot be read or written, or the entries did not come out
// in key order.
FloorTimes RebuildFloor(const std::string& dir,
                        const std::array<uint64_t, 2>& key_bytes);

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_REBUILD_FLOOR_H_
