// A program without hooks has an empty hook table. Weak, in a file of its own so no caller
// inlines it: the edition hook library of a game program defines the program's table.
#include "hooks/guest_hook_report.h"

namespace cvn {

__attribute__((weak)) std::span<const GuestHookEntry> ProgramGuestHookTable() { return {}; }

}  // namespace cvn
