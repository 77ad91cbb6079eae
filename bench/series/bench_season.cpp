// SPDX-License-Identifier: MIT
// What chromvale-cli season and transitions cost on nine years of a camera's record: the
// table read, the outliers, the loess with its span search and band for every series, and
// the transition dates of the four gcc series (each command computes its own season, as
// it does when run), for 3-day periods (the network's product) and, for scale, 1-day ones.
// One core: the library runs on the calling thread.
//   build/default/bench/series/bench_season
#include <benchmark/benchmark.h>

#include <string>

#include "chromvale/series/day_table.h"
#include "chromvale/series/season.h"
#include "chromvale/series/transitions.h"
#include "made_seasons.h"

namespace cs = chromvale::series;

namespace {

// Nine years whose midpoints move from year to year, with the disturbances of a real
// record: an outage, a few foggy days and a snow spell each winter.
std::string nine_years(int window) {
  cs::made::Season s;
  s.first_year = 2012;
  s.years = 9;
  s.window = window;
  s.shift = {0, -6, 4, 9, -3, 2, -8, 5, 1};
  s.gaps = {{"2014-06-20", "2014-07-10"}, {"2018-11-10", "2018-11-20"}};
  for (int y = 2012; y < 2021; ++y) {
    const std::string year = std::to_string(y);
    s.dips.push_back(year + "-06-14");
    s.dips.push_back(year + "-08-02");
    s.snow.emplace_back(year + "-02-03", year + "-02-12");
  }
  s.snow_column = true;
  return cs::made::table(s);
}

void season_and_transitions(benchmark::State& state) {
  const std::string text = nine_years(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const cs::DayTable days = cs::read_day_table(text);
    const std::string season = cs::write_day_table(cs::season(days, {}));
    const std::string dates = cs::transitions_csv(cs::transitions(days, {}));
    benchmark::DoNotOptimize(season.data());
    benchmark::DoNotOptimize(dates.data());
  }
  state.counters["periods"] = static_cast<double>(cs::read_day_table(text).rows.size());
}

void season_only(benchmark::State& state) {
  const std::string text = nine_years(static_cast<int>(state.range(0)));
  const cs::DayTable days = cs::read_day_table(text);
  for (auto _ : state) benchmark::DoNotOptimize(cs::season(days, {}).rows.data());
}

void transitions_only(benchmark::State& state) {
  const std::string text = nine_years(static_cast<int>(state.range(0)));
  const cs::DayTable days = cs::read_day_table(text);
  for (auto _ : state) benchmark::DoNotOptimize(cs::transitions(days, {}).data());
}

}  // namespace

BENCHMARK(season_and_transitions)->ArgName("window")->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(season_only)->ArgName("window")->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(transitions_only)->ArgName("window")->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
