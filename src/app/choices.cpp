// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/choices.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

using core::FilterChoices;
using core::SaveChoices;

// Each enumerator is the index of its option in m_options, so this order and the order of the list
// built in the ChoiceOptions constructor must match. An option added in one place only would make
// read() take the options after it for their neighbours.
enum Option {
    IgnoreCase,
    Trim,
    SqueezeSpaces,
    Nfc,
    Field,
    Delimiter,
    Keep,
    Only,
    Sort,
    DropEmpty,
    Encoding,
    Eol,
    OptionCount
};

// A word of the command line and the value it stands for, held as an int so that the same
// templates serve tables of different enums.
struct Named {
    const char* name;
    int value;
};

// Like the tables below, read both ways: valueOf() goes from word to value, nameOf() back. The
// first match wins, so within a table neither a word nor a value may occur twice.
const Named kKeep[] = {{"first", int(FilterChoices::Keep::First)},
                       {"last", int(FilterChoices::Keep::Last)}};
const Named kOnly[] = {{"all", int(FilterChoices::Only::All)},
                       {"unique", int(FilterChoices::Only::Unique)},
                       {"repeated", int(FilterChoices::Only::Repeated)}};
const Named kSort[] = {{"none", int(FilterChoices::Order::AsMet)},
                       {"collation", int(FilterChoices::Order::Collation)},
                       {"bytes", int(FilterChoices::Order::Bytes)}};
// These words also appear in the help text of --encoding, in this order.
const Named kEncoding[] = {{"as-list", int(SaveChoices::Target::AsList)},
                           {"utf-8", int(SaveChoices::Target::Utf8)},
                           {"utf-8-bom", int(SaveChoices::Target::Utf8WithMark)},
                           {"windows-1251", int(SaveChoices::Target::Windows1251)},
                           {"utf-16le", int(SaveChoices::Target::Utf16Le)},
                           {"utf-16be", int(SaveChoices::Target::Utf16Be)}};
// The values belong to no enum: read() tests for the 1 of "lf", and arguments() writes that word
// by itself, so both must follow a change here.
const Named kEol[] = {{"crlf", 0}, {"lf", 1}};

// Matches the whole word with its letter case: "last" is found in kKeep, "Last" is not. On failure
// `value` stays as it was. N is deduced, so a table can grow freely.
template <size_t N>
bool valueOf(const Named (&names)[N], const QString& text, int& value) {
    for (const Named& n : names)
        if (text == QLatin1String(n.name)) {
            value = n.value;
            return true;
        }
    return false;
}

// Gives a null string for a value without a row, which arguments() would pass on as an empty
// option value; a new enumerator therefore needs its row.
template <size_t N>
QString nameOf(const Named (&names)[N], int value) {
    for (const Named& n : names)
        if (n.value == value) return QString::fromLatin1(n.name);
    return {};
}

// For kKeep this gives "first|last".
template <size_t N>
QString alternatives(const Named (&names)[N]) {
    QStringList all;
    for (const Named& n : names) all << QString::fromLatin1(n.name);
    return all.join(u'|');
}

}  // namespace

// The reverse of read(): writes only what differs from the values tested here, so reading the list
// back into a Choices that holds those values gives the same choices.
QStringList Choices::arguments() const {
    QStringList out;
    if (filter.ignoreCase) out << QStringLiteral("--ignore-case");
    if (filter.trim) out << QStringLiteral("--trim");
    if (filter.squeezeSpaces) out << QStringLiteral("--squeeze-spaces");
    if (filter.nfc) out << QStringLiteral("--nfc");
    // The two options go out together, because read() refuses a delimiter without a field. Field 2
    // split at tabs becomes --field 2 --delimiter tab.
    if (filter.field > 0) {
        out << QStringLiteral("--field") << QString::number(filter.field);
        out << QStringLiteral("--delimiter")
            << (filter.delimiter == '\t' ? QStringLiteral("tab")
                                         : QString(QLatin1Char(filter.delimiter)));
    }
    if (filter.keep != FilterChoices::Keep::First)
        out << QStringLiteral("--keep") << nameOf(kKeep, int(filter.keep));
    if (filter.only != FilterChoices::Only::All)
        out << QStringLiteral("--only") << nameOf(kOnly, int(filter.only));
    if (filter.order != FilterChoices::Order::AsMet)
        out << QStringLiteral("--sort") << nameOf(kSort, int(filter.order));
    if (filter.dropEmpty) out << QStringLiteral("--drop-empty");
    if (save.encoding != SaveChoices::Target::AsList)
        out << QStringLiteral("--encoding") << nameOf(kEncoding, int(save.encoding));
    if (save.lfBreaks) out << QStringLiteral("--eol") << QStringLiteral("lf");
    return out;
}

ChoiceOptions::ChoiceOptions(QCommandLineParser& parser) {
    const auto flag = [](const char* name, const char* what) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(what));
    };
    // The third argument, the value's name in the help, is also what makes the parser expect a
    // value after the option.
    const auto valued = [](const char* name, const QString& what, const QString& value) {
        return QCommandLineOption(QString::fromLatin1(name), what, value);
    };
    m_options = {
        flag("ignore-case",
             "Lines that differ only in letter case are the same (Unicode case "
             "folding)."),
        flag("trim", "Spaces and tabs at the start and end of a line do not count."),
        flag("squeeze-spaces", "Any run of spaces and tabs counts as one space."),
        flag("nfc", "Composed and decomposed forms of a letter are the same."),
        valued("field",
               QStringLiteral("Only field N of a delimited line counts (from 1); "
                              "CSV quotes are honoured."),
               QStringLiteral("N")),
        valued("delimiter",
               QStringLiteral("With --field: the character between fields, such as , or ; "
                              "or tab (default ,)."),
               QStringLiteral("D")),
        valued("keep",
               QStringLiteral("Which copy stays: first (default) or last, which stands where "
                              "the last copy stood."),
               QStringLiteral("first|last")),
        valued("only",
               QStringLiteral("The result holds only the lines met once, or only those met "
                              "more than once, once each (default: all, each once)."),
               QStringLiteral("unique|repeated")),
        valued("sort",
               QStringLiteral("Sorts the result by the desktop's collation or by bytes "
                              "(default: as met)."),
               QStringLiteral("collation|bytes")),
        flag("drop-empty",
             "Leaves empty lines out (with --trim or --squeeze-spaces, blank "
             "ones too)."),
        valued("encoding",
               QStringLiteral("Saves both files in this encoding: %1 (default: as-list, the "
                              "list's own).")
                   .arg(alternatives(kEncoding).replace(u'|', QStringLiteral(", "))),
               QStringLiteral("ENCODING")),
        valued("eol", QStringLiteral("Line breaks of the saved files (default: crlf)."),
               QStringLiteral("crlf|lf")),
    };
    // The parser gets copies; m_options stays here so that read() can ask for the same options
    // after parsing.
    for (const QCommandLineOption& option : m_options) parser.addOption(option);
}

// Returns an empty string on success, else the message for the first bad option. By then `choices`
// may be partly changed, so it must not be used after a failure. Flags are set either way, while
// options with a value leave their old setting when not given.
QString ChoiceOptions::read(const QCommandLineParser& parser, Choices& choices) const {
    const auto set = [&](Option o) { return parser.isSet(m_options[size_t(o)]); };
    const auto value = [&](Option o) { return parser.value(m_options[size_t(o)]); };
    // Both texts go into one arg() call, so a "%1" typed by the user is shown as it is and not
    // replaced in turn.
    const auto wrong = [&](Option o) {
        return QStringLiteral("Invalid value for --%1: '%2'.")
            .arg(m_options[size_t(o)].names().first(), value(o));
    };
    FilterChoices& f = choices.filter;
    f.ignoreCase = set(IgnoreCase);
    f.trim = set(Trim);
    f.squeezeSpaces = set(SqueezeSpaces);
    f.nfc = set(Nfc);
    f.dropEmpty = set(DropEmpty);
    if (set(Field)) {
        bool ok = false;
        // Text that is no number, or one too large for int, clears `ok`; 0 and -1 do convert, and
        // the range test refuses them because fields count from 1.
        f.field = value(Field).toInt(&ok);
        if (!ok || f.field < 1) return wrong(Field);
    }
    if (set(Delimiter)) {
        if (!set(Field)) return QStringLiteral("--delimiter without --field.");
        // Tab may come as the word or as the character itself. Anything else must be one visible
        // ASCII character, 0x21 to 0x7E, so the cast to char loses nothing; a space is refused,
        // and so is the double quote, which CSV quoting needs.
        const QString d = value(Delimiter);
        if (d == QLatin1String("tab") || d == QLatin1String("\t"))
            f.delimiter = '\t';
        else if (d.size() == 1 && d[0].unicode() > 0x20 && d[0].unicode() < 0x7F && d[0] != u'"')
            f.delimiter = char(d[0].unicode());
        else
            return wrong(Delimiter);
    }
    // Shared by the lookups below. Each cast comes after a successful valueOf(), so it only sees
    // values from its own table, never this 0.
    int v = 0;
    if (set(Keep)) {
        if (!valueOf(kKeep, value(Keep), v)) return wrong(Keep);
        f.keep = FilterChoices::Keep(v);
    }
    if (set(Only)) {
        if (!valueOf(kOnly, value(Only), v)) return wrong(Only);
        f.only = FilterChoices::Only(v);
    }
    if (set(Sort)) {
        if (!valueOf(kSort, value(Sort), v)) return wrong(Sort);
        f.order = FilterChoices::Order(v);
    }
    if (set(Encoding)) {
        if (!valueOf(kEncoding, value(Encoding), v)) return wrong(Encoding);
        choices.save.encoding = SaveChoices::Target(v);
    }
    if (set(Eol)) {
        if (!valueOf(kEol, value(Eol), v)) return wrong(Eol);
        // An explicit "crlf" gives 0 and so clears the setting, even if it was on before the call.
        choices.save.lfBreaks = v == 1;
    }
    return {};
}
