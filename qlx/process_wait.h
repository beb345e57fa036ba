// Waiting for another process to end: a program handed over to (the updater for the launcher,
// a game for the launcher that started it) goes on once its predecessor is gone.
#pragma once

#include <chrono>
#include <cstdint>

namespace qlx {

// True once process `pid` has ended (a process that has exited counts as ended even before its
// parent collects it), false when it still runs after `limit`. A pid that names no other
// process (0, a negative one, this process) has nothing to wait for: true at once.
bool WaitForProcessEnd(std::int64_t pid, std::chrono::milliseconds limit);

}  // namespace qlx
