// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_collation.h"

#include <QString>

#include <unicode/ucol.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "core/code_page.h"
#include "core/key_store.h"
#include "core/prefix_sort.h"
#include "core/system_memory.h"
#include "core/utf8_form.h"

namespace {

// Whether Qt reads the line back as the same bytes: well-formed UTF-8 throughout, without a
// byte-order mark at its start, which Qt drops.
bool readBackAsIs(std::string_view line) {
    return !line.starts_with(core::utf8::kByteOrderMark) && core::utf8::wellFormed(line);
}

struct UCollatorClose {
    void operator()(UCollator* c) const { ucol_close(c); }
};

// The collator QCollator makes for a locale other than C, set as DesktopCollation sets it.
std::unique_ptr<UCollator, UCollatorClose> openCollator(const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = locale.bcp47Name().replace(u'-', u'_').toLatin1();
    std::unique_ptr<UCollator, UCollatorClose> collator(ucol_open(name.constData(), &status));
    if (U_FAILURE(status)) return nullptr;
    // Each attribute on its own, as a failure of one leaves the others set.
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    return collator;
}

// The collator's keys of lines [from, to), their bytes kept in `store`.
void collatorKeys(UCollator* collator, const std::vector<std::string_view>& lines,
                  std::vector<std::string_view>& keys, size_t from, size_t to,
                  core::KeyStore& store) {
    std::vector<uint8_t> buffer(256);
    for (size_t i = from; i < to; ++i) {
        const std::string_view line = lines[i];
        const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
        const auto* units = reinterpret_cast<const UChar*>(text.utf16());
        int32_t size = ucol_getSortKey(collator, units, int32_t(text.size()), buffer.data(),
                                       int32_t(buffer.size()));
        if (size_t(size) > buffer.size()) {
            buffer.resize(size_t(size));
            size = ucol_getSortKey(collator, units, int32_t(text.size()), buffer.data(),
                                   int32_t(buffer.size()));
        }
        keys[i] = core::upToNul(store.keep(std::string_view(
            reinterpret_cast<const char*>(buffer.data()), size_t(std::max(size, 0)))));
    }
}

// Lines from which a second thread pays for itself.
constexpr size_t kTwoThreadLines = 20000;

}  // namespace

DesktopCollation::DesktopCollation(const QLocale& locale) : m_locale(locale) {}

bool DesktopCollation::codePointOrder() const {
    return m_locale.language() == QLocale::C;
}

void DesktopCollation::sort(const std::vector<std::string_view>& utf8Lines,
                            std::vector<uint32_t>& order) {
    const size_t n = utf8Lines.size();
    std::vector<std::string_view> keys;
    keys.reserve(n);
    core::preferHugePages(keys.data(), n * sizeof(std::string_view));
    keys.resize(n);
    core::KeyStore store, otherStore;
    if (m_locale.language() == QLocale::C) {
        // The C locale's key is the line's UTF-8 as Qt reads it: the line itself when it is
        // well-formed.
        for (size_t i = 0; i < n; ++i) {
            const std::string_view line = utf8Lines[i];
            if (readBackAsIs(line)) {
                keys[i] = core::upToNul(line);
            } else {
                const QByteArray again =
                    QString::fromUtf8(line.data(), qsizetype(line.size())).toUtf8();
                keys[i] = core::upToNul(
                    store.keep(std::string_view(again.constData(), size_t(again.size()))));
            }
        }
    } else if (const auto collator = openCollator(m_locale)) {
        // Keys take most of the time: the second half's are made on another thread, with a
        // collator of its own.
        const bool twoThreads = n >= kTwoThreadLines && std::thread::hardware_concurrency() >= 2;
        size_t half = twoThreads ? n / 2 : n;
        std::exception_ptr failed;
        std::thread other;
        if (twoThreads) {
            try {
                other = std::thread([&] {
                    try {
                        UErrorCode status = U_ZERO_ERROR;
                        const std::unique_ptr<UCollator, UCollatorClose> clone(
                            ucol_clone(collator.get(), &status));
                        if (U_FAILURE(status)) throw std::bad_alloc();
                        collatorKeys(clone.get(), utf8Lines, keys, half, n, otherStore);
                    } catch (...) {
                        failed = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                // No thread to be had: all keys are made here.
                half = n;
            }
        }
        try {
            collatorKeys(collator.get(), utf8Lines, keys, 0, half, store);
        } catch (...) {
            if (other.joinable()) other.join();
            throw;
        }
        if (other.joinable()) other.join();
        if (failed) std::rethrow_exception(failed);
    }
    // Without a collator every key is empty, and the lines' bytes decide.

    core::PrefixItems items(n);
    for (uint32_t i = 0; i < n; ++i) items[i] = {core::prefixOf(keys[i]), i};
    // Keys hold no NUL, so a zero after a key's end sorts it before its longer namesakes.
    core::sortByPrefix(items, [&](const core::PrefixItem& a, const core::PrefixItem& b) {
        if (const int c = keys[a.index].compare(keys[b.index])) return c < 0;
        if (const int c = utf8Lines[a.index].compare(utf8Lines[b.index])) return c < 0;
        return a.index < b.index;
    });
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = items[i].index;
}
