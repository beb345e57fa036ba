// Keys pressed in the real launcher window as a person presses them, one at a time: each waits
// until the window has taken it (test builds write what the window has taken and drawn to
// CVN_TEST_PROGRESS_FILE), so no press depends on how fast a loaded machine draws.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/child_process.h"
#include "programs/program_run.h"
#include "programs/x11_session.h"
#include "qlx/utf8.h"

namespace cvn::testing {

class LauncherKeys {
 public:
  // What the launcher's window has taken and drawn.
  struct Progress {
    unsigned long long inputs = 0, frames = 0, last_input_frame = 0;
  };

 protected:
  Progress ReadProgress() const {
    Progress p;
    std::istringstream(ReadText(progress_)) >> p.inputs >> p.frames >> p.last_input_frame;
    return p;
  }
  // Until the window has taken input beyond `before` and drawn two frames since the last of it:
  // ImGui has then seen the key down (or up) for a whole frame.
  void WaitUntilTaken(const Progress& before) {
    Progress now;
    Progress seen;
    EXPECT_TRUE(WaitFor([&] {
      now = ReadProgress();
      const bool settled = now.inputs > before.inputs && now.frames >= now.last_input_frame + 2 &&
                           now.inputs == seen.inputs;
      seen = now;
      return settled;
    }, kKeysTimeout)) << "the launcher did not take the input";
  }
  // A busy machine draws the frames slowly: only a launcher that stops drawing fails.
  void WaitForFrames(unsigned long long count) {
    unsigned long long last = ReadProgress().frames;
    auto last_change = std::chrono::steady_clock::now();
    for (;;) {
      const unsigned long long frames = ReadProgress().frames;
      if (frames >= count) return;
      const auto now = std::chrono::steady_clock::now();
      if (frames != last) {
        last = frames;
        last_change = now;
      } else if (now - last_change > kKeysTimeout) {
        ADD_FAILURE() << "the launcher drew no frames for " << kKeysTimeout.count() << " s, at frame " << frames
                      << " of " << count;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const std::vector<std::string> env_text = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    const pid_t pid = SpawnChild(args, &env_text);
    if (pid <= 0) return;
    waitpid(pid, nullptr, 0);
  }
  // A key held for a moment, as a person presses it: this ImGui's navigation reads key states.
  void Key(const std::string& key) {
    Progress before = ReadProgress();
    Xdotool({"keydown", key});
    WaitUntilTaken(before);
    before = ReadProgress();
    Xdotool({"keyup", key});
    WaitUntilTaken(before);
  }
  void Keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) Key(key);
  }
  // One character a frame, as a person types: the name field judges a frame's edit as a whole,
  // so two letters that a busy machine lets arrive in one frame would be taken or undone together.
  // A character is a whole code point: xdotool types each byte of a split one as a character.
  void Type(const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      bool ok = true;
      qlx::DecodeUtf8(text, pos, ok);
      const Progress before = ReadProgress();
      Xdotool({"type", "--delay", "60", text.substr(start, pos - start)});
      WaitUntilTaken(before);
    }
  }

  static constexpr std::chrono::seconds kKeysTimeout{30};
  std::string display_;            // the X display the keys go to
  std::filesystem::path progress_;  // the launcher's CVN_TEST_PROGRESS_FILE
};

}  // namespace cvn::testing
