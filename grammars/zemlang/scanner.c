// The external scanner of the Zemlang grammar. It keeps no state: every decision comes from the
// valid-token flags, the white space it skips and a bounded look at the characters ahead.
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "tree_sitter/parser.h"

// In the order of the grammar's externals.
enum TokenType {
  // The parser passes a valid array indexed by these values, and produce() reports one of them
  // back as the result. Moving, adding or removing an entry therefore needs the same change in the
  // grammar's list, or tokens are taken for one another.
  REGEX,
  BLOCK_OPEN,
  // Has no width: the end is marked before the look ahead, so the first argument is still there to
  // be read as its own token.
  COMMAND_START,
  // Also without width. It says that a range such as "1.." has no right operand because of what
  // follows it.
  ENDLESS_MARKER,
  ARROW,
  MODULE,
  PUBLIC,
  PROTECTED,
  ALIAS,
  RESCUE,
  STAR,
  SLASH,
  IF,
  WHILE,
  BRACKET,
  // A third token without width, placed before a parameter that is written without parentheses.
  BARE_PARAMETER_START,
  BLOCK_COMMENT,
  // Produced here just for a lower-case word directly followed by a single ":", as in "if: 1", so
  // that a keyword can serve as a label.
  IDENTIFIER,
  PAREN,
  QUESTION,
  BANG,
  // A keyword spelling that ends in "?" or "!", such as "end?", which is then a name and not the
  // keyword.
  SUFFIXED_KEYWORD,
};

// Unicode general category Lu, searched with the parser header's set_contains.
static const TSCharacterRange ranges[] = {
  {0x0041, 0x005A}, {0x00C0, 0x00D6}, {0x00D8, 0x00DE}, {0x0100, 0x0100},
  {0x0102, 0x0102}, {0x0104, 0x0104}, {0x0106, 0x0106}, {0x0108, 0x0108},
  {0x010A, 0x010A}, {0x010C, 0x010C}, {0x010E, 0x010E}, {0x0110, 0x0110},
  {0x0112, 0x0112}, {0x0114, 0x0114}, {0x0116, 0x0116}, {0x0118, 0x0118},
  {0x011A, 0x011A}, {0x011C, 0x011C}, {0x011E, 0x011E}, {0x0120, 0x0120},
  {0x0122, 0x0122}, {0x0124, 0x0124}, {0x0126, 0x0126}, {0x0128, 0x0128},
  {0x012A, 0x012A}, {0x012C, 0x012C}, {0x012E, 0x012E}, {0x0130, 0x0130},
  {0x0132, 0x0132}, {0x0134, 0x0134}, {0x0136, 0x0136}, {0x0139, 0x0139},
  {0x013B, 0x013B}, {0x013D, 0x013D}, {0x013F, 0x013F}, {0x0141, 0x0141},
  {0x0143, 0x0143}, {0x0145, 0x0145}, {0x0147, 0x0147}, {0x014A, 0x014A},
  {0x014C, 0x014C}, {0x014E, 0x014E}, {0x0150, 0x0150}, {0x0152, 0x0152},
  {0x0154, 0x0154}, {0x0156, 0x0156}, {0x0158, 0x0158}, {0x015A, 0x015A},
  {0x015C, 0x015C}, {0x015E, 0x015E}, {0x0160, 0x0160}, {0x0162, 0x0162},
  {0x0164, 0x0164}, {0x0166, 0x0166}, {0x0168, 0x0168}, {0x016A, 0x016A},
  {0x016C, 0x016C}, {0x016E, 0x016E}, {0x0170, 0x0170}, {0x0172, 0x0172},
  {0x0174, 0x0174}, {0x0176, 0x0176}, {0x0178, 0x0179}, {0x017B, 0x017B},
  {0x017D, 0x017D}, {0x0181, 0x0182}, {0x0184, 0x0184}, {0x0186, 0x0187},
  {0x0189, 0x018B}, {0x018E, 0x0191}, {0x0193, 0x0194}, {0x0196, 0x0198},
  {0x019C, 0x019D}, {0x019F, 0x01A0}, {0x01A2, 0x01A2}, {0x01A4, 0x01A4},
  {0x01A6, 0x01A7}, {0x01A9, 0x01A9}, {0x01AC, 0x01AC}, {0x01AE, 0x01AF},
  {0x01B1, 0x01B3}, {0x01B5, 0x01B5}, {0x01B7, 0x01B8}, {0x01BC, 0x01BC},
  {0x01C4, 0x01C4}, {0x01C7, 0x01C7}, {0x01CA, 0x01CA}, {0x01CD, 0x01CD},
  {0x01CF, 0x01CF}, {0x01D1, 0x01D1}, {0x01D3, 0x01D3}, {0x01D5, 0x01D5},
  {0x01D7, 0x01D7}, {0x01D9, 0x01D9}, {0x01DB, 0x01DB}, {0x01DE, 0x01DE},
  {0x01E0, 0x01E0}, {0x01E2, 0x01E2}, {0x01E4, 0x01E4}, {0x01E6, 0x01E6},
  {0x01E8, 0x01E8}, {0x01EA, 0x01EA}, {0x01EC, 0x01EC}, {0x01EE, 0x01EE},
  {0x01F1, 0x01F1}, {0x01F4, 0x01F4}, {0x01F6, 0x01F8}, {0x01FA, 0x01FA},
  {0x01FC, 0x01FC}, {0x01FE, 0x01FE}, {0x0200, 0x0200}, {0x0202, 0x0202},
  {0x0204, 0x0204}, {0x0206, 0x0206}, {0x0208, 0x0208}, {0x020A, 0x020A},
  {0x020C, 0x020C}, {0x020E, 0x020E}, {0x0210, 0x0210}, {0x0212, 0x0212},
  {0x0214, 0x0214}, {0x0216, 0x0216}, {0x0218, 0x0218}, {0x021A, 0x021A},
  {0x021C, 0x021C}, {0x021E, 0x021E}, {0x0220, 0x0220}, {0x0222, 0x0222},
  {0x0224, 0x0224}, {0x0226, 0x0226}, {0x0228, 0x0228}, {0x022A, 0x022A},
  {0x022C, 0x022C}, {0x022E, 0x022E}, {0x0230, 0x0230}, {0x0232, 0x0232},
  {0x023A, 0x023B}, {0x023D, 0x023E}, {0x0241, 0x0241}, {0x0243, 0x0246},
  {0x0248, 0x0248}, {0x024A, 0x024A}, {0x024C, 0x024C}, {0x024E, 0x024E},
  {0x0370, 0x0370}, {0x0372, 0x0372}, {0x0376, 0x0376}, {0x037F, 0x037F},
  {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x038F},
  {0x0391, 0x03A1}, {0x03A3, 0x03AB}, {0x03CF, 0x03CF}, {0x03D2, 0x03D4},
  {0x03D8, 0x03D8}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE},
  {0x03E0, 0x03E0}, {0x03E2, 0x03E2}, {0x03E4, 0x03E4}, {0x03E6, 0x03E6},
  {0x03E8, 0x03E8}, {0x03EA, 0x03EA}, {0x03EC, 0x03EC}, {0x03EE, 0x03EE},
  {0x03F4, 0x03F4}, {0x03F7, 0x03F7}, {0x03F9, 0x03FA}, {0x03FD, 0x042F},
  {0x0460, 0x0460}, {0x0462, 0x0462}, {0x0464, 0x0464}, {0x0466, 0x0466},
  {0x0468, 0x0468}, {0x046A, 0x046A}, {0x046C, 0x046C}, {0x046E, 0x046E},
  {0x0470, 0x0470}, {0x0472, 0x0472}, {0x0474, 0x0474}, {0x0476, 0x0476},
  {0x0478, 0x0478}, {0x047A, 0x047A}, {0x047C, 0x047C}, {0x047E, 0x047E},
  {0x0480, 0x0480}, {0x048A, 0x048A}, {0x048C, 0x048C}, {0x048E, 0x048E},
  {0x0490, 0x0490}, {0x0492, 0x0492}, {0x0494, 0x0494}, {0x0496, 0x0496},
  {0x0498, 0x0498}, {0x049A, 0x049A}, {0x049C, 0x049C}, {0x049E, 0x049E},
  {0x04A0, 0x04A0}, {0x04A2, 0x04A2}, {0x04A4, 0x04A4}, {0x04A6, 0x04A6},
  {0x04A8, 0x04A8}, {0x04AA, 0x04AA}, {0x04AC, 0x04AC}, {0x04AE, 0x04AE},
  {0x04B0, 0x04B0}, {0x04B2, 0x04B2}, {0x04B4, 0x04B4}, {0x04B6, 0x04B6},
  {0x04B8, 0x04B8}, {0x04BA, 0x04BA}, {0x04BC, 0x04BC}, {0x04BE, 0x04BE},
  {0x04C0, 0x04C1}, {0x04C3, 0x04C3}, {0x04C5, 0x04C5}, {0x04C7, 0x04C7},
  {0x04C9, 0x04C9}, {0x04CB, 0x04CB}, {0x04CD, 0x04CD}, {0x04D0, 0x04D0},
  {0x04D2, 0x04D2}, {0x04D4, 0x04D4}, {0x04D6, 0x04D6}, {0x04D8, 0x04D8},
  {0x04DA, 0x04DA}, {0x04DC, 0x04DC}, {0x04DE, 0x04DE}, {0x04E0, 0x04E0},
  {0x04E2, 0x04E2}, {0x04E4, 0x04E4}, {0x04E6, 0x04E6}, {0x04E8, 0x04E8},
  {0x04EA, 0x04EA}, {0x04EC, 0x04EC}, {0x04EE, 0x04EE}, {0x04F0, 0x04F0},
  {0x04F2, 0x04F2}, {0x04F4, 0x04F4}, {0x04F6, 0x04F6}, {0x04F8, 0x04F8},
  {0x04FA, 0x04FA}, {0x04FC, 0x04FC}, {0x04FE, 0x04FE}, {0x0500, 0x0500},
  {0x0502, 0x0502}, {0x0504, 0x0504}, {0x0506, 0x0506}, {0x0508, 0x0508},
  {0x050A, 0x050A}, {0x050C, 0x050C}, {0x050E, 0x050E}, {0x0510, 0x0510},
  {0x0512, 0x0512}, {0x0514, 0x0514}, {0x0516, 0x0516}, {0x0518, 0x0518},
  {0x051A, 0x051A}, {0x051C, 0x051C}, {0x051E, 0x051E}, {0x0520, 0x0520},
  {0x0522, 0x0522}, {0x0524, 0x0524}, {0x0526, 0x0526}, {0x0528, 0x0528},
  {0x052A, 0x052A}, {0x052C, 0x052C}, {0x052E, 0x052E}, {0x0531, 0x0556},
  {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x13A0, 0x13F5},
  {0x1C90, 0x1CBA}, {0x1CBD, 0x1CBF}, {0x1E00, 0x1E00}, {0x1E02, 0x1E02},
  {0x1E04, 0x1E04}, {0x1E06, 0x1E06}, {0x1E08, 0x1E08}, {0x1E0A, 0x1E0A},
  {0x1E0C, 0x1E0C}, {0x1E0E, 0x1E0E}, {0x1E10, 0x1E10}, {0x1E12, 0x1E12},
  {0x1E14, 0x1E14}, {0x1E16, 0x1E16}, {0x1E18, 0x1E18}, {0x1E1A, 0x1E1A},
  {0x1E1C, 0x1E1C}, {0x1E1E, 0x1E1E}, {0x1E20, 0x1E20}, {0x1E22, 0x1E22},
  {0x1E24, 0x1E24}, {0x1E26, 0x1E26}, {0x1E28, 0x1E28}, {0x1E2A, 0x1E2A},
  {0x1E2C, 0x1E2C}, {0x1E2E, 0x1E2E}, {0x1E30, 0x1E30}, {0x1E32, 0x1E32},
  {0x1E34, 0x1E34}, {0x1E36, 0x1E36}, {0x1E38, 0x1E38}, {0x1E3A, 0x1E3A},
  {0x1E3C, 0x1E3C}, {0x1E3E, 0x1E3E}, {0x1E40, 0x1E40}, {0x1E42, 0x1E42},
  {0x1E44, 0x1E44}, {0x1E46, 0x1E46}, {0x1E48, 0x1E48}, {0x1E4A, 0x1E4A},
  {0x1E4C, 0x1E4C}, {0x1E4E, 0x1E4E}, {0x1E50, 0x1E50}, {0x1E52, 0x1E52},
  {0x1E54, 0x1E54}, {0x1E56, 0x1E56}, {0x1E58, 0x1E58}, {0x1E5A, 0x1E5A},
  {0x1E5C, 0x1E5C}, {0x1E5E, 0x1E5E}, {0x1E60, 0x1E60}, {0x1E62, 0x1E62},
  {0x1E64, 0x1E64}, {0x1E66, 0x1E66}, {0x1E68, 0x1E68}, {0x1E6A, 0x1E6A},
  {0x1E6C, 0x1E6C}, {0x1E6E, 0x1E6E}, {0x1E70, 0x1E70}, {0x1E72, 0x1E72},
  {0x1E74, 0x1E74}, {0x1E76, 0x1E76}, {0x1E78, 0x1E78}, {0x1E7A, 0x1E7A},
  {0x1E7C, 0x1E7C}, {0x1E7E, 0x1E7E}, {0x1E80, 0x1E80}, {0x1E82, 0x1E82},
  {0x1E84, 0x1E84}, {0x1E86, 0x1E86}, {0x1E88, 0x1E88}, {0x1E8A, 0x1E8A},
  {0x1E8C, 0x1E8C}, {0x1E8E, 0x1E8E}, {0x1E90, 0x1E90}, {0x1E92, 0x1E92},
  {0x1E94, 0x1E94}, {0x1E9E, 0x1E9E}, {0x1EA0, 0x1EA0}, {0x1EA2, 0x1EA2},
  {0x1EA4, 0x1EA4}, {0x1EA6, 0x1EA6}, {0x1EA8, 0x1EA8}, {0x1EAA, 0x1EAA},
  {0x1EAC, 0x1EAC}, {0x1EAE, 0x1EAE}, {0x1EB0, 0x1EB0}, {0x1EB2, 0x1EB2},
  {0x1EB4, 0x1EB4}, {0x1EB6, 0x1EB6}, {0x1EB8, 0x1EB8}, {0x1EBA, 0x1EBA},
  {0x1EBC, 0x1EBC}, {0x1EBE, 0x1EBE}, {0x1EC0, 0x1EC0}, {0x1EC2, 0x1EC2},
  {0x1EC4, 0x1EC4}, {0x1EC6, 0x1EC6}, {0x1EC8, 0x1EC8}, {0x1ECA, 0x1ECA},
  {0x1ECC, 0x1ECC}, {0x1ECE, 0x1ECE}, {0x1ED0, 0x1ED0}, {0x1ED2, 0x1ED2},
  {0x1ED4, 0x1ED4}, {0x1ED6, 0x1ED6}, {0x1ED8, 0x1ED8}, {0x1EDA, 0x1EDA},
  {0x1EDC, 0x1EDC}, {0x1EDE, 0x1EDE}, {0x1EE0, 0x1EE0}, {0x1EE2, 0x1EE2},
  {0x1EE4, 0x1EE4}, {0x1EE6, 0x1EE6}, {0x1EE8, 0x1EE8}, {0x1EEA, 0x1EEA},
  {0x1EEC, 0x1EEC}, {0x1EEE, 0x1EEE}, {0x1EF0, 0x1EF0}, {0x1EF2, 0x1EF2},
  {0x1EF4, 0x1EF4}, {0x1EF6, 0x1EF6}, {0x1EF8, 0x1EF8}, {0x1EFA, 0x1EFA},
  {0x1EFC, 0x1EFC}, {0x1EFE, 0x1EFE}, {0x1F08, 0x1F0F}, {0x1F18, 0x1F1D},
  {0x1F28, 0x1F2F}, {0x1F38, 0x1F3F}, {0x1F48, 0x1F4D}, {0x1F59, 0x1F59},
  {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F5F}, {0x1F68, 0x1F6F},
  {0x1FB8, 0x1FBB}, {0x1FC8, 0x1FCB}, {0x1FD8, 0x1FDB}, {0x1FE8, 0x1FEC},
  {0x1FF8, 0x1FFB}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210B, 0x210D},
  {0x2110, 0x2112}, {0x2115, 0x2115}, {0x2119, 0x211D}, {0x2124, 0x2124},
  {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x212D}, {0x2130, 0x2133},
  {0x213E, 0x213F}, {0x2145, 0x2145}, {0x2183, 0x2183}, {0x2C00, 0x2C2F},
  {0x2C60, 0x2C60}, {0x2C62, 0x2C64}, {0x2C67, 0x2C67}, {0x2C69, 0x2C69},
  {0x2C6B, 0x2C6B}, {0x2C6D, 0x2C70}, {0x2C72, 0x2C72}, {0x2C75, 0x2C75},
  {0x2C7E, 0x2C80}, {0x2C82, 0x2C82}, {0x2C84, 0x2C84}, {0x2C86, 0x2C86},
  {0x2C88, 0x2C88}, {0x2C8A, 0x2C8A}, {0x2C8C, 0x2C8C}, {0x2C8E, 0x2C8E},
  {0x2C90, 0x2C90}, {0x2C92, 0x2C92}, {0x2C94, 0x2C94}, {0x2C96, 0x2C96},
  {0x2C98, 0x2C98}, {0x2C9A, 0x2C9A}, {0x2C9C, 0x2C9C}, {0x2C9E, 0x2C9E},
  {0x2CA0, 0x2CA0}, {0x2CA2, 0x2CA2}, {0x2CA4, 0x2CA4}, {0x2CA6, 0x2CA6},
  {0x2CA8, 0x2CA8}, {0x2CAA, 0x2CAA}, {0x2CAC, 0x2CAC}, {0x2CAE, 0x2CAE},
  {0x2CB0, 0x2CB0}, {0x2CB2, 0x2CB2}, {0x2CB4, 0x2CB4}, {0x2CB6, 0x2CB6},
  {0x2CB8, 0x2CB8}, {0x2CBA, 0x2CBA}, {0x2CBC, 0x2CBC}, {0x2CBE, 0x2CBE},
  {0x2CC0, 0x2CC0}, {0x2CC2, 0x2CC2}, {0x2CC4, 0x2CC4}, {0x2CC6, 0x2CC6},
  {0x2CC8, 0x2CC8}, {0x2CCA, 0x2CCA}, {0x2CCC, 0x2CCC}, {0x2CCE, 0x2CCE},
  {0x2CD0, 0x2CD0}, {0x2CD2, 0x2CD2}, {0x2CD4, 0x2CD4}, {0x2CD6, 0x2CD6},
  {0x2CD8, 0x2CD8}, {0x2CDA, 0x2CDA}, {0x2CDC, 0x2CDC}, {0x2CDE, 0x2CDE},
  {0x2CE0, 0x2CE0}, {0x2CE2, 0x2CE2}, {0x2CEB, 0x2CEB}, {0x2CED, 0x2CED},
  {0x2CF2, 0x2CF2}, {0xA640, 0xA640}, {0xA642, 0xA642}, {0xA644, 0xA644},
  {0xA646, 0xA646}, {0xA648, 0xA648}, {0xA64A, 0xA64A}, {0xA64C, 0xA64C},
  {0xA64E, 0xA64E}, {0xA650, 0xA650}, {0xA652, 0xA652}, {0xA654, 0xA654},
  {0xA656, 0xA656}, {0xA658, 0xA658}, {0xA65A, 0xA65A}, {0xA65C, 0xA65C},
  {0xA65E, 0xA65E}, {0xA660, 0xA660}, {0xA662, 0xA662}, {0xA664, 0xA664},
  {0xA666, 0xA666}, {0xA668, 0xA668}, {0xA66A, 0xA66A}, {0xA66C, 0xA66C},
  {0xA680, 0xA680}, {0xA682, 0xA682}, {0xA684, 0xA684}, {0xA686, 0xA686},
  {0xA688, 0xA688}, {0xA68A, 0xA68A}, {0xA68C, 0xA68C}, {0xA68E, 0xA68E},
  {0xA690, 0xA690}, {0xA692, 0xA692}, {0xA694, 0xA694}, {0xA696, 0xA696},
  {0xA698, 0xA698}, {0xA69A, 0xA69A}, {0xA722, 0xA722}, {0xA724, 0xA724},
  {0xA726, 0xA726}, {0xA728, 0xA728}, {0xA72A, 0xA72A}, {0xA72C, 0xA72C},
  {0xA72E, 0xA72E}, {0xA732, 0xA732}, {0xA734, 0xA734}, {0xA736, 0xA736},
  {0xA738, 0xA738}, {0xA73A, 0xA73A}, {0xA73C, 0xA73C}, {0xA73E, 0xA73E},
  {0xA740, 0xA740}, {0xA742, 0xA742}, {0xA744, 0xA744}, {0xA746, 0xA746},
  {0xA748, 0xA748}, {0xA74A, 0xA74A}, {0xA74C, 0xA74C}, {0xA74E, 0xA74E},
  {0xA750, 0xA750}, {0xA752, 0xA752}, {0xA754, 0xA754}, {0xA756, 0xA756},
  {0xA758, 0xA758}, {0xA75A, 0xA75A}, {0xA75C, 0xA75C}, {0xA75E, 0xA75E},
  {0xA760, 0xA760}, {0xA762, 0xA762}, {0xA764, 0xA764}, {0xA766, 0xA766},
  {0xA768, 0xA768}, {0xA76A, 0xA76A}, {0xA76C, 0xA76C}, {0xA76E, 0xA76E},
  {0xA779, 0xA779}, {0xA77B, 0xA77B}, {0xA77D, 0xA77E}, {0xA780, 0xA780},
  {0xA782, 0xA782}, {0xA784, 0xA784}, {0xA786, 0xA786}, {0xA78B, 0xA78B},
  {0xA78D, 0xA78D}, {0xA790, 0xA790}, {0xA792, 0xA792}, {0xA796, 0xA796},
  {0xA798, 0xA798}, {0xA79A, 0xA79A}, {0xA79C, 0xA79C}, {0xA79E, 0xA79E},
  {0xA7A0, 0xA7A0}, {0xA7A2, 0xA7A2}, {0xA7A4, 0xA7A4}, {0xA7A6, 0xA7A6},
  {0xA7A8, 0xA7A8}, {0xA7AA, 0xA7AE}, {0xA7B0, 0xA7B4}, {0xA7B6, 0xA7B6},
  {0xA7B8, 0xA7B8}, {0xA7BA, 0xA7BA}, {0xA7BC, 0xA7BC}, {0xA7BE, 0xA7BE},
  {0xA7C0, 0xA7C0}, {0xA7C2, 0xA7C2}, {0xA7C4, 0xA7C7}, {0xA7C9, 0xA7C9},
  {0xA7D0, 0xA7D0}, {0xA7D6, 0xA7D6}, {0xA7D8, 0xA7D8}, {0xA7F5, 0xA7F5},
  {0xFF21, 0xFF3A}, {0x10400, 0x10427}, {0x104B0, 0x104D3}, {0x10570, 0x1057A},
  {0x1057C, 0x1058A}, {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10C80, 0x10CB2},
  {0x118A0, 0x118BF}, {0x16E40, 0x16E5F}, {0x1D400, 0x1D419}, {0x1D434, 0x1D44D},
  {0x1D468, 0x1D481}, {0x1D49C, 0x1D49C}, {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2},
  {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B5}, {0x1D4D0, 0x1D4E9},
  {0x1D504, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C},
  {0x1D538, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546},
  {0x1D54A, 0x1D550}, {0x1D56C, 0x1D585}, {0x1D5A0, 0x1D5B9}, {0x1D5D4, 0x1D5ED},
  {0x1D608, 0x1D621}, {0x1D63C, 0x1D655}, {0x1D670, 0x1D689}, {0x1D6A8, 0x1D6C0},
  {0x1D6E2, 0x1D6FA}, {0x1D71C, 0x1D734}, {0x1D756, 0x1D76E}, {0x1D790, 0x1D7A8},
  {0x1D7CA, 0x1D7CA}, {0x1E900, 0x1E921},
};

// set_contains does a binary search, so the table must stay sorted by code point with no
// overlapping ranges.
static bool is_unicode_uppercase(int32_t c)
{
  // ASCII is settled without the search; the first table entry, 0x41 to 0x5A, gives the same
  // answer.
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return set_contains(ranges, (uint32_t)(sizeof ranges / sizeof ranges[0]), c);
}

static bool is_lower(int32_t c) { return c >= 'a' && c <= 'z'; }
static bool is_ascii_letter(int32_t c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
static bool is_digit(int32_t c) { return c >= '0' && c <= '9'; }
// Everything above U+007F counts as part of a word, whatever its category, so a word in another
// script is read as one piece.
static bool is_word_char(int32_t c) { return is_ascii_letter(c) || is_digit(c) || c == '_' || c > 0x7f; }
static bool is_blank(int32_t c) { return c == '\t' || c == '\r' || c == ' '; }
static bool is_white(int32_t c) { return is_blank(c) || c == '\n'; }

// The false argument keeps the character in the token instead of skipping it as white space. Once
// mark_end has been called, further advances are only a look ahead and do not lengthen the token
// unless mark_end is called again.
static void advance(TSLexer *lexer) { lexer->advance(lexer, false); }

// Unlike is_blank, this stops at a carriage return, which is why the lists of line endings further
// down name "\r" beside "\n".
static void skip_blanks(TSLexer *lexer)
{
  while (lexer->lookahead == '\t' || lexer->lookahead == ' ') advance(lexer);
}

// Consumes at most capacity - 1 word characters. Characters above U+007F never spell a keyword,
// so they are stored as a byte no keyword holds. The result is the count, or -1 when the word
// goes on past the buffer or is directly followed by "?" or "!".
static int read_word(TSLexer *lexer, char *buffer, int capacity)
{
  int length = 0;
  // One place is kept for the terminating zero, so a buffer of 16 takes 15 characters, which is
  // enough for the keywords compared here.
  while (length < capacity - 1 && is_word_char(lexer->lookahead)) {
    buffer[length++] = lexer->lookahead < 0x80 ? (char)lexer->lookahead : '\x01';
    advance(lexer);
  }
  buffer[length] = 0;
  // The buffer still holds the characters read so far when -1 is returned, so callers must test
  // the length before they trust the word. For "end?" the buffer says "end", but the result is -1.
  if (is_word_char(lexer->lookahead) || lexer->lookahead == '?' || lexer->lookahead == '!') return -1;
  return length;
}

// Compares whole words, so "ending" does not match "end".
static bool word_in(const char *word, const char *const *words, size_t count)
{
  for (size_t i = 0; i < count; i++)
    if (strcmp(word, words[i]) == 0) return true;
  return false;
}

// Words that may follow a complete expression on its line. They close or continue the construct
// around it, so they cannot be the first argument of a call or the right side of a range.
static const char *const trailing_keywords[] = {
  "end", "then", "else", "elsif", "when", "rescue", "ensure", "if", "while", "in",
};

// The length test also turns down the -1 of read_word, so a cut-off or suffixed word never passes
// as a keyword.
static bool word_is_trailing_keyword(const char *word, int length)
{
  return length > 0 && word_in(word, trailing_keywords, sizeof trailing_keywords / sizeof trailing_keywords[0]);
}

// Spellings for which a directly attached "?" or "!" makes a SUFFIXED_KEYWORD. Any entry must fit
// the 15 characters that scan_keyword_word reads.
static const char *const suffixable_keywords[] = {
  "def", "end", "class", "module", "enum", "if", "elsif", "else", "then", "while", "for", "in", "case",
  "when", "begin", "rescue", "ensure", "raise", "return", "yield", "private", "public", "protected",
  "alias", "alias_method", "property", "getter", "setter", "export", "type", "break", "next", "retry",
  "true", "false", "nil", "self", "require", "as",
};

// Decides whether a ":" just consumed begins a symbol, as in ":name", ":\"text\"" or ":+". A
// second ":" is not in the set, so "::" is not taken for one.
static bool is_symbol_body_start(int32_t c)
{
  // The c > 0 test matters: strchr also finds the terminating zero, so a lookahead of 0, as at the
  // end of input, would otherwise match. The upper bound keeps wide characters from being cut down
  // to a byte that happens to match.
  return is_ascii_letter(c) || c == '_' || c > 0x7f || c == '"' || (c > 0 && c < 0x80 && strchr("!%&'*+-/<=>[|", (int)c));
}

// Tells a prefix star from a multiplication by the character right after it: "*args" has an
// operand there, "* b" has a blank. The set includes "(", which scan_command_start rules out again
// for itself.
static bool starts_sigil_operand(int32_t c)
{
  return is_ascii_letter(c) || is_digit(c) || c == '_' || c > 0x7f || c == '"' || (c > 0 && c < 0x80 && strchr("'(:@[", (int)c));
}

// Holds the same guard against the terminating zero, so the end of input never counts as one of
// the characters.
static bool one_of(int32_t c, const char *characters) { return c > 0 && c < 0x80 && strchr(characters, (int)c); }

// Returns true so that it can end a condition: in "test && produce(...)" the result symbol is set
// only when the test holds.
static bool produce(TSLexer *lexer, enum TokenType token)
{
  lexer->result_symbol = token;
  return true;
}

// Called just past an opening "/": true, standing on the closing "/", when an unescaped "/"
// outside a bracket expression follows on the same line.
static bool regex_closes_on_line(TSLexer *lexer)
{
  // A slash followed by a blank or "=" reads as a division or "/=", and a second slash is left to
  // the callers, which treat "//" on their own.
  if (lexer->eof(lexer) || one_of(lexer->lookahead, "\t\n /=")) return false;
  bool in_bracket = false;
  for (;;) {
    if (lexer->eof(lexer) || lexer->lookahead == '\n') return false;
    int32_t c = lexer->lookahead;
    // A backslash takes the next character with it, so "\/" does not close the regex and "\[" does
    // not open a bracket expression.
    if (c == '\\') {
      advance(lexer);
      if (!lexer->eof(lexer)) advance(lexer);
      continue;
    }
    if (!in_bracket) {
      if (c == '/') return true;
      advance(lexer);
      if (c == '[') {
        in_bracket = true;
        // A "]" right after "[" or "[^" is an ordinary member of the set. In "[^]/]" the first "]"
        // is passed over here, so the slash still lies inside and the second "]" ends the set.
        if (lexer->lookahead == '^') advance(lexer);
        if (lexer->lookahead == ']') advance(lexer);
      }
      continue;
    }
    advance(lexer);
    if (c == ']') {
      in_bracket = false;
    } else if (c == '[' && lexer->lookahead == ':') {
      // A POSIX class such as [:alpha:]: its ":]" stays inside the bracket expression.
      advance(lexer);
      // Looks for ":]" and takes one colon at a time, so "::]" also ends the class. Afterwards
      // in_bracket is still true: in "[[:alpha:]/]" the slash belongs to the set, and only the
      // last "]" closes it.
      for (;;) {
        if (lexer->eof(lexer) || lexer->lookahead == '\n') return false;
        if (lexer->lookahead == ':') {
          advance(lexer);
          if (lexer->lookahead == ']') {
            advance(lexer);
            break;
          }
        } else {
          advance(lexer);
        }
      }
    }
  }
}

// "=begin" at column 0 up to the end of a line that starts with "=end"; the "=" is the lookahead.
static bool scan_block_comment(TSLexer *lexer)
{
  advance(lexer);
  // A mismatch returns false with characters already consumed, so the caller must return this
  // result and not try other tokens afterwards.
  for (const char *p = "begin"; *p; p++) {
    if (lexer->lookahead != *p) return false;
    advance(lexer);
  }
  // White space is required after the word, so "=beginner" does not open a comment, and neither
  // does "=begin" at the very end of the input.
  if (!is_white(lexer->lookahead)) return false;
  for (;;) {
    while (lexer->lookahead != '\n') {
      // Without a closing line there is no token at all. This test also ends the loop, since the
      // end of input would never turn into a newline.
      if (lexer->eof(lexer)) return false;
      advance(lexer);
    }
    advance(lexer);
    // Matching starts right after a newline, so "=end" counts only at column 0. After a partial
    // match such as "=e" the outer loop goes on from the character where it stopped.
    const char *p = "=end";
    while (*p && lexer->lookahead == *p) {
      advance(lexer);
      p++;
    }
    // The word must end here: "=ending" does not close the comment. The rest of a closing line
    // belongs to the token, but its newline does not.
    if (*p == 0 && (is_white(lexer->lookahead) || lexer->eof(lexer))) {
      while (lexer->lookahead != '\n' && !lexer->eof(lexer)) advance(lexer);
      lexer->mark_end(lexer);
      return produce(lexer, BLOCK_COMMENT);
    }
  }
}

// Looks for a name followed by ":", as in "def add a : Int32". For "a = 1" the character after the
// name and blanks is "=", so the answer is no.
static bool scan_bare_parameter_start(TSLexer *lexer)
{
  // Marked before anything is read, which leaves the token empty and the parameter itself to the
  // tokens that follow.
  lexer->mark_end(lexer);
  int32_t first = lexer->lookahead;
  if (first == '&' || first == '*' || first == '@') {
    advance(lexer);
    // Accepts the doubled forms "**", "&&" and "@@" along with the single ones.
    if (lexer->lookahead == first) advance(lexer);
    if (first == '*') {
      skip_blanks(lexer);
      // A lone star that only separates parameters has no name or type, so "*, b : Int32" is
      // recognised by its comma.
      if (lexer->lookahead == ',') return produce(lexer, BARE_PARAMETER_START);
    }
  }
  while (is_word_char(lexer->lookahead) || lexer->lookahead == '!' || lexer->lookahead == '?') advance(lexer);
  skip_blanks(lexer);
  return lexer->lookahead == ':' && produce(lexer, BARE_PARAMETER_START);
}

// UNDECIDED comes back from scan_command_start only when it has read nothing, so the caller may go
// on testing the same character. After the other two the lexer may have moved and the scan must
// end.
typedef enum { DECIDED_NO, DECIDED_YES, UNDECIDED } Decision;

static Decision decided(bool yes) { return yes ? DECIDED_YES : DECIDED_NO; }

// After a space on the same line, where a command call may start.
static Decision scan_command_start(TSLexer *lexer, const bool *valid)
{
  // Fixes an empty token at the argument's first character. Branches that produce a real token, a
  // keyword or the star, mark the end again after reading it.
  lexer->mark_end(lexer);
  int32_t c = lexer->lookahead;
  if (is_lower(c)) {
    char word[16];
    int length = read_word(lexer, word, sizeof word);
    // Any lower-case word starts an argument unless it is exactly a trailing keyword. "puts value"
    // and "puts if: 1" are commands, the second because of the colon, while in "puts if ready" the
    // word is a modifier.
    if (length < 0 || lexer->lookahead == ':' || !word_is_trailing_keyword(word, length))
      return decided(produce(lexer, COMMAND_START));
    enum TokenType keyword;
    // The word has been consumed, so these three keywords must be produced here if the parser
    // accepts them; scan_keyword_word will not get a turn.
    if (strcmp(word, "rescue") == 0 && valid[RESCUE]) keyword = RESCUE;
    else if (strcmp(word, "if") == 0 && valid[IF]) keyword = IF;
    else if (strcmp(word, "while") == 0 && valid[WHILE]) keyword = WHILE;
    else return DECIDED_NO;
    lexer->mark_end(lexer);
    return decided(produce(lexer, keyword));
  }
  if ((c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c > 0x7f) return decided(produce(lexer, COMMAND_START));
  switch (c) {
  case '!':
    advance(lexer);
    // "a != b" and "a !~ b" are comparisons, whereas "puts !b" passes a negated argument.
    if (lexer->lookahead == '=' || lexer->lookahead == '~') return DECIDED_NO;
    return decided(produce(lexer, COMMAND_START));
  case '"':
  case '\'':
  case '@':
  case '[':
    return decided(produce(lexer, COMMAND_START));
  case '*':
    advance(lexer);
    if (lexer->lookahead == '*') {
      advance(lexer);
      // "puts **options" passes a double splat; "a ** b" and "a **(b)" are left as powers.
      if (lexer->lookahead == '(' || !starts_sigil_operand(lexer->lookahead)) return DECIDED_NO;
      return decided(produce(lexer, COMMAND_START));
    }
    // "puts *list" is a splat. With "a * b" or "a *(b)" the star is the operator and is produced
    // here at a width of one character, if the parser allows it; "a *= b" gives no token.
    if (starts_sigil_operand(lexer->lookahead) && lexer->lookahead != '(') return decided(produce(lexer, COMMAND_START));
    if (lexer->lookahead == '=' || !valid[STAR]) return DECIDED_NO;
    lexer->mark_end(lexer);
    return decided(produce(lexer, STAR));
  case '.':
    advance(lexer);
    // Two dots begin a range without a left end, as in "puts ..5"; a single dot after a space is
    // not an argument.
    return decided(lexer->lookahead == '.' && produce(lexer, COMMAND_START));
  case '/':
    advance(lexer);
    // "puts /ab/" finds its closing slash and starts a command. In "a /b" no second slash follows
    // on the line, so the answer is no.
    if (lexer->lookahead != '/') return decided(regex_closes_on_line(lexer) && produce(lexer, COMMAND_START));
    advance(lexer);
    skip_blanks(lexer);
    // For "//" the question is whether an empty regex or the "//" operator is meant. If nothing
    // that could be a right operand follows, it is the regex: "puts //" and "puts // if ready" are
    // commands, "a // b" is not.
    if (lexer->eof(lexer) || one_of(lexer->lookahead, "\n\r#),;}]")) return decided(produce(lexer, COMMAND_START));
    if (is_lower(lexer->lookahead)) {
      char word[16];
      int length = read_word(lexer, word, sizeof word);
      if (word_is_trailing_keyword(word, length) && lexer->lookahead != ':') return decided(produce(lexer, COMMAND_START));
    }
    return DECIDED_NO;
  case ':':
    advance(lexer);
    // "puts :name" passes a symbol, while the colon in "a ? b : c" is followed by a space and is
    // turned down.
    return decided(is_symbol_body_start(lexer->lookahead) && produce(lexer, COMMAND_START));
  default:
    // Nothing has been consumed for these characters, among them "(", "{" and "-", so the main
    // scan can test them itself.
    return UNDECIDED;
  }
}

// Handles every token that begins with a lower-case word. The word is consumed before it is known,
// so each way out is final, and the order of tests runs from what touches the word to what follows
// after blanks.
static bool scan_keyword_word(TSLexer *lexer, const bool *valid, bool newline)
{
  char word[16];
  int length = 0;
  while (is_word_char(lexer->lookahead)) {
    // A sixteenth word character means that the word is longer than any keyword looked for, and
    // the buffer has no room for it beside the terminating zero.
    if (length == 15) return false;
    word[length++] = lexer->lookahead < 0x80 ? (char)lexer->lookahead : '\x01';
    advance(lexer);
  }
  word[length] = 0;
  if (lexer->lookahead == '?' || lexer->lookahead == '!') {
    if (!valid[SUFFIXED_KEYWORD] || !word_in(word, suffixable_keywords, sizeof suffixable_keywords / sizeof suffixable_keywords[0]))
      return false;
    advance(lexer);
    lexer->mark_end(lexer);
    // The token already ends after the suffix. An "=" behind it usually belongs to "!=", as in
    // "self!=other", so the suffix is refused; with "nil?==x" or "nil?=~x" the "=" starts the next
    // operator and the suffix stands.
    if (lexer->lookahead == '=') {
      advance(lexer);
      if (lexer->lookahead != '~' && lexer->lookahead != '=') return false;
    }
    return produce(lexer, SUFFIXED_KEYWORD);
  }
  // The end is fixed behind the word, so the blanks and names examined below stay out of the
  // token.
  lexer->mark_end(lexer);
  if (valid[IDENTIFIER] && lexer->lookahead == ':') {
    advance(lexer);
    // A double colon is a path and not a label, so "in::x" is refused.
    return lexer->lookahead != ':' && produce(lexer, IDENTIFIER);
  }
  // Only a word on the same line can modify the expression before it. After a newline these three
  // fall through to the final false.
  if (!newline && lexer->lookahead != ':') {
    if (strcmp(word, "if") == 0 && valid[IF]) return produce(lexer, IF);
    if (strcmp(word, "while") == 0 && valid[WHILE]) return produce(lexer, WHILE);
    if (strcmp(word, "rescue") == 0 && valid[RESCUE]) return produce(lexer, RESCUE);
  }
  skip_blanks(lexer);
  int32_t next = lexer->lookahead;
  // Requires an upper-case name, so "module Geometry" gives the keyword and "module = 1" leaves
  // the word to be an ordinary name.
  if (strcmp(word, "module") == 0 && valid[MODULE]) return is_unicode_uppercase(next) && produce(lexer, MODULE);
  bool is_public = strcmp(word, "public") == 0 && valid[PUBLIC];
  bool is_protected = strcmp(word, "protected") == 0 && valid[PROTECTED];
  if (is_public || is_protected) {
    enum TokenType keyword = is_public ? PUBLIC : PROTECTED;
    // Standing alone on its line, or before a comment or ";", the word is the keyword. Otherwise a
    // symbol or one of the four openers below must follow, so "public def" passes and "public = 1"
    // does not.
    if (lexer->eof(lexer) || one_of(next, "\n\r#;")) return produce(lexer, keyword);
    if (next == ':') {
      advance(lexer);
      return is_symbol_body_start(lexer->lookahead) && produce(lexer, keyword);
    }
    if (is_lower(next)) {
      char following[16];
      static const char *const openers[] = {"def", "getter", "property", "setter"};
      return read_word(lexer, following, sizeof following) >= 0 && word_in(following, openers, 4) &&
             produce(lexer, keyword);
    }
    return false;
  }
  if (strcmp(word, "alias") == 0 && valid[ALIAS]) {
    // The new name must follow, as a word or a symbol; "alias = 1" has neither and gives no token.
    if (is_ascii_letter(next) || next == '_' || next > 0x7f) return produce(lexer, ALIAS);
    if (next == ':') {
      advance(lexer);
      return is_symbol_body_start(lexer->lookahead) && produce(lexer, ALIAS);
    }
  }
  return false;
}

// Produces a single "*" or "/" and refuses "**", "//", "*=" and "/=", which are longer operators.
static bool scan_operator(TSLexer *lexer, bool newline)
{
  int32_t c = lexer->lookahead;
  advance(lexer);
  if (lexer->lookahead == '=' || lexer->lookahead == c) return false;
  lexer->mark_end(lexer);
  if (c == '*' && newline) {
    // A star that starts a line and is followed by a name and ",", "." or "=" is a splat target.
    skip_blanks(lexer);
    // The bound keeps the look ahead short on long names. With "*rest, last = list" on a new line
    // the comma is found and the star is refused; with "* factor" at the start of a line, and none
    // of the three characters after it, the star continues the expression above.
    for (int i = 0; i < 127 && is_word_char(lexer->lookahead); i++) advance(lexer);
    while (is_white(lexer->lookahead)) advance(lexer);
    if (one_of(lexer->lookahead, ",.=")) return false;
  }
  return produce(lexer, c == '*' ? STAR : SLASH);
}

void *tree_sitter_zemlang_external_scanner_create(void) { return NULL; }

void tree_sitter_zemlang_external_scanner_destroy(void *payload) { (void)payload; }

unsigned tree_sitter_zemlang_external_scanner_serialize(void *payload, char *buffer)
{
  (void)payload;
  (void)buffer;
  // Zero bytes are saved because the decisions depend only on the input and the flags, so
  // deserialize has nothing to restore.
  return 0;
}

void tree_sitter_zemlang_external_scanner_deserialize(void *payload, const char *buffer, unsigned length)
{
  (void)payload;
  (void)buffer;
  (void)length;
}

// The tests run from the most specific context to the least, and their order is part of the
// result. A branch that has advanced must return, because the characters it read cannot be given
// back within the same call.
bool tree_sitter_zemlang_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid)
{
  (void)payload;
  bool newline = false;
  bool space = false;
  while (is_white(lexer->lookahead)) {
    if (lexer->lookahead == '\n')
      newline = true;
    else
      space = true;
    // The true argument leaves white space out of the token. The two flags keep what was skipped,
    // since a newline ends most continuations and a space separates "foo [1]" from "foo[1]".
    lexer->advance(lexer, true);
  }
  bool skipped = newline || space;
  int32_t c = lexer->lookahead;

  // The mark must touch what comes before it: "empty?" has a suffix, while "a ? b" does not match
  // here because a space was skipped.
  if (!skipped && ((c == '?' && valid[QUESTION]) || (c == '!' && valid[BANG]))) {
    advance(lexer);
    lexer->mark_end(lexer);
    if (lexer->lookahead == '=') {
      advance(lexer);
      // Same rule as for suffixed keywords: "a!=b" is refused, so the "!" stays with the operator.
      if (lexer->lookahead != '~' && lexer->lookahead != '=') return false;
    }
    return produce(lexer, c == '?' ? QUESTION : BANG);
  }

  if (valid[BLOCK_COMMENT] && c == '=' && lexer->get_column(lexer) == 0) return scan_block_comment(lexer);

  if (!newline && space && valid[BARE_PARAMETER_START] &&
      (is_ascii_letter(c) || c == '_' || c > 0x7f || c == '&' || c == '*' || c == '@'))
    return scan_bare_parameter_start(lexer);

  bool slash_after_marker = false;
  if (valid[ENDLESS_MARKER]) {
    lexer->mark_end(lexer);
    // A newline, the end of input or a closing character right after the range shows that the
    // right side is absent, as in "list[1..]".
    if (newline || lexer->eof(lexer) || one_of(c, "#),;}]")) return produce(lexer, ENDLESS_MARKER);
    if (is_lower(c)) {
      char word[16];
      int length = read_word(lexer, word, sizeof word);
      // "1.. if ready" and "1.. then" have no right side either, whereas any other word is the
      // operand and gives no marker.
      return word_is_trailing_keyword(word, length) && produce(lexer, ENDLESS_MARKER);
    }
    // Any other character begins the operand, so no token is offered. A slash alone goes on to the
    // tests below, where it may open a regex.
    if (c != '/') return false;
    slash_after_marker = true;
  }
  (void)slash_after_marker;

  // Comes before the bracket test, so where a command may start "foo [1]" passes a list instead of
  // indexing. Without the space, "foo[1]" goes straight to the bracket.
  if (!newline && space && valid[COMMAND_START]) {
    Decision decision = scan_command_start(lexer, valid);
    if (decision != UNDECIDED) return decision == DECIDED_YES;
  }

  // On a new line "[" or "(" begins something of its own and must not attach to the expression
  // above.
  if (!newline) {
    if (c == '[' && valid[BRACKET]) {
      advance(lexer);
      lexer->mark_end(lexer);
      return produce(lexer, BRACKET);
    }
    if (c == '(' && valid[PAREN]) {
      advance(lexer);
      lexer->mark_end(lexer);
      return produce(lexer, PAREN);
    }
  }

  if (is_lower(c) && (valid[MODULE] || valid[PUBLIC] || valid[PROTECTED] || valid[ALIAS] || valid[RESCUE] ||
                      valid[IF] || valid[WHILE] || valid[IDENTIFIER] || valid[SUFFIXED_KEYWORD]))
    return scan_keyword_word(lexer, valid, newline);

  if (!newline && valid[ARROW] && c == '-') {
    advance(lexer);
    if (lexer->lookahead != '>') return false;
    advance(lexer);
    lexer->mark_end(lexer);
    return produce(lexer, ARROW);
  }
  if (!newline && valid[BLOCK_OPEN] && c == '{') {
    advance(lexer);
    lexer->mark_end(lexer);
    return produce(lexer, BLOCK_OPEN);
  }
  // A slash that touches its left operand is tried as a division first, so "a/b/c" is not read as
  // a regex where both tokens are valid. After white space the slash is left to the regex test
  // below.
  if ((valid[STAR] && c == '*') || (valid[SLASH] && c == '/' && !skipped)) return scan_operator(lexer, newline);
  if (valid[REGEX] && c == '/') {
    advance(lexer);
    if (!lexer->eof(lexer) && !one_of(lexer->lookahead, "\t /=")) {
      // "/" must find its partner on this line, or the scan gives up without a token.
      if (!regex_closes_on_line(lexer)) return false;
      // Steps over the closing slash, on which regex_closes_on_line stops, and takes the
      // lower-case option letters, as in "/ab/im".
      advance(lexer);
      while (is_lower(lexer->lookahead)) advance(lexer);
      lexer->mark_end(lexer);
      return produce(lexer, REGEX);
    }
    // Reached when a blank, "/" or "=" follows, or the input ends. Only "a / b" on the same line
    // remains as a division; "//" and "/=" are refused.
    if (newline || !valid[SLASH] || lexer->lookahead == '/' || lexer->lookahead == '=') return false;
    lexer->mark_end(lexer);
    return produce(lexer, SLASH);
  }
  return false;
}
