// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/code_page.h"

// The address sanitizer reserves address space of its own and ends the program on a failed
// allocation instead of throwing: an address-space limit tells nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Bytes as Qt Test shows them on a failed comparison, and back.
inline QByteArray b(std::string_view s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}
inline std::string s(const QByteArray& a) {
    return std::string(a.constData(), size_t(a.size()));
}

// A text written here in UTF-8, as Windows-1251 bytes.
inline std::string cp(const char* utf8) {
    return core::cp1251::fromUtf8(utf8);
}

// Every line break (CR LF, CR, LF) made CR LF, byte by byte, as a pane holds a file's text.
inline std::string crLfBreaks(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i];
            continue;
        }
        out += "\r\n";
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// A temporary folder removed by its names' bytes: Qt's own removal reads names as UTF-8 and
// cannot find the files a test named in other bytes, which then stay behind. Each folder is
// opened relative to its parent, so a tree deeper than PATH_MAX goes too.
class TemporaryFolder : public QTemporaryDir {
public:
    ~TemporaryFolder() {
        if (!isValid()) return;
        const QByteArray path = QFile::encodeName(this->path());
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) removeContents(fd);
        ::rmdir(path.constData());
    }

private:
    // Takes fd over and closes it.
    static void removeContents(int fd) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
            const int child =
                ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            removeContents(child);
            ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
        }
        ::closedir(dir);
    }
};
