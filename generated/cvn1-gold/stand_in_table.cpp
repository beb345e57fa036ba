// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// Stand-in generated code of the first game, gold build: its image record, its guest
// function table and the placeholder functions of guest code no hook needs a model of.
#include <atomic>

#include "core/recompiled_image.h"
#include "generated_functions.h"

namespace cvn::generated {
// One counter shared by the 109 placeholder bodies below. A call of one of them adds exactly one,
// so the value is a total and cannot tell which address was reached. It is zero before any dynamic
// initialisation runs and nothing here resets it, so to measure a stretch of work, read it before
// and after and subtract. Being unsigned it wraps: from 0xFFFFFFFF one more call gives 0, and the
// 32-bit difference is still 1.
std::atomic<uint32_t> g_placeholder_calls{0};
}  // namespace cvn::generated

// The pattern for the bodies that follow: count the call, then answer zero in r3. Guest memory
// behind base is not touched and no other register is written, so a caller that passes the address
// of a result to be filled in finds that memory as it was. The gold frame's kEdition names this
// address as the second of its dispatch targets, so the two must move together.
PPC_FUNC(sub_82120000) {
  // Relaxed order is enough because the counter guards no other data. The atomic add keeps two
  // threads from losing a count, but a reader that sees the new value learns nothing about other
  // writes made by the calling thread.
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  // In the PowerPC calling convention r3 carries both the first argument and the integer result,
  // so this write drops the argument and hands the caller 0.
  ctx.r3 = 0;
}
// kEdition uses this address twice, as its placeholder and as the first dispatch target, so a
// change here has to be matched in both places.
PPC_FUNC(sub_82120040) {
  // The counter needs its full name because these bodies are defined outside the namespace that
  // holds it.
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Third of the dispatch targets in kEdition. The fourth, 0x82120080, is the type getter, which
// loads a real result from guest memory and leaves the counter alone, so calling the four targets
// once each raises the total by three, not four.
PPC_FUNC(sub_821201F8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The ten bodies from here to sub_8249FE70 are not in address order: 0x8248F378 comes before
// 0x8248F160, for one. The order of definitions has no effect on a lookup, since the table below
// lists the same functions by address.
PPC_FUNC(sub_8248F378) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8248F160) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8248EE60) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// In the table this address comes directly after the long run that ends at 0x824870C0, although
// its body stands before that run here. Search for a function by its address, not by its
// neighbours.
PPC_FUNC(sub_82487220) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8248A0A0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  // The zero carries no type: a caller that wants a pointer sees null, one that wants a number
  // sees 0 and one that tests a flag sees false. Before a real function is replaced by a
  // placeholder, check that its callers can go on after such an answer.
  ctx.r3 = 0;
}
PPC_FUNC(sub_8248EA90) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8248EB98) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// This body and the next two are defined in the order 0x8249FC30, 0x8249FFD0, 0x8249FE70, while
// the table has 0x8249FE70 before 0x8249FFD0. Names copied from here into the table have to be
// sorted first.
PPC_FUNC(sub_8249FC30) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8249FFD0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_8249FE70) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// From here to sub_824870C0 the 96 bodies rise by address, and their table entries form one
// unbroken run in the same order, so the two lists can be checked side by side. A body without an
// entry would still compile and link but could not be found through the table, whereas an entry
// whose function has no definition fails at link time.
PPC_FUNC(sub_82484E28) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The numbers in the names are guest addresses, not host ones. This one lies 0x30 past
// sub_82484E28, room for twelve four-byte guest instructions, and that distance has no bearing on
// the size of the host bodies.
PPC_FUNC(sub_82484E58) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82484E88) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82484EC0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82484F50) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82484FE0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485070) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485100) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485170) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824851E0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485250) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824852E8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485350) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485380) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// A direct call by name and a call through the table's pointer both arrive in this one body, so
// both are counted in the same way.
PPC_FUNC(sub_82485548) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485588) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824855B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824855F0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485630) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485668) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485698) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824856D0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Neither step depends on the other within a thread, but both have to happen. Without the add the
// call would go unnoticed; without the zero a caller that passed 0x1000 in r3 would get 0x1000
// back and could take its own argument for a result.
PPC_FUNC(sub_82485708) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485738) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485768) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824857A0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824857D8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485808) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485828) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485848) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485868) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485888) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824858A8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824858C8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The body calls no guest code, so one entry means one count, and control cannot come back into
// the guest before the function returns.
PPC_FUNC(sub_82485920) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824859E8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485A90) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485AC0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485AE0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485B20) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485B60) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485BA0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485D00) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485D20) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485D48) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485D70) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Bodies with the same content still need separate names. The table entry refers to this symbol,
// as a direct caller would, so merging the function into a neighbour would leave those references
// without a definition.
PPC_FUNC(sub_82485D98) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485DC0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485DE8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485E10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485E30) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485E50) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485E78) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485EA0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485EC8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485EF0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485F18) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82485F40) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// The step from the previous address is 0x120 here, from 0x82485F40 to 0x82486060, against 0x28
// for the step before it. Since the gaps are uneven, an address cannot be worked out from a
// position in the list, and the table has to spell out each one.
PPC_FUNC(sub_82486060) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486370) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824863A8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824863E0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486418) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486450) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486480) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824864A8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824864D8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486510) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486540) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486570) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486598) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824865C8) {
  // fetch_add returns the count from before the add. It is thrown away on purpose: the guest must
  // see zero in r3, not a number that changes from call to call.
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486660) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486690) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824866C0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824866F0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486740) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486830) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824868C8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_824869B8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486A50) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486AA8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// No state is kept between calls, so two threads may be in this body at once as long as they pass
// separate contexts; the atomic counter is then the only thing they share.
PPC_FUNC(sub_82486B40) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486BB8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486C60) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486D00) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486D80) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486E00) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486E70) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486EC0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486F10) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486F60) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82486FB8) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82487010) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
PPC_FUNC(sub_82487068) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}
// Last of the rising run. A new body may be defined anywhere among these, but its table entry
// belongs at its place by address and before the closing pair, because a scan that stops at that
// pair would not reach anything after it.
PPC_FUNC(sub_824870C0) {
  cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);
  ctx.r3 = 0;
}

namespace cvn::generated {

// Pairs a guest address with the host function that runs for it. The addresses rise strictly, with
// no duplicates, and should stay so for any reader that searches by halves. The function's name
// repeats the address, yet the compiler does not compare them: a pair such as {0x82120040,
// sub_82120000} would build and send calls to the wrong body. The array's length is lost once it
// is passed as a pointer, as GetRecompiledImage does, so the pair {0, nullptr} marks the end. It
// covers more than the placeholders; 0x821212A8 is one such entry.
const rex::PPCFuncMapping kGuestFunctionTable[] = {
    {0x82120000, sub_82120000},
    {0x82120040, sub_82120040},
    {0x821201F8, sub_821201F8},
    {0x821212A8, sub_821212A8},
    {0x82121898, sub_82121898},
    {0x821BAE40, sub_821BAE40},
    {0x821F7D28, sub_821F7D28},
    {0x821F8688, sub_821F8688},
    {0x821FA2C8, sub_821FA2C8},
    {0x821FB9F8, sub_821FB9F8},
    {0x8234F090, sub_8234F090},
    {0x823508A0, sub_823508A0},
    {0x82358780, sub_82358780},
    {0x82359080, sub_82359080},
    {0x82359770, sub_82359770},
    {0x8236A258, sub_8236A258},
    {0x8236A2B0, sub_8236A2B0},
    {0x8236A310, sub_8236A310},
    {0x8236A330, sub_8236A330},
    {0x8236AAD8, sub_8236AAD8},
    {0x8236ABB8, sub_8236ABB8},
    {0x8236ABC8, sub_8236ABC8},
    {0x8236BAC0, sub_8236BAC0},
    {0x8236BAC8, sub_8236BAC8},
    {0x8236BBB0, sub_8236BBB0},
    {0x823715F0, sub_823715F0},
    {0x82371918, sub_82371918},
    {0x82389FE0, sub_82389FE0},
    {0x823A2C20, sub_823A2C20},
    {0x823A5948, sub_823A5948},
    {0x823E5290, sub_823E5290},
    {0x823F1F78, sub_823F1F78},
    {0x8240B8B8, sub_8240B8B8},
    {0x82418C50, sub_82418C50},
    {0x8241A600, sub_8241A600},
    {0x8241F730, sub_8241F730},
    {0x82420268, sub_82420268},
    {0x82424738, sub_82424738},
    {0x8246C390, sub_8246C390},
    {0x8246C3C0, sub_8246C3C0},
    {0x8246C4C8, sub_8246C4C8},
    {0x8246EFD0, sub_8246EFD0},
    {0x8247EDF0, sub_8247EDF0},
    {0x8247EE58, sub_8247EE58},
    {0x8247EE60, sub_8247EE60},
    {0x8247F6C8, sub_8247F6C8},
    {0x824844C0, sub_824844C0},
    {0x82484670, sub_82484670},
    {0x82484E28, sub_82484E28},
    {0x82484E58, sub_82484E58},
    {0x82484E88, sub_82484E88},
    {0x82484EC0, sub_82484EC0},
    {0x82484F50, sub_82484F50},
    {0x82484FE0, sub_82484FE0},
    {0x82485070, sub_82485070},
    {0x82485100, sub_82485100},
    {0x82485170, sub_82485170},
    {0x824851E0, sub_824851E0},
    {0x82485250, sub_82485250},
    {0x824852E8, sub_824852E8},
    {0x82485350, sub_82485350},
    {0x82485380, sub_82485380},
    {0x82485548, sub_82485548},
    {0x82485588, sub_82485588},
    {0x824855B8, sub_824855B8},
    {0x824855F0, sub_824855F0},
    {0x82485630, sub_82485630},
    {0x82485668, sub_82485668},
    {0x82485698, sub_82485698},
    {0x824856D0, sub_824856D0},
    {0x82485708, sub_82485708},
    {0x82485738, sub_82485738},
    {0x82485768, sub_82485768},
    {0x824857A0, sub_824857A0},
    {0x824857D8, sub_824857D8},
    {0x82485808, sub_82485808},
    {0x82485828, sub_82485828},
    {0x82485848, sub_82485848},
    {0x82485868, sub_82485868},
    {0x82485888, sub_82485888},
    {0x824858A8, sub_824858A8},
    {0x824858C8, sub_824858C8},
    {0x82485920, sub_82485920},
    {0x824859E8, sub_824859E8},
    {0x82485A90, sub_82485A90},
    {0x82485AC0, sub_82485AC0},
    {0x82485AE0, sub_82485AE0},
    {0x82485B20, sub_82485B20},
    {0x82485B60, sub_82485B60},
    {0x82485BA0, sub_82485BA0},
    {0x82485D00, sub_82485D00},
    {0x82485D20, sub_82485D20},
    {0x82485D48, sub_82485D48},
    {0x82485D70, sub_82485D70},
    {0x82485D98, sub_82485D98},
    {0x82485DC0, sub_82485DC0},
    {0x82485DE8, sub_82485DE8},
    {0x82485E10, sub_82485E10},
    {0x82485E30, sub_82485E30},
    {0x82485E50, sub_82485E50},
    {0x82485E78, sub_82485E78},
    {0x82485EA0, sub_82485EA0},
    {0x82485EC8, sub_82485EC8},
    {0x82485EF0, sub_82485EF0},
    {0x82485F18, sub_82485F18},
    {0x82485F40, sub_82485F40},
    {0x82486060, sub_82486060},
    {0x82486370, sub_82486370},
    {0x824863A8, sub_824863A8},
    {0x824863E0, sub_824863E0},
    {0x82486418, sub_82486418},
    {0x82486450, sub_82486450},
    {0x82486480, sub_82486480},
    {0x824864A8, sub_824864A8},
    {0x824864D8, sub_824864D8},
    {0x82486510, sub_82486510},
    {0x82486540, sub_82486540},
    {0x82486570, sub_82486570},
    {0x82486598, sub_82486598},
    {0x824865C8, sub_824865C8},
    {0x82486660, sub_82486660},
    {0x82486690, sub_82486690},
    {0x824866C0, sub_824866C0},
    {0x824866F0, sub_824866F0},
    {0x82486740, sub_82486740},
    {0x82486830, sub_82486830},
    {0x824868C8, sub_824868C8},
    {0x824869B8, sub_824869B8},
    {0x82486A50, sub_82486A50},
    {0x82486AA8, sub_82486AA8},
    {0x82486B40, sub_82486B40},
    {0x82486BB8, sub_82486BB8},
    {0x82486C60, sub_82486C60},
    {0x82486D00, sub_82486D00},
    {0x82486D80, sub_82486D80},
    {0x82486E00, sub_82486E00},
    {0x82486E70, sub_82486E70},
    {0x82486EC0, sub_82486EC0},
    {0x82486F10, sub_82486F10},
    {0x82486F60, sub_82486F60},
    {0x82486FB8, sub_82486FB8},
    {0x82487010, sub_82487010},
    {0x82487068, sub_82487068},
    {0x824870C0, sub_824870C0},
    {0x82487220, sub_82487220},
    {0x8248A0A0, sub_8248A0A0},
    {0x8248EA90, sub_8248EA90},
    {0x8248EB98, sub_8248EB98},
    {0x8248EE60, sub_8248EE60},
    {0x8248F160, sub_8248F160},
    {0x8248F378, sub_8248F378},
    {0x824942F8, sub_824942F8},
    {0x82494898, sub_82494898},
    {0x82497D00, sub_82497D00},
    {0x82498340, sub_82498340},
    {0x8249FC30, sub_8249FC30},
    {0x8249FE70, sub_8249FE70},
    {0x8249FFD0, sub_8249FFD0},
    {0x824A6BA8, sub_824A6BA8},
    {0x824AF110, sub_824AF110},
    {0x824CB818, sub_824CB818},
    {0x824CB880, sub_824CB880},
    {0x825027A8, sub_825027A8},
    {0x82540AE0, sub_82540AE0},
    {0x82541718, sub_82541718},
    {0x82561018, sub_82561018},
    {0x82563BB8, sub_82563BB8},
    {0x8256B0D0, sub_8256B0D0},
    {0x8256B170, sub_8256B170},
    {0x8256B3C8, sub_8256B3C8},
    {0x8256F050, sub_8256F050},
    {0x82570A48, sub_82570A48},
    {0x82578180, sub_82578180},
    {0x825B3330, sub_825B3330},
    {0x825B35C8, sub_825B35C8},
    {0x825B9288, sub_825B9288},
    {0x82633D00, sub_82633D00},
    {0x8263AE38, sub_8263AE38},
    {0x8282DE78, sub_8282DE78},
    {0x82839360, sub_82839360},
    {0x828564E0, sub_828564E0},
    {0x82857020, sub_82857020},
    {0x82859500, sub_82859500},
    {0, nullptr},
};

}  // namespace cvn::generated

namespace cvn {

// Gives the program its one description of this build, tying the address ranges, the function
// table and the game's identity together. Callers get a const reference, so they share the record
// and cannot change it through that reference.
const RecompiledImage& GetRecompiledImage() {
  // The local static is built on the first call, and the language lets only one thread build it
  // while others wait. Taken as start and length, the first two numbers end at 0x82120000 +
  // 0x760ECC = 0x82880ECC, above the table's last address 0x82859500, and the next two end at
  // 0x82000000 + 0xD00000 = 0x82D00000, so the first range lies within the second. Keep the
  // table's addresses inside the first range when either is changed.
  static const RecompiledImage image{
      rex::PPCImageInfo{0x82120000, 0x760ECC, 0x82000000, 0xD00000, generated::kGuestFunctionTable, 0, 0, 0},
      1,
      GameId::Cvn1Gold,
  };
  // The reference stays valid until static objects are destroyed at exit, and the table it points
  // to lives in static storage as well, so callers need not copy either.
  return image;
}

}  // namespace cvn
