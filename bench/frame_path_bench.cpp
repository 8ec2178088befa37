// The notifier's work for one feed frame outside the watched area, in the
// driver's order: decode, parse, evaluate, status line through the real
// Console (to /dev/null, one write per frame as on a terminal). Frames are
// made up front in the shape demo/storm.py gives far-away strikes and
// compressed with the reference encoder; the loop cycles over them.
#include "console.hpp"
#include "evaluation.hpp"
#include "lzw.hpp"
#include "report.hpp"
#include "strike_message.hpp"

#include "bench/lzw_reference.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace stormlark;

constexpr int FRAME_COUNT = 4096;

const WatchedArea& watched_area() {
  static const WatchedArea area{56.95, 24.1, 1.5, std::nullopt};
  return area;
}

double round6(double value) { return std::round(value * 1e6) / 1e6; }

// One distant strike as the feed writes it: the position split into a
// fraction and whole-degree corrections, one to five contributions.
std::string far_strike_text(std::mt19937_64& rng, std::int64_t now_ns) {
  auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
  auto integer = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
  };
  const WatchedArea& area = watched_area();
  double lat = uniform(-35, 60), lon = uniform(-100, 140);
  if (std::abs(lat - area.center_lat) < 3 && std::abs(lon - area.center_lon) < 3) lat -= 10;
  const double latc = std::floor(lat), lonc = std::floor(lon);

  static constexpr int FAR_STATIONS[] = {88, 412, 905, 1310, 2777, 3999};
  std::vector<int> stations(std::begin(FAR_STATIONS), std::end(FAR_STATIONS));
  std::shuffle(stations.begin(), stations.end(), rng);
  stations.resize(static_cast<std::size_t>(integer(1, 5)));

  std::string sig;
  for (int station : stations) {
    if (!sig.empty()) sig += ',';
    sig += fmt::format(R"({{"sta":{},"time":{},"lat":{},"lon":{},"alt":{},"status":{}}})", station,
                       integer(100'000, 9'000'000), round6(lat + uniform(-3, 3)), round6(lon + uniform(-4, 4)),
                       integer(0, 400), integer(0, 2) * 4);
  }
  return fmt::format(
      R"({{"time":{},"lat":{},"lon":{},"alt":0,"pol":{},"mds":{},"mcg":{},"status":{},"region":{},)"
      R"("sig":[{}],"delay":{},"lonc":{},"latc":{}}})",
      now_ns - integer(1'500, 4'500) * 1'000'000, round6(lat - latc), round6(lon - lonc), integer(-1, 1),
      integer(5'000, 14'000), integer(100, 250), integer(0, 2), integer(1, 2), sig,
      std::round(uniform(1.5, 4.5) * 10) / 10, lonc, latc);
}

struct Corpus {
  std::vector<std::string> frames;
  std::size_t frame_bytes = 0;
  Corpus() {
    std::mt19937_64 rng(7);
    const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    for (int n = 0; n < FRAME_COUNT; ++n) {
      frames.push_back(lzw_reference::encode(lzw_reference::from_utf8(far_strike_text(rng, now_ns))));
      frame_bytes += frames.back().size();
    }
  }
};

const Corpus& corpus() {
  static const Corpus all;
  return all;
}

int dev_null() {
  static const int fd = [] {
    int opened = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (opened < 0) std::abort();
    return opened;
  }();
  return fd;
}

// Stages run per frame: 1 decode, 2 + parse, 3 + evaluate, 4 + status line
// (the whole path). The differences between them show where a frame's time goes.
void BM_FramePath(benchmark::State& state) {
  const auto& c = corpus();
  const WatchedArea& area = watched_area();
  const auto stages = state.range(0);
  Console console(dev_null());
  LzwDecoder decoder;
  StrikeMessage strike;  // kept across frames, as the driver keeps it
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& frame = c.frames[next];
    next = (next + 1) % c.frames.size();
    auto text = decoder.decode(frame);
    if (!text) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(text->data());
    if (stages < 2) continue;
    if (!parse_strike_message_into(*text, strike)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(strike.sig.data());
    if (stages < 3) continue;
    auto evaluation = evaluate_strike(strike, area);
    if (!evaluation || evaluation->in_area) state.SkipWithError("strike not evaluated as outside");
    benchmark::DoNotOptimize(evaluation->offset_ms);
    if (stages < 4) continue;
    if (!print_status_line(console, strike.delay, evaluation->offset_ms))
      state.SkipWithError("status line not written");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.frame_bytes) /
                          static_cast<std::int64_t>(c.frames.size()));
  state.counters["frame_bytes"] = static_cast<double>(c.frame_bytes) / static_cast<double>(c.frames.size());
}
BENCHMARK(BM_FramePath)->ArgName("stages")->DenseRange(1, 4);

// The status line alone, and beneath it the bare write system call it ends
// in: the floor that no formatting change can go below.
void BM_StatusLine(benchmark::State& state) {
  Console console(dev_null());
  std::int64_t offset_ms = 3120;
  for (auto _ : state)
    if (!print_status_line(console, 2.5, ++offset_ms)) state.SkipWithError("status line not written");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_StatusLine);

void BM_WriteSyscall(benchmark::State& state) {
  static constexpr char STATUS_LINE[] = "\rDelay: 2.5ms, offset to now: 3120ms      ";
  for (auto _ : state) benchmark::DoNotOptimize(::write(dev_null(), STATUS_LINE, sizeof STATUS_LINE - 1));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteSyscall);

}  // namespace

BENCHMARK_MAIN();
