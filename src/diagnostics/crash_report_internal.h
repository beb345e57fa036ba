// What the crash report's set-up and its signal handler share: the bounded copy and the clock
// both use, and the handlers' installation, which the first armed path does.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

namespace cvn::crash {

// Async-signal-safe: copies what fits and always terminates.
inline void CopyBounded(char* target, size_t size, const char* text) {
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < size && text[i] != '\0'; ++i) target[i] = text[i];
  }
  target[i] = '\0';
}

inline uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// Prepares the unwinder outside any handler and installs ReportUnhandledException for every
// crash signal; called once.
void InstallCrashHandlers();

}  // namespace cvn::crash
