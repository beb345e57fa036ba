// What the first game's hook tests expect of the edition they are linked with: both editions
// run the same tests, each against its own build record and stand-in generated code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "generated_functions.h"

namespace cvn::testing {

struct Cvn1EditionExpectations {
  size_t rows;
  size_t bound_rows;
  size_t memmove_row;
  size_t first_setter_row;
  std::string_view first_setter;
  std::string_view last_setter;
  uint32_t vd_swap_thunk;
};

inline constexpr bool kGold = cvn::generated::kEditionName == "gold";

inline constexpr Cvn1EditionExpectations kExpect = kGold
    ? Cvn1EditionExpectations{139, 139, 18, 43, "sub_82484E28", "sub_824870C0", 0x8287AB10}
    : Cvn1EditionExpectations{138, 138, 17, 42, "sub_8246C9F8", "sub_8246EBC0", 0x8284B6B0};

}  // namespace cvn::testing
