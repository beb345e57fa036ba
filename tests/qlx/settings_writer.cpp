// A second program for the tests of saving one file from two programs at once.
//
//   settings_writer settings <file> <key> <count>   saves <key> = 1 .. <count>, one save each
//   settings_writer achievements <folder> <first id> <count>
//                                                   unlocks <count> achievements from <first id>
//
// Exit code 0 when every save succeeded; otherwise the first failure is printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qlx/text_file_settings.h"
#include "rex/achievements.h"

namespace {

constexpr uint32_t kTitle = 0x4D5307E6;
constexpr uint32_t kDefinitions = 600;

int SaveSettings(const char* file, const std::string& key, int count) {
  for (int i = 1; i <= count; ++i) {
    qlx::TextFileSettings store(file, "# written by two programs\n");
    store.Set(key, std::to_string(i));
    if (!store.Save()) {
      std::fprintf(stderr, "save %d of %s failed: %s\n", i, key.c_str(), store.save_error.c_str());
      return 1;
    }
  }
  return 0;
}

int UnlockAchievements(const char* folder, uint32_t first, uint32_t count) {
  std::vector<rex::system::AchievementInfo> definitions(kDefinitions);
  for (uint32_t i = 0; i < kDefinitions; ++i) {
    definitions[i].id = i + 1;
    definitions[i].name = "Achievement " + std::to_string(i + 1);
  }
  rex::system::AchievementManager store;
  const std::string error = store.LoadWithDefinitions(folder, kTitle, definitions);
  if (!error.empty()) {
    std::fprintf(stderr, "load failed: %s\n", error.c_str());
    return 1;
  }
  for (uint32_t id = first; id < first + count; ++id) {
    store.Unlock(id);
    if (!store.last_save_error().empty()) {
      std::fprintf(stderr, "unlock %u failed: %s\n", id, store.last_save_error().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: settings_writer settings|achievements <path> <key or first id> <count>\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int count = std::atoi(argv[4]);
  if (mode == "settings") return SaveSettings(argv[2], argv[3], count);
  if (mode == "achievements") {
    return UnlockAchievements(argv[2], static_cast<uint32_t>(std::atoi(argv[3])), static_cast<uint32_t>(count));
  }
  return 2;
}
