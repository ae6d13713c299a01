// Broadcaster groups (stations of each broadcast area) and the area preset
// table (stations receivable in each area code 10..62). Constant data.
#include "si/region_tables.h"

namespace {

// The group arrays follow one arithmetic pattern. The third value is 0x7FF0 minus 0x10 times the
// group number plus the first value: the entry that starts with 2 has 0x7FF0 - 0x10 + 2 = 0x7FE2.
// The eighth value is 0x80 plus eight times the first, so 2 gives 0x90, and the ninth is four
// times the group number minus 3, here 1. The fifth and tenth values are equal and number the
// entries on from group to group, here 182 to 189. Two entries of kGroup55 depart from the rule
// for the third value.
const ISDBT_BROADCASTER_ENTRY kGroup1[] = {
    {0, 0, 0x7FE0, 0, 182, 1, 0, 0x80, 0x01, 182}, {1, 0, 0x7FE1, 0, 183, 2, 0, 0x88, 0x01, 183},
    {2, 0, 0x7FE2, 0, 184, 4, 0, 0x90, 0x01, 184}, {3, 0, 0x7FE3, 0, 185, 6, 0, 0x98, 0x01, 185},
    {4, 0, 0x7FE4, 0, 186, 8, 0, 0xA0, 0x01, 186}, {5, 0, 0x7FE5, 0, 187, 5, 0, 0xA8, 0x01, 187},
    {6, 0, 0x7FE6, 0, 188, 7, 0, 0xB0, 0x01, 188}, {8, 0, 0x7FE8, 0, 189, 12, 0, 0xC0, 0x01, 189},
};
// The sixth value is the one that preset items repeat in their second place: {2, 10, 1} in kArea40
// matches the entry here whose sixth value is 10. It must stay unique within a group, or such a
// pair would match two entries. Areas 40 to 45 all use this group.
const ISDBT_BROADCASTER_ENTRY kGroup2[] = {
    {1, 0, 0x7FD1, 0, 190, 2, 0, 0x88, 0x05, 190},  {2, 0, 0x7FD2, 0, 191, 4, 0, 0x90, 0x05, 191},
    {3, 0, 0x7FD3, 0, 192, 6, 0, 0x98, 0x05, 192},  {4, 0, 0x7FD4, 0, 193, 8, 0, 0xA0, 0x05, 193},
    {5, 0, 0x7FD5, 0, 194, 10, 0, 0xA8, 0x05, 194},
};
// Used by areas 33, 38 and 39. The sixth value cannot be computed from the first: 1 to 5 go with
// 2, 1, 5, 6 and 4.
const ISDBT_BROADCASTER_ENTRY kGroup3[] = {
    {1, 0, 0x7FC1, 0, 195, 2, 0, 0x88, 0x09, 195}, {2, 0, 0x7FC2, 0, 196, 1, 0, 0x90, 0x09, 196},
    {3, 0, 0x7FC3, 0, 197, 5, 0, 0x98, 0x09, 197}, {4, 0, 0x7FC4, 0, 198, 6, 0, 0xA0, 0x09, 198},
    {5, 0, 0x7FC5, 0, 199, 4, 0, 0xA8, 0x09, 199},
};
// No preset item names group 4, so this array is reached through g_BroadcasterGroupTable alone.
// The ninth value is 4 * 4 - 3 = 13, written 0x0D.
const ISDBT_BROADCASTER_ENTRY kGroup4[] = {
    {2, 0, 0x7FB2, 0, 200, 1, 0, 0x90, 0x0D, 200}, {3, 0, 0x7FB3, 0, 201, 5, 0, 0x98, 0x0D, 201},
    {4, 0, 0x7FB4, 0, 202, 6, 0, 0xA0, 0x0D, 202}, {5, 0, 0x7FB5, 0, 203, 8, 0, 0xA8, 0x0D, 203},
    {6, 0, 0x7FB6, 0, 204, 7, 0, 0xB0, 0x0D, 204},
};
// Areas 47 and 52 take all five entries, sixth values 4 to 8, and put two stations of their own
// group before them.
const ISDBT_BROADCASTER_ENTRY kGroup5[] = {
    {2, 0, 0x7FA2, 0, 205, 4, 0, 0x90, 0x11, 205}, {3, 0, 0x7FA3, 0, 206, 5, 0, 0x98, 0x11, 206},
    {4, 0, 0x7FA4, 0, 207, 6, 0, 0xA0, 0x11, 207}, {5, 0, 0x7FA5, 0, 208, 7, 0, 0xA8, 0x11, 208},
    {6, 0, 0x7FA6, 0, 209, 8, 0, 0xB0, 0x11, 209},
};
// Areas 48 and 49 take these three entries. The running number stops at 212 and goes on with 213
// in kGroup10, because groups 7 to 9 have no array.
const ISDBT_BROADCASTER_ENTRY kGroup6[] = {
    {2, 0, 0x7F92, 0, 210, 8, 0, 0x90, 0x15, 210},
    {3, 0, 0x7F93, 0, 211, 6, 0, 0x98, 0x15, 211},
    {4, 0, 0x7F94, 0, 212, 1, 0, 0xA0, 0x15, 212},
};
// Groups 10 to 16 share one layout: first values 0 to 6 go with sixth values 3, 2, 1, 5, 6, 8 and
// 7. They differ only in the values derived from the group number and in the running number. Here
// the third value starts at 0x7FF0 - 0xA0 = 0x7F50.
const ISDBT_BROADCASTER_ENTRY kGroup10[] = {
    {0, 0, 0x7F50, 0, 213, 3, 0, 0x80, 0x25, 213}, {1, 0, 0x7F51, 0, 214, 2, 0, 0x88, 0x25, 214},
    {2, 0, 0x7F52, 0, 215, 1, 0, 0x90, 0x25, 215}, {3, 0, 0x7F53, 0, 216, 5, 0, 0x98, 0x25, 216},
    {4, 0, 0x7F54, 0, 217, 6, 0, 0xA0, 0x25, 217}, {5, 0, 0x7F55, 0, 218, 8, 0, 0xA8, 0x25, 218},
    {6, 0, 0x7F56, 0, 219, 7, 0, 0xB0, 0x25, 219},
};
const ISDBT_BROADCASTER_ENTRY kGroup11[] = {
    {0, 0, 0x7F40, 0, 220, 3, 0, 0x80, 0x29, 220}, {1, 0, 0x7F41, 0, 221, 2, 0, 0x88, 0x29, 221},
    {2, 0, 0x7F42, 0, 222, 1, 0, 0x90, 0x29, 222}, {3, 0, 0x7F43, 0, 223, 5, 0, 0x98, 0x29, 223},
    {4, 0, 0x7F44, 0, 224, 6, 0, 0xA0, 0x29, 224}, {5, 0, 0x7F45, 0, 225, 8, 0, 0xA8, 0x29, 225},
    {6, 0, 0x7F46, 0, 226, 7, 0, 0xB0, 0x29, 226},
};
const ISDBT_BROADCASTER_ENTRY kGroup12[] = {
    {0, 0, 0x7F30, 0, 227, 3, 0, 0x80, 0x2D, 227}, {1, 0, 0x7F31, 0, 228, 2, 0, 0x88, 0x2D, 228},
    {2, 0, 0x7F32, 0, 229, 1, 0, 0x90, 0x2D, 229}, {3, 0, 0x7F33, 0, 230, 5, 0, 0x98, 0x2D, 230},
    {4, 0, 0x7F34, 0, 231, 6, 0, 0xA0, 0x2D, 231}, {5, 0, 0x7F35, 0, 232, 8, 0, 0xA8, 0x2D, 232},
    {6, 0, 0x7F36, 0, 233, 7, 0, 0xB0, 0x2D, 233},
};
const ISDBT_BROADCASTER_ENTRY kGroup13[] = {
    {0, 0, 0x7F20, 0, 234, 3, 0, 0x80, 0x31, 234}, {1, 0, 0x7F21, 0, 235, 2, 0, 0x88, 0x31, 235},
    {2, 0, 0x7F22, 0, 236, 1, 0, 0x90, 0x31, 236}, {3, 0, 0x7F23, 0, 237, 5, 0, 0x98, 0x31, 237},
    {4, 0, 0x7F24, 0, 238, 6, 0, 0xA0, 0x31, 238}, {5, 0, 0x7F25, 0, 239, 8, 0, 0xA8, 0x31, 239},
    {6, 0, 0x7F26, 0, 240, 7, 0, 0xB0, 0x31, 240},
};
const ISDBT_BROADCASTER_ENTRY kGroup14[] = {
    {0, 0, 0x7F10, 0, 241, 3, 0, 0x80, 0x35, 241}, {1, 0, 0x7F11, 0, 242, 2, 0, 0x88, 0x35, 242},
    {2, 0, 0x7F12, 0, 243, 1, 0, 0x90, 0x35, 243}, {3, 0, 0x7F13, 0, 244, 5, 0, 0x98, 0x35, 244},
    {4, 0, 0x7F14, 0, 245, 6, 0, 0xA0, 0x35, 245}, {5, 0, 0x7F15, 0, 246, 8, 0, 0xA8, 0x35, 246},
    {6, 0, 0x7F16, 0, 247, 7, 0, 0xB0, 0x35, 247},
};
const ISDBT_BROADCASTER_ENTRY kGroup15[] = {
    {0, 0, 0x7F00, 0, 248, 3, 0, 0x80, 0x39, 248}, {1, 0, 0x7F01, 0, 249, 2, 0, 0x88, 0x39, 249},
    {2, 0, 0x7F02, 0, 250, 1, 0, 0x90, 0x39, 250}, {3, 0, 0x7F03, 0, 251, 5, 0, 0x98, 0x39, 251},
    {4, 0, 0x7F04, 0, 252, 6, 0, 0xA0, 0x39, 252}, {5, 0, 0x7F05, 0, 253, 8, 0, 0xA8, 0x39, 253},
    {6, 0, 0x7F06, 0, 254, 7, 0, 0xB0, 0x39, 254},
};
// The running number passes 255 in this group, so from the second entry on the fifth and tenth
// values no longer fit in eight bits. The third value starts at 0x7FF0 - 0x100 = 0x7EF0.
const ISDBT_BROADCASTER_ENTRY kGroup16[] = {
    {0, 0, 0x7EF0, 0, 255, 3, 0, 0x80, 0x3D, 255}, {1, 0, 0x7EF1, 0, 256, 2, 0, 0x88, 0x3D, 256},
    {2, 0, 0x7EF2, 0, 257, 1, 0, 0x90, 0x3D, 257}, {3, 0, 0x7EF3, 0, 258, 5, 0, 0x98, 0x3D, 258},
    {4, 0, 0x7EF4, 0, 259, 6, 0, 0xA0, 0x3D, 259}, {5, 0, 0x7EF5, 0, 260, 8, 0, 0xA8, 0x3D, 260},
    {6, 0, 0x7EF6, 0, 261, 7, 0, 0xB0, 0x3D, 261},
};
// The layout of the seven groups before ends here: there is no sixth value 6 or 7, and 4 appears
// instead. kArea17 has the same set, 1 to 5 and 8.
const ISDBT_BROADCASTER_ENTRY kGroup17[] = {
    {0, 0, 0x7EE0, 0, 262, 3, 0, 0x80, 0x41, 262}, {1, 0, 0x7EE1, 0, 263, 2, 0, 0x88, 0x41, 263},
    {2, 0, 0x7EE2, 0, 264, 1, 0, 0x90, 0x41, 264}, {3, 0, 0x7EE3, 0, 265, 8, 0, 0x98, 0x41, 265},
    {4, 0, 0x7EE4, 0, 266, 4, 0, 0xA0, 0x41, 266}, {5, 0, 0x7EE5, 0, 267, 5, 0, 0xA8, 0x41, 267},
};
const ISDBT_BROADCASTER_ENTRY kGroup18[] = {
    {0, 0, 0x7ED0, 0, 268, 1, 0, 0x80, 0x45, 268}, {1, 0, 0x7ED1, 0, 269, 2, 0, 0x88, 0x45, 269},
    {2, 0, 0x7ED2, 0, 270, 4, 0, 0x90, 0x45, 270}, {3, 0, 0x7ED3, 0, 271, 8, 0, 0x98, 0x45, 271},
    {4, 0, 0x7ED4, 0, 272, 5, 0, 0xA0, 0x45, 272},
};
// Groups 19, 30, 34 and 51 pair first values 0 to 5 with sixth values 1, 2, 4, 5, 6 and 8 in this
// rising order.
const ISDBT_BROADCASTER_ENTRY kGroup19[] = {
    {0, 0, 0x7EC0, 0, 273, 1, 0, 0x80, 0x49, 273}, {1, 0, 0x7EC1, 0, 274, 2, 0, 0x88, 0x49, 274},
    {2, 0, 0x7EC2, 0, 275, 4, 0, 0x90, 0x49, 275}, {3, 0, 0x7EC3, 0, 276, 5, 0, 0x98, 0x49, 276},
    {4, 0, 0x7EC4, 0, 277, 6, 0, 0xA0, 0x49, 277}, {5, 0, 0x7EC5, 0, 278, 8, 0, 0xA8, 0x49, 278},
};
// Holds the same set of sixth values as kGroup19 but in the order 1, 2, 6, 4, 8, 5, so the
// position of an entry does not tell its sixth value.
const ISDBT_BROADCASTER_ENTRY kGroup20[] = {
    {0, 0, 0x7EB0, 0, 279, 1, 0, 0x80, 0x4D, 279}, {1, 0, 0x7EB1, 0, 280, 2, 0, 0x88, 0x4D, 280},
    {2, 0, 0x7EB2, 0, 281, 6, 0, 0x90, 0x4D, 281}, {3, 0, 0x7EB3, 0, 282, 4, 0, 0x98, 0x4D, 282},
    {4, 0, 0x7EB4, 0, 283, 8, 0, 0xA0, 0x4D, 283}, {5, 0, 0x7EB5, 0, 284, 5, 0, 0xA8, 0x4D, 284},
};
const ISDBT_BROADCASTER_ENTRY kGroup21[] = {
    {0, 0, 0x7EA0, 0, 285, 1, 0, 0x80, 0x51, 285}, {1, 0, 0x7EA1, 0, 286, 2, 0, 0x88, 0x51, 286},
    {2, 0, 0x7EA2, 0, 287, 8, 0, 0x90, 0x51, 287}, {3, 0, 0x7EA3, 0, 288, 4, 0, 0x98, 0x51, 288},
    {4, 0, 0x7EA4, 0, 289, 5, 0, 0xA0, 0x51, 289}, {5, 0, 0x7EA5, 0, 290, 6, 0, 0xA8, 0x51, 290},
};
const ISDBT_BROADCASTER_ENTRY kGroup22[] = {
    {0, 0, 0x7E90, 0, 291, 3, 0, 0x80, 0x55, 291}, {1, 0, 0x7E91, 0, 292, 2, 0, 0x88, 0x55, 292},
    {2, 0, 0x7E92, 0, 293, 1, 0, 0x90, 0x55, 293}, {3, 0, 0x7E93, 0, 294, 6, 0, 0x98, 0x55, 294},
    {4, 0, 0x7E94, 0, 295, 5, 0, 0xA0, 0x55, 295},
};
// A group of one entry whose first value is 7: the third value is 0x7FF0 - 0x170 + 7 = 0x7E87 and
// the eighth 0x80 + 56 = 0xB8. Area 23 adds it to seven entries of group 1.
const ISDBT_BROADCASTER_ENTRY kGroup23[] = {
    {7, 0, 0x7E87, 0, 296, 9, 0, 0xB8, 0x59, 296},
};
// Groups 25 and 27 to 29 repeat this shape, also with sixth value 3. Group 1 has no entry with 3,
// so areas 24, 25 and 27 to 29 can mix both groups without using a number twice.
const ISDBT_BROADCASTER_ENTRY kGroup24[] = {
    {7, 0, 0x7E77, 0, 297, 3, 0, 0xB8, 0x5D, 297},
};
const ISDBT_BROADCASTER_ENTRY kGroup25[] = {
    {7, 0, 0x7E67, 0, 298, 3, 0, 0xB8, 0x61, 298},
};
// Unlike the single entries around it, this one has first value 0 and sixth value 1. Group 1 has a
// 1 as well, and kArea26 names this entry in place of that one.
const ISDBT_BROADCASTER_ENTRY kGroup26[] = {
    {0, 0, 0x7E50, 0, 299, 1, 0, 0x80, 0x65, 299},
};
const ISDBT_BROADCASTER_ENTRY kGroup27[] = {
    {7, 0, 0x7E47, 0, 300, 3, 0, 0xB8, 0x69, 300},
};
const ISDBT_BROADCASTER_ENTRY kGroup28[] = {
    {7, 0, 0x7E37, 0, 301, 3, 0, 0xB8, 0x6D, 301},
};
const ISDBT_BROADCASTER_ENTRY kGroup29[] = {
    {7, 0, 0x7E27, 0, 302, 3, 0, 0xB8, 0x71, 302},
};
const ISDBT_BROADCASTER_ENTRY kGroup30[] = {
    {0, 0, 0x7E10, 0, 303, 1, 0, 0x80, 0x75, 303}, {1, 0, 0x7E11, 0, 304, 2, 0, 0x88, 0x75, 304},
    {2, 0, 0x7E12, 0, 305, 4, 0, 0x90, 0x75, 305}, {3, 0, 0x7E13, 0, 306, 5, 0, 0x98, 0x75, 306},
    {4, 0, 0x7E14, 0, 307, 6, 0, 0xA0, 0x75, 307}, {5, 0, 0x7E15, 0, 308, 8, 0, 0xA8, 0x75, 308},
};
// The sixth values run 1, 2, 6, 8, 4, 5, the same order as in kGroup35.
const ISDBT_BROADCASTER_ENTRY kGroup31[] = {
    {0, 0, 0x7E00, 0, 309, 1, 0, 0x80, 0x79, 309}, {1, 0, 0x7E01, 0, 310, 2, 0, 0x88, 0x79, 310},
    {2, 0, 0x7E02, 0, 311, 6, 0, 0x90, 0x79, 311}, {3, 0, 0x7E03, 0, 312, 8, 0, 0x98, 0x79, 312},
    {4, 0, 0x7E04, 0, 313, 4, 0, 0xA0, 0x79, 313}, {5, 0, 0x7E05, 0, 314, 5, 0, 0xA8, 0x79, 314},
};
const ISDBT_BROADCASTER_ENTRY kGroup32[] = {
    {0, 0, 0x7DF0, 0, 315, 1, 0, 0x80, 0x7D, 315},
    {1, 0, 0x7DF1, 0, 316, 2, 0, 0x88, 0x7D, 316},
    {2, 0, 0x7DF2, 0, 317, 4, 0, 0x90, 0x7D, 317},
    {3, 0, 0x7DF3, 0, 318, 6, 0, 0x98, 0x7D, 318},
};
// First values jump from 0 to 6, and the third and eighth values jump with them: 0x7DE0 to 0x7DE6
// and 0x80 to 0xB0. Groups 38 to 45 have the same gap, so an array index must not be taken for the
// first value.
const ISDBT_BROADCASTER_ENTRY kGroup33[] = {
    {0, 0, 0x7DE0, 0, 319, 3, 0, 0x80, 0x81, 319},
    {6, 0, 0x7DE6, 0, 320, 10, 0, 0xB0, 0x81, 320},
};
const ISDBT_BROADCASTER_ENTRY kGroup34[] = {
    {0, 0, 0x7DD0, 0, 321, 1, 0, 0x80, 0x85, 321}, {1, 0, 0x7DD1, 0, 322, 2, 0, 0x88, 0x85, 322},
    {2, 0, 0x7DD2, 0, 323, 4, 0, 0x90, 0x85, 323}, {3, 0, 0x7DD3, 0, 324, 5, 0, 0x98, 0x85, 324},
    {4, 0, 0x7DD4, 0, 325, 6, 0, 0xA0, 0x85, 325}, {5, 0, 0x7DD5, 0, 326, 8, 0, 0xA8, 0x85, 326},
};
const ISDBT_BROADCASTER_ENTRY kGroup35[] = {
    {0, 0, 0x7DC0, 0, 327, 1, 0, 0x80, 0x89, 327}, {1, 0, 0x7DC1, 0, 328, 2, 0, 0x88, 0x89, 328},
    {2, 0, 0x7DC2, 0, 329, 6, 0, 0x90, 0x89, 329}, {3, 0, 0x7DC3, 0, 330, 8, 0, 0x98, 0x89, 330},
    {4, 0, 0x7DC4, 0, 331, 4, 0, 0xA0, 0x89, 331}, {5, 0, 0x7DC5, 0, 332, 5, 0, 0xA8, 0x89, 332},
};
// Four entries with sixth values 1, 2, 7 and 8. The third value starts at 0x7FF0 - 0x240 = 0x7DB0.
const ISDBT_BROADCASTER_ENTRY kGroup36[] = {
    {0, 0, 0x7DB0, 0, 333, 1, 0, 0x80, 0x8D, 333},
    {1, 0, 0x7DB1, 0, 334, 2, 0, 0x88, 0x8D, 334},
    {2, 0, 0x7DB2, 0, 335, 7, 0, 0x90, 0x8D, 335},
    {3, 0, 0x7DB3, 0, 336, 8, 0, 0x98, 0x8D, 336},
};
const ISDBT_BROADCASTER_ENTRY kGroup37[] = {
    {0, 0, 0x7DA0, 0, 337, 3, 0, 0x80, 0x91, 337}, {1, 0, 0x7DA1, 0, 338, 2, 0, 0x88, 0x91, 338},
    {2, 0, 0x7DA2, 0, 339, 1, 0, 0x90, 0x91, 339}, {3, 0, 0x7DA3, 0, 340, 8, 0, 0x98, 0x91, 340},
    {4, 0, 0x7DA4, 0, 341, 6, 0, 0xA0, 0x91, 341},
};
// Area 38 joins these two entries to the five of group 3, which has neither 3 nor 7 as a sixth
// value.
const ISDBT_BROADCASTER_ENTRY kGroup38[] = {
    {0, 0, 0x7D90, 0, 342, 3, 0, 0x80, 0x95, 342},
    {6, 0, 0x7D96, 0, 343, 7, 0, 0xB0, 0x95, 343},
};
const ISDBT_BROADCASTER_ENTRY kGroup39[] = {
    {0, 0, 0x7D80, 0, 344, 3, 0, 0x80, 0x99, 344},
    {6, 0, 0x7D86, 0, 345, 8, 0, 0xB0, 0x99, 345},
};
// Areas 40 to 45 each join the two entries of their own group to the five of group 2. The sixth
// values in groups 40 to 45 are odd and those of group 2 are even, so no number occurs twice in
// such an area.
const ISDBT_BROADCASTER_ENTRY kGroup40[] = {
    {0, 0, 0x7D70, 0, 346, 1, 0, 0x80, 0x9D, 346},
    {6, 0, 0x7D76, 0, 347, 7, 0, 0xB0, 0x9D, 347},
};
const ISDBT_BROADCASTER_ENTRY kGroup41[] = {
    {0, 0, 0x7D60, 0, 348, 1, 0, 0x80, 0xA1, 348},
    {6, 0, 0x7D66, 0, 349, 5, 0, 0xB0, 0xA1, 349},
};
const ISDBT_BROADCASTER_ENTRY kGroup42[] = {
    {0, 0, 0x7D50, 0, 350, 1, 0, 0x80, 0xA5, 350},
    {6, 0, 0x7D56, 0, 351, 3, 0, 0xB0, 0xA5, 351},
};
const ISDBT_BROADCASTER_ENTRY kGroup43[] = {
    {0, 0, 0x7D40, 0, 352, 1, 0, 0x80, 0xA9, 352},
    {6, 0, 0x7D46, 0, 353, 5, 0, 0xB0, 0xA9, 353},
};
const ISDBT_BROADCASTER_ENTRY kGroup44[] = {
    {0, 0, 0x7D30, 0, 354, 1, 0, 0x80, 0xAD, 354},
    {6, 0, 0x7D36, 0, 355, 9, 0, 0xB0, 0xAD, 355},
};
const ISDBT_BROADCASTER_ENTRY kGroup45[] = {
    {0, 0, 0x7D20, 0, 356, 1, 0, 0x80, 0xB1, 356},
    {6, 0, 0x7D26, 0, 357, 3, 0, 0xB0, 0xB1, 357},
};
const ISDBT_BROADCASTER_ENTRY kGroup46[] = {
    {0, 0, 0x7D10, 0, 358, 1, 0, 0x80, 0xB5, 358}, {1, 0, 0x7D11, 0, 359, 2, 0, 0x88, 0xB5, 359},
    {2, 0, 0x7D12, 0, 360, 3, 0, 0x90, 0xB5, 360}, {3, 0, 0x7D13, 0, 361, 4, 0, 0x98, 0xB5, 361},
    {4, 0, 0x7D14, 0, 362, 5, 0, 0xA0, 0xB5, 362}, {5, 0, 0x7D15, 0, 363, 8, 0, 0xA8, 0xB5, 363},
};
// Only 1 and 2 appear as sixth values here and in kGroup52. The areas of both groups fill up with
// 4 to 8 from group 5.
const ISDBT_BROADCASTER_ENTRY kGroup47[] = {
    {0, 0, 0x7D00, 0, 364, 1, 0, 0x80, 0xB9, 364},
    {1, 0, 0x7D01, 0, 365, 2, 0, 0x88, 0xB9, 365},
};
// Groups 48 and 49 hold sixth values 3 and 2, and their areas get 1, 6 and 8 from group 6.
const ISDBT_BROADCASTER_ENTRY kGroup48[] = {
    {0, 0, 0x7CF0, 0, 366, 3, 0, 0x80, 0xBD, 366},
    {1, 0, 0x7CF1, 0, 367, 2, 0, 0x88, 0xBD, 367},
};
const ISDBT_BROADCASTER_ENTRY kGroup49[] = {
    {0, 0, 0x7CE0, 0, 368, 3, 0, 0x80, 0xC1, 368},
    {1, 0, 0x7CE1, 0, 369, 2, 0, 0x88, 0xC1, 369},
};
const ISDBT_BROADCASTER_ENTRY kGroup50[] = {
    {0, 0, 0x7CD0, 0, 370, 1, 0, 0x80, 0xC5, 370}, {1, 0, 0x7CD1, 0, 371, 2, 0, 0x88, 0xC5, 371},
    {2, 0, 0x7CD2, 0, 372, 4, 0, 0x90, 0xC5, 372}, {3, 0, 0x7CD3, 0, 373, 3, 0, 0x98, 0xC5, 373},
    {4, 0, 0x7CD4, 0, 374, 5, 0, 0xA0, 0xC5, 374},
};
const ISDBT_BROADCASTER_ENTRY kGroup51[] = {
    {0, 0, 0x7CC0, 0, 375, 1, 0, 0x80, 0xC9, 375}, {1, 0, 0x7CC1, 0, 376, 2, 0, 0x88, 0xC9, 376},
    {2, 0, 0x7CC2, 0, 377, 4, 0, 0x90, 0xC9, 377}, {3, 0, 0x7CC3, 0, 378, 5, 0, 0x98, 0xC9, 378},
    {4, 0, 0x7CC4, 0, 379, 6, 0, 0xA0, 0xC9, 379}, {5, 0, 0x7CC5, 0, 380, 8, 0, 0xA8, 0xC9, 380},
};
const ISDBT_BROADCASTER_ENTRY kGroup52[] = {
    {0, 0, 0x7CB0, 0, 381, 1, 0, 0x80, 0xCD, 381},
    {1, 0, 0x7CB1, 0, 382, 2, 0, 0x88, 0xCD, 382},
};
const ISDBT_BROADCASTER_ENTRY kGroup53[] = {
    {0, 0, 0x7CA0, 0, 383, 3, 0, 0x80, 0xD1, 383},
    {1, 0, 0x7CA1, 0, 384, 2, 0, 0x88, 0xD1, 384},
    {2, 0, 0x7CA2, 0, 385, 1, 0, 0x90, 0xD1, 385},
};
const ISDBT_BROADCASTER_ENTRY kGroup54[] = {
    {0, 0, 0x7C90, 0, 386, 1, 0, 0x80, 0xD5, 386}, {1, 0, 0x7C91, 0, 387, 2, 0, 0x88, 0xD5, 387},
    {2, 0, 0x7C92, 0, 388, 4, 0, 0x90, 0xD5, 388}, {3, 0, 0x7C93, 0, 389, 6, 0, 0x98, 0xD5, 389},
    {4, 0, 0x7C94, 0, 390, 8, 0, 0xA0, 0xD5, 390},
};
// First values 0 and 1 occur twice here, so the first value alone does not identify an entry in
// this group. The second entry of each pair has a third value lower by 0x400: 0x7C80 - 0x400 =
// 0x7880. The eighth and ninth values are the same within a pair, while the sixth values differ: 3
// and 9, then 2 and 10. The running numbers are also out of order, 391, 394, 393, 392, before 395
// to 399 follow.
const ISDBT_BROADCASTER_ENTRY kGroup55[] = {
    {0, 0, 0x7C80, 0, 391, 3, 0, 0x80, 0xD9, 391}, {0, 0, 0x7880, 0, 394, 9, 0, 0x80, 0xD9, 394},
    {1, 0, 0x7C81, 0, 393, 2, 0, 0x88, 0xD9, 393}, {1, 0, 0x7881, 0, 392, 10, 0, 0x88, 0xD9, 392},
    {2, 0, 0x7C82, 0, 395, 1, 0, 0x90, 0xD9, 395}, {3, 0, 0x7C83, 0, 396, 4, 0, 0x98, 0xD9, 396},
    {4, 0, 0x7C84, 0, 397, 5, 0, 0xA0, 0xD9, 397}, {5, 0, 0x7C85, 0, 398, 7, 0, 0xA8, 0xD9, 398},
    {6, 0, 0x7C86, 0, 399, 8, 0, 0xB0, 0xD9, 399},
};
// The running number goes on at 400, after the nine entries of group 55 that use up 391 to 399.
const ISDBT_BROADCASTER_ENTRY kGroup56[] = {
    {0, 0, 0x7C70, 0, 400, 1, 0, 0x80, 0xDD, 400}, {1, 0, 0x7C71, 0, 401, 2, 0, 0x88, 0xDD, 401},
    {2, 0, 0x7C72, 0, 402, 3, 0, 0x90, 0xDD, 402}, {3, 0, 0x7C73, 0, 403, 8, 0, 0x98, 0xDD, 403},
    {4, 0, 0x7C74, 0, 404, 4, 0, 0xA0, 0xDD, 404}, {5, 0, 0x7C75, 0, 405, 5, 0, 0xA8, 0xDD, 405},
};
const ISDBT_BROADCASTER_ENTRY kGroup57[] = {
    {0, 0, 0x7C60, 0, 406, 1, 0, 0x80, 0xE1, 406}, {1, 0, 0x7C61, 0, 407, 2, 0, 0x88, 0xE1, 407},
    {2, 0, 0x7C62, 0, 408, 3, 0, 0x90, 0xE1, 408}, {3, 0, 0x7C63, 0, 409, 8, 0, 0x98, 0xE1, 409},
    {4, 0, 0x7C64, 0, 410, 5, 0, 0xA0, 0xE1, 410}, {5, 0, 0x7C65, 0, 411, 4, 0, 0xA8, 0xE1, 411},
};
const ISDBT_BROADCASTER_ENTRY kGroup58[] = {
    {0, 0, 0x7C50, 0, 412, 3, 0, 0x80, 0xE5, 412}, {1, 0, 0x7C51, 0, 413, 2, 0, 0x88, 0xE5, 413},
    {2, 0, 0x7C52, 0, 414, 1, 0, 0x90, 0xE5, 414}, {3, 0, 0x7C53, 0, 415, 8, 0, 0x98, 0xE5, 415},
    {4, 0, 0x7C54, 0, 416, 5, 0, 0xA0, 0xE5, 416}, {5, 0, 0x7C55, 0, 417, 4, 0, 0xA8, 0xE5, 417},
};
const ISDBT_BROADCASTER_ENTRY kGroup59[] = {
    {0, 0, 0x7C40, 0, 418, 1, 0, 0x80, 0xE9, 418},
    {1, 0, 0x7C41, 0, 419, 2, 0, 0x88, 0xE9, 419},
    {2, 0, 0x7C42, 0, 420, 6, 0, 0x90, 0xE9, 420},
    {3, 0, 0x7C43, 0, 421, 3, 0, 0x98, 0xE9, 421},
};
const ISDBT_BROADCASTER_ENTRY kGroup60[] = {
    {0, 0, 0x7C30, 0, 422, 1, 0, 0x80, 0xED, 422}, {1, 0, 0x7C31, 0, 423, 2, 0, 0x88, 0xED, 423},
    {2, 0, 0x7C32, 0, 424, 3, 0, 0x90, 0xED, 424}, {3, 0, 0x7C33, 0, 425, 4, 0, 0x98, 0xED, 425},
    {4, 0, 0x7C34, 0, 426, 5, 0, 0xA0, 0xED, 426},
};
const ISDBT_BROADCASTER_ENTRY kGroup61[] = {
    {0, 0, 0x7C20, 0, 427, 1, 0, 0x80, 0xF1, 427},
    {1, 0, 0x7C21, 0, 428, 2, 0, 0x88, 0xF1, 428},
    {2, 0, 0x7C22, 0, 429, 3, 0, 0x90, 0xF1, 429},
};
// First values 3, 5 and 6 are left out, and the third value keeps the gaps: 0x7C12 is followed by
// 0x7C14 and 0x7C17. The running number ends here at 434.
const ISDBT_BROADCASTER_ENTRY kGroup62[] = {
    {0, 0, 0x7C10, 0, 430, 1, 0, 0x80, 0xF5, 430}, {1, 0, 0x7C11, 0, 431, 2, 0, 0x88, 0xF5, 431},
    {2, 0, 0x7C12, 0, 432, 3, 0, 0x90, 0xF5, 432}, {4, 0, 0x7C14, 0, 433, 5, 0, 0xA0, 0xF5, 433},
    {7, 0, 0x7C17, 0, 434, 8, 0, 0xB8, 0xF5, 434},
};
// A preset item holds a group number, the sixth value of one entry in that group, and a number
// that depends on the area. {10, 1, 6} matches the third entry of kGroup10, whose sixth value is
// 1. Each item in the area arrays has exactly one such entry, and the items of an area rise by
// their second value. A new item should keep both rules.
const ISDBT_PRESET_ITEM kArea10[] = {  // Hokkaido (Sapporo)
    {10, 1, 6}, {10, 2, 0}, {10, 3, 2}, {10, 5, 8}, {10, 6, 10}, {10, 7, 1}, {10, 8, 12}};
const ISDBT_PRESET_ITEM kArea11[] = {  // Hokkaido (Hakodate)
    {11, 1, 4}, {11, 2, 1}, {11, 3, 5}, {11, 5, 2}, {11, 6, 10}, {11, 7, 6}, {11, 8, 12}};
// The 0 in {12, 2, 0} is an ordinary value, not an end mark. The length of an area array comes
// from the count in g_AreaPresetTable.
const ISDBT_PRESET_ITEM kArea12[] = {  // Hokkaido (Asahikawa)
    {12, 1, 6}, {12, 2, 0}, {12, 3, 2}, {12, 5, 10}, {12, 6, 1}, {12, 7, 8}, {12, 8, 12}};
const ISDBT_PRESET_ITEM kArea13[] = {  // Hokkaido (Obihiro)
    {13, 1, 6}, {13, 2, 0}, {13, 3, 2}, {13, 5, 8}, {13, 6, 10}, {13, 7, 4}, {13, 8, 12}};
const ISDBT_PRESET_ITEM kArea14[] = {  // Hokkaido (Kushiro)
    {14, 1, 32}, {14, 2, 16}, {14, 3, 20}, {14, 5, 18}, {14, 6, 23}, {14, 7, 34}, {14, 8, 30}};
const ISDBT_PRESET_ITEM kArea15[] = {  // Hokkaido (Kitami)
    {15, 1, 19}, {15, 2, 10}, {15, 3, 17}, {15, 5, 16}, {15, 6, 18}, {15, 7, 12}, {15, 8, 20}};
const ISDBT_PRESET_ITEM kArea16[] = {  // Hokkaido (Muroran)
    {16, 1, 9}, {16, 2, 3}, {16, 3, 11}, {16, 5, 18}, {16, 6, 7}, {16, 7, 13}, {16, 8, 20}};
const ISDBT_PRESET_ITEM kArea17[] = {  // Miyagi
    {17, 1, 6}, {17, 2, 0}, {17, 3, 4}, {17, 4, 11}, {17, 5, 15}, {17, 8, 8}};
// The second values skip 3, 6 and 7 because kGroup18 has no entries with those sixth values.
const ISDBT_PRESET_ITEM kArea18[] = {  // Akita
    {18, 1, 2},
    {18, 2, 0},
    {18, 4, 4},
    {18, 5, 16},
    {18, 8, 8}};
const ISDBT_PRESET_ITEM kArea19[] = {  // Yamagata
    {19, 1, 1}, {19, 2, 0}, {19, 4, 3}, {19, 5, 5}, {19, 6, 7}, {19, 8, 9}};
const ISDBT_PRESET_ITEM kArea20[] = {  // Iwate
    {20, 1, 1}, {20, 2, 0}, {20, 4, 5}, {20, 5, 9}, {20, 6, 3}, {20, 8, 7}};
const ISDBT_PRESET_ITEM kArea21[] = {  // Fukushima
    {21, 1, 2}, {21, 2, 1}, {21, 4, 14}, {21, 5, 16}, {21, 6, 13}, {21, 8, 12}};
const ISDBT_PRESET_ITEM kArea22[] = {  // Aomori
    {22, 1, 15},
    {22, 2, 0},
    {22, 3, 3},
    {22, 5, 19},
    {22, 6, 17}};
// Items of two groups can stand in one area: seven name group 1 and the last names group 23. The
// entry of group 1 with sixth value 12 is not used by any area.
const ISDBT_PRESET_ITEM kArea23[] = {  // Tokyo
    {1, 1, 14}, {1, 2, 13}, {1, 4, 12}, {1, 5, 11}, {1, 6, 9}, {1, 7, 10}, {1, 8, 8}, {23, 9, 7}};
// The seven items of group 1 are the same as in area 23. The local item {24, 3, 5} stands between
// 2 and 4, since the order follows the second value and not the group.
const ISDBT_PRESET_ITEM kArea24[] = {  // Kanagawa
    {1, 1, 14}, {1, 2, 13}, {24, 3, 5}, {1, 4, 12}, {1, 5, 11}, {1, 6, 9}, {1, 7, 10}, {1, 8, 8}};
// The same entry can have another third value elsewhere: {1, 1} goes with 24 here and with 14 in
// area 23. That is why the third value is kept per area and not in the group entry.
const ISDBT_PRESET_ITEM kArea25[] = {  // Gunma
    {1, 1, 24}, {1, 2, 26}, {25, 3, 6}, {1, 4, 20}, {1, 5, 30}, {1, 6, 23}, {1, 7, 32}, {1, 8, 29}};
// The item for 1 comes from group 26, so only six items of group 1 follow.
const ISDBT_PRESET_ITEM kArea26[] = {  // Ibaraki
    {26, 1, 7}, {1, 2, 0}, {1, 4, 1}, {1, 5, 4}, {1, 6, 2}, {1, 7, 5}, {1, 8, 6}};
const ISDBT_PRESET_ITEM kArea27[] = {  // Chiba
    {1, 1, 14}, {1, 2, 13}, {27, 3, 17}, {1, 4, 12}, {1, 5, 11}, {1, 6, 9}, {1, 7, 10}, {1, 8, 8}};
// The items for 5, 6 and 7 are equal to those of area 26, while the other group 1 items have third
// values of their own, such as 26 instead of 0 for {1, 2}.
const ISDBT_PRESET_ITEM kArea28[] = {  // Tochigi
    {1, 1, 34}, {1, 2, 26}, {28, 3, 16}, {1, 4, 21}, {1, 5, 4}, {1, 6, 2}, {1, 7, 5}, {1, 8, 22}};
const ISDBT_PRESET_ITEM kArea29[] = {  // Saitama
    {1, 1, 14}, {1, 2, 13}, {29, 3, 19}, {1, 4, 12}, {1, 5, 11}, {1, 6, 9}, {1, 7, 10}, {1, 8, 8}};
const ISDBT_PRESET_ITEM kArea30[] = {  // Nagano
    {30, 1, 4}, {30, 2, 0}, {30, 4, 1}, {30, 5, 5}, {30, 6, 3}, {30, 8, 2}};
const ISDBT_PRESET_ITEM kArea31[] = {  // Niigata
    {31, 1, 2}, {31, 2, 0}, {31, 4, 13}, {31, 5, 10}, {31, 6, 4}, {31, 8, 6}};
const ISDBT_PRESET_ITEM kArea32[] = {  // Yamanashi
    {32, 1, 8},
    {32, 2, 10},
    {32, 4, 12},
    {32, 6, 14}};
// Five items name group 3 and two name group 33. The local ones land at 3 and 10, in the middle
// and at the end.
const ISDBT_PRESET_ITEM kArea33[] = {  // Aichi
    {3, 1, 8}, {3, 2, 0}, {33, 3, 7}, {3, 4, 6}, {3, 5, 5}, {3, 6, 9}, {33, 10, 10}};
const ISDBT_PRESET_ITEM kArea34[] = {  // Ishikawa
    {34, 1, 2}, {34, 2, 0}, {34, 4, 4}, {34, 5, 10}, {34, 6, 1}, {34, 8, 3}};
const ISDBT_PRESET_ITEM kArea35[] = {  // Shizuoka
    {35, 1, 7}, {35, 2, 0}, {35, 4, 6}, {35, 5, 5}, {35, 6, 2}, {35, 8, 4}};
const ISDBT_PRESET_ITEM kArea36[] = {  // Fukui
    {36, 1, 6},
    {36, 2, 8},
    {36, 7, 7},
    {36, 8, 9}};
const ISDBT_PRESET_ITEM kArea37[] = {  // Toyama
    {37, 1, 15},
    {37, 2, 11},
    {37, 3, 14},
    {37, 6, 9},
    {37, 8, 5}};
// Differs from areas 33 and 39 in its group 3 items only at {3, 2}, which has 31 here and 0 there.
const ISDBT_PRESET_ITEM kArea38[] = {  // Mie
    {3, 1, 8}, {3, 2, 31}, {38, 3, 15}, {3, 4, 6}, {3, 5, 5}, {3, 6, 9}, {38, 7, 14}};
const ISDBT_PRESET_ITEM kArea39[] = {  // Gifu
    {3, 1, 8}, {3, 2, 0}, {39, 3, 16}, {3, 4, 6}, {3, 5, 5}, {3, 6, 9}, {39, 8, 17}};
// The local items 1 and 7 are sorted in among the five of group 2, whose third values are the same
// in areas 40 to 45.
const ISDBT_PRESET_ITEM kArea40[] = {  // Osaka
    {40, 1, 11}, {2, 2, 0}, {2, 4, 3}, {2, 6, 2}, {40, 7, 5}, {2, 8, 4}, {2, 10, 1}};
const ISDBT_PRESET_ITEM kArea41[] = {  // Kyoto
    {41, 1, 12}, {2, 2, 0}, {2, 4, 3}, {41, 5, 10}, {2, 6, 2}, {2, 8, 4}, {2, 10, 1}};
const ISDBT_PRESET_ITEM kArea42[] = {  // Hyogo
    {42, 1, 9}, {2, 2, 0}, {42, 3, 13}, {2, 4, 3}, {2, 6, 2}, {2, 8, 4}, {2, 10, 1}};
const ISDBT_PRESET_ITEM kArea43[] = {  // Wakayama
    {43, 1, 10}, {2, 2, 0}, {2, 4, 3}, {43, 5, 7}, {2, 6, 2}, {2, 8, 4}, {2, 10, 1}};
// The local item for 9 stands before {2, 10, 1}, which keeps the second values rising.
const ISDBT_PRESET_ITEM kArea44[] = {  // Nara
    {44, 1, 18}, {2, 2, 0}, {2, 4, 3}, {2, 6, 2}, {2, 8, 4}, {44, 9, 16}, {2, 10, 1}};
const ISDBT_PRESET_ITEM kArea45[] = {  // Shiga
    {45, 1, 13}, {2, 2, 0}, {45, 3, 7}, {2, 4, 3}, {2, 6, 2}, {2, 8, 4}, {2, 10, 1}};
const ISDBT_PRESET_ITEM kArea46[] = {  // Hiroshima
    {46, 1, 1}, {46, 2, 2}, {46, 3, 5}, {46, 4, 6}, {46, 5, 9}, {46, 8, 10}};
// Begins with two items of group 47 and goes on with five of group 5. Area 52 names the same five
// but has 2 and 4 in place of 7 and 17 for its items 4 and 5.
const ISDBT_PRESET_ITEM kArea47[] = {  // Okayama
    {47, 1, 19}, {47, 2, 32}, {5, 4, 7}, {5, 5, 17}, {5, 6, 8}, {5, 7, 5}, {5, 8, 14}};
// The group changes twice within the list, from 6 to 48 and back, so a reader has to take the
// group number from each item and not from the first one.
const ISDBT_PRESET_ITEM kArea48[] = {  // Shimane
    {6, 1, 28},
    {48, 2, 6},
    {48, 3, 8},
    {6, 6, 32},
    {6, 8, 30}};
const ISDBT_PRESET_ITEM kArea49[] = {  // Tottori
    {6, 1, 25},
    {49, 2, 7},
    {49, 3, 16},
    {6, 6, 18},
    {6, 8, 23}};
const ISDBT_PRESET_ITEM kArea50[] = {  // Yamaguchi
    {50, 1, 3},
    {50, 2, 0},
    {50, 3, 5},
    {50, 4, 7},
    {50, 5, 13}};
const ISDBT_PRESET_ITEM kArea51[] = {  // Ehime
    {51, 1, 3}, {51, 2, 0}, {51, 4, 7}, {51, 5, 4}, {51, 6, 8}, {51, 8, 14}};
const ISDBT_PRESET_ITEM kArea52[] = {  // Kagawa
    {52, 1, 11}, {52, 2, 0}, {5, 4, 2}, {5, 5, 4}, {5, 6, 8}, {5, 7, 5}, {5, 8, 14}};
const ISDBT_PRESET_ITEM kArea53[] = {  // Tokushima
    {53, 1, 18},
    {53, 2, 27},
    {53, 3, 21}};
const ISDBT_PRESET_ITEM kArea54[] = {  // Kouchi
    {54, 1, 2},
    {54, 2, 0},
    {54, 4, 4},
    {54, 6, 6},
    {54, 8, 8}};
// With nine items this is the longest area array. It names each entry of kGroup55 once, including
// the two with sixth values 9 and 10 whose third values are lower by 0x400.
const ISDBT_PRESET_ITEM kArea55[] = {  // Fukuoka
    {55, 1, 18}, {55, 2, 9},  {55, 3, 15}, {55, 4, 17}, {55, 5, 19},
    {55, 7, 13}, {55, 8, 21}, {55, 9, 29}, {55, 10, 27}};
const ISDBT_PRESET_ITEM kArea56[] = {  // Kumamoto
    {56, 1, 15}, {56, 2, 11}, {56, 3, 28}, {56, 4, 34}, {56, 5, 36}, {56, 8, 29}};
const ISDBT_PRESET_ITEM kArea57[] = {  // Nagasaki
    {57, 1, 2}, {57, 2, 0}, {57, 3, 1}, {57, 4, 5}, {57, 5, 6}, {57, 8, 7}};
const ISDBT_PRESET_ITEM kArea58[] = {  // Kagoshima
    {58, 1, 27}, {58, 2, 5}, {58, 3, 21}, {58, 4, 16}, {58, 5, 23}, {58, 8, 29}};
const ISDBT_PRESET_ITEM kArea59[] = {  // Miyazaki
    {59, 1, 1},
    {59, 2, 0},
    {59, 3, 3},
    {59, 6, 2}};
const ISDBT_PRESET_ITEM kArea60[] = {  // Oita
    {60, 1, 2},
    {60, 2, 1},
    {60, 3, 9},
    {60, 4, 21},
    {60, 5, 19}};
const ISDBT_PRESET_ITEM kArea61[] = {  // Saga
    {61, 1, 20},
    {61, 2, 12},
    {61, 3, 31}};
// The third values 4, 0, 1, 3 and 2 are neither sorted nor tied to the second ones, so they have
// to be read from the item.
const ISDBT_PRESET_ITEM kArea62[] = {  // Okinawa
    {62, 1, 4},
    {62, 2, 0},
    {62, 3, 1},
    {62, 5, 3},
    {62, 8, 2}};
}  // namespace

// The second value equals the row index, so a group number from 0 to 63 can index the table
// directly. The first value is the group number plus 1 for groups 1 to 6 and minus 2 for groups 10
// to 62, which makes 2 to 60 without a gap. Groups 0, 7, 8, 9 and 63 have no stations: their rows
// share first value 1, with a null pointer and count 0, so the count must be looked at before the
// pointer is followed. The counts are written by hand and must change with the arrays.
const ISDBT_BROADCASTER_GROUP g_BroadcasterGroupTable[kBroadcasterGroupCount] = {
    {1, 0, nullptr, 0},    {2, 1, kGroup1, 8},    {3, 2, kGroup2, 5},    {4, 3, kGroup3, 5},
    {5, 4, kGroup4, 5},    {6, 5, kGroup5, 5},    {7, 6, kGroup6, 3},    {1, 7, nullptr, 0},
    {1, 8, nullptr, 0},    {1, 9, nullptr, 0},    {8, 10, kGroup10, 7},  {9, 11, kGroup11, 7},
    {10, 12, kGroup12, 7}, {11, 13, kGroup13, 7}, {12, 14, kGroup14, 7}, {13, 15, kGroup15, 7},
    {14, 16, kGroup16, 7}, {15, 17, kGroup17, 6}, {16, 18, kGroup18, 5}, {17, 19, kGroup19, 6},
    {18, 20, kGroup20, 6}, {19, 21, kGroup21, 6}, {20, 22, kGroup22, 5}, {21, 23, kGroup23, 1},
    {22, 24, kGroup24, 1}, {23, 25, kGroup25, 1}, {24, 26, kGroup26, 1}, {25, 27, kGroup27, 1},
    {26, 28, kGroup28, 1}, {27, 29, kGroup29, 1}, {28, 30, kGroup30, 6}, {29, 31, kGroup31, 6},
    {30, 32, kGroup32, 4}, {31, 33, kGroup33, 2}, {32, 34, kGroup34, 6}, {33, 35, kGroup35, 6},
    {34, 36, kGroup36, 4}, {35, 37, kGroup37, 5}, {36, 38, kGroup38, 2}, {37, 39, kGroup39, 2},
    {38, 40, kGroup40, 2}, {39, 41, kGroup41, 2}, {40, 42, kGroup42, 2}, {41, 43, kGroup43, 2},
    {42, 44, kGroup44, 2}, {43, 45, kGroup45, 2}, {44, 46, kGroup46, 6}, {45, 47, kGroup47, 2},
    {46, 48, kGroup48, 2}, {47, 49, kGroup49, 2}, {48, 50, kGroup50, 5}, {49, 51, kGroup51, 6},
    {50, 52, kGroup52, 2}, {51, 53, kGroup53, 3}, {52, 54, kGroup54, 5}, {53, 55, kGroup55, 9},
    {54, 56, kGroup56, 6}, {55, 57, kGroup57, 6}, {56, 58, kGroup58, 6}, {57, 59, kGroup59, 4},
    {58, 60, kGroup60, 5}, {59, 61, kGroup61, 3}, {60, 62, kGroup62, 5}, {1, 63, nullptr, 0},
};

// Rows stand for areas 10 to 62 in order and hold no area code, so the index is the code minus 10.
// The first value is the code minus 2 and equals the first value in the row of the same number in
// g_BroadcasterGroupTable: area 23 is row 13 with 21, and group 23 has 21 too. Inserting or
// leaving out a row would shift the areas behind it. The last value must equal the length of the
// array it stands beside.
const ISDBT_AREA_PRESET g_AreaPresetTable[kAreaPresetCount] = {
    {8, kArea10, 7},  {9, kArea11, 7},  {10, kArea12, 7}, {11, kArea13, 7}, {12, kArea14, 7},
    {13, kArea15, 7}, {14, kArea16, 7}, {15, kArea17, 6}, {16, kArea18, 5}, {17, kArea19, 6},
    {18, kArea20, 6}, {19, kArea21, 6}, {20, kArea22, 5}, {21, kArea23, 8}, {22, kArea24, 8},
    {23, kArea25, 8}, {24, kArea26, 7}, {25, kArea27, 8}, {26, kArea28, 8}, {27, kArea29, 8},
    {28, kArea30, 6}, {29, kArea31, 6}, {30, kArea32, 4}, {31, kArea33, 7}, {32, kArea34, 6},
    {33, kArea35, 6}, {34, kArea36, 4}, {35, kArea37, 5}, {36, kArea38, 7}, {37, kArea39, 7},
    {38, kArea40, 7}, {39, kArea41, 7}, {40, kArea42, 7}, {41, kArea43, 7}, {42, kArea44, 7},
    {43, kArea45, 7}, {44, kArea46, 6}, {45, kArea47, 7}, {46, kArea48, 5}, {47, kArea49, 5},
    {48, kArea50, 5}, {49, kArea51, 6}, {50, kArea52, 7}, {51, kArea53, 3}, {52, kArea54, 5},
    {53, kArea55, 9}, {54, kArea56, 6}, {55, kArea57, 6}, {56, kArea58, 6}, {57, kArea59, 4},
    {58, kArea60, 5}, {59, kArea61, 3}, {60, kArea62, 5},
};
