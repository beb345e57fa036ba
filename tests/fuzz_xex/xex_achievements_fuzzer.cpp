// libFuzzer target for the kit stand-in's achievement table reader: any bytes give a list, none,
// or a refusal, never a read outside the data (ASan) or undefined behaviour (UBSan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "rex/achievements.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto table = rex::system::ReadXexAchievementTable(std::span<const std::uint8_t>(data, size), &error);
  if (!table) return 0;
  if (!error.empty() && !table->empty()) std::abort();  // a refused table lists nothing
  for (const auto& entry : *table) {
    if (entry.name.size() > size || entry.description.size() > size) std::abort();
  }
  return 0;
}
