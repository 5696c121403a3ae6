// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "toolkit/component.h"

class QWidget;

enum TOpenOption {
    ofHideReadOnly = 0x1,
    ofOverwritePrompt = 0x2,
    ofEnableSizing = 0x4,
    ofPathMustExist = 0x8,
    ofFileMustExist = 0x10,
};

// Qt's own file dialog (the same everywhere, and drivable by tests), modal over its owner.
// File names are the platform's own, never code-page text.
class TFileDialog : public TObject {
public:
    explicit TFileDialog(QWidget* owner, bool save);

    QString FileName;
    QString Filter;  // "label|pattern" pairs
    int Options = 0;

    QString InitialDir() const { return m_initialDir; }
    // A final folder separator is dropped, except from the root folder itself.
    void SetInitialDir(const QString& dir);

    // Returns true when the user picked a name, now in FileName.
    bool Execute();

    // Tests answer the next Execute without showing the dialog: a name, or nullopt to cancel.
    // The hook sees the dialog as it stands, so a test can check what it proposes.
    using Answer = std::function<std::optional<QString>(const TFileDialog&)>;
    static void setNextAnswer(Answer answer);

private:
    QWidget* m_owner;
    bool m_save;
    QString m_initialDir;
};

class TOpenDialog : public TFileDialog {
public:
    explicit TOpenDialog(QWidget* owner) : TFileDialog(owner, false) {
        Options = ofHideReadOnly | ofEnableSizing;
    }
};

class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* owner) : TFileDialog(owner, true) {
        Options = ofHideReadOnly | ofEnableSizing;
    }
};
