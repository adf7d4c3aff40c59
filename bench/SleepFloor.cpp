// The platform's own price of what the polling loop does when nothing is due: THREADS threads
// that only sleep 1 ms in a loop, as the driver's threads do between passes. The whole-process
// idle benchmark runs it beside the driver to tell the driver's work from the wake-ups.
//   bench_sleep_floor THREADS SECONDS
// Prints: "cpu S wall S sleep MS" (CPU seconds of the process, wall seconds, and the mean
// length of one 1 ms sleep).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) < 1 || std::atoi(argv[2]) < 1) {
    std::fputs("usage: bench_sleep_floor THREADS SECONDS\n", stderr);
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(std::atoi(argv[2]));
  std::atomic<long> sleeps{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      long mine = 0;
      while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++mine;
      }
      sleeps += mine;
    });
  }
  for (std::thread& worker : workers)
    worker.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("cpu %.6f wall %.6f sleep %.6f\n", cpu, wall,
              wall * 1000.0 * threads / static_cast<double>(sleeps.load()));
  return 0;
}
