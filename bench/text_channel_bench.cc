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

void readFile(benchmark::State& state, const std::string& path) {
  std::int64_t bytesPerPass = 0;
  std::int64_t lines = 0;
  for (auto _ : state) {
    tarven::NativeFileSystem host;
    tarven::ChannelTable channels(host);
    tarven::TextChannel input(channels);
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

void readWholeFile(benchmark::State& state) {
  auto lineLength = static_cast<std::size_t>(state.range(0));
  readFile(state, tarven::bench::lineFile(lineLength, kFileBytes));
}

// The same lines ended otherwise, or with a NUL byte after every byte (the NULs are dropped).
void readShapedFile(benchmark::State& state, tarven::bench::LineShape shape) {
  auto lineLength = static_cast<std::size_t>(state.range(0));
  readFile(state, tarven::bench::lineFile(lineLength, kFileBytes, shape));
}

// NUL bytes only: they read as one empty line.
void readNulFile(benchmark::State& state) { readFile(state, tarven::bench::nulFile(kFileBytes)); }

}  // namespace

// Line lengths without the line end: typical message lines, a long body line, a line near the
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

BENCHMARK_CAPTURE(readShapedFile, lf, tarven::bench::LineShape::lf)
    ->Name("TextChannel/readLine/lf")
    ->ArgName("lineBytes")
    ->Arg(30)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(readShapedFile, mixed, tarven::bench::LineShape::mixed)
    ->Name("TextChannel/readLine/mixed")
    ->ArgName("lineBytes")
    ->Arg(30)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(readShapedFile, nulEvery, tarven::bench::LineShape::nulEvery)
    ->Name("TextChannel/readLine/nulEveryOther")
    ->ArgName("lineBytes")
    ->Arg(30)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(readNulFile)
    ->Name("TextChannel/readLine/nulOnly")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
