// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The gold build's hook report table: 139 rows in report order. A row whose host
// function is null is not bound by this build yet: its guest function runs as generated.
#include <array>

#include "generated/cvn1-gold/generated_functions.h"
#include "hooks/guest_hook_report.h"

namespace cvn {
namespace {

// Gives the hook report a fixed list of the guest functions this build knows, pairing a report key
// and a guest symbol with a host function pointer, and hands it out as a span. Position carries
// meaning: rows 33 to 42 are the ten state hooks and rows 43 to 138 the 96 setters, so setter 37,
// sub_82485AC0, stands at 43 + 37 = 80. A row inserted earlier would also require a new
// first_setter_row in the device layout. The setters share one key, so only symbol or position
// tells them apart. Symbol string and function pointer are separate copies of a name and are not
// checked against each other.
constexpr std::array<GuestHookEntry, 139> kHookTable{{
    {"CVN_GUEST_PRESENT_CALLBACK", "sub_82497D00", sub_82497D00},  // 0
    {"CVN_GUEST_SWAP", "sub_82498340", sub_82498340},  // 1
    {"CVN_GUEST_WORLD_UPDATE", "sub_821BAE40", sub_821BAE40},  // 2
    {"CVN_GUEST_OPTIONS_INIT", "sub_821212A8", sub_821212A8},  // 3
    {"CVN_GUEST_FENCE_BEGIN", "sub_824844C0", sub_824844C0},  // 4
    {"CVN_GUEST_FENCE_POLL", "sub_82484670", sub_82484670},  // 5
    {"CVN_GUEST_AUDIO_RENDER", "sub_824AF110", sub_824AF110},  // 6
    {"CVN_GUEST_MEMCPY", "sub_828564E0", sub_828564E0},  // 7
    {"CVN_GUEST_MEMSET", "sub_82857020", sub_82857020},  // 8
    {"CVN_GUEST_PROFILE_READ", "sub_824CB818", sub_824CB818},  // 9
    {"CVN_GUEST_PROFILE_WRITE", "sub_824CB880", sub_824CB880},  // 10
    {"CVN_GUEST_CONTENT_CREATE", "sub_8247EDF0", sub_8247EDF0},  // 11
    {"CVN_GUEST_CONTENT_CLOSE", "sub_8247EE58", sub_8247EE58},  // 12
    {"CVN_GUEST_CONTENT_ENUMERATE", "sub_8247EE60", sub_8247EE60},  // 13
    {"CVN_GUEST_DEVICE_SELECTOR", "sub_8247F6C8", sub_8247F6C8},  // 14
    {"CVN_GUEST_AUDIO_BARRIER", "sub_824A6BA8", sub_824A6BA8},  // 15
    {"CVN_GUEST_RESET_EVENT", "sub_8282DE78", sub_8282DE78},  // 16
    {"CVN_GUEST_INDIRECT_TAIL_CALL", "sub_82839360", sub_82839360},  // 17
    {"CVN_GUEST_MEMMOVE", "sub_82859500", sub_82859500},  // 18
    {"CVN_GUEST_ADD_REF", "sub_82540AE0", sub_82540AE0},  // 19
    {"CVN_GUEST_RELEASE", "sub_82563BB8", sub_82563BB8},  // 20
    {"CVN_GUEST_ASSIGN_REF", "sub_8256B0D0", sub_8256B0D0},  // 21
    {"CVN_GUEST_MATRIX_NEARLY_EQUAL", "sub_825B3330", sub_825B3330},  // 22
    {"CVN_GUEST_ASSIGN_ADOPTED_REF", "sub_8256B170", sub_8256B170},  // 23
    {"CVN_GUEST_AND_MASKS", "sub_823A2C20", sub_823A2C20},  // 24
    {"CVN_GUEST_INDEX_ALLOWED", "sub_825027A8", sub_825027A8},  // 25
    {"CVN_GUEST_IS_OF_TYPE", "sub_82541718", sub_82541718},  // 26
    {"CVN_GUEST_MATRIX_MULTIPLY", "sub_825B9288", sub_825B9288},  // 27
    {"CVN_GUEST_MATRIX_COPY", "sub_825B35C8", sub_825B35C8},  // 28
    {"CVN_GUEST_RELEASE_STRING", "sub_82371918", sub_82371918},  // 29
    {"CVN_GUEST_ASSIGN_STRING", "sub_82389FE0", sub_82389FE0},  // 30
    {"CVN_GUEST_RELEASE_RESOURCE", "sub_82494898", sub_82494898},  // 31
    {"CVN_GUEST_APPEND_REF", "sub_82578180", sub_82578180},  // 32
    {"CVN_GUEST_SET_VERTEX_DECLARATION", "sub_8248F378", nullptr},  // 33
    {"CVN_GUEST_SET_VERTEX_SHADER", "sub_8248F160", nullptr},  // 34
    {"CVN_GUEST_SET_PIXEL_SHADER", "sub_8248EE60", nullptr},  // 35
    {"CVN_GUEST_SET_STREAM_SOURCE", "sub_82487220", nullptr},  // 36
    {"CVN_GUEST_SET_TEXTURE", "sub_8248A0A0", nullptr},  // 37
    {"CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", "sub_8248EA90", nullptr},  // 38
    {"CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", "sub_8248EB98", nullptr},  // 39
    {"CVN_GUEST_UPLOAD_REGISTERS", "sub_8249FC30", nullptr},  // 40
    {"CVN_GUEST_UPLOAD_ALU_CONSTANTS", "sub_8249FFD0", nullptr},  // 41
    {"CVN_GUEST_UPLOAD_FETCH_CONSTANTS", "sub_8249FE70", nullptr},  // 42
    {"CVN_TABLE_D3D_SETTER", "sub_82484E28", nullptr},  // 43
    {"CVN_TABLE_D3D_SETTER", "sub_82484E58", nullptr},  // 44
    {"CVN_TABLE_D3D_SETTER", "sub_82484E88", nullptr},  // 45
    {"CVN_TABLE_D3D_SETTER", "sub_82484EC0", nullptr},  // 46
    {"CVN_TABLE_D3D_SETTER", "sub_82484F50", nullptr},  // 47
    {"CVN_TABLE_D3D_SETTER", "sub_82484FE0", nullptr},  // 48
    {"CVN_TABLE_D3D_SETTER", "sub_82485070", nullptr},  // 49
    {"CVN_TABLE_D3D_SETTER", "sub_82485100", nullptr},  // 50
    {"CVN_TABLE_D3D_SETTER", "sub_82485170", nullptr},  // 51
    {"CVN_TABLE_D3D_SETTER", "sub_824851E0", nullptr},  // 52
    {"CVN_TABLE_D3D_SETTER", "sub_82485250", nullptr},  // 53
    {"CVN_TABLE_D3D_SETTER", "sub_824852E8", nullptr},  // 54
    {"CVN_TABLE_D3D_SETTER", "sub_82485350", nullptr},  // 55
    {"CVN_TABLE_D3D_SETTER", "sub_82485380", nullptr},  // 56
    {"CVN_TABLE_D3D_SETTER", "sub_82485548", nullptr},  // 57
    {"CVN_TABLE_D3D_SETTER", "sub_82485588", nullptr},  // 58
    {"CVN_TABLE_D3D_SETTER", "sub_824855B8", nullptr},  // 59
    {"CVN_TABLE_D3D_SETTER", "sub_824855F0", nullptr},  // 60
    {"CVN_TABLE_D3D_SETTER", "sub_82485630", nullptr},  // 61
    {"CVN_TABLE_D3D_SETTER", "sub_82485668", nullptr},  // 62
    {"CVN_TABLE_D3D_SETTER", "sub_82485698", nullptr},  // 63
    {"CVN_TABLE_D3D_SETTER", "sub_824856D0", nullptr},  // 64
    {"CVN_TABLE_D3D_SETTER", "sub_82485708", nullptr},  // 65
    {"CVN_TABLE_D3D_SETTER", "sub_82485738", nullptr},  // 66
    {"CVN_TABLE_D3D_SETTER", "sub_82485768", nullptr},  // 67
    {"CVN_TABLE_D3D_SETTER", "sub_824857A0", nullptr},  // 68
    {"CVN_TABLE_D3D_SETTER", "sub_824857D8", nullptr},  // 69
    {"CVN_TABLE_D3D_SETTER", "sub_82485808", nullptr},  // 70
    {"CVN_TABLE_D3D_SETTER", "sub_82485828", nullptr},  // 71
    {"CVN_TABLE_D3D_SETTER", "sub_82485848", nullptr},  // 72
    {"CVN_TABLE_D3D_SETTER", "sub_82485868", nullptr},  // 73
    {"CVN_TABLE_D3D_SETTER", "sub_82485888", nullptr},  // 74
    {"CVN_TABLE_D3D_SETTER", "sub_824858A8", nullptr},  // 75
    {"CVN_TABLE_D3D_SETTER", "sub_824858C8", nullptr},  // 76
    {"CVN_TABLE_D3D_SETTER", "sub_82485920", nullptr},  // 77
    {"CVN_TABLE_D3D_SETTER", "sub_824859E8", nullptr},  // 78
    {"CVN_TABLE_D3D_SETTER", "sub_82485A90", nullptr},  // 79
    {"CVN_TABLE_D3D_SETTER", "sub_82485AC0", nullptr},  // 80
    {"CVN_TABLE_D3D_SETTER", "sub_82485AE0", nullptr},  // 81
    {"CVN_TABLE_D3D_SETTER", "sub_82485B20", nullptr},  // 82
    {"CVN_TABLE_D3D_SETTER", "sub_82485B60", nullptr},  // 83
    {"CVN_TABLE_D3D_SETTER", "sub_82485BA0", nullptr},  // 84
    {"CVN_TABLE_D3D_SETTER", "sub_82485D00", nullptr},  // 85
    {"CVN_TABLE_D3D_SETTER", "sub_82485D20", nullptr},  // 86
    {"CVN_TABLE_D3D_SETTER", "sub_82485D48", nullptr},  // 87
    {"CVN_TABLE_D3D_SETTER", "sub_82485D70", nullptr},  // 88
    {"CVN_TABLE_D3D_SETTER", "sub_82485D98", nullptr},  // 89
    {"CVN_TABLE_D3D_SETTER", "sub_82485DC0", nullptr},  // 90
    {"CVN_TABLE_D3D_SETTER", "sub_82485DE8", nullptr},  // 91
    {"CVN_TABLE_D3D_SETTER", "sub_82485E10", nullptr},  // 92
    {"CVN_TABLE_D3D_SETTER", "sub_82485E30", nullptr},  // 93
    {"CVN_TABLE_D3D_SETTER", "sub_82485E50", nullptr},  // 94
    {"CVN_TABLE_D3D_SETTER", "sub_82485E78", nullptr},  // 95
    {"CVN_TABLE_D3D_SETTER", "sub_82485EA0", nullptr},  // 96
    {"CVN_TABLE_D3D_SETTER", "sub_82485EC8", nullptr},  // 97
    {"CVN_TABLE_D3D_SETTER", "sub_82485EF0", nullptr},  // 98
    {"CVN_TABLE_D3D_SETTER", "sub_82485F18", nullptr},  // 99
    {"CVN_TABLE_D3D_SETTER", "sub_82485F40", nullptr},  // 100
    {"CVN_TABLE_D3D_SETTER", "sub_82486060", nullptr},  // 101
    {"CVN_TABLE_D3D_SETTER", "sub_82486370", nullptr},  // 102
    {"CVN_TABLE_D3D_SETTER", "sub_824863A8", nullptr},  // 103
    {"CVN_TABLE_D3D_SETTER", "sub_824863E0", nullptr},  // 104
    {"CVN_TABLE_D3D_SETTER", "sub_82486418", nullptr},  // 105
    {"CVN_TABLE_D3D_SETTER", "sub_82486450", nullptr},  // 106
    {"CVN_TABLE_D3D_SETTER", "sub_82486480", nullptr},  // 107
    {"CVN_TABLE_D3D_SETTER", "sub_824864A8", nullptr},  // 108
    {"CVN_TABLE_D3D_SETTER", "sub_824864D8", nullptr},  // 109
    {"CVN_TABLE_D3D_SETTER", "sub_82486510", nullptr},  // 110
    {"CVN_TABLE_D3D_SETTER", "sub_82486540", nullptr},  // 111
    {"CVN_TABLE_D3D_SETTER", "sub_82486570", nullptr},  // 112
    {"CVN_TABLE_D3D_SETTER", "sub_82486598", nullptr},  // 113
    {"CVN_TABLE_D3D_SETTER", "sub_824865C8", nullptr},  // 114
    {"CVN_TABLE_D3D_SETTER", "sub_82486660", nullptr},  // 115
    {"CVN_TABLE_D3D_SETTER", "sub_82486690", nullptr},  // 116
    {"CVN_TABLE_D3D_SETTER", "sub_824866C0", nullptr},  // 117
    {"CVN_TABLE_D3D_SETTER", "sub_824866F0", nullptr},  // 118
    {"CVN_TABLE_D3D_SETTER", "sub_82486740", nullptr},  // 119
    {"CVN_TABLE_D3D_SETTER", "sub_82486830", nullptr},  // 120
    {"CVN_TABLE_D3D_SETTER", "sub_824868C8", nullptr},  // 121
    {"CVN_TABLE_D3D_SETTER", "sub_824869B8", nullptr},  // 122
    {"CVN_TABLE_D3D_SETTER", "sub_82486A50", nullptr},  // 123
    {"CVN_TABLE_D3D_SETTER", "sub_82486AA8", nullptr},  // 124
    {"CVN_TABLE_D3D_SETTER", "sub_82486B40", nullptr},  // 125
    {"CVN_TABLE_D3D_SETTER", "sub_82486BB8", nullptr},  // 126
    {"CVN_TABLE_D3D_SETTER", "sub_82486C60", nullptr},  // 127
    {"CVN_TABLE_D3D_SETTER", "sub_82486D00", nullptr},  // 128
    {"CVN_TABLE_D3D_SETTER", "sub_82486D80", nullptr},  // 129
    {"CVN_TABLE_D3D_SETTER", "sub_82486E00", nullptr},  // 130
    {"CVN_TABLE_D3D_SETTER", "sub_82486E70", nullptr},  // 131
    {"CVN_TABLE_D3D_SETTER", "sub_82486EC0", nullptr},  // 132
    {"CVN_TABLE_D3D_SETTER", "sub_82486F10", nullptr},  // 133
    {"CVN_TABLE_D3D_SETTER", "sub_82486F60", nullptr},  // 134
    {"CVN_TABLE_D3D_SETTER", "sub_82486FB8", nullptr},  // 135
    {"CVN_TABLE_D3D_SETTER", "sub_82487010", nullptr},  // 136
    {"CVN_TABLE_D3D_SETTER", "sub_82487068", nullptr},  // 137
    {"CVN_TABLE_D3D_SETTER", "sub_824870C0", nullptr},  // 138
}};

}  // namespace

// The span views the constant array without copying it. The array has static storage, so the view
// stays valid for the whole run and the caller has nothing to free. Its length is the declared
// 139, made up of 33 + 10 + 96 rows, and an index into it is the row number in the comments above.
// The declared length does not shrink when a row is removed, so the count has to be changed too,
// or an empty entry would be reported at the end. The name carries no build, so a program links
// one such table.
std::span<const GuestHookEntry> ProgramGuestHookTable() { return kHookTable; }

}  // namespace cvn
