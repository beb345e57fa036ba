// The second game's hook table: exactly 128 rows, in report order. A row whose host function is
// null is not bound by this build yet: its guest function runs as generated.
#include <array>

#include "generated/cvn2/generated_functions.h"
#include "hooks/guest_hook_report.h"

namespace cvn {
namespace {

constexpr size_t kCvn2HookRows = 128;

constexpr std::array<GuestHookEntry, kCvn2HookRows> kCvn2HookTable{{
    {"CVN_GUEST_PRESENT_CALLBACK", "sub_829C6410", nullptr},  // 0
    {"CVN_GUEST_SWAP", "sub_829C6A98", nullptr},  // 1
    {"CVN_GUEST_WORLD_UPDATE", "sub_826011D8", nullptr},  // 2
    {"CVN_GUEST_OPTIONS_INIT", "sub_82533548", nullptr},  // 3
    {"CVN_GUEST_FENCE_BEGIN", "sub_829BB820", nullptr},  // 4
    {"CVN_GUEST_FENCE_POLL", "sub_829BB918", nullptr},  // 5
    {"CVN_GUEST_AUDIO_RENDER", "sub_82A25E50", nullptr},  // 6
    {"CVN_GUEST_MEMCPY", "sub_82A616F0", sub_82A616F0},  // 7
    {"CVN_GUEST_MEMSET", "sub_82A61C20", sub_82A61C20},  // 8
    {"CVN_GUEST_PROFILE_READ", "sub_82A4EF08", nullptr},  // 9
    {"CVN_GUEST_PROFILE_WRITE", "sub_82A4EF70", nullptr},  // 10
    {"CVN_GUEST_CONTENT_CREATE", "sub_829AC488", nullptr},  // 11
    {"CVN_GUEST_CONTENT_CLOSE", "sub_829AC518", nullptr},  // 12
    {"CVN_GUEST_CONTENT_ENUMERATE", "sub_829AC528", nullptr},  // 13
    {"CVN_GUEST_DEVICE_SELECTOR", "sub_829ACA80", nullptr},  // 14
    {"CVN_GUEST_MEMMOVE", "sub_82A65700", sub_82A65700},  // 15
    {"CVN_GUEST_ADD_REF", "sub_8228F700", sub_8228F700},  // 16
    {"CVN_GUEST_RELEASE", "sub_8228F638", sub_8228F638},  // 17
    {"CVN_GUEST_ASSIGN_REF", "sub_822163E8", sub_822163E8},  // 18
    {"CVN_GUEST_MATRIX_NEARLY_EQUAL", "sub_82282660", sub_82282660},  // 19
    {"CVN_GUEST_ADD_REF_IF_ANY", "sub_8228F728", sub_8228F728},  // 20
    {"CVN_GUEST_SWAP_REF", "sub_822911E0", sub_822911E0},  // 21
    {"CVN_GUEST_SET_VERTEX_DECLARATION", "sub_829C1DB8", sub_829C1DB8},  // 22
    {"CVN_GUEST_SET_VERTEX_SHADER", "sub_829C1BE8", sub_829C1BE8},  // 23
    {"CVN_GUEST_SET_PIXEL_SHADER", "sub_829C1A28", sub_829C1A28},  // 24
    {"CVN_GUEST_SET_STREAM_SOURCE", "sub_829BE740", sub_829BE740},  // 25
    {"CVN_GUEST_SET_TEXTURE", "sub_829C6108", sub_829C6108},  // 26
    {"CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", "sub_829C16E0", sub_829C16E0},  // 27
    {"CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", "sub_829C17B8", sub_829C17B8},  // 28
    {"CVN_GUEST_UPLOAD_REGISTERS", "sub_829D8C18", sub_829D8C18},  // 29
    {"CVN_GUEST_UPLOAD_ALU_CONSTANTS", "sub_829D8FB0", sub_829D8FB0},  // 30
    {"CVN_GUEST_UPLOAD_FETCH_CONSTANTS", "sub_829D8E58", sub_829D8E58},  // 31
    {"CVN_TABLE_D3D_SETTER", "sub_829BC380", sub_829BC380},  // 32
    {"CVN_TABLE_D3D_SETTER", "sub_829BC3B0", sub_829BC3B0},  // 33
    {"CVN_TABLE_D3D_SETTER", "sub_829BC3E0", sub_829BC3E0},  // 34
    {"CVN_TABLE_D3D_SETTER", "sub_829BC418", sub_829BC418},  // 35
    {"CVN_TABLE_D3D_SETTER", "sub_829BC4A8", sub_829BC4A8},  // 36
    {"CVN_TABLE_D3D_SETTER", "sub_829BC538", sub_829BC538},  // 37
    {"CVN_TABLE_D3D_SETTER", "sub_829BC5C8", sub_829BC5C8},  // 38
    {"CVN_TABLE_D3D_SETTER", "sub_829BC658", sub_829BC658},  // 39
    {"CVN_TABLE_D3D_SETTER", "sub_829BC6C8", sub_829BC6C8},  // 40
    {"CVN_TABLE_D3D_SETTER", "sub_829BC738", sub_829BC738},  // 41
    {"CVN_TABLE_D3D_SETTER", "sub_829BC7A8", sub_829BC7A8},  // 42
    {"CVN_TABLE_D3D_SETTER", "sub_829BC840", sub_829BC840},  // 43
    {"CVN_TABLE_D3D_SETTER", "sub_829BC8A0", sub_829BC8A0},  // 44
    {"CVN_TABLE_D3D_SETTER", "sub_829BC8D0", sub_829BC8D0},  // 45
    {"CVN_TABLE_D3D_SETTER", "sub_829BCAA8", sub_829BCAA8},  // 46
    {"CVN_TABLE_D3D_SETTER", "sub_829BCAE8", sub_829BCAE8},  // 47
    {"CVN_TABLE_D3D_SETTER", "sub_829BCB18", sub_829BCB18},  // 48
    {"CVN_TABLE_D3D_SETTER", "sub_829BCB50", sub_829BCB50},  // 49
    {"CVN_TABLE_D3D_SETTER", "sub_829BCB90", sub_829BCB90},  // 50
    {"CVN_TABLE_D3D_SETTER", "sub_829BCBC8", sub_829BCBC8},  // 51
    {"CVN_TABLE_D3D_SETTER", "sub_829BCBF8", sub_829BCBF8},  // 52
    {"CVN_TABLE_D3D_SETTER", "sub_829BCC30", sub_829BCC30},  // 53
    {"CVN_TABLE_D3D_SETTER", "sub_829BCC68", sub_829BCC68},  // 54
    {"CVN_TABLE_D3D_SETTER", "sub_829BCC98", sub_829BCC98},  // 55
    {"CVN_TABLE_D3D_SETTER", "sub_829BCCC8", sub_829BCCC8},  // 56
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD00", sub_829BCD00},  // 57
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD38", sub_829BCD38},  // 58
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD68", sub_829BCD68},  // 59
    {"CVN_TABLE_D3D_SETTER", "sub_829BCD88", sub_829BCD88},  // 60
    {"CVN_TABLE_D3D_SETTER", "sub_829BCDA8", sub_829BCDA8},  // 61
    {"CVN_TABLE_D3D_SETTER", "sub_829BCDC8", sub_829BCDC8},  // 62
    {"CVN_TABLE_D3D_SETTER", "sub_829BCDE8", sub_829BCDE8},  // 63
    {"CVN_TABLE_D3D_SETTER", "sub_829BCE08", sub_829BCE08},  // 64
    {"CVN_TABLE_D3D_SETTER", "sub_829BCE28", sub_829BCE28},  // 65
    {"CVN_TABLE_D3D_SETTER", "sub_829BCE88", sub_829BCE88},  // 66
    {"CVN_TABLE_D3D_SETTER", "sub_829BCF50", sub_829BCF50},  // 67
    {"CVN_TABLE_D3D_SETTER", "sub_829BCFF8", sub_829BCFF8},  // 68
    {"CVN_TABLE_D3D_SETTER", "sub_829BD028", sub_829BD028},  // 69
    {"CVN_TABLE_D3D_SETTER", "sub_829BD048", sub_829BD048},  // 70
    {"CVN_TABLE_D3D_SETTER", "sub_829BD088", sub_829BD088},  // 71
    {"CVN_TABLE_D3D_SETTER", "sub_829BD0C8", sub_829BD0C8},  // 72
    {"CVN_TABLE_D3D_SETTER", "sub_829BD108", sub_829BD108},  // 73
    {"CVN_TABLE_D3D_SETTER", "sub_829BD250", sub_829BD250},  // 74
    {"CVN_TABLE_D3D_SETTER", "sub_829BD270", sub_829BD270},  // 75
    {"CVN_TABLE_D3D_SETTER", "sub_829BD298", sub_829BD298},  // 76
    {"CVN_TABLE_D3D_SETTER", "sub_829BD2C0", sub_829BD2C0},  // 77
    {"CVN_TABLE_D3D_SETTER", "sub_829BD2E8", sub_829BD2E8},  // 78
    {"CVN_TABLE_D3D_SETTER", "sub_829BD310", sub_829BD310},  // 79
    {"CVN_TABLE_D3D_SETTER", "sub_829BD338", sub_829BD338},  // 80
    {"CVN_TABLE_D3D_SETTER", "sub_829BD360", sub_829BD360},  // 81
    {"CVN_TABLE_D3D_SETTER", "sub_829BD380", sub_829BD380},  // 82
    {"CVN_TABLE_D3D_SETTER", "sub_829BD3A0", sub_829BD3A0},  // 83
    {"CVN_TABLE_D3D_SETTER", "sub_829BD3C8", sub_829BD3C8},  // 84
    {"CVN_TABLE_D3D_SETTER", "sub_829BD3F0", sub_829BD3F0},  // 85
    {"CVN_TABLE_D3D_SETTER", "sub_829BD418", sub_829BD418},  // 86
    {"CVN_TABLE_D3D_SETTER", "sub_829BD440", sub_829BD440},  // 87
    {"CVN_TABLE_D3D_SETTER", "sub_829BD468", sub_829BD468},  // 88
    {"CVN_TABLE_D3D_SETTER", "sub_829BD490", sub_829BD490},  // 89
    {"CVN_TABLE_D3D_SETTER", "sub_829BD5B0", sub_829BD5B0},  // 90
    {"CVN_TABLE_D3D_SETTER", "sub_829BD860", sub_829BD860},  // 91
    {"CVN_TABLE_D3D_SETTER", "sub_829BD898", sub_829BD898},  // 92
    {"CVN_TABLE_D3D_SETTER", "sub_829BD8D0", sub_829BD8D0},  // 93
    {"CVN_TABLE_D3D_SETTER", "sub_829BD908", sub_829BD908},  // 94
    {"CVN_TABLE_D3D_SETTER", "sub_829BD940", sub_829BD940},  // 95
    {"CVN_TABLE_D3D_SETTER", "sub_829BD970", sub_829BD970},  // 96
    {"CVN_TABLE_D3D_SETTER", "sub_829BD998", sub_829BD998},  // 97
    {"CVN_TABLE_D3D_SETTER", "sub_829BD9C8", sub_829BD9C8},  // 98
    {"CVN_TABLE_D3D_SETTER", "sub_829BD9F0", sub_829BD9F0},  // 99
    {"CVN_TABLE_D3D_SETTER", "sub_829BDA20", sub_829BDA20},  // 100
    {"CVN_TABLE_D3D_SETTER", "sub_829BDA50", sub_829BDA50},  // 101
    {"CVN_TABLE_D3D_SETTER", "sub_829BDA78", sub_829BDA78},  // 102
    {"CVN_TABLE_D3D_SETTER", "sub_829BDAA8", sub_829BDAA8},  // 103
    {"CVN_TABLE_D3D_SETTER", "sub_829BDB40", sub_829BDB40},  // 104
    {"CVN_TABLE_D3D_SETTER", "sub_829BDB70", sub_829BDB70},  // 105
    {"CVN_TABLE_D3D_SETTER", "sub_829BDBA0", sub_829BDBA0},  // 106
    {"CVN_TABLE_D3D_SETTER", "sub_829BDBD0", sub_829BDBD0},  // 107
    {"CVN_TABLE_D3D_SETTER", "sub_829BDC20", sub_829BDC20},  // 108
    {"CVN_TABLE_D3D_SETTER", "sub_829BDD20", sub_829BDD20},  // 109
    {"CVN_TABLE_D3D_SETTER", "sub_829BDDC8", sub_829BDDC8},  // 110
    {"CVN_TABLE_D3D_SETTER", "sub_829BDEC8", sub_829BDEC8},  // 111
    {"CVN_TABLE_D3D_SETTER", "sub_829BDF68", sub_829BDF68},  // 112
    {"CVN_TABLE_D3D_SETTER", "sub_829BDFC0", sub_829BDFC0},  // 113
    {"CVN_TABLE_D3D_SETTER", "sub_829BE068", sub_829BE068},  // 114
    {"CVN_TABLE_D3D_SETTER", "sub_829BE0E0", sub_829BE0E0},  // 115
    {"CVN_TABLE_D3D_SETTER", "sub_829BE188", sub_829BE188},  // 116
    {"CVN_TABLE_D3D_SETTER", "sub_829BE228", sub_829BE228},  // 117
    {"CVN_TABLE_D3D_SETTER", "sub_829BE2A8", sub_829BE2A8},  // 118
    {"CVN_TABLE_D3D_SETTER", "sub_829BE328", sub_829BE328},  // 119
    {"CVN_TABLE_D3D_SETTER", "sub_829BE398", sub_829BE398},  // 120
    {"CVN_TABLE_D3D_SETTER", "sub_829BE3E8", sub_829BE3E8},  // 121
    {"CVN_TABLE_D3D_SETTER", "sub_829BE438", sub_829BE438},  // 122
    {"CVN_TABLE_D3D_SETTER", "sub_829BE488", sub_829BE488},  // 123
    {"CVN_TABLE_D3D_SETTER", "sub_829BE4E0", sub_829BE4E0},  // 124
    {"CVN_TABLE_D3D_SETTER", "sub_829BE538", sub_829BE538},  // 125
    {"CVN_TABLE_D3D_SETTER", "sub_829BE590", sub_829BE590},  // 126
    {"CVN_TABLE_D3D_SETTER", "sub_829BE5E8", sub_829BE5E8},  // 127
}};

}  // namespace

std::span<const GuestHookEntry> ProgramGuestHookTable() { return kCvn2HookTable; }

}  // namespace cvn
