// Stand-in generated code of the second game: the guest functions that run as generated and
// have no reference model here. Each records its call and returns 0.
#pragma once

#define CVN2_PLACEHOLDER_FUNCTIONS(X) \
  X(sub_821F0000) \
  X(sub_821F0040) \
  X(sub_821F01F8) \
  X(sub_8239C3C8) \
  X(sub_82533548) \
  X(sub_826011D8) \
  X(sub_8260BA78) \
  X(sub_828FCA38) \
  X(sub_829AC488) \
  X(sub_829AC518) \
  X(sub_829AC528) \
  X(sub_829ACA80) \
  X(sub_829BB820) \
  X(sub_829BB918) \
  X(sub_829C6410) \
  X(sub_829C6A98) \
  X(sub_82A25E50) \
  X(sub_82A4EF08) \
  X(sub_82A4EF70) \
  X(sub_82AD2AAC)
