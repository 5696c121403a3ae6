// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/choices_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

using core::FilterChoices;
using core::SaveChoices;

namespace {

// Builds a menu whose items edit a Choices object held by reference, and phrases the same choices
// as a bracketed text. The constructor lays out the items and records each check item in m_checks
// and each radio group in m_radios, together with the way to reach its value. A click flows from
// the item into the choices and then to the callback; show() goes the other way and sets the marks
// from the values. The items keep pointers and references into the choices, so that object must
// outlive the menu and stay at its address.
constexpr int kMenuFields = 9;

// A delimiter without a name of its own, such as '|', is shown as the character itself.
QString delimiterName(char d) {
    return d == '\t'  ? QStringLiteral("табуляция")
           : d == ',' ? QStringLiteral("запятая")
           : d == ';' ? QStringLiteral("точка с запятой")
                      : QString(QLatin1Char(d));
}

}  // namespace

// As a child of the menu this object is deleted with it, and the handlers below, tied to this
// object, are disconnected then too.
ChoicesMenu::ChoicesMenu(QMenu* menu, Choices& choices, std::function<void()> changed)
    : QObject(menu), m_choices(choices), m_changed(std::move(changed)) {
    FilterChoices& f = m_choices.filter;
    check(menu, QStringLiteral("Без учёта регистра"), "choiceIgnoreCase", &f.ignoreCase);
    check(menu, QStringLiteral("Без пробелов по краям"), "choiceTrim", &f.trim);
    check(menu, QStringLiteral("Пробелы подряд как один"), "choiceSqueezeSpaces", &f.squeezeSpaces);
    check(menu, QStringLiteral("Составные буквы как готовые"), "choiceNfc", &f.nfc);
    check(menu, QStringLiteral("Без пустых строк"), "choiceDropEmpty", &f.dropEmpty);
    menu->addSeparator();

    QMenu* field = menu->addMenu(QStringLiteral("Сравнивать"));
    std::vector<std::pair<QString, int>> fields{{QStringLiteral("Всю строку"), 0}};
    // With the whole line as 0 and the fields as 1 to 9, an item's value is the field number
    // itself and needs no mapping.
    for (int n = 1; n <= kMenuFields; ++n) fields.emplace_back(QStringLiteral("Поле %1").arg(n), n);
    radio(
        field, fields, "choiceField", [&f] { return f.field; },
        [&f](int n) {
            // Going back to the whole line also resets the delimiter: from field 2 with ';' the
            // choices become field 0 with ','. The show() that radio() calls after this setter
            // then moves the delimiter's mark as well.
            f.field = n;
            // A delimiter without a field would change nothing but the marks.
            if (!n) f.delimiter = ',';
        });
    // A field beyond the menu's, given on the command line.
    m_otherField = field->addAction(QString());
    m_otherField->setCheckable(true);
    // The last group recorded is the field group just until the next radio() call, so this has to
    // stay between the two.
    m_otherField->setActionGroup(m_radios.back().group);
    // The group's handler returns at once on a negative value, so this item can show a field but
    // not set one. show() knows it by its pointer, not by this value.
    m_otherField->setData(-1);
    m_otherField->setVisible(false);
    field->addSeparator();
    radio(
        field,
        {{QStringLiteral("Разделитель: запятая"), ','},
         {QStringLiteral("Разделитель: точка с запятой"), ';'},
         {QStringLiteral("Разделитель: табуляция"), '\t'},
         {QStringLiteral("Разделитель: |"), '|'}},
        "choiceDelimiter", [&f] { return int(f.delimiter); },
        [&f](int d) { f.delimiter = char(d); });

    QMenu* keep = menu->addMenu(QStringLiteral("Оставлять"));
    // Enum values travel as ints in the items' data, and the setter casts them back.
    radio(
        keep,
        {{QStringLiteral("Первое вхождение"), int(FilterChoices::Keep::First)},
         {QStringLiteral("Последнее вхождение"), int(FilterChoices::Keep::Last)}},
        "choiceKeep", [&f] { return int(f.keep); },
        [&f](int v) { f.keep = FilterChoices::Keep(v); });
    QMenu* only = menu->addMenu(QStringLiteral("В результат"));
    radio(
        only,
        {{QStringLiteral("Каждую строку один раз"), int(FilterChoices::Only::All)},
         {QStringLiteral("Только неповторяющиеся"), int(FilterChoices::Only::Unique)},
         {QStringLiteral("Только повторяющиеся"), int(FilterChoices::Only::Repeated)}},
        "choiceOnly", [&f] { return int(f.only); },
        [&f](int v) { f.only = FilterChoices::Only(v); });
    QMenu* order = menu->addMenu(QStringLiteral("Порядок"));
    radio(
        order,
        {{QStringLiteral("Как в списке"), int(FilterChoices::Order::AsMet)},
         {QStringLiteral("По алфавиту"), int(FilterChoices::Order::Collation)},
         {QStringLiteral("По кодам байтов"), int(FilterChoices::Order::Bytes)}},
        "choiceSort", [&f] { return int(f.order); },
        [&f](int v) { f.order = FilterChoices::Order(v); });
    menu->addSeparator();

    SaveChoices& s = m_choices.save;
    QMenu* encoding = menu->addMenu(QStringLiteral("Кодировка файлов"));
    radio(
        encoding,
        {{QStringLiteral("Как у списка"), int(SaveChoices::Target::AsList)},
         {QStringLiteral("UTF-8"), int(SaveChoices::Target::Utf8)},
         {QStringLiteral("UTF-8 с меткой порядка байтов"), int(SaveChoices::Target::Utf8WithMark)},
         {QStringLiteral("Windows-1251"), int(SaveChoices::Target::Windows1251)},
         {QStringLiteral("UTF-16LE"), int(SaveChoices::Target::Utf16Le)},
         {QStringLiteral("UTF-16BE"), int(SaveChoices::Target::Utf16Be)}},
        "choiceEncoding", [&s] { return int(s.encoding); },
        [&s](int v) { s.encoding = SaveChoices::Target(v); });
    QMenu* eol = menu->addMenu(QStringLiteral("Концы строк"));
    radio(
        eol, {{QStringLiteral("CR LF"), 0}, {QStringLiteral("LF"), 1}}, "choiceEol",
        [&s] { return s.lfBreaks ? 1 : 0; }, [&s](int v) { s.lfBreaks = v == 1; });
    menu->addSeparator();

    QAction* reset = menu->addAction(QStringLiteral("Параметры по умолчанию"));
    reset->setObjectName(QStringLiteral("choiceReset"));
    // The defaults are assigned into the same object, which keeps the pointers in m_checks and the
    // references in the getters and setters valid. The marks are set before the callback runs, so
    // it finds the menu and the choices in agreement.
    connect(reset, &QAction::triggered, this, [this] {
        m_choices = Choices();
        show();
        m_changed();
    });
    // Comes last, as it needs m_otherField and the recorded items and groups.
    show();
}

void ChoicesMenu::check(QMenu* menu, const QString& caption, const char* name, bool* value) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    connect(action, &QAction::toggled, this, [this, value](bool on) {
        // A toggle that brings no new value is not reported as a change.
        if (*value == on) return;
        *value = on;
        m_changed();
    });
    m_checks.emplace_back(action, value);
}

// Each group is exclusive, as QActionGroup is by default. The getter and setter hide the value's
// type, so one method serves numbers, characters, enums and a flag.
void ChoicesMenu::radio(QMenu* menu, const std::vector<std::pair<QString, int>>& items,
                        const char* name, std::function<int()> get, std::function<void(int)> set) {
    auto* group = new QActionGroup(menu);
    for (const auto& [caption, value] : items) {
        QAction* action = menu->addAction(caption);
        // The value ends the name: field 3 is "choiceField_3", and the comma, code 44, is
        // "choiceDelimiter_44". show() finds the delimiter group by the part before the number.
        action->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(value));
        action->setCheckable(true);
        action->setData(value);
        group->addAction(action);
    }
    // This signal comes from an item being triggered, not from setChecked(), so show() can set
    // radio marks without blocking signals.
    connect(group, &QActionGroup::triggered, this, [this, get, set](QAction* action) {
        const int value = action->data().toInt();
        if (value < 0 || value == get()) return;
        set(value);
        show();
        m_changed();
    });
    // The handler above has taken its own copies, so the originals can be moved from here, but not
    // earlier.
    m_radios.push_back({group, std::move(get), std::move(set)});
}

void ChoicesMenu::show() {
    for (const auto& [action, value] : m_checks) {
        // Without this, setChecked() would emit toggled and run the handler from check().
        const QSignalBlocker quiet(action);
        action->setChecked(*value);
    }
    const int field = m_choices.filter.field;
    // Field 12 shows this item as "Поле 12" and marks it in the loop below; field 3 hides it and
    // marks the menu's own item.
    m_otherField->setVisible(field > kMenuFields);
    m_otherField->setText(QStringLiteral("Поле %1").arg(field));
    for (const Radio& r : m_radios) {
        const int value = r.get();
        for (QAction* action : r.group->actions())
            if (action->data().toInt() == value || (action == m_otherField && field > kMenuFields))
                action->setChecked(true);
    }
    // The delimiter matters only with a field.
    for (const Radio& r : m_radios)
        if (r.group->actions().first()->objectName().startsWith(u"choiceDelimiter"))
            r.group->setEnabled(field > 0);
}

// The text starts with a space so that it can be appended to a caption: field 2 with a tab as the
// only change gives " [поле 2 (табуляция)]".
QString choicesSummary(const Choices& choices) {
    if (choices.isDefault()) return {};
    const FilterChoices& f = choices.filter;
    QStringList parts;
    if (f.ignoreCase) parts << QStringLiteral("без учёта регистра");
    if (f.trim) parts << QStringLiteral("без пробелов по краям");
    if (f.squeezeSpaces) parts << QStringLiteral("пробелы подряд как один");
    if (f.nfc) parts << QStringLiteral("составные буквы");
    if (f.field > 0)
        parts << QStringLiteral("поле %1 (%2)").arg(f.field).arg(delimiterName(f.delimiter));
    if (f.keep == FilterChoices::Keep::Last) parts << QStringLiteral("последние");
    if (f.only == FilterChoices::Only::Unique) parts << QStringLiteral("только неповторяющиеся");
    if (f.only == FilterChoices::Only::Repeated) parts << QStringLiteral("только повторяющиеся");
    if (f.order == FilterChoices::Order::Collation) parts << QStringLiteral("по алфавиту");
    if (f.order == FilterChoices::Order::Bytes) parts << QStringLiteral("по кодам байтов");
    if (f.dropEmpty) parts << QStringLiteral("без пустых строк");
    // Indexed by the numeric value of Target, so the order here must follow the enum's, and a
    // value added there needs an entry here.
    static const char* const encodings[] = {"",         "UTF-8",   "UTF-8 с меткой", "Windows-1251",
                                            "UTF-16LE", "UTF-16BE"};
    if (choices.save.encoding != SaveChoices::Target::AsList)
        parts << QString::fromUtf8(encodings[int(choices.save.encoding)]);
    if (choices.save.lfBreaks) parts << QStringLiteral("LF");
    return QStringLiteral(" [") + parts.join(QStringLiteral(", ")) + u']';
}
