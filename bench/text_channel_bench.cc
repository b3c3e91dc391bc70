// Line reader throughput: TextChannel::readLine / atEnd over a large file of short or long lines.
// Reported as bytes per second of file read (the file sits in the page cache after the first
// pass, so this is the cost of the read calls and of splitting the lines).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_files.h"
#include "text/text_channel.h"

namespace {

constexpr std::size_t kFileBytes = 64u << 20;

void readWholeFile(benchmark::State& state) {
  auto lineLength = static_cast<std::size_t>(state.range(0));
  std::string path = tarven::bench::lineFile(lineLength, kFileBytes);
  std::int64_t bytesPerPass = 0;
  std::int64_t lines = 0;
  for (auto _ : state) {
    tarven::TextChannel input;
    input.openRead(path);
    bytesPerPass = input.fileSize();
    std::string line;  // reused, as the run's message loop does
    while (!input.atEnd()) {
      input.readLine(line);
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
    input.close();
  }
  state.SetBytesProcessed(state.iterations() * bytesPerPass);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

}  // namespace

// Line lengths without the CR LF: typical message lines, a long body line, a line near the
// longest a text value holds.
BENCHMARK(readWholeFile)
    ->Name("TextChannel/readLine")
    ->ArgName("lineBytes")
    ->Arg(30)
    ->Arg(78)
    ->Arg(4000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
