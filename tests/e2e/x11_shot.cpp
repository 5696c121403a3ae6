// SPDX-License-Identifier: GPL-3.0-or-later
// Grabs the X screen or one window into a PNG and tells whether the picture is blank
// (every pixel the same colour), so a script can see that something was drawn.
//
//   x11_shot [--window ID] [--crop X,Y,W,H] OUT.png
//
// Prints "blank WxH" or "content WxH"; exit code 0 when the picture was saved.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QStringList>

#include <cstdio>

namespace {

bool isBlank(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != first) return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: x11_shot [--window ID] [--crop X,Y,W,H] OUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Only a real X server will do: the offscreen platform would grab nothing.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);

    WId window = 0;
    QRect crop(0, 0, -1, -1);
    QString output;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--window") && i + 1 < args.size()) {
            bool ok = false;
            window = args[++i].toULongLong(&ok, 0);
            if (!ok) return usage();
        } else if (arg == QLatin1String("--crop") && i + 1 < args.size()) {
            const QStringList parts = args[++i].split(QLatin1Char(','));
            if (parts.size() != 4) return usage();
            crop = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        } else if (output.isEmpty() && !arg.startsWith(QLatin1Char('-'))) {
            output = arg;
        } else {
            return usage();
        }
    }
    if (output.isEmpty()) return usage();

    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "x11_shot: no screen\n");
        return 1;
    }
    const QImage image = screen->grabWindow(window, crop.x(), crop.y(), crop.width(), crop.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "x11_shot: grab failed\n");
        return 1;
    }
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "x11_shot: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s %dx%d\n", isBlank(image) ? "blank" : "content", image.width(), image.height());
    return 0;
}
