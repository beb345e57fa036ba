// Stand-in generated code of the second game: the Direct3D state functions that the host hooks
// (their bodies are __imp__ and the name) and the guest routines those hooks call.
#pragma once

#include <cstdint>
#include <vector>

#include "rex/ppc.h"

// The filters and uploads: hook-table row and guest function.
#define CVN2_D3D_STATE_FUNCTIONS(X) \
  X(22, sub_829C1DB8) \
  X(23, sub_829C1BE8) \
  X(24, sub_829C1A28) \
  X(25, sub_829BE740) \
  X(26, sub_829C6108) \
  X(27, sub_829C16E0) \
  X(28, sub_829C17B8) \
  X(29, sub_829D8C18) \
  X(30, sub_829D8FB0) \
  X(31, sub_829D8E58)

// The table-driven state setters: hook-table row and guest function.
#define CVN2_D3D_SETTER_FUNCTIONS(X) \
  X(32, sub_829BC380) \
  X(33, sub_829BC3B0) \
  X(34, sub_829BC3E0) \
  X(35, sub_829BC418) \
  X(36, sub_829BC4A8) \
  X(37, sub_829BC538) \
  X(38, sub_829BC5C8) \
  X(39, sub_829BC658) \
  X(40, sub_829BC6C8) \
  X(41, sub_829BC738) \
  X(42, sub_829BC7A8) \
  X(43, sub_829BC840) \
  X(44, sub_829BC8A0) \
  X(45, sub_829BC8D0) \
  X(46, sub_829BCAA8) \
  X(47, sub_829BCAE8) \
  X(48, sub_829BCB18) \
  X(49, sub_829BCB50) \
  X(50, sub_829BCB90) \
  X(51, sub_829BCBC8) \
  X(52, sub_829BCBF8) \
  X(53, sub_829BCC30) \
  X(54, sub_829BCC68) \
  X(55, sub_829BCC98) \
  X(56, sub_829BCCC8) \
  X(57, sub_829BCD00) \
  X(58, sub_829BCD38) \
  X(59, sub_829BCD68) \
  X(60, sub_829BCD88) \
  X(61, sub_829BCDA8) \
  X(62, sub_829BCDC8) \
  X(63, sub_829BCDE8) \
  X(64, sub_829BCE08) \
  X(65, sub_829BCE28) \
  X(66, sub_829BCE88) \
  X(67, sub_829BCF50) \
  X(68, sub_829BCFF8) \
  X(69, sub_829BD028) \
  X(70, sub_829BD048) \
  X(71, sub_829BD088) \
  X(72, sub_829BD0C8) \
  X(73, sub_829BD108) \
  X(74, sub_829BD250) \
  X(75, sub_829BD270) \
  X(76, sub_829BD298) \
  X(77, sub_829BD2C0) \
  X(78, sub_829BD2E8) \
  X(79, sub_829BD310) \
  X(80, sub_829BD338) \
  X(81, sub_829BD360) \
  X(82, sub_829BD380) \
  X(83, sub_829BD3A0) \
  X(84, sub_829BD3C8) \
  X(85, sub_829BD3F0) \
  X(86, sub_829BD418) \
  X(87, sub_829BD440) \
  X(88, sub_829BD468) \
  X(89, sub_829BD490) \
  X(90, sub_829BD5B0) \
  X(91, sub_829BD860) \
  X(92, sub_829BD898) \
  X(93, sub_829BD8D0) \
  X(94, sub_829BD908) \
  X(95, sub_829BD940) \
  X(96, sub_829BD970) \
  X(97, sub_829BD998) \
  X(98, sub_829BD9C8) \
  X(99, sub_829BD9F0) \
  X(100, sub_829BDA20) \
  X(101, sub_829BDA50) \
  X(102, sub_829BDA78) \
  X(103, sub_829BDAA8) \
  X(104, sub_829BDB40) \
  X(105, sub_829BDB70) \
  X(106, sub_829BDBA0) \
  X(107, sub_829BDBD0) \
  X(108, sub_829BDC20) \
  X(109, sub_829BDD20) \
  X(110, sub_829BDDC8) \
  X(111, sub_829BDEC8) \
  X(112, sub_829BDF68) \
  X(113, sub_829BDFC0) \
  X(114, sub_829BE068) \
  X(115, sub_829BE0E0) \
  X(116, sub_829BE188) \
  X(117, sub_829BE228) \
  X(118, sub_829BE2A8) \
  X(119, sub_829BE328) \
  X(120, sub_829BE398) \
  X(121, sub_829BE3E8) \
  X(122, sub_829BE438) \
  X(123, sub_829BE488) \
  X(124, sub_829BE4E0) \
  X(125, sub_829BE538) \
  X(126, sub_829BE590) \
  X(127, sub_829BE5E8)

#define CVN2_DECLARE_D3D_FUNCTION(row, name) \
  PPC_EXTERN_FUNC(name);                    \
  PPC_EXTERN_FUNC(__imp__##name);
CVN2_D3D_STATE_FUNCTIONS(CVN2_DECLARE_D3D_FUNCTION)
CVN2_D3D_SETTER_FUNCTIONS(CVN2_DECLARE_D3D_FUNCTION)
#undef CVN2_DECLARE_D3D_FUNCTION

// Guest routines the uploads call: the packet writer of a run that does not fit, and the
// hand-on of the written commands.
PPC_EXTERN_FUNC(sub_829D85D0);
PPC_EXTERN_FUNC(sub_829C3A20);

namespace cvn::generated {

// A call of the packet writer sub_829D85D0, as it arrived. The stand-in writes the run as one
// packet after the write pointer and returns the pointer after it.
struct PacketWriterCall {
  uint32_t device, write_pointer, first_register, source_minus_4, words, words_per_unit;
};
std::vector<PacketWriterCall> PacketWriterCalls();
// Calls of the hand-on sub_829C3A20. The stand-in moves the write pointer on by kHandOnSkip.
uint32_t HandOnCalls();
void ClearD3dCallLog();
inline constexpr uint32_t kHandOnSkip = 0x40;

}  // namespace cvn::generated
