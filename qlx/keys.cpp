/*
 * Translates ImGui key numbers into Windows virtual-key codes and into names to show. Both
 * functions work from fixed tables tied to the numbering in qlx/keys.h, so a change of that
 * numbering has to be carried into the tables and the range tests alike. They are independent of
 * each other: a key can have a name and no code.
 */
#include "qlx/keys.h"

#include <array>

namespace qlx {
namespace {

struct KeyRange {
  ImGuiKey first;
  ImGuiKey last;
  int first_vk;  // consecutive codes across the range
};

// Runs of keys whose virtual-key codes follow one another.
constexpr std::array<KeyRange, 4> kRuns = {{
    {536, 545, 48},   // 0..9
    {546, 571, 65},   // A..Z
    {572, 595, 112},  // F1..F24
    {612, 621, 96},   // Keypad0..Keypad9
}};

struct KeyCode {
  ImGuiKey key;
  int vk;
};

// Enter (525) and Keypad Enter (627) share code 13, so a code cannot be turned back into one key.
constexpr std::array<KeyCode, 42> kSingles = {{
    {512, 9},   {513, 37},  {514, 39},  {515, 38},  {516, 40},  {517, 33},  {518, 34},  {519, 36},
    {520, 35},  {521, 45},  {522, 46},  {523, 8},   {524, 32},  {525, 13},  {627, 13},  {526, 27},
    {527, 162}, {528, 160}, {529, 164}, {530, 91},  {531, 163}, {532, 161}, {533, 165}, {534, 92},
    {535, 93},  {596, 222}, {597, 188}, {598, 189}, {599, 190}, {600, 191}, {601, 186}, {602, 187},
    {603, 219}, {604, 220}, {605, 221}, {606, 192}, {607, 20},  {622, 110}, {623, 111}, {624, 106},
    {625, 109}, {626, 107},
}};

// Indexed by key - 512, so the order is fixed and the 24 entries must match the range 512..535 in
// KeyDisplayName.
constexpr const char* kNamesFrom512[] = {
    "Tab", "Left", "Right", "Up", "Down", "Page Up", "Page Down", "Home", "End", "Insert", "Delete",
    "Backspace", "Space", "Enter", "Escape", "Left Ctrl", "Left Shift", "Left Alt", "Left Super",
    "Right Ctrl", "Right Shift", "Right Alt", "Right Super", "Menu",
};
constexpr const char* kNamesFrom596[] = {
    "'", ",", "-", ".", "/", ";", "=", "[", "\\", "]", "`", "Caps Lock", "Scroll Lock", "Num Lock",
    "Print Screen", "Pause",
};
constexpr const char* kNamesFrom622[] = {
    "Keypad .", "Keypad /", "Keypad *", "Keypad -", "Keypad +", "Keypad Enter", "Keypad =",
    "App Back", "App Forward", "Oem 102",
};

}  // namespace

int ImGuiKeyToVirtualKey(ImGuiKey key) {
  for (const KeyRange& run : kRuns) {
    // For F5, key 576: 112 + (576 - 572) = 116.
    if (key >= run.first && key <= run.last) return run.first_vk + (key - run.first);
  }
  for (const KeyCode& entry : kSingles) {
    if (entry.key == key) return entry.vk;
  }
  // Keys 608..611 and 628..631 end here although KeyDisplayName names them.
  return 0;
}

std::string KeyDisplayName(ImGuiKey key) {
  if (key >= 512 && key <= 535) return kNamesFrom512[key - 512];
  if (key >= 536 && key <= 545) return std::string(1, char('0' + (key - 536)));
  if (key >= 546 && key <= 571) return std::string(1, char('A' + (key - 546)));
  // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (key >= 572 && key <= 595) return "F" + std::to_string(key - 571);
#pragma GCC diagnostic pop
  if (key >= 596 && key <= 611) return kNamesFrom596[key - 596];
  if (key >= 612 && key <= 621) return "Keypad " + std::to_string(key - 612);
  if (key >= 622 && key <= 631) return kNamesFrom622[key - 622];
  return {};
}

}  // namespace qlx
