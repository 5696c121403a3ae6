// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the Escape key is held down right now, asked of the X server without taking any
// event from the queue: keys typed meanwhile still reach the window afterwards, in order.
// Always false where the display is no X server.
bool escapeHeld();
// Whether escapeHeld() can ask: the display is an X server with an Escape key.
bool escapeHeldKnown();
