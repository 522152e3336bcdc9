// Work over the rows of a table shared by threads: each takes a contiguous range of whole tiles
// of rows, so that no two threads write one tile; the first range runs on the calling thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace binora_engine {

// Calls runRange(t, first, last) for t in 0 .. numThreads - 1 (1 <= numThreads <= the number of
// tiles), rows first .. last - 1 of the t-th range, each on a thread of its own but the first.
// Where no more threads can be had, the ranges not started run on the calling thread too.
template <typename RunRange>
void runRowRanges(size_t numRows, size_t tileRows, size_t numThreads, const RunRange& runRange) {
  const size_t tiles = (numRows + tileRows - 1) / tileRows;
  const auto bound = [&](size_t t) { return std::min(numRows, tiles * t / numThreads * tileRows); };
  std::vector<std::thread> threads;
  size_t started = 1;
  try {
    for (; started < numThreads; ++started)
      threads.emplace_back([&runRange, t = started, first = bound(started),
                            last = bound(started + 1)] { runRange(t, first, last); });
  } catch (const std::system_error&) {
    // No more threads to be had.
  }
  for (size_t t = started; t < numThreads; ++t) runRange(t, bound(t), bound(t + 1));
  runRange(0, bound(0), bound(1));
  for (std::thread& thread : threads) thread.join();
}

}  // namespace binora_engine
