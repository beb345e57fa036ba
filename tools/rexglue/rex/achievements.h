#pragma once

// The kit's achievement manager (stand-in). The definitions and unlock states of a title live
// in its store file "{:08X}.toml" (title id) in the "achievements" folder of the game's
// user-data folder:
//
//   [[achievement]]
//   id = 1
//   name = "First Steps"
//   description = "Finish the first chapter."
//   locked_description = "Finish a chapter."
//   gamerscore = 10
//   unlocked = false
//
// Guest threads unlock achievements while the UI thread reads them: every member locks.
//
// A title whose default.xex carries the stand-in achievement table (below) takes its list from
// the executable; the store then only supplies which of those ids are unlocked, and is rewritten
// with the executable's list at the next unlock.
//
// Stand-in achievement table (the real resource layout is not available here): an optional
// header record of the XEX2 directory with key 0x00ACE1FF, whose value is the offset of a block
// inside the header. All numbers big-endian:
//
//   u32 block size in bytes (this word included)
//   u32 magic "ACH1"
//   u32 entry count (at most 1024)
//   per entry: u32 id, u32 gamerscore, then name, description and locked description, each a
//              u16 byte length and that many UTF-8 bytes (at most 1024 each)
//
// The block must lie inside the file and the entries inside the block; a table that breaks a
// rule is refused as a whole. Duplicate ids keep the first entry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rex::system {

struct AchievementInfo {
  uint32_t id = 0;
  std::string name;
  std::string description;
  std::string locked_description;
  uint32_t gamerscore = 0;
  bool unlocked = false;
};

// "{:08X}.toml" of the title id.
std::string AchievementStoreFileName(uint32_t title_id);

class AchievementManager {
 public:
  // Called after an unlock with the event id (the achievement id) and its label (name).
  using UnlockCallback = std::function<void(uint32_t id, const std::string& label)>;

  AchievementManager() = default;

  // Reads the store of `title_id` in `achievements_folder`. A missing store means no
  // achievements; an unreadable one leaves the list empty and returns its error text.
  std::string Load(const std::filesystem::path& achievements_folder, uint32_t title_id);
  // The executable's list, with the unlocked states of the store's entries of the same ids.
  // A store that cannot be read leaves every entry locked and returns its error text.
  std::string LoadWithDefinitions(const std::filesystem::path& achievements_folder, uint32_t title_id,
                                  std::vector<AchievementInfo> definitions);

  std::vector<AchievementInfo> ListAchievements() const;
  bool IsUnlocked(uint32_t id) const;
  // Unlocks a listed achievement and saves the store; false when the id is unknown or already
  // unlocked. Callbacks run after the lock is released.
  bool Unlock(uint32_t id);

  // Returns a handle for UnregisterUnlockCallback.
  uint32_t RegisterUnlockCallback(UnlockCallback callback);
  void UnregisterUnlockCallback(uint32_t handle);

  std::filesystem::path store_path() const;
  uint32_t title_id() const;
  // Empty, or why the last save failed.
  std::string last_save_error() const;

 private:
  std::string SaveLocked();
  mutable std::mutex mutex_;
  std::filesystem::path store_path_;
  uint32_t title_id_ = 0;
  std::vector<AchievementInfo> achievements_;
  std::vector<std::pair<uint32_t, UnlockCallback>> callbacks_;
  uint32_t next_callback_handle_ = 1;
  std::string last_save_error_;
  bool store_unreadable_ = false;
};

// Parses a store file's text; the error text is empty on success.
std::vector<AchievementInfo> ParseAchievementStore(std::string_view text, std::string* error);
std::string FormatAchievementStore(uint32_t title_id, const std::vector<AchievementInfo>& list);

inline constexpr uint32_t kXexAchievementTableKey = 0x00ACE1FFu;
inline constexpr uint32_t kXexAchievementTableMagic = 0x41434831u;  // "ACH1"
inline constexpr uint32_t kMaxXexAchievements = 1024;
inline constexpr size_t kMaxXexAchievementText = 1024;

// The stand-in table of an XEX2 file: none when the file has no table record; an empty list with
// the error text when the record is there but broken.
std::optional<std::vector<AchievementInfo>> ReadXexAchievementTable(std::span<const uint8_t> bytes,
                                                                    std::string* error);

}  // namespace rex::system
