// The alarm thread pool next to a plain std::thread pool, in one run: items
// per second, what Schedule costs its caller, and start latency, with ratios.
#include "bench/pool/pool_figures.h"

int main() {
  const ostrel::bench::PoolFigures alarm = ostrel::bench::MeasureAlarmPool();
  const ostrel::bench::PoolFigures plain = ostrel::bench::MeasurePlainPool();
  ostrel::bench::PrintPoolFigures(alarm, plain);
  return 0;
}
