// The second game's hook table: exactly 128 rows, in report order. A row whose host function is
// null is not bound by this build yet: its guest function runs as generated.
#include <array>

#include "generated/cvn2/generated_functions.h"
#include "hooks/guest_hook_report.h"

namespace cvn {
namespace {

// Lists the guest functions of this game that have a hook row and hands the list out as a
// read-only view. A row's position is its identity: other units refer to rows by number, and the
// setter table is indexed by row minus 32. The host functions in rows 0 to 21 are defined in the
// frame, audio and save, memory and engine units of this directory, and the entries only take
// their addresses. Hooks without a row, such as the VdSwap import and the menu text loader, are
// bound by their definition and do not appear here.
constexpr size_t kCvn2HookRows = 128;

// Keep the order when editing: an inserted or removed row shifts all the later ones, and the row
// numbers at the line ends are not checked by the compiler. The array length rejects a row too
// many, but does not by itself catch one too few. Each bound row writes its guest function twice,
// as text and as a symbol, and nothing here compares the two. Labels are unique up to row 31; rows
// 32 to 127 share one label, so only the function name tells them apart. Row 32 pairs with element
// 0 of the setter rows and row 127 with element 95.
constexpr std::array<GuestHookEntry, kCvn2HookRows> kCvn2HookTable{{
    {"CVN_GUEST_PRESENT_CALLBACK", "sub_829C6410", sub_829C6410},  // 0
    {"CVN_GUEST_SWAP", "sub_829C6A98", sub_829C6A98},  // 1
    {"CVN_GUEST_WORLD_UPDATE", "sub_826011D8", sub_826011D8},  // 2
    {"CVN_GUEST_OPTIONS_INIT", "sub_82533548", sub_82533548},  // 3
    {"CVN_GUEST_FENCE_BEGIN", "sub_829BB820", sub_829BB820},  // 4
    {"CVN_GUEST_FENCE_POLL", "sub_829BB918", sub_829BB918},  // 5
    {"CVN_GUEST_AUDIO_RENDER", "sub_82A25E50", sub_82A25E50},  // 6
    {"CVN_GUEST_MEMCPY", "sub_82A616F0", sub_82A616F0},  // 7
    {"CVN_GUEST_MEMSET", "sub_82A61C20", sub_82A61C20},  // 8
    {"CVN_GUEST_PROFILE_READ", "sub_82A4EF08", sub_82A4EF08},  // 9
    {"CVN_GUEST_PROFILE_WRITE", "sub_82A4EF70", sub_82A4EF70},  // 10
    {"CVN_GUEST_CONTENT_CREATE", "sub_829AC488", sub_829AC488},  // 11
    {"CVN_GUEST_CONTENT_CLOSE", "sub_829AC518", sub_829AC518},  // 12
    {"CVN_GUEST_CONTENT_ENUMERATE", "sub_829AC528", sub_829AC528},  // 13
    {"CVN_GUEST_DEVICE_SELECTOR", "sub_829ACA80", sub_829ACA80},  // 14
    {"CVN_GUEST_MEMMOVE", "sub_82A65700", sub_82A65700},  // 15
    {"CVN_GUEST_ADD_REF", "sub_8228F700", sub_8228F700},  // 16
    {"CVN_GUEST_RELEASE", "sub_8228F638", sub_8228F638},  // 17
    {"CVN_GUEST_ASSIGN_REF", "sub_822163E8", sub_822163E8},  // 18
    {"CVN_GUEST_MATRIX_NEARLY_EQUAL", "sub_82282660", sub_82282660},  // 19
    {"CVN_GUEST_ADD_REF_IF_ANY", "sub_8228F728", sub_8228F728},  // 20
    {"CVN_GUEST_SWAP_REF", "sub_822911E0", sub_822911E0},  // 21
    {"CVN_GUEST_SET_VERTEX_DECLARATION", "sub_829C1DB8", nullptr},  // 22
    {"CVN_GUEST_SET_VERTEX_SHADER", "sub_829C1BE8", nullptr},  // 23
    {"CVN_GUEST_SET_PIXEL_SHADER", "sub_829C1A28", nullptr},  // 24
    {"CVN_GUEST_SET_STREAM_SOURCE", "sub_829BE740", nullptr},  // 25
    {"CVN_GUEST_SET_TEXTURE", "sub_829C6108", nullptr},  // 26
    {"CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", "sub_829C16E0", nullptr},  // 27
    {"CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", "sub_829C17B8", nullptr},  // 28
    {"CVN_GUEST_UPLOAD_REGISTERS", "sub_829D8C18", nullptr},  // 29
    {"CVN_GUEST_UPLOAD_ALU_CONSTANTS", "sub_829D8FB0", nullptr},  // 30
    {"CVN_GUEST_UPLOAD_FETCH_CONSTANTS", "sub_829D8E58", nullptr},  // 31
    {"CVN_TABLE_D3D_SETTER", "sub_829BC380", nullptr},  // 32
    {"CVN_TABLE_D3D_SETTER", "sub_829BC3B0", nullptr},  // 33
    {"CVN_TABLE_D3D_SETTER", "sub_829BC3E0", nullptr},  // 34
    {"CVN_TABLE_D3D_SETTER", "sub_829BC418", nullptr},  // 35
    {"CVN_TABLE_D3D_SETTER", "sub_829BC4A8", nullptr},  // 36
    {"CVN_TABLE_D3D_SETTER", "sub_829BC538", nullptr},  // 37
    {"CVN_TABLE_D3D_SETTER", "sub_829BC5C8", nullptr},  // 38
    {"CVN_TABLE_D3D_SETTER", "sub_829BC658", nullptr},  // 39
    {"CVN_TABLE_D3D_SETTER", "sub_829BC6C8", nullptr},  // 40
    {"CVN_TABLE_D3D_SETTER", "sub_829BC738", nullptr},  // 41
    {"CVN_TABLE_D3D_SETTER", "sub_829BC7A8", nullptr},  // 42
    {"CVN_TABLE_D3D_SETTER", "sub_829BC840", nullptr},  // 43
    {"CVN_TABLE_D3D_SETTER", "sub_829BC8A0", nullptr},  // 44
    {"CVN_TABLE_D3D_SETTER", "sub_829BC8D0", nullptr},  // 45
    {"CVN_TABLE_D3D_SETTER", "sub_829BCAA8", nullptr},  // 46
    {"CVN_TABLE_D3D_SETTER", "sub_829BCAE8", nullptr},  // 47
    {"CVN_TABLE_D3D_SETTER", "sub_829BCB18", nullptr},  // 48
    {"CVN_TABLE_D3D_SETTER", "sub_829BCB50", nullptr},  // 49
    {"CVN_TABLE_D3D_SETTER", "sub_829BCB90", nullptr},  // 50
    {"CVN_TABLE_D3D_SETTER", "sub_829BCBC8", nullptr},  // 51
    {"CVN_TABLE_D3D_SETTER", "sub_829BCBF8", nullptr},  // 52
    {"CVN_TABLE_D3D_SETTER", "sub_829BCC30", nullptr},  // 53
    {"CVN_TABLE_D3D_SETTER", "sub_829BCC68", nullptr},  // 54
    {"CVN_TABLE_D3D_SETTER", "sub_829BCC98", nullptr},  // 55
    {"CVN_TABLE_D3D_SETTER", "sub_829BCCC8", nullptr},  // 56
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD00", nullptr},  // 57
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD38", nullptr},  // 58
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD68", nullptr},  // 59
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD88", nullptr},  // 60
    {"CVN_TABLE_D3D_SETTER", "sub_829BCDA8", nullptr},  // 61
    {"CVN_TABLE_D3D_SETTER", "sub_829BCDC8", nullptr},  // 62
    {"CVN_TABLE_D3D_SETTER", "sub_829BCDE8", nullptr},  // 63
    {"CVN_TABLE_D3D_SETTER", "sub_829BCE08", nullptr},  // 64
    {"CVN_TABLE_D3D_SETTER", "sub_829BCE28", nullptr},  // 65
    {"CVN_TABLE_D3D_SETTER", "sub_829BCE88", nullptr},  // 66
    {"CVN_TABLE_D3D_SETTER", "sub_829BCF50", nullptr},  // 67
    {"CVN_TABLE_D3D_SETTER", "sub_829BCFF8", nullptr},  // 68
    {"CVN_TABLE_D3D_SETTER", "sub_829BD028", nullptr},  // 69
    {"CVN_TABLE_D3D_SETTER", "sub_829BD048", nullptr},  // 70
    {"CVN_TABLE_D3D_SETTER", "sub_829BD088", nullptr},  // 71
    {"CVN_TABLE_D3D_SETTER", "sub_829BD0C8", nullptr},  // 72
    {"CVN_TABLE_D3D_SETTER", "sub_829BD108", nullptr},  // 73
    {"CVN_TABLE_D3D_SETTER", "sub_829BD250", nullptr},  // 74
    {"CVN_TABLE_D3D_SETTER", "sub_829BD270", nullptr},  // 75
    {"CVN_TABLE_D3D_SETTER", "sub_829BD298", nullptr},  // 76
    {"CVN_TABLE_D3D_SETTER", "sub_829BD2C0", nullptr},  // 77
    {"CVN_TABLE_D3D_SETTER", "sub_829BD2E8", nullptr},  // 78
    {"CVN_TABLE_D3D_SETTER", "sub_829BD310", nullptr},  // 79
    {"CVN_TABLE_D3D_SETTER", "sub_829BD338", nullptr},  // 80
    {"CVN_TABLE_D3D_SETTER", "sub_829BD360", nullptr},  // 81
    {"CVN_TABLE_D3D_SETTER", "sub_829BD380", nullptr},  // 82
    {"CVN_TABLE_D3D_SETTER", "sub_829BD3A0", nullptr},  // 83
    {"CVN_TABLE_D3D_SETTER", "sub_829BD3C8", nullptr},  // 84
    {"CVN_TABLE_D3D_SETTER", "sub_829BD3F0", nullptr},  // 85
    {"CVN_TABLE_D3D_SETTER", "sub_829BD418", nullptr},  // 86
    {"CVN_TABLE_D3D_SETTER", "sub_829BD440", nullptr},  // 87
    {"CVN_TABLE_D3D_SETTER", "sub_829BD468", nullptr},  // 88
    {"CVN_TABLE_D3D_SETTER", "sub_829BD490", nullptr},  // 89
    {"CVN_TABLE_D3D_SETTER", "sub_829BD5B0", nullptr},  // 90
    {"CVN_TABLE_D3D_SETTER", "sub_829BD860", nullptr},  // 91
    {"CVN_TABLE_D3D_SETTER", "sub_829BD898", nullptr},  // 92
    {"CVN_TABLE_D3D_SETTER", "sub_829BD8D0", nullptr},  // 93
    {"CVN_TABLE_D3D_SETTER", "sub_829BD908", nullptr},  // 94
    {"CVN_TABLE_D3D_SETTER", "sub_829BD940", nullptr},  // 95
    {"CVN_TABLE_D3D_SETTER", "sub_829BD970", nullptr},  // 96
    {"CVN_TABLE_D3D_SETTER", "sub_829BD998", nullptr},  // 97
    {"CVN_TABLE_D3D_SETTER", "sub_829BD9C8", nullptr},  // 98
    {"CVN_TABLE_D3D_SETTER", "sub_829BD9F0", nullptr},  // 99
    {"CVN_TABLE_D3D_SETTER", "sub_829BDA20", nullptr},  // 100
    {"CVN_TABLE_D3D_SETTER", "sub_829BDA50", nullptr},  // 101
    {"CVN_TABLE_D3D_SETTER", "sub_829BDA78", nullptr},  // 102
    {"CVN_TABLE_D3D_SETTER", "sub_829BDAA8", nullptr},  // 103
    {"CVN_TABLE_D3D_SETTER", "sub_829BDB40", nullptr},  // 104
    {"CVN_TABLE_D3D_SETTER", "sub_829BDB70", nullptr},  // 105
    {"CVN_TABLE_D3D_SETTER", "sub_829BDBA0", nullptr},  // 106
    {"CVN_TABLE_D3D_SETTER", "sub_829BDBD0", nullptr},  // 107
    {"CVN_TABLE_D3D_SETTER", "sub_829BDC20", nullptr},  // 108
    {"CVN_TABLE_D3D_SETTER", "sub_829BDD20", nullptr},  // 109
    {"CVN_TABLE_D3D_SETTER", "sub_829BDDC8", nullptr},  // 110
    {"CVN_TABLE_D3D_SETTER", "sub_829BDEC8", nullptr},  // 111
    {"CVN_TABLE_D3D_SETTER", "sub_829BDF68", nullptr},  // 112
    {"CVN_TABLE_D3D_SETTER", "sub_829BDFC0", nullptr},  // 113
    {"CVN_TABLE_D3D_SETTER", "sub_829BE068", nullptr},  // 114
    {"CVN_TABLE_D3D_SETTER", "sub_829BE0E0", nullptr},  // 115
    {"CVN_TABLE_D3D_SETTER", "sub_829BE188", nullptr},  // 116
    {"CVN_TABLE_D3D_SETTER", "sub_829BE228", nullptr},  // 117
    {"CVN_TABLE_D3D_SETTER", "sub_829BE2A8", nullptr},  // 118
    {"CVN_TABLE_D3D_SETTER", "sub_829BE328", nullptr},  // 119
    {"CVN_TABLE_D3D_SETTER", "sub_829BE398", nullptr},  // 120
    {"CVN_TABLE_D3D_SETTER", "sub_829BE3E8", nullptr},  // 121
    {"CVN_TABLE_D3D_SETTER", "sub_829BE438", nullptr},  // 122
    {"CVN_TABLE_D3D_SETTER", "sub_829BE488", nullptr},  // 123
    {"CVN_TABLE_D3D_SETTER", "sub_829BE4E0", nullptr},  // 124
    {"CVN_TABLE_D3D_SETTER", "sub_829BE538", nullptr},  // 125
    {"CVN_TABLE_D3D_SETTER", "sub_829BE590", nullptr},  // 126
    {"CVN_TABLE_D3D_SETTER", "sub_829BE5E8", nullptr},  // 127
}};

}  // namespace

// Has external linkage and no game in its name, so a program can link just one such definition:
// the table is chosen by which game's unit is linked in. The view does not own the rows, but they
// have static storage, so it stays valid for the whole run and callers may keep it. It carries the
// length, 128, and includes the rows whose host function is null; a caller has to test that
// pointer before using it.
std::span<const GuestHookEntry> ProgramGuestHookTable() { return kCvn2HookTable; }

}  // namespace cvn
