// Figures of the alarm thread pool next to a plain std::thread pool (a
// mutex and condition-variable queue with one thread per core), measured
// the same way in the same run:
//  - no-op items per second from Schedule to the done notification on the
//    scheduling thread (median of several rounds);
//  - what Schedule costs its caller (median and 99th percentile);
//  - latency from Schedule to the start of the item, one item at a time;
//  - during the rounds, thread switches (voluntary and forced, of the
//    whole process) and CPU time, per item.
#pragma once

#include <initializer_list>
#include <utility>

namespace ostrel::bench {

struct PoolFigures {
  double items_per_second = 0;
  double schedule_median_us = 0;
  double schedule_p99_us = 0;
  double start_median_us = 0;
  double start_p99_us = 0;
  double switches_per_item = 0;
  double cpu_us_per_item = 0;
};

PoolFigures MeasureAlarmPool();
// The same, the items handed over by ScheduleBatch in batches of `batch`
// (the Schedule figures are per batch).
PoolFigures MeasureAlarmPoolBatched(int batch);
PoolFigures MeasurePlainPool();

// Prints both, side by side, with their ratios.
void PrintPoolFigures(const PoolFigures& alarm, const PoolFigures& plain);
// Prints each named row, and each one's ratios to the plain pool.
void PrintPoolRows(std::initializer_list<std::pair<const char*, PoolFigures>> rows,
                   const PoolFigures& plain);

}  // namespace ostrel::bench
