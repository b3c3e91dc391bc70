// Scanner throughput: the message loop's reading side (readLine, then scanMessage for every
// line) over a generated input of regular messages, in messages per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_files.h"
#include "messages/message_scanner.h"
#include "text/text_channel.h"

namespace {

// Measures how fast generated messages are read from a file and recognised. The file is written
// once before the timed loop; each iteration then opens it through a fresh channel and reads it to
// the end, passing every line to scanMessage. The number found must equal the number generated, or
// the run is marked as failed.
void scanInput(benchmark::State& state) {
  auto count = static_cast<std::size_t>(state.range(0));
  std::string path = tarven::bench::scratchFile("messages-" + std::to_string(count),
                                                tarven::bench::messageText(count));
  std::int64_t messages = 0;
  for (auto _ : state) {
    tarven::NativeFileSystem host;
    tarven::ChannelTable channels(host);
    tarven::TextChannel input(channels);
    input.openRead(path);
    std::int64_t found = 0;
    while (!input.atEnd()) {
      std::string line = input.readLine();
      std::optional<tarven::ScannedMessage> message = tarven::scanMessage(line, input);
      if (!message) continue;
      // Using the result keeps the optimiser from discarding the work that produced it.
      benchmark::DoNotOptimize(message->senderAddress.data());
      ++found;
    }
    input.close();
    if (found != static_cast<std::int64_t>(count)) {
      state.SkipWithError("the scanner did not find every generated message");
      break;
    }
    messages += found;
  }
  // The total covers all iterations, which the library turns into messages per second.
  state.SetItemsProcessed(messages);
}

}  // namespace

BENCHMARK(scanInput)
    ->Name("scanMessage")
    ->ArgName("messages")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
