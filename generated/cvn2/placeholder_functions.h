// Stand-in generated code of the second game: the guest functions that run as generated and
// have no reference model here. Each records its call and returns 0.
#pragma once

#define CVN2_PLACEHOLDER_FUNCTIONS(X) \
  X(sub_821F0000) \
  X(sub_821F0040) \
  X(sub_821F01F8)
