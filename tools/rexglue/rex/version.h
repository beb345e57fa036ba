#pragma once

namespace rex {
// Version text of the kit stand-in, shown in the banner of the programs.
const char* KitVersion();
}  // namespace rex
