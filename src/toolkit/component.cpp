// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/component.h"

#include <new>
#include <utility>

#include "core/errors.h"

namespace {

// Runs event handlers behind a barrier that turns whatever they throw into a call of one
// process-wide display function, which setErrorDisplay replaces.
ErrorDisplay& errorDisplay() {
    static ErrorDisplay display;
    return display;
}

}  // namespace

void setErrorDisplay(ErrorDisplay display) {
    errorDisplay() = std::move(display);
}

void callEvent(const TNotifyEvent& handler, TObject* sender) {
    if (!handler) return;
    try {
        handler(sender);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught before the general case to
        // get this wording.
        if (const auto& display = errorDisplay()) display(core::Exception("Out of memory"));
    } catch (const std::exception& error) {
        if (const auto& display = errorDisplay()) display(error);
    } catch (...) {
        if (const auto& display = errorDisplay()) display(core::Exception("Unknown error"));
    }
}
