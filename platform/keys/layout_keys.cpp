#include "platform/keys/layout_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdarg>
#include <cstdint>

namespace orvex::keys {

namespace {

constexpr uint32_t kEvdevOffset = 8;

// The modifiers a level may need, with the key that sets each. A level that
// needs any other modifier (Lock, NumLock, Control) is not used for typing.
struct ModifierKey {
  const char* name;
  xkb_keysym_t keysym;
};
constexpr std::array<ModifierKey, 2> kModifierKeys{{
    {XKB_MOD_NAME_SHIFT, XKB_KEY_Shift_L},
    {"Mod5", XKB_KEY_ISO_Level3_Shift},  // AltGr on the layouts that have a third level
}};

}  // namespace

struct LayoutKeys::Handles {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  ~Handles() {
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
  }
};

std::pair<std::string, std::string> layoutAndVariant(const std::string& inputSource) {
  const size_t plus = inputSource.find('+');
  if (plus == std::string::npos) return {inputSource, ""};
  return {inputSource.substr(0, plus), inputSource.substr(plus + 1)};
}

namespace {

// A context whose complaints stay off standard error, which belongs to the
// program's own lines: an unknown layout is answered by the caller's
// fallback.
xkb_context* quietContext() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (context != nullptr) {
    xkb_context_set_log_fn(context, [](xkb_context*, xkb_log_level, const char*, va_list) {});
  }
  return context;
}

}  // namespace

std::unique_ptr<LayoutKeys> LayoutKeys::compile(const std::string& inputSource) {
  auto handles = std::make_unique<Handles>();
  handles->context = quietContext();
  if (handles->context == nullptr) return nullptr;
  const auto [layout, variant] = layoutAndVariant(inputSource);
  // The rules and model Mutter itself compiles its keymaps with.
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  handles->keymap =
      xkb_keymap_new_from_names(handles->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (handles->keymap == nullptr) return nullptr;
  std::unique_ptr<LayoutKeys> keys(new LayoutKeys());
  keys->handles_ = std::move(handles);
  return keys;
}

std::unique_ptr<LayoutKeys> LayoutKeys::fromKeymap(const std::string& keymapText) {
  auto handles = std::make_unique<Handles>();
  handles->context = quietContext();
  if (handles->context == nullptr) return nullptr;
  handles->keymap =
      xkb_keymap_new_from_buffer(handles->context, keymapText.data(), keymapText.size(),
                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (handles->keymap == nullptr) return nullptr;
  std::unique_ptr<LayoutKeys> keys(new LayoutKeys());
  keys->handles_ = std::move(handles);
  return keys;
}

LayoutKeys::~LayoutKeys() = default;

std::optional<uint32_t> LayoutKeys::keyGiving(uint32_t keysym) const {
  xkb_keymap* keymap = handles_->keymap;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    if (n == 1 && syms[0] == keysym) return code - kEvdevOffset;
  }
  return std::nullopt;
}

std::optional<KeyStroke> LayoutKeys::strokeFor(uint32_t keysym) const {
  xkb_keymap* keymap = handles_->keymap;
  std::optional<KeyStroke> best;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    if (code < kEvdevOffset) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) != 1) continue;
      if (syms[0] != keysym) continue;
      std::array<xkb_mod_mask_t, 8> masks{};
      const size_t count =
          xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks.data(), masks.size());
      for (size_t m = 0; m < count; ++m) {
        KeyStroke stroke;
        stroke.key = code - kEvdevOffset;
        xkb_mod_mask_t left = masks[m];
        for (const ModifierKey& modifier : kModifierKeys) {
          const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, modifier.name);
          if (index == XKB_MOD_INVALID || (left & (1u << index)) == 0) continue;
          const std::optional<uint32_t> modifierKey = keyGiving(modifier.keysym);
          if (!modifierKey) break;
          stroke.modifiers.push_back(*modifierKey);
          left &= ~(1u << index);
        }
        if (left != 0) continue;  // a modifier we have no key for
        if (!best || stroke.modifiers.size() < best->modifiers.size()) best = stroke;
        if (best->modifiers.empty()) return best;
      }
    }
  }
  return best;
}

uint32_t LayoutKeys::keysymForCodePoint(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XKB_KEY_Return;
    case U'\t':
      return XKB_KEY_Tab;
    case 0x08:
      return XKB_KEY_BackSpace;
    case 0x1B:
      return XKB_KEY_Escape;
    case 0x7F:
      return XKB_KEY_Delete;
    default:
      break;
  }
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
  return keysym == XKB_KEY_NoSymbol ? 0 : keysym;
}

std::string LayoutKeys::keyName(uint32_t xkbKeycode) const {
  const char* name = xkb_keymap_key_get_name(handles_->keymap, xkbKeycode);
  return name != nullptr ? name : "";
}

}  // namespace orvex::keys
