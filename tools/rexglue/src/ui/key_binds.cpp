/*
 * Ties named actions to keys that can be changed through text flags. RegisterBind stores the
 * action and publishes a flag whose parse and text functions read and write the bind's key, and
 * DispatchBinds runs the actions whose key matches. One mutex guards the shared registry, and it
 * is released before calls into the flag registry or an action.
 */
#include "rex/ui/key_binds.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rex/cvar.h"

namespace rex::ui {
namespace {

struct Bind {
  std::string name;
  std::string default_key;
  std::string key;
  // Empty while the bind is unregistered; DispatchBinds then skips it.
  std::function<void()> callback;
  std::unique_ptr<cvar::FlagRegistrar> registrar;
};

struct BindRegistry {
  std::mutex mutex;
  // Entries are never erased, because the flag functions keep raw Bind pointers. The transparent
  // std::less<> allows lookups by string_view without building a string.
  std::map<std::string, std::unique_ptr<Bind>, std::less<>> binds;
};

BindRegistry& Registry() {
  static BindRegistry registry;
  return registry;
}

cvar::FlagEntry BindFlagEntry(Bind* bind, const std::string& description) {
  cvar::FlagEntry entry;
  entry.name = bind->name;
  entry.kind = cvar::kKindText;
  entry.category = "Keybinds";
  entry.help = description;
  entry.default_text = bind->default_key;
  entry.lifecycle = cvar::Lifecycle::kLive;
  entry.parse = [bind](std::string_view text) {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    // Any text is accepted; whether it names a key is only found out when a key is dispatched.
    bind->key.assign(text.data(), text.size());
    return true;
  };
  entry.text = [bind] {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    return bind->key;
  };
  return entry;
}

}  // namespace

void RegisterBind(std::string name, std::string default_key, std::string description,
                  std::function<void()> callback) {
  auto& registry = Registry();
  Bind* bind = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.binds.find(name);
    if (it != registry.binds.end()) {
      // A known name only gets the new callback. Its current key, default and flag stay, so a key
      // the user chose survives registering again.
      it->second->callback = std::move(callback);
      return;
    }
    auto owned = std::make_unique<Bind>();
    owned->name = name;
    owned->default_key = default_key;
    owned->key = default_key;
    owned->callback = std::move(callback);
    // Taken before ownership moves into the map; the Bind itself stays at this address.
    bind = owned.get();
    registry.binds.emplace(name, std::move(owned));
  }
  // Registered outside the lock: the registry may call the parse callback.
  bind->registrar = std::make_unique<cvar::FlagRegistrar>(BindFlagEntry(bind, description));
}

void UnregisterBind(std::string_view name) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.binds.find(name);
  // The entry and its flag remain, so the key can still be read and set, and RegisterBind can
  // revive the bind.
  if (it != registry.binds.end()) it->second->callback = nullptr;
}

std::string GetBindKey(std::string_view name) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.binds.find(name);
  return it == registry.binds.end() ? std::string() : it->second->key;
}

bool DispatchBinds(VirtualKey key, bool is_repeat) {
  // Holding a key triggers once. Refusing kNone also keeps binds whose text resolves to kNone from
  // firing.
  if (is_repeat || key == VirtualKey::kNone) return false;
  std::vector<std::function<void()>> actions;
  {
    auto& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [name, bind] : registry.binds) {
      // Several binds may share a key: all of them run, in order of name. The callbacks are
      // copied, so an action that unregisters a bind does not stop one already collected.
      if (bind->callback && VirtualKeyFromName(bind->key) == key) actions.push_back(bind->callback);
    }
  }
  // Actions run unlocked: they may register binds or open dialogs.
  for (auto& action : actions) action();
  return !actions.empty();
}

}  // namespace rex::ui
