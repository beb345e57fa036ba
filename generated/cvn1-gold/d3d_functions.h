// Written by scripts/gen_cvn1_d3d.py from its tables; change them there.
// Stand-in generated code of the first game, gold build: the Direct3D state functions that
// the host hooks (their bodies are __imp__ and the name) and the guest routines the uploads call.
#pragma once

#include "rex/ppc.h"

// The filters and uploads: hook-table row and guest function.
#define CVN1_D3D_STATE_FUNCTIONS(X) \
  X(33, sub_8248F378) \
  X(34, sub_8248F160) \
  X(35, sub_8248EE60) \
  X(36, sub_82487220) \
  X(37, sub_8248A0A0) \
  X(38, sub_8248EA90) \
  X(39, sub_8248EB98) \
  X(40, sub_8249FC30) \
  X(41, sub_8249FFD0) \
  X(42, sub_8249FE70)

// The table-driven state setters: setter number and guest function.
#define CVN1_D3D_SETTER_FUNCTIONS(X) \
  X(0, sub_82484E28) \
  X(1, sub_82484E58) \
  X(2, sub_82484E88) \
  X(3, sub_82484EC0) \
  X(4, sub_82484F50) \
  X(5, sub_82484FE0) \
  X(6, sub_82485070) \
  X(7, sub_82485100) \
  X(8, sub_82485170) \
  X(9, sub_824851E0) \
  X(10, sub_82485250) \
  X(11, sub_824852E8) \
  X(12, sub_82485350) \
  X(13, sub_82485380) \
  X(14, sub_82485548) \
  X(15, sub_82485588) \
  X(16, sub_824855B8) \
  X(17, sub_824855F0) \
  X(18, sub_82485630) \
  X(19, sub_82485668) \
  X(20, sub_82485698) \
  X(21, sub_824856D0) \
  X(22, sub_82485708) \
  X(23, sub_82485738) \
  X(24, sub_82485768) \
  X(25, sub_824857A0) \
  X(26, sub_824857D8) \
  X(27, sub_82485808) \
  X(28, sub_82485828) \
  X(29, sub_82485848) \
  X(30, sub_82485868) \
  X(31, sub_82485888) \
  X(32, sub_824858A8) \
  X(33, sub_824858C8) \
  X(34, sub_82485920) \
  X(35, sub_824859E8) \
  X(36, sub_82485A90) \
  X(37, sub_82485AC0) \
  X(38, sub_82485AE0) \
  X(39, sub_82485B20) \
  X(40, sub_82485B60) \
  X(41, sub_82485BA0) \
  X(42, sub_82485D00) \
  X(43, sub_82485D20) \
  X(44, sub_82485D48) \
  X(45, sub_82485D70) \
  X(46, sub_82485D98) \
  X(47, sub_82485DC0) \
  X(48, sub_82485DE8) \
  X(49, sub_82485E10) \
  X(50, sub_82485E30) \
  X(51, sub_82485E50) \
  X(52, sub_82485E78) \
  X(53, sub_82485EA0) \
  X(54, sub_82485EC8) \
  X(55, sub_82485EF0) \
  X(56, sub_82485F18) \
  X(57, sub_82485F40) \
  X(58, sub_82486060) \
  X(59, sub_82486370) \
  X(60, sub_824863A8) \
  X(61, sub_824863E0) \
  X(62, sub_82486418) \
  X(63, sub_82486450) \
  X(64, sub_82486480) \
  X(65, sub_824864A8) \
  X(66, sub_824864D8) \
  X(67, sub_82486510) \
  X(68, sub_82486540) \
  X(69, sub_82486570) \
  X(70, sub_82486598) \
  X(71, sub_824865C8) \
  X(72, sub_82486660) \
  X(73, sub_82486690) \
  X(74, sub_824866C0) \
  X(75, sub_824866F0) \
  X(76, sub_82486740) \
  X(77, sub_82486830) \
  X(78, sub_824868C8) \
  X(79, sub_824869B8) \
  X(80, sub_82486A50) \
  X(81, sub_82486AA8) \
  X(82, sub_82486B40) \
  X(83, sub_82486BB8) \
  X(84, sub_82486C60) \
  X(85, sub_82486D00) \
  X(86, sub_82486D80) \
  X(87, sub_82486E00) \
  X(88, sub_82486E70) \
  X(89, sub_82486EC0) \
  X(90, sub_82486F10) \
  X(91, sub_82486F60) \
  X(92, sub_82486FB8) \
  X(93, sub_82487010) \
  X(94, sub_82487068) \
  X(95, sub_824870C0)

#define CVN1_DECLARE_D3D_FUNCTION(row, name) \
  PPC_EXTERN_FUNC(name);                    \
  PPC_EXTERN_FUNC(__imp__##name);
CVN1_D3D_STATE_FUNCTIONS(CVN1_DECLARE_D3D_FUNCTION)
CVN1_D3D_SETTER_FUNCTIONS(CVN1_DECLARE_D3D_FUNCTION)
#undef CVN1_DECLARE_D3D_FUNCTION

// The fetch-constant upload's make-space and end routines.
PPC_EXTERN_FUNC(sub_8249F5F8);
PPC_EXTERN_FUNC(sub_8248B578);

namespace cvn::generated {

inline constexpr uint32_t kMakeSpaceAddress = 0x8249F5F8;
inline constexpr uint32_t kEndRoutineAddress = 0x8248B578;
inline constexpr uint32_t kFirstSetterRow = 43;

}  // namespace cvn::generated
