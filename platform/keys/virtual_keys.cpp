#include "platform/keys/virtual_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>

#include "platform/input_listening.h"

namespace orvex {

namespace {

struct VirtualKey {
  uint16_t code;
  uint32_t keysym;
};

constexpr VirtualKey kVirtualKeys[] = {
    {0, XKB_KEY_a},        {1, XKB_KEY_s},          {2, XKB_KEY_d},
    {3, XKB_KEY_f},        {4, XKB_KEY_h},          {5, XKB_KEY_g},
    {6, XKB_KEY_z},        {7, XKB_KEY_x},          {8, XKB_KEY_c},
    {9, XKB_KEY_v},        {11, XKB_KEY_b},         {12, XKB_KEY_q},
    {13, XKB_KEY_w},       {14, XKB_KEY_e},         {15, XKB_KEY_r},
    {16, XKB_KEY_y},       {17, XKB_KEY_t},         {18, XKB_KEY_1},
    {19, XKB_KEY_2},       {20, XKB_KEY_3},         {21, XKB_KEY_4},
    {22, XKB_KEY_6},       {23, XKB_KEY_5},         {24, XKB_KEY_equal},
    {25, XKB_KEY_9},       {26, XKB_KEY_7},         {27, XKB_KEY_minus},
    {28, XKB_KEY_8},       {29, XKB_KEY_0},         {30, XKB_KEY_bracketright},
    {31, XKB_KEY_o},       {32, XKB_KEY_u},         {33, XKB_KEY_bracketleft},
    {34, XKB_KEY_i},       {35, XKB_KEY_p},         {36, XKB_KEY_Return},
    {37, XKB_KEY_l},       {38, XKB_KEY_j},         {39, XKB_KEY_apostrophe},
    {40, XKB_KEY_k},       {41, XKB_KEY_semicolon}, {42, XKB_KEY_backslash},
    {43, XKB_KEY_comma},   {44, XKB_KEY_slash},     {45, XKB_KEY_n},
    {46, XKB_KEY_m},       {47, XKB_KEY_period},    {48, XKB_KEY_Tab},
    {49, XKB_KEY_space},   {50, XKB_KEY_grave},     {51, XKB_KEY_BackSpace},
    {53, XKB_KEY_Escape},  {115, XKB_KEY_Home},     {116, XKB_KEY_Prior},
    {117, XKB_KEY_Delete}, {119, XKB_KEY_End},      {121, XKB_KEY_Next},
    {123, XKB_KEY_Left},   {124, XKB_KEY_Right},    {125, XKB_KEY_Down},
    {126, XKB_KEY_Up},
};

struct KeyPosition {
  const char* name;
  uint16_t code;
};
// XKB key names (positions on a PC keyboard) and the virtual key codes of
// the same positions. The Insert position is the Help key there.
constexpr KeyPosition kKeyPositions[] = {
    // Letters, digits and punctuation.
    {"AC01", 0x00},
    {"AC02", 0x01},
    {"AC03", 0x02},
    {"AC04", 0x03},
    {"AC06", 0x04},
    {"AC05", 0x05},
    {"AB01", 0x06},
    {"AB02", 0x07},
    {"AB03", 0x08},
    {"AB04", 0x09},
    {"AB05", 0x0B},
    {"AD01", 0x0C},
    {"AD02", 0x0D},
    {"AD03", 0x0E},
    {"AD04", 0x0F},
    {"AD06", 0x10},
    {"AD05", 0x11},
    {"AE01", 0x12},
    {"AE02", 0x13},
    {"AE03", 0x14},
    {"AE04", 0x15},
    {"AE06", 0x16},
    {"AE05", 0x17},
    {"AE12", 0x18},
    {"AE09", 0x19},
    {"AE07", 0x1A},
    {"AE11", 0x1B},
    {"AE08", 0x1C},
    {"AE10", 0x1D},
    {"AD12", 0x1E},
    {"AD09", 0x1F},
    {"AD07", 0x20},
    {"AD11", 0x21},
    {"AD08", 0x22},
    {"AD10", 0x23},
    {"AC09", 0x25},
    {"AC07", 0x26},
    {"AC11", 0x27},
    {"AC08", 0x28},
    {"AC10", 0x29},
    {"BKSL", 0x2A},
    {"AB08", 0x2B},
    {"AB10", 0x2C},
    {"AB06", 0x2D},
    {"AB07", 0x2E},
    {"AB09", 0x2F},
    {"TLDE", 0x32},
    // Editing and navigation.
    {"RTRN", 0x24},
    {"TAB", 0x30},
    {"SPCE", 0x31},
    {"BKSP", 0x33},
    {"ESC", 0x35},
    {"HELP", 0x72},
    {"INS", 0x72},
    {"HOME", 0x73},
    {"PGUP", 0x74},
    {"DELE", 0x75},
    {"END", 0x77},
    {"PGDN", 0x79},
    {"LEFT", 0x7B},
    {"RGHT", 0x7C},
    {"DOWN", 0x7D},
    {"UP", 0x7E},
    // Modifiers and locks (their presses alone are never reported; listed for
    // completeness of the table).
    {"LWIN", 0x37},
    {"LFSH", 0x38},
    {"CAPS", 0x39},
    {"LALT", 0x3A},
    {"LCTL", 0x3B},
    {"RTSH", 0x3C},
    {"RALT", 0x3D},
    {"RCTL", 0x3E},
    {"RWIN", 0x36},
    // Function keys.
    {"FK01", 0x7A},
    {"FK02", 0x78},
    {"FK03", 0x63},
    {"FK04", 0x76},
    {"FK05", 0x60},
    {"FK06", 0x61},
    {"FK07", 0x62},
    {"FK08", 0x64},
    {"FK09", 0x65},
    {"FK10", 0x6D},
    {"FK11", 0x67},
    {"FK12", 0x6F},
    {"FK13", 0x69},
    {"FK14", 0x6B},
    {"FK15", 0x71},
    {"FK16", 0x6A},
    {"FK17", 0x40},
    {"FK18", 0x4F},
    {"FK19", 0x50},
    {"FK20", 0x5A},
    // Keypad; Num Lock sits where the keypad's Clear key is.
    {"KPDL", 0x41},
    {"KPMU", 0x43},
    {"KPAD", 0x45},
    {"NMLK", 0x47},
    {"KPDV", 0x4B},
    {"KPEN", 0x4C},
    {"KPSU", 0x4E},
    {"KPEQ", 0x51},
    {"KP0", 0x52},
    {"KP1", 0x53},
    {"KP2", 0x54},
    {"KP3", 0x55},
    {"KP4", 0x56},
    {"KP5", 0x57},
    {"KP6", 0x58},
    {"KP7", 0x59},
    {"KP8", 0x5B},
    {"KP9", 0x5C},
    // Sound.
    {"VOL+", 0x48},
    {"VOL-", 0x49},
    {"MUTE", 0x4A},
    // Japanese keyboards.
    {"AE13", 0x5D},
    {"AB11", 0x5E},
    {"KPPT", 0x5F},
    {"MUHE", 0x66},
    {"HENK", 0x68},
};

}  // namespace

// The keysyms of keys that only modify or lock others (Xlib's
// IsModifierKey): Shift, Control, Caps/Shift Lock, Meta, Alt, Super,
// Hyper, the ISO level and group shifts and locks, Mode_switch, Num_Lock.
bool isModifierKeysym(uint32_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
         (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) ||
         sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

uint16_t virtualKeyForKeyName(std::string_view name) {
  for (const KeyPosition& key : kKeyPositions) {
    if (name == key.name) return key.code;
  }
  return kNoVirtualKey;
}

uint32_t keysymForVirtualKey(uint16_t code) {
  for (const VirtualKey& key : kVirtualKeys) {
    if (key.code == code) return key.keysym;
  }
  return XKB_KEY_NoSymbol;
}

}  // namespace orvex
