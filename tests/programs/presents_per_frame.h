// What a program's "Presents:" lines counted for each frame it presented, from its own log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace cvn::testing {

// A log line's time of day in seconds, from its "[YYYY-MM-DD hh:mm:ss.mmm]" prefix.
inline std::optional<double> LineTime(const std::string& line) {
  static const std::regex prefix("^\\[[0-9-]+ ([0-9]+):([0-9]+):([0-9.]+)\\]");
  std::smatch match;
  if (!std::regex_search(line, match, prefix)) return std::nullopt;
  return 3600.0 * std::stod(match[1].str()) + 60.0 * std::stod(match[2].str()) + std::stod(match[3].str());
}

// What the "Presents:" windows of a run counted, against the frames the game had presented by the
// end of the last window that a digest line follows. The windows start at the first present and
// each begins where the one before ended, so a window's count is its rate times the time since the
// line before (or the first frame's line). The frames are bracketed by the digest lines around
// that window's line, which the guest thread writes in order with it: no wall-clock rate enters,
// only the log's order and the lines' own times, which a loaded machine stretches for the rate and
// the window alike. A window that ends after the last digest (a loaded run closed soon after its
// last frame) has no frame count to hold it against and is left out.
struct PresentsPerFrame {
  size_t windows = 0;
  double lowest = 0, highest = 0;
};
inline PresentsPerFrame PresentsPerFrameOf(const std::string& log) {
  static const std::regex presents("Presents: presents/s=([0-9.]+) ");
  static const std::regex digest("Guest state digest: frame ([0-9]+) ");
  std::optional<double> window_start;
  double counted = 0, slack = 0;
  size_t windows = 0;
  // The last digest frame so far, and the one before the latest window's line while that window
  // still waits for a digest after it.
  uint64_t last_digest = 0, digest_before = 0;
  bool awaiting_digest = false;
  PresentsPerFrame result;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.find("First guest frame presented") != std::string::npos) {
      window_start = LineTime(line);
    } else if (std::regex_search(line, match, presents)) {
      const std::optional<double> now = LineTime(line);
      if (!window_start || !now) continue;
      const double rate = std::stod(match[1].str());
      counted += rate * (*now - *window_start);
      // The rate's one decimal and the two lines' milliseconds.
      slack += 0.05 * (*now - *window_start) + 0.002 * rate;
      window_start = now;
      ++windows;
      digest_before = last_digest;
      awaiting_digest = true;
    } else if (std::regex_search(line, match, digest)) {
      last_digest = std::stoull(match[1].str());
      if (awaiting_digest && digest_before >= 4) {
        // The line of frame F is written in the frame before F's present, frame 0 presenting first.
        result.windows = windows;
        result.lowest = (counted - slack) / double(last_digest);
        result.highest = (counted + slack) / double(digest_before - 2);
      }
      awaiting_digest = false;
    }
  }
  return result;
}

}  // namespace cvn::testing
