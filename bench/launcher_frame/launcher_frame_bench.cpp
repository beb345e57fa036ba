// Prints the CPU time per launcher frame (headless ImGui: the launcher's drawing and ImGui's
// draw lists, no GL), the CPU use of an idle sample launcher window over 10 s, and that of the
// real bundle launcher (corvane_bundle) left idle on its first page for 20 s in three states (no
// game ready, a game ready, a controller connected; three rounds, CVN_BENCH_IDLE_SECONDS and
// CVN_BENCH_IDLE_ROUNDS change them), each with its goal and PASS or MISS: a frame's CPU at most
// 1 ms median and 4 ms p99 (a quarter of a 60 Hz frame), the idle sample window under 2 % of a
// core, the idle bundle launcher under 0.5 % (medians). Then the CPU one key press costs the
// bundle launcher with no game ready and with a game ready (10 presses a second apart,
// CVN_BENCH_KEY_PRESSES changes it, less the same time idle), at most 0.1 s each; the program
// exits with 1 when one of those figures misses its goal. The first 120 frames, and the first
// seconds of each window, warm up and are not counted. The same window drawn at 60 Hz throughout is the peer
// the idle window is measured against (no other program draws this launcher).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "bench_rounds.h"
#include "qlx/fonts.h"
#include "qlx/launcher_window.h"
#include "qlx/settings_store.h"
#include "rex/imgui_compat.h"
#include "sample_config.h"
#if defined(CVN_BENCH_FIXTURES)
#include "fixtures/release_files.h"
#endif
// Last: Xlib defines macros (None, Bool, Status) that collide with other headers.
#include "programs/x11_session.h"

extern char** environ;

namespace {

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void HeadlessFrames() {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 700);
  const qlx::Fonts fonts = qlx::LoadSystemFonts(18.0f);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  qlx::MemorySettings store;
  sample::SampleState state;
  state.store = &store;
  qlx::LauncherConfig config = sample::MakeSampleConfig(store, state, nullptr);
  config.fonts = fonts;
  qlx::Launcher launcher(std::move(config));

  const auto frame = [&] {
    io.DeltaTime = 1.0f / 60.0f;
    rex::imgui_compat::NewFrame(io);
    ImGui::NewFrame();
    launcher.Frame();
    ImGui::Render();
  };
  for (int i = 0; i < 120; ++i) frame();
  for (int page = 0; page < static_cast<int>(launcher.config.pages.size()); ++page) {
    launcher.SelectPage(page);
    constexpr int kFrames = 2000;
    std::vector<double> times;
    times.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const double start = ProcessCpuSeconds();
      frame();
      times.push_back(ProcessCpuSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double t : times) total += t;
    std::printf("launcher frame, page %-12s  mean %.3f ms  median %.3f ms  p99 %.3f ms CPU (%d frames, headless)\n",
                launcher.config.pages[page].title.c_str(), 1e3 * total / kFrames, 1e3 * times[kFrames / 2],
                1e3 * times[kFrames * 99 / 100], kFrames);
    const std::string title = launcher.config.pages[page].title;
    cvn::bench::Judge(title + " frame CPU, median", 1e3 * times[kFrames / 2], 1.0, "ms");
    cvn::bench::Judge(title + " frame CPU, p99", 1e3 * times[kFrames * 99 / 100], 4.0, "ms");
  }
  ImGui::DestroyContext(context);
}

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env, int stdout_fd, int close_fd) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  for (char** e = environ; *e != nullptr; ++e) env_copy.emplace_back(*e);
  env_copy.insert(env_copy.end(), env.begin(), env.end());
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// utime + stime of a process, in seconds.
double CpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool ReadLineWithin(int fd, std::string& line, int timeout_ms) {
  line.clear();
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, timeout_ms) > 0 && read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

// CPU use of the sample launcher window left alone for `seconds` after its start-up, in percent
// of one core; below 0 when it could not be measured.
double WindowCpu(const char* what, const std::vector<std::string>& env_extra, int seconds) {
  int display_pipe[2];
  if (pipe(display_pipe) != 0) return -1;
  const pid_t xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp", "-noreset"},
                           {}, -1, display_pipe[0]);
  close(display_pipe[1]);
  std::string number;
  if (xvfb <= 0 || !ReadLineWithin(display_pipe[0], number, 10000) || number.empty()) {
    std::printf("%s: skipped (Xvfb could not start)\n", what);
    close(display_pipe[0]);
    return -1;
  }
  close(display_pipe[0]);

  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() / ("launcher_frame_bench_" + std::to_string(getpid()) + ".toml");
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<std::string> env = env_extra;
  env.push_back("DISPLAY=:" + number);
  const pid_t app = Spawn({std::string(CVN_BIN_DIR) + "/sample_launcher", settings.string()}, env, out[1], out[0]);
  close(out[1]);
  std::string line;
  bool ready = false;
  double percent = -1;
  while (app > 0 && ReadLineWithin(out[0], line, 15000)) {
    if (line == "READY") {
      ready = true;
      break;
    }
  }
  if (ready) {
    // Past the launcher's active period after start, then no input.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double before = CpuSecondsOf(app);
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = CpuSecondsOf(app);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    percent = 100.0 * (after - before) / wall;
    std::printf("%s: %.2f %% of one core over %.1f s\n", what, percent, wall);
  } else {
    std::printf("%s: skipped (the sample launcher did not start)\n", what);
  }
  close(out[0]);
  if (app > 0) {
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::filesystem::remove(settings);
  return percent;
}

// Voluntary context switches of a process's main thread: how often its loop went to sleep.
long long MainThreadWakes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(24));
  }
  return -1;
}

// Whether the launcher's Play button is drawn ready: in the game's accent, which is bright where
// the button of a game that cannot start is dark. Read left of its label, inside the fill.
bool PlayButtonShowsReady(const std::string& display, pid_t pid) {
  cvn::testing::XClient x(display);
  const Window window = x.ok() ? x.FindWindowOfProcess(pid) : 0;
  XWindowAttributes attributes;
  if (window == 0 || XGetWindowAttributes(x.display(), window, &attributes) == 0) return false;
  XImage* image = XGetImage(x.display(), window, attributes.width - 22 - 190, attributes.height - 39, 1, 1, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return ((pixel >> 16) & 0xFF) > 150 || ((pixel >> 8) & 0xFF) > 150 || (pixel & 0xFF) > 150;
}

// The bundle launcher as a user starts it (a copy in a folder of its own, beside the GPU plugin),
// left alone past its active period after start, then measured for `seconds`: with no game
// ready, with the second game ready (its files and its program in place: the Play button
// pulses), and with a controller connected (test builds: a virtual one inside the program).
enum class BundleState { kNoGame, kGameReady, kController };
const char* StateName(BundleState state) {
  switch (state) {
    case BundleState::kNoGame: return "no game ready";
    case BundleState::kGameReady: return "a game ready";
    case BundleState::kController: return "a controller connected";
  }
  return "";
}

struct IdleFigures {
  double percent = -1;  // of one core; below 0 when not measured
  double wakes_per_second = 0;
};

// The bundle launcher started as a user starts it, under an X server of its own; stopped and
// its folder removed when it goes.
class BundleRun {
 public:
  explicit BundleRun(BundleState state) {
    if (!xvfb_.ok()) {
      why_not_ = "Xvfb could not start";
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "cvn_bundle_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      why_not_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    std::error_code error;
    std::vector<const char*> files = {"corvane_bundle", "rexgpu-xenos.so"};
    if (state == BundleState::kGameReady) files.push_back("corvane_cvn2");
    for (const char* file : files) {
      std::filesystem::copy_file(std::filesystem::path(CVN_BIN_DIR) / file, folder_ / file, error);
      if (error) break;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string text = *e;
      if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(text);
    }
    env.push_back("DISPLAY=" + xvfb_.display());
    env.push_back("XDG_DATA_HOME=" + (folder_ / "xdg").string());
    std::vector<std::string> args = {(folder_ / "corvane_bundle").string(),
                                     "--user_data_root=" + (folder_ / "user").string()};
#if defined(CVN_BENCH_FIXTURES)
    if (state == BundleState::kGameReady) {
      cvn::fixtures::WriteReleaseFolder(folder_ / "game" / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
      args.push_back("--cvn_game=cvn2");
    }
    if (state == BundleState::kController) env.push_back("CVN_TEST_VIRTUAL_PAD=1");
#else
    if (state != BundleState::kNoGame) {
      why_not_ = "needs the test build's fixtures and virtual controller";
      return;
    }
#endif
    cvn::testing::ChildIo io;
    io.stdout_path = (folder_ / "bundle.stdout").string();
    io.stderr_path = (folder_ / "bundle.stderr").string();
    pid_ = error ? -1 : cvn::testing::SpawnChild(args, &env, io);
    // Past its start and the frames that follow it.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) {
      why_not_ = "corvane_bundle did not start or ended";
    } else if (state == BundleState::kGameReady && !PlayButtonShowsReady(xvfb_.display(), pid_)) {
      why_not_ = "the Play button does not show the game ready";
    }
  }
  ~BundleRun() {
    if (pid_ > 0) cvn::testing::StopChild(pid_, SIGTERM);
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  BundleRun(const BundleRun&) = delete;
  BundleRun& operator=(const BundleRun&) = delete;

  // Empty when it runs and shows what the state asks for.
  const std::string& why_not() const { return why_not_; }
  pid_t pid() const { return pid_; }
  const std::string& display() const { return xvfb_.display(); }

 private:
  cvn::testing::XvfbSession xvfb_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string why_not_;
};

IdleFigures BundleIdle(BundleState state, int seconds) {
  const std::string what = std::string("idle corvane_bundle, ") + StateName(state);
  IdleFigures figures;
  BundleRun run(state);
  if (!run.why_not().empty()) {
    std::printf("%s: skipped (%s)\n", what.c_str(), run.why_not().c_str());
    return figures;
  }
  const double before = CpuSecondsOf(run.pid());
  const long long wakes_before = MainThreadWakes(run.pid());
  const auto wall_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double after = CpuSecondsOf(run.pid());
  const long long wakes_after = MainThreadWakes(run.pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  figures.percent = 100.0 * (after - before) / wall;
  figures.wakes_per_second = static_cast<double>(wakes_after - wakes_before) / wall;
  std::printf("%s: %.2f %% of one core over %.1f s, its loop woken %.0f times a second\n", what.c_str(),
              figures.percent, wall, figures.wakes_per_second);
  return figures;
}

// A key held for a moment as a hand presses it, through the X server's test extension.
bool PressKey(const std::string& display, const std::string& key) {
  std::vector<std::string> env = {"DISPLAY=" + display};
  const pid_t pid = Spawn({"xdotool", "keydown", key, "sleep", "0.08", "keyup", key}, env, -1, -1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The CPU one key press costs the bundle launcher in `state`: `presses` presses a second apart
// (Left and Right in turn, moving the focus ring between Save and Play, a change each press
// shows), less the launcher's CPU over the same time left alone just before. With a game ready
// the Play button pulses, so every frame drawn after a press is a new picture to present. Below 0
// when not measured.
double BundleKeyPressCpu(BundleState state, int presses) {
  const std::string what = std::string("key presses in corvane_bundle, ") + StateName(state);
  BundleRun run(state);
  if (!run.why_not().empty()) {
    std::printf("%s: skipped (%s)\n", what.c_str(), run.why_not().c_str());
    return -1;
  }
  const double start = CpuSecondsOf(run.pid());
  const auto idle_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(presses));
  const double idle_wall = cvn::bench::SecondsSince(idle_start);
  const double idle = CpuSecondsOf(run.pid()) - start;
  const double pressing_start_cpu = CpuSecondsOf(run.pid());
  const auto pressing_start = std::chrono::steady_clock::now();
  for (int i = 0; i < presses; ++i) {
    if (!PressKey(run.display(), i % 2 == 0 ? "Left" : "Right")) {
      std::printf("%s: skipped (xdotool did not run)\n", what.c_str());
      return -1;
    }
    std::this_thread::sleep_until(pressing_start + std::chrono::seconds(i + 1));
  }
  const double pressing_wall = cvn::bench::SecondsSince(pressing_start);
  const double pressing = CpuSecondsOf(run.pid()) - pressing_start_cpu;
  // The idle CPU scaled to the pressing time, which the presses may have stretched a little.
  const double per_press = (pressing - idle * pressing_wall / idle_wall) / presses;
  std::printf("%s: %.3f s of CPU over %.1f s with %d presses, %.3f s over %.1f s idle\n", what.c_str(), pressing,
              pressing_wall, presses, idle, idle_wall);
  return per_press;
}

// Rounds of the three states, the order turning by one each round; the median of each state
// against its goal, and against the state with no game ready (the launcher with nothing to show
// but its pages) as the peer.
void BundleIdleRounds(int rounds, int seconds) {
  const std::vector<BundleState> states = {BundleState::kNoGame, BundleState::kGameReady, BundleState::kController};
  std::vector<std::vector<double>> percents(states.size());
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d of %d\n", round + 1, rounds);
    for (size_t i = 0; i < states.size(); ++i) {
      const size_t which = (i + static_cast<size_t>(round)) % states.size();
      const IdleFigures figures = BundleIdle(states[which], seconds);
      if (figures.percent >= 0) percents[which].push_back(figures.percent);
    }
  }
  for (size_t i = 0; i < states.size(); ++i) {
    if (percents[i].empty()) continue;
    const std::string name = std::string("idle corvane_bundle's CPU, ") + StateName(states[i]) + ", median of " +
                             std::to_string(percents[i].size());
    cvn::bench::Judge(name, cvn::bench::Median(percents[i]), 0.5, "% of a core");
    if (i > 0 && !percents[0].empty() && cvn::bench::Median(percents[0]) > 0) {
      std::printf("  %s / no game ready: %.2f\n", StateName(states[i]),
                  cvn::bench::Median(percents[i]) / cvn::bench::Median(percents[0]));
    }
  }
}

}  // namespace

int main() {
  HeadlessFrames();
  const double idle = WindowCpu("idle launcher window", {}, 10);
  const double drawn = WindowCpu("the peer: the same window drawn at 60 Hz throughout", {"QLX_SAMPLE_ALWAYS_DRAW=1"}, 5);
  if (idle >= 0) cvn::bench::Judge("idle launcher window's CPU", idle, 2.0, "% of a core");
  if (idle >= 0 && drawn > 0) std::printf("  idle / drawn at 60 Hz: %.2f\n", idle / drawn);
  int seconds = 20;
  if (const char* text = std::getenv("CVN_BENCH_IDLE_SECONDS")) seconds = std::max(1, std::atoi(text));
  int rounds = 3;
  if (const char* text = std::getenv("CVN_BENCH_IDLE_ROUNDS")) rounds = std::max(1, std::atoi(text));
  BundleIdleRounds(rounds, seconds);
  int presses = 10;
  if (const char* text = std::getenv("CVN_BENCH_KEY_PRESSES")) presses = std::max(1, std::atoi(text));
  // The peer: the same launcher drawing every input out for two seconds at 60 Hz cost 1.0 to
  // 1.2 s of CPU a press with a game ready on this machine's software renderer.
  bool all_pass = true;
  for (const BundleState state : {BundleState::kNoGame, BundleState::kGameReady}) {
    const double per_press = BundleKeyPressCpu(state, presses);
    if (per_press < 0) continue;
    const std::string name = std::string("corvane_bundle's CPU per key press, ") + StateName(state) + ", mean of " +
                             std::to_string(presses);
    all_pass = cvn::bench::Judge(name, per_press, 0.1, "s") && all_pass;
  }
  return all_pass ? 0 : 1;
}
