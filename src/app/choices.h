// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "core/filter_choices.h"
#include "core/save_choices.h"

class QCommandLineParser;
class QCommandLineOption;

// The run's choices for filtering and saving, the same for the window and --batch; none is
// stored between runs.
struct Choices {
    core::FilterChoices filter;
    core::SaveChoices save;

    bool isDefault() const { return filter.isDefault() && save.isDefault(); }
    bool operator==(const Choices&) const = default;
    // The options that give these choices, as the command line takes them.
    QStringList arguments() const;
};

// The choices' options on a command line parser.
class ChoiceOptions {
public:
    explicit ChoiceOptions(QCommandLineParser& parser);
    // Reads the choices set; returns what is wrong with them, or an empty text.
    QString read(const QCommandLineParser& parser, Choices& choices) const;

private:
    std::vector<QCommandLineOption> m_options;
};
