// Written by scripts/gen_cvn1_stand_in.py from its tables; change them there.
// The base build's hook report table: 138 rows in report order. A row whose host
// function is null is not bound by this build yet: its guest function runs as generated.
#include <array>

#include "generated/cvn1/generated_functions.h"
#include "hooks/guest_hook_report.h"

namespace cvn {
namespace {

// Rows 0 to 31 name a host function, and rows 32 to 137 hold null. Rows 42 to 137 are the 96
// setters, the number kSetterCount gives. They share one report name, so the guest symbol in the
// second column is what tells them apart. Setter k belongs to row first_setter_row + k, which with
// the first setter at row 42 puts setter 5 at row 47, sub_8246CBB8, and setter 95 at row 137.
// Inserting, removing or swapping a row therefore shifts that pairing. The array size is written
// by hand: too many rows fail to compile, while too few leave empty entries at the end.
constexpr std::array<GuestHookEntry, 138> kHookTable{{
    {"CVN_GUEST_PRESENT_CALLBACK", "sub_8248A0A0", sub_8248A0A0},  // 0
    {"CVN_GUEST_SWAP", "sub_8248A2B8", sub_8248A2B8},  // 1
    {"CVN_GUEST_WORLD_UPDATE", "sub_821AA278", sub_821AA278},  // 2
    {"CVN_GUEST_OPTIONS_INIT", "sub_82111298", sub_82111298},  // 3
    {"CVN_GUEST_FENCE_BEGIN", "sub_8246C090", sub_8246C090},  // 4
    {"CVN_GUEST_FENCE_POLL", "sub_8246C240", sub_8246C240},  // 5
    {"CVN_GUEST_AUDIO_RENDER", "sub_82494B40", sub_82494B40},  // 6
    {"CVN_GUEST_MEMCPY", "sub_82827120", sub_82827120},  // 7
    {"CVN_GUEST_MEMSET", "sub_82827C40", sub_82827C40},  // 8
    {"CVN_GUEST_PROFILE_READ", "sub_824B25C8", sub_824B25C8},  // 9
    {"CVN_GUEST_PROFILE_WRITE", "sub_824B2630", sub_824B2630},  // 10
    {"CVN_GUEST_CONTENT_CREATE", "sub_82466A18", sub_82466A18},  // 11
    {"CVN_GUEST_CONTENT_CLOSE", "sub_82466A80", sub_82466A80},  // 12
    {"CVN_GUEST_CONTENT_ENUMERATE", "sub_82466A88", sub_82466A88},  // 13
    {"CVN_GUEST_DEVICE_SELECTOR", "sub_82467240", sub_82467240},  // 14
    {"CVN_GUEST_AUDIO_BARRIER", "sub_8248C808", sub_8248C808},  // 15
    {"CVN_GUEST_RESET_EVENT", "sub_8248C688", sub_8248C688},  // 16
    {"CVN_GUEST_MEMMOVE", "sub_8282A150", sub_8282A150},  // 17
    {"CVN_GUEST_ADD_REF", "sub_82525F58", sub_82525F58},  // 18
    {"CVN_GUEST_RELEASE", "sub_82549140", sub_82549140},  // 19
    {"CVN_GUEST_ASSIGN_REF", "sub_82550570", sub_82550570},  // 20
    {"CVN_GUEST_MATRIX_NEARLY_EQUAL", "sub_82598D98", sub_82598D98},  // 21
    {"CVN_GUEST_ASSIGN_ADOPTED_REF", "sub_82550610", sub_82550610},  // 22
    {"CVN_GUEST_AND_MASKS", "sub_8238D848", sub_8238D848},  // 23
    {"CVN_GUEST_INDEX_ALLOWED", "sub_824E95F8", sub_824E95F8},  // 24
    {"CVN_GUEST_IS_OF_TYPE", "sub_82526B90", sub_82526B90},  // 25
    {"CVN_GUEST_MATRIX_MULTIPLY", "sub_8259EAC8", sub_8259EAC8},  // 26
    {"CVN_GUEST_MATRIX_COPY", "sub_82599030", sub_82599030},  // 27
    {"CVN_GUEST_RELEASE_STRING", "sub_8235C6A8", sub_8235C6A8},  // 28
    {"CVN_GUEST_ASSIGN_STRING", "sub_82374D50", sub_82374D50},  // 29
    {"CVN_GUEST_RELEASE_RESOURCE", "sub_8247BB10", sub_8247BB10},  // 30
    {"CVN_GUEST_APPEND_REF", "sub_8255D6C0", sub_8255D6C0},  // 31
    {"CVN_GUEST_SET_VERTEX_DECLARATION", "sub_824766D8", nullptr},  // 32
    {"CVN_GUEST_SET_VERTEX_SHADER", "sub_824764C8", nullptr},  // 33
    {"CVN_GUEST_SET_PIXEL_SHADER", "sub_824761C0", nullptr},  // 34
    {"CVN_GUEST_SET_STREAM_SOURCE", "sub_8246EF10", nullptr},  // 35
    {"CVN_GUEST_SET_TEXTURE", "sub_824719D0", nullptr},  // 36
    {"CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", "sub_82475E00", nullptr},  // 37
    {"CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", "sub_82475F10", nullptr},  // 38
    {"CVN_GUEST_UPLOAD_REGISTERS", "sub_824864D0", nullptr},  // 39
    {"CVN_GUEST_UPLOAD_ALU_CONSTANTS", "sub_82486870", nullptr},  // 40
    {"CVN_GUEST_UPLOAD_FETCH_CONSTANTS", "sub_82486710", nullptr},  // 41
    {"CVN_TABLE_D3D_SETTER", "sub_8246C9F8", nullptr},  // 42
    {"CVN_TABLE_D3D_SETTER", "sub_8246CA28", nullptr},  // 43
    {"CVN_TABLE_D3D_SETTER", "sub_8246CA58", nullptr},  // 44
    {"CVN_TABLE_D3D_SETTER", "sub_8246CA98", nullptr},  // 45
    {"CVN_TABLE_D3D_SETTER", "sub_8246CB28", nullptr},  // 46
    {"CVN_TABLE_D3D_SETTER", "sub_8246CBB8", nullptr},  // 47
    {"CVN_TABLE_D3D_SETTER", "sub_8246CC48", nullptr},  // 48
    {"CVN_TABLE_D3D_SETTER", "sub_8246CCD8", nullptr},  // 49
    {"CVN_TABLE_D3D_SETTER", "sub_8246CD48", nullptr},  // 50
    {"CVN_TABLE_D3D_SETTER", "sub_8246CDB8", nullptr},  // 51
    {"CVN_TABLE_D3D_SETTER", "sub_8246CE28", nullptr},  // 52
    {"CVN_TABLE_D3D_SETTER", "sub_8246CEC0", nullptr},  // 53
    {"CVN_TABLE_D3D_SETTER", "sub_8246CF28", nullptr},  // 54
    {"CVN_TABLE_D3D_SETTER", "sub_8246CF58", nullptr},  // 55
    {"CVN_TABLE_D3D_SETTER", "sub_8246D070", nullptr},  // 56
    {"CVN_TABLE_D3D_SETTER", "sub_8246D0B8", nullptr},  // 57
    {"CVN_TABLE_D3D_SETTER", "sub_8246D0E8", nullptr},  // 58
    {"CVN_TABLE_D3D_SETTER", "sub_8246D128", nullptr},  // 59
    {"CVN_TABLE_D3D_SETTER", "sub_8246D170", nullptr},  // 60
    {"CVN_TABLE_D3D_SETTER", "sub_8246D1B0", nullptr},  // 61
    {"CVN_TABLE_D3D_SETTER", "sub_8246D1E0", nullptr},  // 62
    {"CVN_TABLE_D3D_SETTER", "sub_8246D220", nullptr},  // 63
    {"CVN_TABLE_D3D_SETTER", "sub_8246D260", nullptr},  // 64
    {"CVN_TABLE_D3D_SETTER", "sub_8246D290", nullptr},  // 65
    {"CVN_TABLE_D3D_SETTER", "sub_8246D2C0", nullptr},  // 66
    {"CVN_TABLE_D3D_SETTER", "sub_8246D300", nullptr},  // 67
    {"CVN_TABLE_D3D_SETTER", "sub_8246D340", nullptr},  // 68
    {"CVN_TABLE_D3D_SETTER", "sub_8246D370", nullptr},  // 69
    {"CVN_TABLE_D3D_SETTER", "sub_8246D390", nullptr},  // 70
    {"CVN_TABLE_D3D_SETTER", "sub_8246D3B0", nullptr},  // 71
    {"CVN_TABLE_D3D_SETTER", "sub_8246D3D0", nullptr},  // 72
    {"CVN_TABLE_D3D_SETTER", "sub_8246D3F0", nullptr},  // 73
    {"CVN_TABLE_D3D_SETTER", "sub_8246D410", nullptr},  // 74
    {"CVN_TABLE_D3D_SETTER", "sub_8246D430", nullptr},  // 75
    {"CVN_TABLE_D3D_SETTER", "sub_8246D488", nullptr},  // 76
    {"CVN_TABLE_D3D_SETTER", "sub_8246D550", nullptr},  // 77
    {"CVN_TABLE_D3D_SETTER", "sub_8246D5F8", nullptr},  // 78
    {"CVN_TABLE_D3D_SETTER", "sub_8246D628", nullptr},  // 79
    {"CVN_TABLE_D3D_SETTER", "sub_8246D648", nullptr},  // 80
    {"CVN_TABLE_D3D_SETTER", "sub_8246D680", nullptr},  // 81
    {"CVN_TABLE_D3D_SETTER", "sub_8246D6B8", nullptr},  // 82
    {"CVN_TABLE_D3D_SETTER", "sub_8246D6F0", nullptr},  // 83
    {"CVN_TABLE_D3D_SETTER", "sub_8246D848", nullptr},  // 84
    {"CVN_TABLE_D3D_SETTER", "sub_8246D870", nullptr},  // 85
    {"CVN_TABLE_D3D_SETTER", "sub_8246D8A0", nullptr},  // 86
    {"CVN_TABLE_D3D_SETTER", "sub_8246D8D0", nullptr},  // 87
    {"CVN_TABLE_D3D_SETTER", "sub_8246D900", nullptr},  // 88
    {"CVN_TABLE_D3D_SETTER", "sub_8246D930", nullptr},  // 89
    {"CVN_TABLE_D3D_SETTER", "sub_8246D960", nullptr},  // 90
    {"CVN_TABLE_D3D_SETTER", "sub_8246D990", nullptr},  // 91
    {"CVN_TABLE_D3D_SETTER", "sub_8246D9B8", nullptr},  // 92
    {"CVN_TABLE_D3D_SETTER", "sub_8246D9E0", nullptr},  // 93
    {"CVN_TABLE_D3D_SETTER", "sub_8246DA10", nullptr},  // 94
    {"CVN_TABLE_D3D_SETTER", "sub_8246DA40", nullptr},  // 95
    {"CVN_TABLE_D3D_SETTER", "sub_8246DA70", nullptr},  // 96
    {"CVN_TABLE_D3D_SETTER", "sub_8246DAA0", nullptr},  // 97
    {"CVN_TABLE_D3D_SETTER", "sub_8246DAD0", nullptr},  // 98
    {"CVN_TABLE_D3D_SETTER", "sub_8246DB00", nullptr},  // 99
    {"CVN_TABLE_D3D_SETTER", "sub_8246DBC8", nullptr},  // 100
    {"CVN_TABLE_D3D_SETTER", "sub_8246DED8", nullptr},  // 101
    {"CVN_TABLE_D3D_SETTER", "sub_8246DF10", nullptr},  // 102
    {"CVN_TABLE_D3D_SETTER", "sub_8246DF48", nullptr},  // 103
    {"CVN_TABLE_D3D_SETTER", "sub_8246DF80", nullptr},  // 104
    {"CVN_TABLE_D3D_SETTER", "sub_8246DFB8", nullptr},  // 105
    {"CVN_TABLE_D3D_SETTER", "sub_8246DFE8", nullptr},  // 106
    {"CVN_TABLE_D3D_SETTER", "sub_8246E008", nullptr},  // 107
    {"CVN_TABLE_D3D_SETTER", "sub_8246E038", nullptr},  // 108
    {"CVN_TABLE_D3D_SETTER", "sub_8246E070", nullptr},  // 109
    {"CVN_TABLE_D3D_SETTER", "sub_8246E0A0", nullptr},  // 110
    {"CVN_TABLE_D3D_SETTER", "sub_8246E0D0", nullptr},  // 111
    {"CVN_TABLE_D3D_SETTER", "sub_8246E0F8", nullptr},  // 112
    {"CVN_TABLE_D3D_SETTER", "sub_8246E128", nullptr},  // 113
    {"CVN_TABLE_D3D_SETTER", "sub_8246E160", nullptr},  // 114
    {"CVN_TABLE_D3D_SETTER", "sub_8246E190", nullptr},  // 115
    {"CVN_TABLE_D3D_SETTER", "sub_8246E1C0", nullptr},  // 116
    {"CVN_TABLE_D3D_SETTER", "sub_8246E1F0", nullptr},  // 117
    {"CVN_TABLE_D3D_SETTER", "sub_8246E240", nullptr},  // 118
    {"CVN_TABLE_D3D_SETTER", "sub_8246E330", nullptr},  // 119
    {"CVN_TABLE_D3D_SETTER", "sub_8246E3C8", nullptr},  // 120
    {"CVN_TABLE_D3D_SETTER", "sub_8246E4B8", nullptr},  // 121
    {"CVN_TABLE_D3D_SETTER", "sub_8246E550", nullptr},  // 122
    {"CVN_TABLE_D3D_SETTER", "sub_8246E5A8", nullptr},  // 123
    {"CVN_TABLE_D3D_SETTER", "sub_8246E640", nullptr},  // 124
    {"CVN_TABLE_D3D_SETTER", "sub_8246E6B8", nullptr},  // 125
    {"CVN_TABLE_D3D_SETTER", "sub_8246E760", nullptr},  // 126
    {"CVN_TABLE_D3D_SETTER", "sub_8246E800", nullptr},  // 127
    {"CVN_TABLE_D3D_SETTER", "sub_8246E880", nullptr},  // 128
    {"CVN_TABLE_D3D_SETTER", "sub_8246E900", nullptr},  // 129
    {"CVN_TABLE_D3D_SETTER", "sub_8246E970", nullptr},  // 130
    {"CVN_TABLE_D3D_SETTER", "sub_8246E9C0", nullptr},  // 131
    {"CVN_TABLE_D3D_SETTER", "sub_8246EA10", nullptr},  // 132
    {"CVN_TABLE_D3D_SETTER", "sub_8246EA60", nullptr},  // 133
    {"CVN_TABLE_D3D_SETTER", "sub_8246EAB8", nullptr},  // 134
    {"CVN_TABLE_D3D_SETTER", "sub_8246EB10", nullptr},  // 135
    {"CVN_TABLE_D3D_SETTER", "sub_8246EB68", nullptr},  // 136
    {"CVN_TABLE_D3D_SETTER", "sub_8246EBC0", nullptr},  // 137
}};

}  // namespace

// The span views the constant array above without copying it. The array has static storage, so the
// view stays valid for the whole run and the caller has nothing to free. All 138 rows are handed
// out, including those with a null host function, so code that calls through an entry has to test
// that pointer first. Position in the span is the row number in the trailing comments, so
// filtering the rows here would break lookups by row.
std::span<const GuestHookEntry> ProgramGuestHookTable() { return kHookTable; }

}  // namespace cvn
