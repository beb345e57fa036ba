/*
 * Keeps a title's achievement list in memory and its unlock flags in a TOML file. A load takes
 * either the whole list from the file, or only the flags for definitions the caller supplies. An
 * unlock sets the flag, saves the file and then calls the registered callbacks. One mutex guards
 * the manager's state and is released before the callbacks run. Each save reads the file again
 * under a file lock and merges its unlocks before replacing it.
 */
#include "rex/achievements.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "rex/file_replace.h"

namespace rex::system {
namespace {

// A file of exactly 4194304 bytes is still read; one byte more is refused before its content is
// loaded into memory.
constexpr uintmax_t kMaxStoreBytes = 4u * 1024u * 1024u;

// Returns the text with its surrounding quotes, ready to stand as a TOML basic string on one line.
std::string EscapeTomlString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Reads through 64 bits so that a value out of range is refused instead of wrapped: 4294967295 is
// accepted, while 4294967296 and -1 give nullopt, as a missing key does.
std::optional<uint32_t> ReadU32(const toml::table& table, std::string_view key) {
  const auto value = table[key].value<int64_t>();
  if (!value || *value < 0 || *value > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(*value);
}

std::string ReadText(const toml::table& table, std::string_view key) {
  return table[key].value_or(std::string());
}

// The store's entries as the file holds them; a missing file holds none. Empty on success,
// else why the file could not be read.
std::string ReadStoreFile(const std::filesystem::path& path, std::vector<AchievementInfo>& entries) {
  entries.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  if (!std::filesystem::is_regular_file(path, ec)) return fmt::format("{} is not a file", path.string());
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fmt::format("Could not read {}: {}", path.string(), ec.message());
  if (size > kMaxStoreBytes) return fmt::format("{} is too large ({} bytes)", path.string(), size);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return fmt::format("Could not read {}", path.string());
  std::string error;
  entries = ParseAchievementStore(text.str(), &error);
  if (!error.empty()) return fmt::format("{}: {}", path.string(), error);
  return {};
}

// An unlock another program saved since this one read the store stays unlocked.
void TakeUnlocksFrom(const std::vector<AchievementInfo>& saved, std::vector<AchievementInfo>& current) {
  // Flags only ever go from locked to unlocked here, so a stale file cannot take back an unlock
  // made in memory. Saved ids that the current list lacks are passed over.
  for (const AchievementInfo& other : saved) {
    if (!other.unlocked) continue;
    for (AchievementInfo& info : current) {
      if (info.id == other.id) info.unlocked = true;
    }
  }
}

}  // namespace

// Eight upper-case hex digits, padded with zeros: 0x1A2B gives "00001A2B.toml".
std::string AchievementStoreFileName(uint32_t title_id) { return fmt::format("{:08X}.toml", title_id); }

// Text that is not valid TOML gives an empty list and, if `error` is not null, the line and
// reason. Single bad entries are skipped without failing the rest.
std::vector<AchievementInfo> ParseAchievementStore(std::string_view text, std::string* error) {
  std::vector<AchievementInfo> list;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    if (error) *error = fmt::format("line {}: {}", e.source().begin.line, e.description());
    return {};
  }
  // Null when the key is missing or is not an array; a store without achievements is an empty
  // list, not an error.
  const toml::array* entries = root["achievement"].as_array();
  if (!entries) return list;
  for (const toml::node& node : *entries) {
    const toml::table* table = node.as_table();
    if (!table) continue;
    const std::optional<uint32_t> id = ReadU32(*table, "id");
    if (!id) continue;  // an entry without a usable id cannot be unlocked or shown
    AchievementInfo info;
    info.id = *id;
    info.name = ReadText(*table, "name");
    info.description = ReadText(*table, "description");
    info.locked_description = ReadText(*table, "locked_description");
    // A missing or out-of-range score reads as 0, and a missing flag as locked, so the entry
    // itself is kept.
    info.gamerscore = ReadU32(*table, "gamerscore").value_or(0);
    info.unlocked = (*table)["unlocked"].value_or(false);
    // The first entry with an id wins; a later one with the same id is dropped, even if its flag
    // differs.
    bool duplicate = false;
    for (const AchievementInfo& other : list) duplicate = duplicate || other.id == info.id;
    if (!duplicate) list.push_back(std::move(info));
  }
  if (error) error->clear();
  return list;
}

// Writes the keys ParseAchievementStore reads, so the output loads back as the same list. The
// title id appears only in a comment line, which the parser ignores.
std::string FormatAchievementStore(uint32_t title_id, const std::vector<AchievementInfo>& list) {
  std::string out = fmt::format("# Achievements of title {:08X}\n", title_id);
  for (const AchievementInfo& info : list) {
    out += "\n[[achievement]]\n";
    out += fmt::format("id = {}\n", info.id);
    out += fmt::format("name = {}\n", EscapeTomlString(info.name));
    out += fmt::format("description = {}\n", EscapeTomlString(info.description));
    out += fmt::format("locked_description = {}\n", EscapeTomlString(info.locked_description));
    out += fmt::format("gamerscore = {}\n", info.gamerscore);
    out += fmt::format("unlocked = {}\n", info.unlocked ? "true" : "false");
  }
  return out;
}

std::string AchievementManager::LoadWithDefinitions(const std::filesystem::path& achievements_folder,
                                                   uint32_t title_id, std::vector<AchievementInfo> definitions) {
  // A temporary manager reads the file under its own mutex, so this manager's list stays usable
  // meanwhile and is swapped in one step below.
  AchievementManager store;
  const std::string error = store.Load(achievements_folder, title_id);
  // Overwrites whatever flag the definitions came with. After a failed read everything counts as
  // locked.
  for (AchievementInfo& info : definitions) info.unlocked = error.empty() && store.IsUnlocked(info.id);
  std::lock_guard lock(mutex_);
  store_path_ = achievements_folder / AchievementStoreFileName(title_id);
  title_id_ = title_id;
  achievements_ = std::move(definitions);
  // A store that could not be read may still hold the player's unlocks: it is not written over.
  store_unreadable_ = !error.empty();
  return error;
}

std::string AchievementManager::Load(const std::filesystem::path& achievements_folder, uint32_t title_id) {
  const std::filesystem::path path = achievements_folder / AchievementStoreFileName(title_id);
  std::lock_guard lock(mutex_);
  store_path_ = path;
  title_id_ = title_id;
  // Cleared before the read, so a missing or unreadable file leaves an empty list and nothing of
  // an earlier title.
  achievements_.clear();
  store_unreadable_ = false;

  return ReadStoreFile(path, achievements_);
}

std::vector<AchievementInfo> AchievementManager::ListAchievements() const {
  std::lock_guard lock(mutex_);
  return achievements_;
}

bool AchievementManager::IsUnlocked(uint32_t id) const {
  std::lock_guard lock(mutex_);
  for (const AchievementInfo& info : achievements_) {
    if (info.id == id) return info.unlocked;
  }
  return false;
}

// True only for the call that changes the flag; an unknown or already unlocked id returns false,
// with no save and no callbacks. A failed save does not undo the unlock: its reason is kept for
// last_save_error.
bool AchievementManager::Unlock(uint32_t id) {
  std::string label;
  std::vector<UnlockCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    AchievementInfo* found = nullptr;
    for (AchievementInfo& info : achievements_) {
      if (info.id == id) found = &info;
    }
    if (!found || found->unlocked) return false;
    found->unlocked = true;
    label = found->name;
    last_save_error_ = SaveLocked();
    // Copied so that callbacks run without the mutex and may call this manager again. One
    // unregistered after this copy can therefore still be called once.
    for (const auto& entry : callbacks_) callbacks.push_back(entry.second);
  }
  for (const UnlockCallback& callback : callbacks) callback(id, label);
  return true;
}

uint32_t AchievementManager::RegisterUnlockCallback(UnlockCallback callback) {
  std::lock_guard lock(mutex_);
  const uint32_t handle = next_callback_handle_++;
  callbacks_.emplace_back(handle, std::move(callback));
  return handle;
}

void AchievementManager::UnregisterUnlockCallback(uint32_t handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(callbacks_, [handle](const auto& entry) { return entry.first == handle; });
}

std::filesystem::path AchievementManager::store_path() const {
  std::lock_guard lock(mutex_);
  return store_path_;
}

uint32_t AchievementManager::title_id() const {
  std::lock_guard lock(mutex_);
  return title_id_;
}

std::string AchievementManager::last_save_error() const {
  std::lock_guard lock(mutex_);
  return last_save_error_;
}

// The caller holds mutex_. Returns an empty text on success, else why nothing was saved.
std::string AchievementManager::SaveLocked() {
  if (store_path_.empty()) return "No achievement store is open";
  if (store_unreadable_) return fmt::format("{} could not be read, so it is not replaced", store_path_.string());
  std::error_code ec;
  std::filesystem::create_directories(store_path_.parent_path(), ec);
  if (ec) return fmt::format("Could not create {}: {}", store_path_.parent_path().string(), ec.message());
  // From the re-read to the rename the store is this program's alone, so a second program
  // saving at the same moment adds to this one's result instead of replacing it.
  const FileLock lock(store_path_);
  if (!lock.held()) return lock.error();
  std::vector<AchievementInfo> saved;
  const std::string unreadable = ReadStoreFile(store_path_, saved);
  if (!unreadable.empty()) return fmt::format("{}, so it is not replaced", unreadable);
  // This also changes the list in memory: unlocks another program saved show up here without any
  // callback being called.
  TakeUnlocksFrom(saved, achievements_);
  return ReplaceLockedFileOrError(store_path_, FormatAchievementStore(title_id_, achievements_));
}

}  // namespace rex::system
