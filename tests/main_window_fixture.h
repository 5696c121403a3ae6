// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QFile>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>

#include "test_support.h"
#include "app/form1.h"
#include "app/panel_roles.h"
#include "toolkit/application.h"

inline void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What the file dialogs of one command were asked to propose.
struct DialogLog {
    QStringList proposedNames;
    QStringList initialDirs;
};

namespace detail {
struct DialogScript {
    QList<std::optional<QString>> answers;
    qsizetype next = 0;
    DialogLog log;
};

inline void armDialogs(const std::shared_ptr<DialogScript>& script) {
    TFileDialog::setNextAnswer([script](const TFileDialog& d) -> std::optional<QString> {
        script->log.proposedNames << d.FileName;
        script->log.initialDirs << d.InitialDir();
        const qsizetype i = script->next++;
        armDialogs(script);
        return i < script->answers.size() ? script->answers[i] : std::nullopt;
    });
}
}  // namespace detail

// Runs a menu command as the user does, so errors reach the error display. The file dialogs
// it opens are answered in turn from `answers`; a dialog past them is cancelled.
inline DialogLog runCommand(TMenuItem* item, QList<std::optional<QString>> answers = {}) {
    auto script = std::make_shared<detail::DialogScript>();
    script->answers = std::move(answers);
    detail::armDialogs(script);
    item->action()->trigger();
    TFileDialog::setNextAnswer(nullptr);
    return script->log;
}

// The main window as the program makes it, with the texts of error boxes caught in
// m_messages instead of shown.
class MainWindowFixture {
protected:
    std::unique_ptr<TApplication> m_app;
    QStringList m_messages;

    void createWindow() {
        m_messages.clear();
        TApplication::setMessageHook(
            [this](const QString&, const QString& text) { m_messages << text; });
        m_app = std::make_unique<TApplication>();
        m_app->SetTitle(QStringLiteral("Вельтран"));
        m_app->createForm(Form1);
    }

    // A panel's stored text.
    static std::string panel(PanelRole role) { return Form1->StatusBar1->panel(role).Text(); }

    void destroyWindow() {
        TFileDialog::setNextAnswer(nullptr);
        m_app.reset();
        TApplication::setMessageHook(nullptr);
    }
};
