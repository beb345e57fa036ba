// Writes the installation's "corvane.toml" from the programs' own flag registry, so the file
// documents every setting at the value the programs are built with and cannot drift from them.
// Each setting is a commented-out line under its help text: the shipped file changes nothing
// until a line is taken in, and a user's settings file still wins over it.
//
//   cvn_write_shipped_config <output file>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rex/cvar.h"
#include "settings/settings.h"

namespace {

std::string Quoted(const std::string& value) {
  std::string text = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text + "\"";
}

std::string ValueText(const rex::cvar::FlagEntry& flag) {
  const std::string value = flag.text ? flag.text() : flag.default_text;
  return flag.kind == rex::cvar::kKindText ? Quoted(value) : value;
}

// Help texts may run over several lines; each becomes a comment line.
void AppendComment(std::string& text, const std::string& help) {
  std::size_t start = 0;
  while (start <= help.size()) {
    const std::size_t end = std::min(help.find('\n', start), help.size());
    text += "# " + help.substr(start, end - start) + "\n";
    start = end + 1;
  }
}

std::string PerGameKeyList() {
  std::string list;
  for (std::string_view key : cvn::PerGameSettingKeys) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

std::string ShippedConfigText() {
  std::map<std::string, std::vector<const rex::cvar::FlagEntry*>> by_category;
  for (const std::string& name : rex::cvar::ListFlags()) {
    const rex::cvar::FlagEntry* flag = rex::cvar::GetFlagInfo(name);
    if (flag != nullptr && !flag->hidden) by_category[flag->category].push_back(flag);
  }
  std::string text =
      "# corvane.toml: the settings every Corvane program starts with, read before the user's own\n"
      "# settings file (which wins). Every line below is a setting at its built-in value, commented\n"
      "# out; remove the \"# \" in front of a setting and change its value to start with another.\n"
      "# A command-line flag (--name=value) wins over both files, except for the settings a game\n"
      "# keeps in its own game_settings.toml,\n"
      "#   " + PerGameKeyList() + ":\n"
      "# a value there replaces the command line's when that game starts, and the session log\n"
      "# says so.\n";
  for (const auto& [category, flags] : by_category) {
    text += "\n# ---- " + (category.empty() ? std::string("General") : category) + " ----\n";
    for (const rex::cvar::FlagEntry* flag : flags) {
      text += "\n";
      if (!flag->help.empty()) AppendComment(text, flag->help);
      text += "# " + flag->name + " = " + ValueText(*flag) + "\n";
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cvn_write_shipped_config <output file>\n");
    return 2;
  }
  const std::string text = ShippedConfigText();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
