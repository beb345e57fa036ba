/*
 * Drives a Runtime from outside through Setup, LoadXexImage and LaunchModule, in that order, and
 * checks both the status and the LastError() text when a step is refused. Tests that need files on
 * disk write a small default.xex and a user folder under a temporary directory; others call the
 * achievement store, header parsers, guest loop, input, counters and event history directly.
 * Several of these hold process-wide state, so a test that touches it clears, restores or scopes
 * it for the tests that follow. Guest threads report through atomics, which the tests await with
 * WaitFor or read after a join.
 */
#include "rex/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixtures/disc_image.h"
#include "fixtures/temp_dir.h"
#include "rex/achievements.h"
#include "rex/audio_history.h"
#include "rex/filesystem.h"
#include "rex/ppc.h"
#include "rex/thread_state.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::TempDir;
using cvn::fixtures::WriteFile;
using cvn::fixtures::ReadFile;
using namespace std::chrono_literals;

// Waits for a condition another thread makes true; generous, so it never flakes.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps a change of the system time from cutting the wait short or stretching
  // it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    // The limit is looked at only after the predicate has said no, so the predicate runs at least
    // once even with a limit of zero. A timeout returns false and does not fail by itself: callers
    // wrap the call in ASSERT_TRUE.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Its address is what matters: the tests compare it with the result of ResolveIndirectFunction,
// and none looks at the 42 left in r3.
void Placeholder(rex::PPCContext& ctx, uint8_t*) { ctx.r3 = 42; }

// The guest addresses must ascend, because Setup refuses a table that is out of order, and the {0,
// nullptr} row closes the table.
const rex::PPCFuncMapping kTable[] = {{0x82000000, Placeholder}, {0x82000100, Placeholder}, {0, nullptr}};

// Sets only the image part and leaves the rest at its defaults. Tests that look up no guest
// function pass an empty RuntimeConfig instead.
rex::RuntimeConfig ConfigWithTable() {
  rex::RuntimeConfig config;
  config.image = rex::PPCImageInfo{0x82000000, 0x200, 0x82000000, 0x1000, kTable, 0, 0, 0};
  return config;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's game or user
// folder. Runtimes are locals of the test bodies and are therefore destroyed before temp_ is.
class RuntimeTest : public ::testing::Test {
 protected:
  // Writes the file anew at the same path on each call, so two runtimes in one test can share it.
  // The default text is nine bytes long, a size the loading test relies on; an empty string gives
  // a file that exists but holds nothing.
  fs::path GameFolder(std::string_view xex_bytes = "any bytes") {
    const fs::path folder = temp_.path() / "game";
    WriteFile(folder / "default.xex", xex_bytes);
    return folder;
  }
  // Gives only the path; nothing is created here.
  fs::path UserFolder() { return temp_.path() / "user"; }
  TempDir temp_{"rex_runtime"};
};

TEST_F(RuntimeTest, AnEmptyGameDataRootFailsWithTheKitMessage) {
  rex::Runtime runtime({}, UserFolder());
  // Setup accepts the empty game path. The refusal comes at the load, where the folder is first
  // needed.
  ASSERT_TRUE(rex::IsSuccess(runtime.Setup(rex::RuntimeConfig{})));
  const uint32_t status = runtime.LoadXexImage("game:\\default.xex");
  EXPECT_FALSE(rex::IsSuccess(status));
  EXPECT_EQ(runtime.LastError(), "The runtime was given no game folder to load from.");
  EXPECT_FALSE(runtime.image_loaded());
}

// Three ways for the image to be unusable: a folder without the file, no folder at all, and a file
// of zero bytes. Each runtime sits in its own scope so that its process-wide state is gone before
// the next one is set up.
TEST_F(RuntimeTest, AMissingImageOrFolderFailsNamingTheFile) {
  const fs::path empty_game = temp_.path() / "empty";
  fs::create_directories(empty_game);
  {
    rex::Runtime runtime(empty_game, UserFolder());
    ASSERT_TRUE(rex::IsSuccess(runtime.Setup(rex::RuntimeConfig{})));
    EXPECT_FALSE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));
    EXPECT_NE(runtime.LastError().find("default.xex"), std::string::npos) << runtime.LastError();
    // The message must carry the host folder too, not just the guest path, so that a user can tell
    // where the search took place.
    EXPECT_NE(runtime.LastError().find(empty_game.string()), std::string::npos) << runtime.LastError();
  }
  {
    rex::Runtime runtime(temp_.path() / "no-such-folder", UserFolder());
    ASSERT_TRUE(rex::IsSuccess(runtime.Setup(rex::RuntimeConfig{})));
    EXPECT_FALSE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));
    EXPECT_NE(runtime.LastError().find("no-such-folder"), std::string::npos) << runtime.LastError();
    EXPECT_NE(runtime.LastError().find("default.xex"), std::string::npos) << runtime.LastError();
  }
  {
    // Here the file is found, so the message has to say that it is empty and not that it is
    // missing.
    rex::Runtime runtime(GameFolder(""), UserFolder());
    ASSERT_TRUE(rex::IsSuccess(runtime.Setup(rex::RuntimeConfig{})));
    EXPECT_FALSE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));
    EXPECT_NE(runtime.LastError().find("empty"), std::string::npos) << runtime.LastError();
  }
}

TEST_F(RuntimeTest, LoadsAnyBytesAsTheImageAndExposesItsParts) {
  rex::Runtime runtime(GameFolder(), UserFolder());
  // A load before Setup is refused without spoiling the object: the same runtime is set up and
  // loaded just below.
  EXPECT_FALSE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex"))) << "not set up yet";
  ASSERT_TRUE(rex::IsSuccess(runtime.Setup(ConfigWithTable())));
  // The file on disk is default.xex, so this passes only if guest paths are matched without regard
  // to case, even on a case-sensitive file system.
  ASSERT_TRUE(rex::IsSuccess(runtime.LoadXexImage("game:\\DEFAULT.XEX"))) << runtime.LastError();
  // A successful load leaves no error text, although this object refused a load earlier.
  EXPECT_EQ(runtime.LastError(), "");
  EXPECT_TRUE(runtime.image_loaded());
  // "any bytes" has nine characters, so the whole file is kept.
  EXPECT_EQ(runtime.xex_bytes().size(), 9u);
  ASSERT_NE(runtime.memory(), nullptr);
  ASSERT_NE(runtime.kernel_state(), nullptr);
  // The global accessor and the runtime must give the same object; two different ones would split
  // the kernel's state.
  EXPECT_EQ(rex::system::kernel_state(), runtime.kernel_state());
  EXPECT_EQ(runtime.kernel_state()->memory(), runtime.memory());
  EXPECT_TRUE(runtime.kernel_state()->kernel_initialized());
  EXPECT_NE(runtime.file_system(), nullptr);
  EXPECT_NE(runtime.input_system(), nullptr);
  // Nine bytes hold no readable header. The load succeeds all the same and the title id stays 0.
  EXPECT_EQ(runtime.kernel_state()->title_id(), 0u);
  // This is the second row of kTable, so the lookup goes beyond the first entry.
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(0x82000100), &Placeholder);
  EXPECT_EQ(rex::runtime::MMIOHandler::global_handler() != nullptr, true);
  // The GPU's registers are an I/O page, as on the console.
  EXPECT_NE(rex::runtime::GpuRegisterBlock::Mapped(rex::runtime::MMIOHandler::global_handler()), nullptr);
}

// Leaving the scope is the only teardown: the destructor alone has to reset the globals, or the
// next runtime in the process would meet stale pointers.
TEST_F(RuntimeTest, TeardownClearsTheProcessWideState) {
  {
    rex::Runtime runtime(GameFolder(), UserFolder());
    ASSERT_TRUE(rex::IsSuccess(runtime.Setup(ConfigWithTable())));
  }
  EXPECT_EQ(rex::system::kernel_state(), nullptr);
  // This address is a row of the table just set up, so null means that the lookup went away with
  // the runtime, not that the address was unknown.
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(0x82000000), nullptr);
  EXPECT_EQ(rex::runtime::MMIOHandler::global_handler(), nullptr);
}

TEST_F(RuntimeTest, SetupRefusesAnUnsortedTableAndASecondSetup) {
  // The rows of kTable with their order swapped: 0x82000100 comes before 0x82000000. The array is
  // declared before the runtime and so outlives it.
  const rex::PPCFuncMapping unsorted[] = {{0x82000100, Placeholder}, {0x82000000, Placeholder}, {0, nullptr}};
  rex::RuntimeConfig config;
  config.image.func_mappings = unsorted;
  rex::Runtime runtime(GameFolder(), UserFolder());
  EXPECT_FALSE(rex::IsSuccess(runtime.Setup(config)));
  EXPECT_NE(runtime.LastError().find("not sorted"), std::string::npos);

  // The refused runtime is still alive at this point, so a failed Setup must not keep another
  // object from being set up.
  rex::Runtime twice(GameFolder(), UserFolder());
  ASSERT_TRUE(rex::IsSuccess(twice.Setup(rex::RuntimeConfig{})));
  // A runtime is set up once; the second call fails even though its configuration is the same.
  EXPECT_FALSE(rex::IsSuccess(twice.Setup(rex::RuntimeConfig{})));
}

TEST_F(RuntimeTest, AFailingKernelInitialiserFailsSetup) {
  rex::RuntimeConfig config;
  // Any status that IsSuccess rejects would do. This one has hexadecimal digits that are easy to
  // find in the message.
  config.kernel_initializer = [](rex::system::KernelState&) -> uint32_t { return 0xC0000001u; };
  rex::Runtime runtime(GameFolder(), UserFolder());
  // The initialiser's status comes back unchanged, so a caller sees the actual cause and not a
  // general failure.
  EXPECT_EQ(runtime.Setup(config), 0xC0000001u);
  EXPECT_NE(runtime.LastError().find("C0000001"), std::string::npos) << runtime.LastError();
}

TEST_F(RuntimeTest, AKernelOnlyRuntimeReadsAchievementsButDoesNotLaunch) {
  cvn::fixtures::Xex2Options xex;
  // The title id in the header picks the store file: 0x415607DA leads to 415607DA.toml in the
  // achievements folder.
  xex.title_id = 0x415607DA;
  const fs::path game = GameFolder(cvn::fixtures::MakeXex2Header(xex));
  const fs::path store = UserFolder() / "achievements" / "415607DA.toml";
  // Id 3 stands before id 1 to show which order the list takes, and id 1 has no "unlocked" key to
  // show what its absence means.
  WriteFile(store,
            "[[achievement]]\nid = 3\nname = \"Third\"\ndescription = \"d3\"\nlocked_description = \"?\"\n"
            "gamerscore = 30\nunlocked = true\n\n"
            "[[achievement]]\nid = 1\nname = \"First\"\ndescription = \"d1\"\ngamerscore = 10\n");

  rex::RuntimeConfig config;
  config.kernel_initializer = &rex::kernel::InitializeKernel;
  config.kernel_only = true;
  rex::Runtime runtime(game, UserFolder());
  ASSERT_TRUE(rex::IsSuccess(runtime.Setup(config)));
  ASSERT_TRUE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex"))) << runtime.LastError();
  // A kernel-only runtime has no input system, so callers must allow for null here.
  EXPECT_EQ(runtime.input_system(), nullptr);
  EXPECT_EQ(runtime.kernel_state()->title_id(), 0x415607DAu);

  rex::system::AchievementManager* manager = runtime.kernel_state()->achievement_manager();
  const auto list = manager->ListAchievements();
  ASSERT_EQ(list.size(), 2u);
  // The list keeps the order of the file and is not sorted by id: 3 comes first, then 1.
  EXPECT_EQ(list[0].id, 3u);
  EXPECT_EQ(list[0].name, "Third");
  EXPECT_EQ(list[0].locked_description, "?");
  EXPECT_EQ(list[0].gamerscore, 30u);
  EXPECT_TRUE(manager->IsUnlocked(3));
  // An entry without an "unlocked" key counts as locked.
  EXPECT_FALSE(manager->IsUnlocked(1));
  EXPECT_EQ(manager->store_path(), store);

  // The image is loaded at this point, so it is the kernel-only mode that refuses the launch, and
  // LastError() has to give some reason.
  EXPECT_FALSE(runtime.LaunchModule({}));
  EXPECT_NE(runtime.LastError(), "");
}

TEST(AchievementManager, UnlockSavesTheStoreAndNotifiesOnce) {
  TempDir temp{"rex_runtime"};
  const fs::path folder = temp.path() / "achievements";
  WriteFile(folder / rex::system::AchievementStoreFileName(0xABCD0001),
            "[[achievement]]\nid = 7\nname = \"Say \\\"hi\\\"\"\ngamerscore = 5\n");
  // The name is the title id as eight upper-case hexadecimal digits with ".toml" after it.
  EXPECT_EQ(rex::system::AchievementStoreFileName(0xABCD0001), "ABCD0001.toml");

  rex::system::AchievementManager manager;
  // Load returns an error text, and an empty one means success.
  ASSERT_EQ(manager.Load(folder, 0xABCD0001), "");
  std::vector<std::pair<uint32_t, std::string>> events;
  const uint32_t handle = manager.RegisterUnlockCallback(
      [&events](uint32_t id, const std::string& label) { events.emplace_back(id, label); });

  // Three calls follow, and only the middle one changes anything. Unlock returns true just for a
  // change from locked to unlocked, so one event is expected.
  EXPECT_FALSE(manager.Unlock(99)) << "unknown id";
  EXPECT_TRUE(manager.Unlock(7));
  EXPECT_FALSE(manager.Unlock(7)) << "already unlocked";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 7u);
  // The callback gets the name with its quotes already unescaped, not the escaped text of the
  // store.
  EXPECT_EQ(events[0].second, "Say \"hi\"");
  EXPECT_EQ(manager.last_save_error(), "");

  // A second manager has only the file to go by, so this shows that Unlock wrote to disk. It also
  // sends the quotes through a full cycle of escaping and parsing.
  rex::system::AchievementManager reread;
  ASSERT_EQ(reread.Load(folder, 0xABCD0001), "");
  EXPECT_TRUE(reread.IsUnlocked(7));
  EXPECT_EQ(reread.ListAchievements().at(0).name, "Say \"hi\"");
  // No temporary file may stay behind beside the store after a save.
  EXPECT_FALSE(fs::exists(folder / "ABCD0001.toml.tmp"));
  EXPECT_NE(ReadFile(folder / "ABCD0001.toml").find("unlocked = true"), std::string::npos);

  // The callback holds a reference to events, which is declared after the manager and destroyed
  // before it, so the callback is removed first.
  manager.UnregisterUnlockCallback(handle);
}

TEST(AchievementManager, GuestThreadsUnlockWhileTheUiReads) {
  TempDir temp{"rex_runtime"};
  std::vector<rex::system::AchievementInfo> list;
  // Appended: joined with +, g++ 12 at -O3 warns of an overlapping copy that cannot happen.
  for (uint32_t id = 1; id <= 8; ++id) list.push_back({id, std::string("A").append(std::to_string(id)), "", "", 5, false});
  // The title id 0x42 is padded with zeros to eight digits, hence 00000042.toml.
  WriteFile(temp.path() / "00000042.toml", rex::system::FormatAchievementStore(0x42, list));
  rex::system::AchievementManager manager;
  ASSERT_EQ(manager.Load(temp.path(), 0x42), "");
  // Atomic because the callback can run on several of the guest threads at once.
  std::atomic<int> notified{0};
  manager.RegisterUnlockCallback([&notified](uint32_t, const std::string&) { ++notified; });

  std::atomic<bool> done{false};
  // Reads the list and the flags without pause while the guests unlock, so that a missing lock in
  // the manager has a chance to show, above all under a thread checker.
  std::thread reader([&] {
    while (!done) {
      for (const auto& info : manager.ListAchievements()) (void)manager.IsUnlocked(info.id);
    }
  });
  std::vector<std::thread> guests;
  for (uint32_t t = 0; t < 4; ++t) {
    guests.emplace_back([&manager, t] {
      for (uint32_t id = 1; id <= 8; ++id) {
        // Shares the ids out so that each goes to exactly one thread: thread 0 takes 4 and 8,
        // thread 1 takes 1 and 5. No unlock is a repeat, so eight notifications are due.
        if (id % 4 == t) manager.Unlock(id);
      }
    });
  }
  // The guests are joined before done is set, which keeps the reader busy during all the unlocks.
  // The checks below then run with no other thread left.
  for (auto& guest : guests) guest.join();
  done = true;
  reader.join();
  EXPECT_EQ(notified.load(), 8);
  for (const auto& info : manager.ListAchievements()) EXPECT_TRUE(info.unlocked) << info.id;
}

TEST(AchievementManager, StoreParsingTable) {
  struct Case {
    const char* text;
    size_t count;
    bool error;
  };
  // An entry that cannot be used is dropped without an error; only text that is not valid TOML
  // gives one. Dropped are ids that are negative, absent, written as a string, or too large:
  // 4294967296 is 2^32, one more than a uint32_t holds. Of two entries with id 2, one is kept.
  const Case cases[] = {
      {"", 0, false},
      {"title = 1\n", 0, false},
      {"[[achievement]]\nid = 1\n", 1, false},
      {"[[achievement]]\nid = -1\n[[achievement]]\nname = \"no id\"\n", 0, false},
      {"[[achievement]]\nid = 4294967296\n", 0, false},
      {"[[achievement]]\nid = 2\n[[achievement]]\nid = 2\n", 1, false},
      {"[[achievement]]\nid = \"1\"\n", 0, false},
      {"achievement = 5\n", 0, false},
      {"[[achievement]\nid = 1", 0, true},
      {"\xFF\xFE garbage = = =", 0, true},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a message from one case cannot pass for an error in the
    // next.
    std::string error;
    const auto list = rex::system::ParseAchievementStore(c.text, &error);
    EXPECT_EQ(list.size(), c.count) << c.text;
    EXPECT_EQ(!error.empty(), c.error) << c.text << ": " << error;
  }
}

TEST(AchievementManager, AnUnreadableStoreLeavesAnEmptyList) {
  TempDir temp{"rex_runtime"};
  WriteFile(temp.path() / "00000001.toml", "[[achievement]\n");
  rex::system::AchievementManager manager;
  // A store that exists but cannot be parsed gives an error text and no entries at all.
  EXPECT_NE(manager.Load(temp.path(), 1), "");
  EXPECT_TRUE(manager.ListAchievements().empty());
  EXPECT_EQ(manager.Load(temp.path(), 2), "") << "a missing store is no error";
}

TEST(XexIdentity, BoundedParseTable) {
  cvn::fixtures::Xex2Options options;
  options.title_id = 0x4D5307E6;
  options.media_id = 0x12345678;
  const std::string good = cvn::fixtures::MakeXex2Header(options);
  // The span only points into the string and copies nothing. A temporary argument is fine here
  // because it lives until the end of the full expression that parses it.
  auto bytes = [](const std::string& text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };

  const auto identity = rex::ReadXexIdentity(bytes(good));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->title_id, 0x4D5307E6u);
  EXPECT_EQ(identity->media_id, 0x12345678u);

  // The right mark, but nothing after it.
  EXPECT_FALSE(rex::ReadXexIdentity(bytes("XEX2")));
  EXPECT_FALSE(rex::ReadXexIdentity(bytes("any bytes that are long enough")));
  // The directory starts at byte 24 and its records take eight bytes each, so 30 bytes end inside
  // the first one.
  EXPECT_FALSE(rex::ReadXexIdentity(bytes(good.substr(0, 30)))) << "directory cut off";
  std::string huge_count = good;
  // Byte 20 is the highest byte of the big-endian record count. It becomes at least 0x7F000000,
  // far more records than the data can hold, so the count must be checked against the length.
  huge_count[20] = '\x7F';
  EXPECT_FALSE(rex::ReadXexIdentity(bytes(huge_count)));
  std::string far_info = good;
  // Bytes 28 to 31 are the second half of the first directory record, the offset of its data.
  // 0x7FFFFFF0 points far past the end.
  far_info.replace(28, 4, std::string("\x7F\xFF\xFF\xF0", 4));
  EXPECT_FALSE(rex::ReadXexIdentity(bytes(far_info))) << "execution info beyond the end";
}

TEST_F(RuntimeTest, TheGuestLoopPresentsFramesOnAGuestThreadUntilStopped) {
  rex::Runtime runtime(GameFolder(), UserFolder());
  ASSERT_TRUE(rex::IsSuccess(runtime.Setup(ConfigWithTable())));
  EXPECT_FALSE(runtime.LaunchModule({})) << "no image loaded yet";
  ASSERT_TRUE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));

  std::atomic<uint64_t> presented{0};
  std::atomic<bool> saw_state{false};
  std::atomic<bool> exited{false};
  // Taken before the launch so that the callback can compare the guest thread's base address with
  // the runtime's own.
  uint8_t* const membase = runtime.memory()->virtual_membase();
  rex::GuestLoopConfig config;
  config.frame_rate_hz = 240;
  // Runs on the guest thread. The flag is set by a frame whose index follows the last one and
  // whose thread state is bound, with the main thread id, a non-zero stack pointer in r1 and this
  // runtime's memory. One such frame is enough.
  config.present = [&](uint64_t index) {
    const rex::runtime::ThreadState* state = rex::runtime::ThreadState::Get();
    if (index == presented.load() && state && state->thread_id() == rex::GuestLoop::kMainThreadId &&
        state->context() && state->context()->r1 != 0 && state->virtual_membase() == membase) {
      saw_state = true;
    }
    // Indices start at 0, so index + 1 is the number of frames so far. The next call is expected
    // to bring exactly that number as its index.
    presented = index + 1;
  };
  config.on_exit = [&] { exited = true; };
  ASSERT_TRUE(runtime.LaunchModule(config)) << runtime.LastError();
  // The refusal must leave the running loop alone, as the frames awaited below come from the first
  // launch.
  EXPECT_FALSE(runtime.LaunchModule(config)) << "already running";
  // The binding belongs to the guest thread and must not leak to the thread that launched it.
  EXPECT_EQ(rex::runtime::ThreadState::Get(), nullptr) << "the test thread is no guest thread";

  ASSERT_TRUE(WaitFor([&] { return presented.load() >= 3; }));
  EXPECT_TRUE(saw_state);
  EXPECT_TRUE(runtime.guest_running());
  // The request only asks; JoinGuest waits until the thread has ended. The callbacks use locals of
  // this test, so the join has to come before those go out of scope.
  runtime.RequestGuestStop();
  runtime.JoinGuest();
  EXPECT_TRUE(exited);
  EXPECT_FALSE(runtime.guest_running());
  // Read after the join, when neither count can change any more.
  EXPECT_EQ(runtime.guest_frames(), presented.load());
}

TEST_F(RuntimeTest, DestroyingTheRuntimeJoinsARunningGuestThread) {
  // Declared outside the inner scope because the guest thread may still call both callbacks while
  // the runtime is being destroyed.
  std::atomic<bool> exited{false};
  std::atomic<uint64_t> frames{0};
  {
    rex::Runtime runtime(GameFolder(), UserFolder());
    ASSERT_TRUE(rex::IsSuccess(runtime.Setup(rex::RuntimeConfig{})));
    ASSERT_TRUE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));
    rex::GuestLoopConfig config;
    config.frame_rate_hz = 30;
    config.present = [&](uint64_t) { ++frames; };
    config.on_exit = [&] { exited = true; };
    ASSERT_TRUE(runtime.LaunchModule(config));
    // Waiting for a frame makes sure that the thread is really running when the scope ends. No
    // stop is requested, so the destructor has to ask for it and join.
    ASSERT_TRUE(WaitFor([&] { return frames.load() >= 1; }));
  }
  EXPECT_TRUE(exited);
}

TEST(GuestLoop, EndsByItselfAfterMaxFrames) {
  rex::GuestLoop loop;
  std::atomic<uint64_t> frames{0};
  rex::GuestLoopConfig config;
  config.frame_rate_hz = 1000;
  config.max_frames = 5;
  config.present = [&](uint64_t) { ++frames; };
  ASSERT_TRUE(loop.Start(config, nullptr));
  // Nothing asks for a stop: running() turns false once the fifth frame is done.
  ASSERT_TRUE(WaitFor([&] { return !loop.running(); }));
  loop.Join();
  EXPECT_EQ(frames.load(), 5u);
  EXPECT_EQ(loop.frames_presented(), 5u);
  ASSERT_TRUE(loop.Start(config, nullptr)) << "a finished loop can start again";
  ASSERT_TRUE(WaitFor([&] { return !loop.running(); }));
  // The test's own counter is not reset between the runs, so two runs of five give 10. The frame
  // limit starts afresh with each Start.
  EXPECT_EQ(frames.load(), 10u);
}

TEST(GuestLoop, StallsOnceThenContinuesAndHangsForGoodWhenAsked) {
  rex::GuestLoop loop;
  rex::GuestLoopConfig config;
  config.frame_rate_hz = 1000;
  // The loop pauses once for 20 ms after frame 1, goes on to frame 4 and hangs there. Reaching the
  // hang therefore shows that the stall ended.
  config.stall_ms = 20;
  config.stall_after_frames = 1;
  config.hang_after_frames = 4;
  ASSERT_TRUE(loop.Start(config, nullptr));
  ASSERT_TRUE(WaitFor([&] { return loop.hanging(); }));
  EXPECT_EQ(loop.frames_presented(), 4u);
  // At 1000 frames a second, 20 ms is room for about 20 frames, so a loop that still presented
  // would be noticed.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(loop.frames_presented(), 4u) << "a hanging loop presents nothing";
  // A hanging loop still counts as running, and it must still answer a stop request, or the join
  // below would never return.
  EXPECT_TRUE(loop.running());
  loop.RequestStop();
  loop.Join();
  EXPECT_FALSE(loop.running());

  bool found = false;
  // The loop notes its hang in the shared event history. The search goes through all events
  // because other tests may have added some too.
  for (const std::string& event : rex::audio::history::Snapshot()) {
    found = found || event.find("hangs after 4 frames") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(GuestLoop, FramePeriodFollowsTheNativeRate) {
  // The period is rounded to the nearest nanosecond: 1000000000 / 30 gives 33333333 and 1000000000
  // / 60 gives 16666667. Rates of zero or below fall back to 60, which also avoids a division by
  // zero.
  EXPECT_EQ(rex::FramePeriod(30), std::chrono::nanoseconds(33333333));
  EXPECT_EQ(rex::FramePeriod(60), std::chrono::nanoseconds(16666667));
  EXPECT_EQ(rex::FramePeriod(0), rex::FramePeriod(60));
  EXPECT_EQ(rex::FramePeriod(-5), rex::FramePeriod(60));
}

#if defined(CVN_TEST_SEAMS)
TEST(GuestLoop, TestEnvironmentSetsStallAndHang) {
  setenv("REX_STANDIN_GUEST_STALL_MS", "250", 1);
  setenv("REX_STANDIN_GUEST_HANG_AFTER_FRAMES", "12", 1);
  // Not a number, so the field keeps its default, the 30 checked below.
  setenv("REX_STANDIN_GUEST_STALL_AFTER_FRAMES", "bogus", 1);
  rex::GuestLoopConfig config;
  rex::ApplyGuestLoopTestEnvironment(config);
  // Removed as soon as they have been read, so that loops in later tests do not pick them up.
  unsetenv("REX_STANDIN_GUEST_STALL_MS");
  unsetenv("REX_STANDIN_GUEST_HANG_AFTER_FRAMES");
  unsetenv("REX_STANDIN_GUEST_STALL_AFTER_FRAMES");
  EXPECT_EQ(config.stall_ms, 250u);
  EXPECT_EQ(config.hang_after_frames, 12u);
  EXPECT_EQ(config.stall_after_frames, 30u) << "a bad number is ignored";
}
#endif

TEST(InputSystem, ActivityIsReportedAlwaysButTheGuestSeesInputOnlyWhileActive) {
  rex::input::InputSystem input;
  std::vector<std::pair<rex::input::DeviceId, uint16_t>> activity;
  // This callback is process-wide, not a part of input, and it refers to a local vector. It is
  // therefore reset at the end of the test.
  rex::input::SetInputActivityCallback([&activity](rex::input::DeviceId device, rex::input::X_INPUT_GAMEPAD pad) {
    activity.emplace_back(device, pad.buttons());
  });
  bool active = false;
  // The flag is captured by reference, so changing active below takes effect at the next call.
  input.SetActiveCallback([&active] { return active; });

  rex::input::X_INPUT_GAMEPAD pad;
  pad.set_buttons(rex::input::X_INPUT_GAMEPAD_A | rex::input::X_INPUT_GAMEPAD_DPAD_UP);
  pad.set_thumb_lx(-2);
  pad.left_trigger = 200;
  const auto* raw = reinterpret_cast<const uint8_t*>(&pad);
  // The pad is laid out in guest byte order, high byte first. A and up make 0x1001, stored as 10
  // 01, and a stick value of -2 is 0xFFFE, stored as FF FE. The accessors swap the bytes back; the
  // one-byte trigger needs no swap.
  EXPECT_EQ(raw[0], 0x10);
  EXPECT_EQ(raw[1], 0x01);
  EXPECT_EQ(raw[2], 200);
  EXPECT_EQ(raw[4], 0xFF);
  EXPECT_EQ(raw[5], 0xFE);
  EXPECT_EQ(pad.thumb_lx(), -2);

  EXPECT_FALSE(input.GetState(0)) << "nothing reported yet";
  input.SubmitGamepadState(0, rex::input::DeviceId{5}, pad);
  // The activity callback hears of the press although the guest may not see it.
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].first, rex::input::DeviceId{5});
  EXPECT_EQ(activity[0].second, 0x1001);
  EXPECT_FALSE(input.GetState(0)) << "inactive input never reaches a slot";

  active = true;
  input.SubmitGamepadState(0, rex::input::DeviceId{5}, pad);
  ASSERT_TRUE(input.GetState(0));
  EXPECT_EQ(input.GetState(0)->buttons(), 0x1001);
  active = false;
  // The check is made on reading as well: the slot was filled while active, yet it reads as a pad
  // with nothing pressed, so no button seems stuck down.
  EXPECT_EQ(input.GetState(0)->buttons(), 0) << "a neutral pad while inactive";
  // Index 9 gives no pad at all, not even the neutral one that slot 0 gives.
  EXPECT_FALSE(input.GetState(9));

  input.Shutdown();
  EXPECT_TRUE(input.is_shut_down());
  input.SubmitGamepadState(0, rex::input::DeviceId{5}, pad);
  // The two events come from the submissions before Shutdown; the third adds none.
  EXPECT_EQ(activity.size(), 2u) << "reports after shut-down are ignored";
  EXPECT_FALSE(input.GetState(0));
  rex::input::SetInputActivityCallback(nullptr);
}

TEST(ThreadState, BindsPerThread) {
  rex::PPCContext ctx;
  ctx.lr = 0x82001234;
  rex::runtime::ThreadState state(7, &ctx, nullptr, nullptr);
  rex::runtime::ThreadState::Bind(&state);
  EXPECT_EQ(rex::runtime::ThreadState::Get(), &state);
  // Starts out non-null, so the null found below must have been written by the other thread.
  rex::runtime::ThreadState* other = &state;
  std::thread([&other] { other = rex::runtime::ThreadState::Get(); }).join();
  EXPECT_EQ(other, nullptr);
  // Unbound before state goes out of scope, since later tests on this thread would otherwise get a
  // dangling pointer.
  rex::runtime::ThreadState::Bind(nullptr);
  EXPECT_EQ(rex::runtime::ThreadState::Get(), nullptr);
}

TEST(Perf, CountersAddUp) {
  // The counters are shared by the whole process, so an earlier test could have left a value
  // behind.
  rex::perf::ResetCounters();
  rex::perf::IncrementCounter(17, 1000);
  rex::perf::IncrementCounter(17, 500);
  rex::perf::IncrementCounter(64, 1);  // out of range: ignored
  EXPECT_EQ(rex::perf::GetCounter(17), 1500);
  EXPECT_EQ(rex::perf::GetCounter(64), 0);
}

TEST(Filesystem, ExecutableAndUserFolders) {
  EXPECT_EQ(rex::filesystem::GetExecutableFolder(), fs::path(CVN_BIN_DIR));

  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  // Copied because the pointer from getenv may no longer be valid after setenv changes the
  // variable.
  const std::string saved = saved_xdg ? saved_xdg : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(rex::filesystem::GetUserFolder(), fs::path("/data/home"));
  // A relative path is not accepted for this variable, so the folder falls back to .local/share
  // under HOME.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
  EXPECT_EQ(rex::filesystem::GetUserFolder(), fs::path(std::getenv("HOME")) / ".local" / "share");
  // An unset variable is removed again rather than set to an empty string, so the environment ends
  // up as it was.
  if (saved_xdg) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(AudioHistory, KeepsTheNewestEventsInOrder) {
  // Guest loops write to this history too, so events from earlier tests have to go first.
  rex::audio::history::Clear();
  // Three events more than fit: 0, 1 and 2 are pushed out, which leaves "event 3" as the oldest
  // and the one numbered kCapacity + 2 as the newest.
  for (size_t i = 0; i < rex::audio::history::kCapacity + 3; ++i) {
    rex::audio::history::Record("event " + std::to_string(i));
  }
  const auto events = rex::audio::history::Snapshot();
  ASSERT_EQ(events.size(), rex::audio::history::kCapacity);
  EXPECT_EQ(events.front(), "event 3");
  EXPECT_EQ(events.back(), "event " + std::to_string(rex::audio::history::kCapacity + 2));
  rex::audio::history::Dump("F9");  // must not throw with a full ring
  rex::audio::history::Clear();
  EXPECT_TRUE(rex::audio::history::Snapshot().empty());
}

}  // namespace

namespace {

cvn::fixtures::Xex2Options XexWithTable() {
  cvn::fixtures::Xex2Options xex;
  xex.title_id = 0x4156082F;
  xex.original_name = "game.pe";
  xex.file_size = 8192;
  // Id 7 stands before id 2 so that the tests can tell the table's order from a sorted one, and
  // the second entry has an empty locked text.
  xex.achievements = {{7, 25, "Seven", "Do seven things.", "Do things."}, {2, 5, "Two", "Do two things.", ""}};
  return xex;
}

// Copies the characters into a buffer of its own, so the result does not depend on the string
// staying alive.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

// The result has three forms: nothing when there is no table or no executable, a filled list when
// it is sound, and an empty list with an error text when the table is there but broken.
TEST(XexAchievementTable, TheTableIsReadFromTheHeaderAndABrokenOneIsRefusedWhole) {
  std::string error;
  cvn::fixtures::Xex2Options plain;
  EXPECT_FALSE(rex::system::ReadXexAchievementTable(Bytes(cvn::fixtures::MakeXex2Header(plain)), &error));
  EXPECT_FALSE(rex::system::ReadXexAchievementTable(Bytes("not an executable"), &error));

  const std::string bytes = cvn::fixtures::MakeXex2Header(XexWithTable());
  EXPECT_EQ(bytes.size(), 8192u);
  const auto table = rex::system::ReadXexAchievementTable(Bytes(bytes), &error);
  ASSERT_TRUE(table);
  EXPECT_EQ(error, "");
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[0].id, 7u);
  EXPECT_EQ((*table)[0].gamerscore, 25u);
  EXPECT_EQ((*table)[0].name, "Seven");
  EXPECT_EQ((*table)[0].description, "Do seven things.");
  EXPECT_EQ((*table)[0].locked_description, "Do things.");
  EXPECT_EQ((*table)[1].locked_description, "");
  // The identity is still read from the same header.
  EXPECT_EQ(rex::ReadXexIdentity(Bytes(bytes))->title_id, 0x4156082Fu);

  // Find the block through the directory and break it in several ways.
  const size_t records = size_t(uint8_t(bytes[0x17]));
  size_t offset = 0;
  for (size_t i = 0; i < records; ++i) {
    // Records of eight bytes follow from 0x18, a key and then a file offset, so the second one
    // starts at 0x20.
    const size_t at = 0x18 + i * 8;
    if (rex::ReadBE<uint32_t>(bytes.data() + at) == rex::system::kXexAchievementTableKey) {
      offset = rex::ReadBE<uint32_t>(bytes.data() + at + 4);
    }
  }
  ASSERT_NE(offset, 0u);
  // Changes one big-endian word in a fresh copy, so that each case has a single defect. The value
  // 5000 is 0x1388 and is written as 00 00 13 88.
  auto patched = [&](size_t at, uint32_t value) {
    std::string copy = bytes;
    for (int i = 0; i < 4; ++i) copy[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
    return Bytes(copy);
  };
  // The block begins with its size, then a mark at +4 and the number of entries at +8. The fixture
  // has two entries, so a count of 3 sends the reader past the end of the block.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {
      {patched(offset, 0xFFFFFFF0u), "size beyond the file"},
      {patched(offset, 8), "size below the fixed part"},
      {patched(offset + 4, 0x41434832u), "another mark"},
      {patched(offset + 8, 5000), "too many entries"},
      {patched(offset + 8, 3), "an entry past the block"},
  };
  for (const Case& c : cases) {
    const auto broken = rex::system::ReadXexAchievementTable(c.bytes, &error);
    // The result must be present yet empty. One bad field drops the whole table, so no half-read
    // list gets out.
    ASSERT_TRUE(broken) << c.what;
    EXPECT_TRUE(broken->empty()) << c.what;
    EXPECT_NE(error, "") << c.what;
  }
  // Cuts the file in the middle of the mark: the size word is whole, but only two bytes follow it.
  std::string truncated = bytes.substr(0, offset + 6);
  EXPECT_TRUE(rex::system::ReadXexAchievementTable(Bytes(truncated), &error)->empty());
}

TEST_F(RuntimeTest, TheExecutablesListWinsAndItsUnlocksAreKeptAcrossRuns) {
  const fs::path game = GameFolder(cvn::fixtures::MakeXex2Header(XexWithTable()));
  // A store from an older run: id 2 unlocked, id 99 no longer listed by the executable.
  WriteFile(UserFolder() / "achievements" / "4156082F.toml",
            "[[achievement]]\nid = 2\nname = \"Old\"\nunlocked = true\n\n"
            "[[achievement]]\nid = 99\nname = \"Gone\"\nunlocked = true\n");
  rex::RuntimeConfig config;
  config.kernel_only = true;
  {
    // The first runtime ends with this scope, so the second one below can learn of the unlocks
    // only from the store.
    rex::Runtime runtime(game, UserFolder());
    ASSERT_TRUE(rex::IsSuccess(runtime.Setup(config)));
    ASSERT_TRUE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));
    rex::system::AchievementManager* manager = runtime.kernel_state()->achievement_manager();
    // The order is the executable's, 7 and then 2, so list[1] is the entry that the store calls
    // "Old". Only the unlocked state is taken from the store, matched by id.
    const auto list = manager->ListAchievements();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Two");  // the executable's text, not the store's
    EXPECT_TRUE(manager->IsUnlocked(2));
    EXPECT_FALSE(manager->IsUnlocked(7));
    EXPECT_FALSE(manager->IsUnlocked(99));
    EXPECT_TRUE(manager->Unlock(7));
    EXPECT_EQ(manager->last_save_error(), "");
  }
  // The save made by Unlock(7) must also have kept the older unlock of id 2, since the second run
  // reads both from the same file.
  rex::Runtime again(game, UserFolder());
  ASSERT_TRUE(rex::IsSuccess(again.Setup(config)));
  ASSERT_TRUE(rex::IsSuccess(again.LoadXexImage("game:\\default.xex")));
  EXPECT_TRUE(again.kernel_state()->achievement_manager()->IsUnlocked(7));
  EXPECT_TRUE(again.kernel_state()->achievement_manager()->IsUnlocked(2));
}

TEST_F(RuntimeTest, AnUnreadableStoreLeavesEveryAchievementLockedAndIsNotWrittenOver) {
  const fs::path game = GameFolder(cvn::fixtures::MakeXex2Header(XexWithTable()));
  const fs::path store = UserFolder() / "achievements" / "4156082F.toml";
  // The header lacks a bracket, so the file does not parse, and the unlock it seems to hold for id
  // 2 is not used.
  WriteFile(store, "[[achievement]\nid = 2\nunlocked = true\n");
  rex::RuntimeConfig config;
  config.kernel_only = true;
  rex::Runtime runtime(game, UserFolder());
  ASSERT_TRUE(rex::IsSuccess(runtime.Setup(config)));
  ASSERT_TRUE(rex::IsSuccess(runtime.LoadXexImage("game:\\default.xex")));
  rex::system::AchievementManager* manager = runtime.kernel_state()->achievement_manager();
  // The list comes from the executable and does not depend on the store.
  EXPECT_EQ(manager->ListAchievements().size(), 2u);
  EXPECT_FALSE(manager->IsUnlocked(2));
  // The unlock counts for this run although it cannot be saved; the failure shows only in
  // last_save_error(), not in the return value.
  EXPECT_TRUE(manager->Unlock(7));
  EXPECT_NE(manager->last_save_error(), "");
  // The file must be the same to the last byte, since saving over it would lose whatever could
  // still be recovered by hand.
  EXPECT_EQ(ReadFile(store), "[[achievement]\nid = 2\nunlocked = true\n");
}
