// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window under the Fusion style, with a dark palette when asked (--dark): what a
// desktop with a dark theme hands the program, for the end-to-end test to look at.
#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <cstring>

#include "app/program.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    if (argc > 1 && std::strcmp(argv[1], "--dark") == 0) {
        const QColor window(0x35, 0x35, 0x35), base(0x23, 0x23, 0x23);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::Button, window);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::ButtonText, Qt::white);
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
        palette.setColor(QPalette::HighlightedText, Qt::black);
        palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
        palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
        palette.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
        palette.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
        palette.setColor(QPalette::Shadow, Qt::black);
    }
    QApplication::setPalette(palette);
    return runApplication();
}
