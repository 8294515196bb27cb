// What rebuilding the keys of a file set costs this machine at the least,
// measured with plain system calls: the work any rebuild must do and nothing
// more. Printed beside our rebuild, in the same run.
#ifndef LINTEL_BENCH_REBUILD_FLOOR_H_
#define LINTEL_BENCH_REBUILD_FLOOR_H_

#include <cstdint>
#include <string>

namespace lintel::bench {

// Nanoseconds to read LN.DAT in `dir` in 1 MiB reads, fold both keys of
// every record, sort each key's entries (an 8-byte prefix and an index, the
// whole key compared only on a tie) in memory, and write `key_bytes` bytes
// to a new file in `dir` in 1 MiB writes, each one's writeback started at
// once, synced, then removed. Throws when a file cannot be read or written.
double RebuildFloorNs(const std::string& dir, uint64_t key_bytes);

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_REBUILD_FLOOR_H_
