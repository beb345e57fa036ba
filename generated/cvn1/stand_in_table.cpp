// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// Stand-in generated code of the first game, base build: its image record, its guest
// function table and the placeholder functions of guest code no hook needs a model of.
#include <atomic>

#include "core/recompiled_image.h"
#include "generated_functions.h"

namespace cvn::generated {
// Answers guest calls with host functions. GetRecompiledImage hands out a record that points at
// kGuestFunctionTable, and each row there pairs a guest address with the host function for it. The
// rows whose functions are defined here lead to placeholders, which add one to this shared counter
// and put zero in r3. The other rows name functions declared in the generated header, so the link
// fails if one of them has no definition. The counter starts at zero before any code runs and is
// not reset here, so a reader should compare the values before and after a step.
std::atomic<uint32_t> g_placeholder_calls{0};
}  // namespace cvn::generated

// This body is the pattern for the placeholders that follow. It takes the guest registers in ctx
// and the guest memory in base, but never touches base, so a buffer the caller passed by address
// keeps its old contents. This one sits at 0x82110000, the first value of the image record below
// and the lowest address in the table.
PPC_FUNC(sub_82110000) {
  // Relaxed order is enough because the count guards no other data. Calls from several threads are
  // all counted, but a reader who needs an exact total must first wait for those threads by some
  // other means, such as a join.
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  // In the PowerPC calling convention r3 carries both the first argument and the integer result,
  // so this line returns zero and also wipes the argument. A guest caller sees a null pointer, a
  // false or a plain zero, depending on how it reads the result.
  ctx.r3 = 0;
}
// The address 0x82110040 is also the placeholder value in kEdition of stand_in_frame.cpp. The two
// must stay the same, or the frame would name an address that this function no longer answers for.
PPC_FUNC(sub_82110040) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The address lies 0x1F8 above the start of the code, past the frame function at 0x82110100 and
// the swap link value 0x82110180 used by stand_in_frame.cpp, so it collides with neither.
PPC_FUNC(sub_821101F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// From here to the long run that starts at sub_8246C9F8, the definitions do not follow address
// order. That does no harm: no placeholder calls another, and the table further down names them in
// its own order.
PPC_FUNC(sub_824766D8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824764C8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824761C0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// This address is higher than the whole run from sub_8246C9F8 to sub_8246EBC0 although it is
// defined before it. In the table its row comes straight after that run.
PPC_FUNC(sub_8246EF10) {
  // The count is 32 bits wide and wraps from 0xFFFFFFFF to 0 without an error. An unsigned
  // difference between two readings stays right across the wrap: from 0xFFFFFFFF to 1 gives 2.
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Only r3 changes in a placeholder. Registers such as r4, r11 or the floating point ones keep what
// the caller left in them, so guest code that expects a second result there reads its own old
// value.
PPC_FUNC(sub_824719D0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82475E00) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82475F10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Placeholders hold no state of their own besides the shared counter, so they may run in any
// order, repeatedly and on several threads at once. They return immediately and never wait for
// anything.
PPC_FUNC(sub_824864D0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486870) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Defined after sub_82486870 but listed before it in the table, since 0x82486710 is the lower
// address. A new placeholder can therefore be defined anywhere above the table, while its row has
// to go to the place its address gives it.
PPC_FUNC(sub_82486710) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Here begins a run of 96 placeholders in rising address order, ending with sub_8246EBC0. The same
// 96 addresses form an unbroken block of rows in the table, which makes the two lists easy to
// compare. With the 13 placeholders above, calling each one once raises the counter by 109.
PPC_FUNC(sub_8246C9F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CA28) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CA58) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CA98) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CB28) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CBB8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The bodies are identical, yet each address needs a function of its own name because a table row
// refers to that name. Removing one definition while its row remains breaks the link.
PPC_FUNC(sub_8246CC48) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CCD8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CD48) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CDB8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CE28) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CEC0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CF28) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246CF58) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The step from sub_8246CF58 is 0x118 bytes. Addresses in between have no row of their own, so the
// table says nothing about a call to one of them.
PPC_FUNC(sub_8246D070) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D0B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D0E8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D128) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D170) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D1B0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D1E0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D220) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// To give one of these functions a real model, take its placeholder away when the model is added.
// Two definitions of the same name clash at link time. The table row can stay as it is, because it
// refers to the function by name only.
PPC_FUNC(sub_8246D260) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D290) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D2C0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D300) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D340) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D370) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Around here the guest functions stand 0x20 bytes apart: 0x8246D370, 0x8246D390, 0x8246D3B0 and
// so on up to 0x8246D430. PowerPC instructions are four bytes long, so at most eight fit between
// one start and the next.
PPC_FUNC(sub_8246D390) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D3B0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D3D0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D3F0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D410) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D430) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D488) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D550) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D5F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D628) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D648) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D680) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D6B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D6F0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The counter does not record which placeholder ran. A test that wants to know whether this
// address was reached has to make that call alone between two readings of the count.
PPC_FUNC(sub_8246D848) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D870) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D8A0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D8D0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D900) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D930) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D960) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D990) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246D9B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// A linker that folds identical code may give several of these functions the same host address.
// Tell them apart by the guest address in the table row and not by comparing function pointers.
PPC_FUNC(sub_8246D9E0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DA10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DA40) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DA70) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DAA0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DAD0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DB00) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DBC8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The widest gap in the run lies just before this function: 0x8246DED8 minus 0x8246DBC8 is 0x310
// bytes.
PPC_FUNC(sub_8246DED8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DF10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DF48) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DF80) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DFB8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246DFE8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E008) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E038) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E070) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E0A0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E0D0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E0F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E128) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E160) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E190) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E1C0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E1F0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E240) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Since nothing is written to guest memory, a guest function replaced this way leaves no trace
// apart from the count and r3. State that guest code expects the call to set up stays as it was.
PPC_FUNC(sub_8246E330) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E3C8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E4B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E550) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E5A8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E640) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E6B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E760) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E800) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E880) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E900) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E970) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246E9C0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246EA10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246EA60) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246EAB8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246EB10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8246EB68) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// This ends the run. The next higher address with a row is 0x8246EF10, 0x350 bytes further on, and
// its placeholder is already defined near the top.
PPC_FUNC(sub_8246EBC0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

namespace cvn::generated {

// The rows rise strictly by guest address, with no address listed twice; keep both properties when
// adding one. The image record receives only this array and no row count, so the closing row of
// zero and null is what marks the end. It must stay last, because a walk that stops at the null
// function would miss any row after it, and without it would run past the array.
const rex::PPCFuncMapping kGuestFunctionTable[] = {
    {0x82110000, sub_82110000},
    {0x82110040, sub_82110040},
    {0x821101F8, sub_821101F8},
    {0x82111298, sub_82111298},
    {0x82111868, sub_82111868},
    {0x821AA278, sub_821AA278},
    {0x821E6708, sub_821E6708},
    {0x821E6E20, sub_821E6E20},
    {0x821E7070, sub_821E7070},
    {0x821E8CC8, sub_821E8CC8},
    {0x821EA3C8, sub_821EA3C8},
    {0x8233AD90, sub_8233AD90},
    {0x8233C588, sub_8233C588},
    {0x82344378, sub_82344378},
    {0x82344CB0, sub_82344CB0},
    {0x823453A8, sub_823453A8},
    {0x823556B0, sub_823556B0},
    {0x82355708, sub_82355708},
    {0x82355768, sub_82355768},
    {0x82355788, sub_82355788},
    {0x82355E70, sub_82355E70},
    {0x82355F50, sub_82355F50},
    {0x82355F60, sub_82355F60},
    {0x82356D68, sub_82356D68},
    {0x82356D70, sub_82356D70},
    {0x82356E58, sub_82356E58},
    {0x8235C380, sub_8235C380},
    {0x8235C6A8, sub_8235C6A8},
    {0x82374D50, sub_82374D50},
    {0x8238D848, sub_8238D848},
    {0x82390570, sub_82390570},
    {0x823CF578, sub_823CF578},
    {0x823DC040, sub_823DC040},
    {0x823F51E8, sub_823F51E8},
    {0x82402150, sub_82402150},
    {0x82403A98, sub_82403A98},
    {0x82408A20, sub_82408A20},
    {0x82409678, sub_82409678},
    {0x8240DC10, sub_8240DC10},
    {0x82454420, sub_82454420},
    {0x82454450, sub_82454450},
    {0x82454558, sub_82454558},
    {0x82456B48, sub_82456B48},
    {0x82466A18, sub_82466A18},
    {0x82466A80, sub_82466A80},
    {0x82466A88, sub_82466A88},
    {0x82467240, sub_82467240},
    {0x8246C090, sub_8246C090},
    {0x8246C240, sub_8246C240},
    {0x8246C9F8, sub_8246C9F8},
    {0x8246CA28, sub_8246CA28},
    {0x8246CA58, sub_8246CA58},
    {0x8246CA98, sub_8246CA98},
    {0x8246CB28, sub_8246CB28},
    {0x8246CBB8, sub_8246CBB8},
    {0x8246CC48, sub_8246CC48},
    {0x8246CCD8, sub_8246CCD8},
    {0x8246CD48, sub_8246CD48},
    {0x8246CDB8, sub_8246CDB8},
    {0x8246CE28, sub_8246CE28},
    {0x8246CEC0, sub_8246CEC0},
    {0x8246CF28, sub_8246CF28},
    {0x8246CF58, sub_8246CF58},
    {0x8246D070, sub_8246D070},
    {0x8246D0B8, sub_8246D0B8},
    {0x8246D0E8, sub_8246D0E8},
    {0x8246D128, sub_8246D128},
    {0x8246D170, sub_8246D170},
    {0x8246D1B0, sub_8246D1B0},
    {0x8246D1E0, sub_8246D1E0},
    {0x8246D220, sub_8246D220},
    {0x8246D260, sub_8246D260},
    {0x8246D290, sub_8246D290},
    {0x8246D2C0, sub_8246D2C0},
    {0x8246D300, sub_8246D300},
    {0x8246D340, sub_8246D340},
    {0x8246D370, sub_8246D370},
    {0x8246D390, sub_8246D390},
    {0x8246D3B0, sub_8246D3B0},
    {0x8246D3D0, sub_8246D3D0},
    {0x8246D3F0, sub_8246D3F0},
    {0x8246D410, sub_8246D410},
    {0x8246D430, sub_8246D430},
    {0x8246D488, sub_8246D488},
    {0x8246D550, sub_8246D550},
    {0x8246D5F8, sub_8246D5F8},
    {0x8246D628, sub_8246D628},
    {0x8246D648, sub_8246D648},
    {0x8246D680, sub_8246D680},
    {0x8246D6B8, sub_8246D6B8},
    {0x8246D6F0, sub_8246D6F0},
    {0x8246D848, sub_8246D848},
    {0x8246D870, sub_8246D870},
    {0x8246D8A0, sub_8246D8A0},
    {0x8246D8D0, sub_8246D8D0},
    {0x8246D900, sub_8246D900},
    {0x8246D930, sub_8246D930},
    {0x8246D960, sub_8246D960},
    {0x8246D990, sub_8246D990},
    {0x8246D9B8, sub_8246D9B8},
    {0x8246D9E0, sub_8246D9E0},
    {0x8246DA10, sub_8246DA10},
    {0x8246DA40, sub_8246DA40},
    {0x8246DA70, sub_8246DA70},
    {0x8246DAA0, sub_8246DAA0},
    {0x8246DAD0, sub_8246DAD0},
    {0x8246DB00, sub_8246DB00},
    {0x8246DBC8, sub_8246DBC8},
    {0x8246DED8, sub_8246DED8},
    {0x8246DF10, sub_8246DF10},
    {0x8246DF48, sub_8246DF48},
    {0x8246DF80, sub_8246DF80},
    {0x8246DFB8, sub_8246DFB8},
    {0x8246DFE8, sub_8246DFE8},
    {0x8246E008, sub_8246E008},
    {0x8246E038, sub_8246E038},
    {0x8246E070, sub_8246E070},
    {0x8246E0A0, sub_8246E0A0},
    {0x8246E0D0, sub_8246E0D0},
    {0x8246E0F8, sub_8246E0F8},
    {0x8246E128, sub_8246E128},
    {0x8246E160, sub_8246E160},
    {0x8246E190, sub_8246E190},
    {0x8246E1C0, sub_8246E1C0},
    {0x8246E1F0, sub_8246E1F0},
    {0x8246E240, sub_8246E240},
    {0x8246E330, sub_8246E330},
    {0x8246E3C8, sub_8246E3C8},
    {0x8246E4B8, sub_8246E4B8},
    {0x8246E550, sub_8246E550},
    {0x8246E5A8, sub_8246E5A8},
    {0x8246E640, sub_8246E640},
    {0x8246E6B8, sub_8246E6B8},
    {0x8246E760, sub_8246E760},
    {0x8246E800, sub_8246E800},
    {0x8246E880, sub_8246E880},
    {0x8246E900, sub_8246E900},
    {0x8246E970, sub_8246E970},
    {0x8246E9C0, sub_8246E9C0},
    {0x8246EA10, sub_8246EA10},
    {0x8246EA60, sub_8246EA60},
    {0x8246EAB8, sub_8246EAB8},
    {0x8246EB10, sub_8246EB10},
    {0x8246EB68, sub_8246EB68},
    {0x8246EBC0, sub_8246EBC0},
    {0x8246EF10, sub_8246EF10},
    {0x824719D0, sub_824719D0},
    {0x82475E00, sub_82475E00},
    {0x82475F10, sub_82475F10},
    {0x824761C0, sub_824761C0},
    {0x824764C8, sub_824764C8},
    {0x824766D8, sub_824766D8},
    {0x8247B570, sub_8247B570},
    {0x8247BB10, sub_8247BB10},
    {0x824864D0, sub_824864D0},
    {0x82486710, sub_82486710},
    {0x82486870, sub_82486870},
    {0x8248A0A0, sub_8248A0A0},
    {0x8248A2B8, sub_8248A2B8},
    {0x8248C688, sub_8248C688},
    {0x8248C808, sub_8248C808},
    {0x82494B40, sub_82494B40},
    {0x824B25C8, sub_824B25C8},
    {0x824B2630, sub_824B2630},
    {0x824E95F8, sub_824E95F8},
    {0x82525F58, sub_82525F58},
    {0x82526B90, sub_82526B90},
    {0x825465C0, sub_825465C0},
    {0x82549140, sub_82549140},
    {0x82550570, sub_82550570},
    {0x82550610, sub_82550610},
    {0x82550868, sub_82550868},
    {0x825544D0, sub_825544D0},
    {0x82555EB8, sub_82555EB8},
    {0x8255D6C0, sub_8255D6C0},
    {0x82598D98, sub_82598D98},
    {0x82599030, sub_82599030},
    {0x8259EAC8, sub_8259EAC8},
    {0x82619520, sub_82619520},
    {0x82827120, sub_82827120},
    {0x82827C40, sub_82827C40},
    {0x8282A150, sub_8282A150},
    {0, nullptr},
};

}  // namespace cvn::generated

namespace cvn {

// Callers get a reference to one shared, read-only record that lasts until the program ends, so
// they may keep it. The second game's file defines a function with this same name and signature,
// as well as a counter with the same name, so one linked program can contain only one of the two
// files.
const RecompiledImage& GetRecompiledImage() {
  // The record is built on the first call, and the language guarantees that this happens once even
  // if threads race. The first two numbers bound the table: 0x82110000 plus 0x7418CC is
  // 0x828518CC, and the last row, 0x8282A150, lies below that. The next two span 0x82000000 up to
  // 0x82CB0000, which encloses that range. Only three members are given here, so any that follow
  // take their defaults, unlike in the second game's record, which also passes a table of
  // generated bodies.
  static const RecompiledImage image{
      rex::PPCImageInfo{0x82110000, 0x7418CC, 0x82000000, 0xCB0000, generated::kGuestFunctionTable, 0, 0, 0},
      1,
      GameId::Cvn1,
  };
  return image;
}

}  // namespace cvn
