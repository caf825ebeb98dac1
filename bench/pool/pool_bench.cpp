// The alarm thread pool next to a plain std::thread pool, in one run: items
// per second, what Schedule costs its caller, and start latency, with ratios.
#include "bench/pool/pool_figures.h"

int main() {
  const ostrel::bench::PoolFigures alarm = ostrel::bench::MeasureAlarmPool();
  const ostrel::bench::PoolFigures batched = ostrel::bench::MeasureAlarmPoolBatched(64);
  const ostrel::bench::PoolFigures plain = ostrel::bench::MeasurePlainPool();
  ostrel::bench::PrintPoolRows(
      {{"alarm thread pool", alarm}, {"alarm pool, batches of 64", batched}}, plain);
  return 0;
}
