// The steps of a start, for bench/startup_steps.py: with VOXTAPE_STARTUP_TRACE set, the first time
// each step is reached it is written to standard error as "voxtape-startup <step> <steady clock in
// microseconds>" (the clock is the system's monotonic one, which the benchmark reads too).
// Without the variable nothing is written.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace vt::sys {

struct StartupTraceState {
  std::mutex mutex;
  std::set<std::string> reached;  // guarded by mutex
};

inline void MarkStartupStep(const char* step) {
  static const bool enabled = std::getenv("VOXTAPE_STARTUP_TRACE") != nullptr;
  if (!enabled) return;
  static StartupTraceState state;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  std::lock_guard lock(state.mutex);
  if (!state.reached.insert(step).second) return;
  std::fprintf(stderr, "voxtape-startup %s %lld\n", step, static_cast<long long>(now));
}

}  // namespace vt::sys
