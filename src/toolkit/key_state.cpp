// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/key_state.h"

#include <QGuiApplication>

#ifdef VELTRAN_X11
#include <xcb/xcb.h>

#include <cstdlib>
#endif

#ifdef VELTRAN_X11

namespace {

// Asks the X server for the keyboard's present state and tests the bit of the Escape key. Both
// public functions first need an xcb connection and then the key code, which is looked up once and
// kept. Built without X11 support, they simply return false.
constexpr uint32_t kEscapeSym = 0xFF1B;

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The key code that gives Escape, looked up once in the server's keyboard map; 0 for none.
xcb_keycode_t escapeCode(xcb_connection_t* x) {
    const xcb_setup_t* setup = xcb_get_setup(x);
    // Key codes run from min to max inclusive: 8 to 255 makes 248.
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        x, xcb_get_keyboard_mapping(x, xcb_keycode_t(first), uint8_t(count)), nullptr);
    xcb_keycode_t code = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int perCode = map->keysyms_per_keycode;
        // The map is one flat array with perCode symbols for each key; the search ends at the
        // first key that has Escape among them.
        for (int i = 0; i < count && !code; ++i)
            for (int j = 0; j < perCode; ++j)
                if (syms[i * perCode + j] == kEscapeSym) code = xcb_keycode_t(first + i);
        std::free(map);
    }
    return code;
}

// The first result stays for the whole run, a 0 included, so a later change of the keyboard map is
// not noticed.
xcb_keycode_t knownEscapeCode(xcb_connection_t* x) {
    static const xcb_keycode_t code = escapeCode(x);
    return code;
}

}  // namespace

bool escapeHeldKnown() {
    xcb_connection_t* x = connection();
    return x && knownEscapeCode(x);
}

bool escapeHeld() {
    xcb_connection_t* x = connection();
    if (!x) return false;
    const xcb_keycode_t code = knownEscapeCode(x);
    if (!code) return false;
    xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(x, xcb_query_keymap(x), nullptr);
    // The state is a bitmap with one bit a key: code 9 is bit 1 of byte 1. A failed query counts
    // as not held.
    const bool held = keys && (keys->keys[code / 8] >> (code % 8)) & 1;
    std::free(keys);
    return held;
}

#else

bool escapeHeldKnown() {
    return false;
}

bool escapeHeld() {
    return false;
}

#endif
