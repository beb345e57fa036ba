/*
 * Keeps the latest kCapacity audio events as text, oldest first, in one list shared by the whole
 * process and guarded by a mutex.
 */
#include "rex/audio_history.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "rex/logging.h"

namespace rex::audio::history {
namespace {

struct Ring {
  std::mutex mutex;
  std::deque<std::string> events;
};

Ring& TheRing() {
  static Ring ring;
  return ring;
}

}  // namespace

void Record(std::string_view event) {
  Ring& ring = TheRing();
  std::lock_guard lock(ring.mutex);
  // Dropping the oldest before adding keeps the size from ever passing kCapacity.
  if (ring.events.size() == kCapacity) ring.events.pop_front();
  ring.events.emplace_back(event);
}

std::vector<std::string> Snapshot() {
  Ring& ring = TheRing();
  std::lock_guard lock(ring.mutex);
  return {ring.events.begin(), ring.events.end()};
}

void Clear() {
  Ring& ring = TheRing();
  std::lock_guard lock(ring.mutex);
  ring.events.clear();
}

void Dump(std::string_view label) {
  // Works on a copy, so threads that record events do not wait for the logging.
  const std::vector<std::string> events = Snapshot();
  REXLOG_INFO("apu", "Audio history dump ({}): {} events", label, events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    REXLOG_INFO("apu", "  [{}] {}", i, events[i]);
  }
}

}  // namespace rex::audio::history
