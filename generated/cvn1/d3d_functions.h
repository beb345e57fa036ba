// Written by scripts/gen_cvn1_d3d.py from its tables; change them there.
// Stand-in generated code of the first game, base build: the Direct3D state functions that
// the host hooks (their bodies are __imp__ and the name) and the guest routines the uploads call.
#pragma once

#include "rex/ppc.h"

// The filters and uploads: hook-table row and guest function.
#define CVN1_D3D_STATE_FUNCTIONS(X) \
  X(32, sub_824766D8) \
  X(33, sub_824764C8) \
  X(34, sub_824761C0) \
  X(35, sub_8246EF10) \
  X(36, sub_824719D0) \
  X(37, sub_82475E00) \
  X(38, sub_82475F10) \
  X(39, sub_824864D0) \
  X(40, sub_82486870) \
  X(41, sub_82486710)

// The table-driven state setters: setter number and guest function.
#define CVN1_D3D_SETTER_FUNCTIONS(X) \
  X(0, sub_8246C9F8) \
  X(1, sub_8246CA28) \
  X(2, sub_8246CA58) \
  X(3, sub_8246CA98) \
  X(4, sub_8246CB28) \
  X(5, sub_8246CBB8) \
  X(6, sub_8246CC48) \
  X(7, sub_8246CCD8) \
  X(8, sub_8246CD48) \
  X(9, sub_8246CDB8) \
  X(10, sub_8246CE28) \
  X(11, sub_8246CEC0) \
  X(12, sub_8246CF28) \
  X(13, sub_8246CF58) \
  X(14, sub_8246D070) \
  X(15, sub_8246D0B8) \
  X(16, sub_8246D0E8) \
  X(17, sub_8246D128) \
  X(18, sub_8246D170) \
  X(19, sub_8246D1B0) \
  X(20, sub_8246D1E0) \
  X(21, sub_8246D220) \
  X(22, sub_8246D260) \
  X(23, sub_8246D290) \
  X(24, sub_8246D2C0) \
  X(25, sub_8246D300) \
  X(26, sub_8246D340) \
  X(27, sub_8246D370) \
  X(28, sub_8246D390) \
  X(29, sub_8246D3B0) \
  X(30, sub_8246D3D0) \
  X(31, sub_8246D3F0) \
  X(32, sub_8246D410) \
  X(33, sub_8246D430) \
  X(34, sub_8246D488) \
  X(35, sub_8246D550) \
  X(36, sub_8246D5F8) \
  X(37, sub_8246D628) \
  X(38, sub_8246D648) \
  X(39, sub_8246D680) \
  X(40, sub_8246D6B8) \
  X(41, sub_8246D6F0) \
  X(42, sub_8246D848) \
  X(43, sub_8246D870) \
  X(44, sub_8246D8A0) \
  X(45, sub_8246D8D0) \
  X(46, sub_8246D900) \
  X(47, sub_8246D930) \
  X(48, sub_8246D960) \
  X(49, sub_8246D990) \
  X(50, sub_8246D9B8) \
  X(51, sub_8246D9E0) \
  X(52, sub_8246DA10) \
  X(53, sub_8246DA40) \
  X(54, sub_8246DA70) \
  X(55, sub_8246DAA0) \
  X(56, sub_8246DAD0) \
  X(57, sub_8246DB00) \
  X(58, sub_8246DBC8) \
  X(59, sub_8246DED8) \
  X(60, sub_8246DF10) \
  X(61, sub_8246DF48) \
  X(62, sub_8246DF80) \
  X(63, sub_8246DFB8) \
  X(64, sub_8246DFE8) \
  X(65, sub_8246E008) \
  X(66, sub_8246E038) \
  X(67, sub_8246E070) \
  X(68, sub_8246E0A0) \
  X(69, sub_8246E0D0) \
  X(70, sub_8246E0F8) \
  X(71, sub_8246E128) \
  X(72, sub_8246E160) \
  X(73, sub_8246E190) \
  X(74, sub_8246E1C0) \
  X(75, sub_8246E1F0) \
  X(76, sub_8246E240) \
  X(77, sub_8246E330) \
  X(78, sub_8246E3C8) \
  X(79, sub_8246E4B8) \
  X(80, sub_8246E550) \
  X(81, sub_8246E5A8) \
  X(82, sub_8246E640) \
  X(83, sub_8246E6B8) \
  X(84, sub_8246E760) \
  X(85, sub_8246E800) \
  X(86, sub_8246E880) \
  X(87, sub_8246E900) \
  X(88, sub_8246E970) \
  X(89, sub_8246E9C0) \
  X(90, sub_8246EA10) \
  X(91, sub_8246EA60) \
  X(92, sub_8246EAB8) \
  X(93, sub_8246EB10) \
  X(94, sub_8246EB68) \
  X(95, sub_8246EBC0)

#define CVN1_DECLARE_D3D_FUNCTION(row, name) \
  PPC_EXTERN_FUNC(name);                    \
  PPC_EXTERN_FUNC(__imp__##name);
CVN1_D3D_STATE_FUNCTIONS(CVN1_DECLARE_D3D_FUNCTION)
CVN1_D3D_SETTER_FUNCTIONS(CVN1_DECLARE_D3D_FUNCTION)
#undef CVN1_DECLARE_D3D_FUNCTION

// The fetch-constant upload's make-space and end routines.
PPC_EXTERN_FUNC(sub_82486008);
PPC_EXTERN_FUNC(sub_82472E98);

namespace cvn::generated {

inline constexpr uint32_t kMakeSpaceAddress = 0x82486008;
inline constexpr uint32_t kEndRoutineAddress = 0x82472E98;
inline constexpr uint32_t kFirstSetterRow = 42;

}  // namespace cvn::generated
