// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/code_page.h"
#include "core/progress.h"

namespace core {

// What counts as the same line, which copy stays, what the result holds and in which order.
// The default is the plain filter: lines equal byte for byte, first copies, as met.
struct FilterChoices {
    enum class Keep { First, Last };
    enum class Only { All, Unique, Repeated };
    enum class Order { AsMet, Collation, Bytes };

    bool ignoreCase = false;
    bool trim = false;
    bool squeezeSpaces = false;
    bool nfc = false;
    // Only this field of a delimited line counts, from 1; 0 for the whole line.
    int field = 0;
    char delimiter = ',';
    Keep keep = Keep::First;
    Only only = Only::All;
    Order order = Order::AsMet;
    bool dropEmpty = false;

    bool isDefault() const { return *this == FilterChoices(); }
    // Lines compared by a key other than their bytes.
    bool keyed() const { return ignoreCase || trim || squeezeSpaces || nfc || field > 0; }
    bool operator==(const FilterChoices&) const = default;
};

// A collation compares its keys as C strings: a key counts up to its first NUL byte.
inline std::string_view upToNul(std::string_view key) {
    const size_t nul = key.find('\0');
    return nul == std::string_view::npos ? key : key.substr(0, nul);
}

// Puts lines (UTF-8) in the desktop's order: `order` is filled with their indices.
class Collation {
public:
    virtual ~Collation() = default;
    virtual void sort(const std::vector<std::string_view>& utf8Lines,
                      std::vector<uint32_t>& order) = 0;
    // Whether sort() orders by code points: by each line up to its first NUL, then by the
    // whole line, equal lines as they were. Lines are then sorted without being converted.
    virtual bool codePointOrder() const { return false; }
};

// A group of lines that count as the same: the copy that stays and how many there were.
struct LineGroup {
    std::string_view kept;
    uint32_t count;
};

struct ChosenLines {
    int32_t lineCount = 0;  // the lines that took part (empty ones dropped do not)
    int32_t longest = 0;    // characters of the longest of them
    // Every group in the chosen order, the repeated ones included whatever the result holds.
    std::vector<LineGroup> groups;
    // Whether a group's line goes to the result.
    bool inResult(const LineGroup& group, FilterChoices::Only only) const {
        return only == FilterChoices::Only::All ||
               (only == FilterChoices::Only::Unique) == (group.count == 1);
    }
};

// Groups lines under the choices as they come, a run of whole lines at a time, so that a list
// need not be held whole: with `copies`, what it keeps of a run (new lines, their keys, last
// copies) is copied, and the run's text may go once it is added; its memory then grows with
// the groups, not with the list. The groups come out as chooseLines gives them.
class LineChooser {
public:
    LineChooser(Encoding encoding, const FilterChoices& choices, Progress& progress,
                size_t expectedLines = 0, bool copies = false, bool utf16Forms = false);
    ~LineChooser();
    LineChooser(const LineChooser&) = delete;
    LineChooser& operator=(const LineChooser&) = delete;

    // Adds the lines of `text` as forEachLine gives them; `progress` gains a mark per line.
    void add(std::string_view text);
    // Lines added so far, dropped empty ones included.
    uint64_t linesSeen() const;
    // The groups in the chosen order; once only.
    ChosenLines finish(bool singleByteList, Collation* collation = nullptr);

private:
    struct State;
    std::unique_ptr<State> m;
};

// Groups the text's lines under the choices; `progress` gains a mark per line. The kept lines
// point into `text`, which must stay unchanged while they are used. `singleByteList` tells that
// a UTF-8 text holds a Windows-1251 list's characters, which byte order then follows.
// `collation` is needed for Order::Collation; `expectedLines`, when known, only sizes the
// tables. `utf16Forms`: the text came from UTF-16 (see characterCount).
ChosenLines chooseLines(std::string_view text, Encoding encoding, bool singleByteList,
                        const FilterChoices& choices, Progress& progress,
                        Collation* collation = nullptr, size_t expectedLines = 0,
                        bool utf16Forms = false);

}  // namespace core
