// checksum_bench: CRC-32C over one key-file page (4 KiB less its own
// checksum field) by each way this processor has, so the one Crc32c takes
// can be set against the others. Google Benchmark; run by hand:
//   ./build-bench/bench/checksum_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "store/base/checksum.h"

namespace lintel::store {
namespace {

std::vector<uint8_t> PageBytes() {
  std::vector<uint8_t> page(4096);
  uint32_t x = 1;
  for (auto& b : page)
    b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return page;
}

// Each page's CRC depends on the last one's, as a scan's reads do not, so
// that the figure is the time of one CRC, not of several in flight.
void BM_PageCrc(benchmark::State& state) {
  const auto ways = internal::Crc32cWays();
  const auto& way = ways[static_cast<size_t>(state.range(0))];
  state.SetLabel(way.name);
  std::vector<uint8_t> page = PageBytes();
  uint32_t crc = 0;
  for (auto _ : state) {
    page[4] = static_cast<uint8_t>(crc);
    crc = way.crc({page.data() + 4, page.size() - 4}, 0);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4092);
}

void EachWay(benchmark::internal::Benchmark* b) {
  const auto n = static_cast<int64_t>(internal::Crc32cWays().size());
  for (int64_t i = 0; i < n; ++i) b->Arg(i);
}
BENCHMARK(BM_PageCrc)->Apply(EachWay);

}  // namespace
}  // namespace lintel::store

BENCHMARK_MAIN();
