// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>

#include "core/filter_choices.h"

// The desktop's order of lines, as a file manager sorts names: by the locale's collation,
// letters before case, digits by their value; lines the collation holds equal keep their
// byte order. The same order as QCollator's sort keys (numeric, case-insensitive) give, with
// each line's key made once and the keys sorted by their leading bytes first.
class DesktopCollation : public core::Collation {
public:
    explicit DesktopCollation(const QLocale& locale = QLocale());

    void sort(const std::vector<std::string_view>& utf8Lines,
              std::vector<uint32_t>& order) override;
    bool codePointOrder() const override;

private:
    QLocale m_locale;
};
