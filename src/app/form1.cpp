// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form1.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QDir>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <string>

#include "app/cancellable_run.h"
#include "app/desktop_collation.h"
#include "app/panel_roles.h"
#include "analysis/comma_command.h"
#include "analysis/filter_command.h"
#include "files/file_commands.h"
#include "toolkit/announcement.h"
#include "toolkit/application.h"
#include "toolkit/file_name.h"
#include "toolkit/input_hold.h"
#include "core/code_page.h"

// Builds the main window, wires its menu, panes and drops to handlers, and runs the commands
// behind them. A list is loaded into Memo1 with its name kept in OpenDialog1, filtering reads
// Memo1 and writes Memo2 and Memo3, and saving takes those two panes. Loading from the menu and
// filtering can be cancelled: the handler then puts the old state back, and closes the window only
// after its guards are gone. FormResize works through the global Form1 and not through `this`, so
// that pointer must name the window before a resize reaches it. A scripted run of keys can also
// drive the window, one key per turn of the event loop.
TForm1* Form1 = nullptr;

namespace {

// Null means no hook. It is read once per window, as the last act of the constructor.
ConstructionSeam constructionSeam = nullptr;

// The status bar's panels hold CP1251 bytes, while the literals here are UTF-8; text for a panel
// passes through this, and N8Click converts the other way.
std::string cp(const char* utf8) {
    return core::cp1251::fromUtf8(utf8);
}

// An upper bound on the report lines N7Click announces; a shorter report gives what it has.
constexpr uint64_t kReportHeadLines = 5;

const QString kFilter = QStringLiteral("Текстовые файлы|*.*");

TMemo* makeMemo(QWidget* parent, int left, int top, int width, int height, TScrollStyle bars,
                bool wrap) {
    auto* memo = new TMemo(parent);
    memo->setBounds(left, top, width, height);
    memo->SetWordWrap(wrap);
    memo->SetScrollBars(bars);
    return memo;
}

TLabel* makeLabel(QWidget* parent, int left, int top, const QString& caption) {
    auto* label = new TLabel(parent);
    label->move(left, top);
    label->SetCaption(caption);
    return label;
}

}  // namespace

// Takes effect for windows built afterwards and stays set until it is replaced; pass null to
// remove it.
void setConstructionSeam(ConstructionSeam seam) {
    constructionSeam = seam;
}

// The order matters: the panes and menus come first, because the zoom, go-to-line, find bar and
// choices menu are handed pointers to them.
TForm1::TForm1(QWidget* owner) : TForm(owner) {
    QFont font(QStringLiteral("MS Sans Serif"));
    // Sized in pixels like the coordinates below, so the captions keep their proportion to the
    // layout whatever the screen's DPI.
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    // The usual fallbacks run wider than the layout's font; a narrower cut keeps captions in.
    font.setStretch(QFont::SemiCondensed);
    setFont(font);
    // Kept without the marks for the choices; showCaption adds those each time.
    m_caption = QStringLiteral("Вельтран");
    SetCaption(m_caption);
    move(227, 113);
    // The stored size is the outer one, frame included.
    SetWidth(450);
    SetHeight(380);
    // FormResize springs back from anything smaller; the manager is told as well.
    setMinimumOuterSize(QSize(450, 380));

    QWidget* area = client();
    Label1 = makeLabel(area, 8, 8, QStringLiteral("Источник (возможны повторения):"));
    Label2 = makeLabel(area, 8, 163, QStringLiteral("Результат (уникальные значения):"));
    Label3 = makeLabel(area, 226, 8, QStringLiteral("Информация по наличию дубликатов:"));
    Memo1 = makeMemo(area, 8, 28, 208, 126, ssBoth, false);
    Memo2 = makeMemo(area, 8, 183, 208, 126, ssBoth, false);
    Memo3 = makeMemo(area, 226, 28, 208, 281, ssVertical, true);
    // Each pane is known to screen readers by its caption.
    Label1->setBuddy(Memo1);
    Label2->setBuddy(Memo2);
    Label3->setBuddy(Memo3);
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Memo3);

    StatusBar1 = new TStatusBar(area);
    StatusBar1->setBounds(0, 315, 442, TStatusBar::kHeight);
    // Panels are found by position through PanelRole, so these calls must stay in that enum's
    // order.
    StatusBar1->addPanel(cp("Строк:"), 36);
    StatusBar1->addPanel("0", 50);
    StatusBar1->addPanel(cp(kSourcePaneTag), 64);
    StatusBar1->addPanel(cp("Запятых:"), 75, taRightJustify);
    StatusBar1->addPanel("0", 50);
    // Far wider than a window can be, so the last panel takes whatever the bar has left.
    StatusBar1->addPanel({}, 10000000);
    alignBottom(StatusBar1);

    // The unique_ptr owns the dialog and OpenDialog1 only points to it. Its FileName outlives each
    // command, and N4Click hands the dialog on when saving.
    m_openDialog = std::make_unique<TOpenDialog>(this);
    OpenDialog1 = m_openDialog.get();
    OpenDialog1->Filter = kFilter;
    m_saveDialog = std::make_unique<TSaveDialog>(this);
    SaveDialog1 = m_saveDialog.get();
    SaveDialog1->Filter = kFilter;
    SaveDialog1->Options = ofOverwritePrompt | ofEnableSizing;

    m_mainMenu = std::make_unique<TMainMenu>(menuBar());
    MainMenu1 = m_mainMenu.get();
    N1 = MainMenu1->add(QStringLiteral("Файл"));
    N3 = N1->add(QStringLiteral("Открыть"), key::ctrl | 'O');
    N4 = N1->add(QStringLiteral("Сохранить результаты"), key::ctrl | 'S');
    N6 = N1->add(QStringLiteral("-"));
    N5 = N1->add(QStringLiteral("Выход"), key::alt | key::f4);
    N2 = MainMenu1->add(QStringLiteral("Задачи"));
    N7 = N2->add(QStringLiteral("Запуск фильтрации"), key::f2);
    N8 = N2->add(QStringLiteral("Подсчёт запятых"), key::f4);
    N9 = MainMenu1->add(QStringLiteral("Параметры"));
    m_choicesMenu = new ChoicesMenu(N9->action()->menu(), m_choices, [this] { showCaption(); });
    m_zoom = new PaneZoom(this, {Memo1, Memo2, Memo3});
    m_goToLine = new GoToLine(this, Memo1, Memo2, Memo3);
    // The callback lays the panes out afresh, and FormResize ends by calling fit() on the bar.
    // While the bar is still being constructed m_findBar is null, which is why FormResize checks
    // it.
    m_findBar = new FindBar(this, StatusBar1, {Memo1, Memo2, Memo3}, [this] { FormResize(this); });
    // A way of showing the panes, not a choice of the command: the caption does not name it.
    N9->action()->menu()->addSeparator();
    QAction* spaces =
        N9->action()->menu()->addAction(QStringLiteral("Показывать пробелы и табуляции"));
    spaces->setObjectName(QStringLiteral("showSpaces"));
    spaces->setCheckable(true);
    spaces->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_8));
    connect(spaces, &QAction::toggled, this, [this](bool on) {
        for (TMemo* pane : {Memo1, Memo2, Memo3}) pane->setShowSpaces(on);
    });

    // Wired only now, when the panes, labels and bar exist: FormResize moves all of them, and the
    // sizes set above must not reach it earlier.
    OnResize = [this](TObject* s) { FormResize(s); };
    N3->OnClick = [this](TObject* s) { N3Click(s); };
    N4->OnClick = [this](TObject* s) { N4Click(s); };
    N5->OnClick = [this](TObject* s) { N5Click(s); };
    N7->OnClick = [this](TObject* s) { N7Click(s); };
    N8->OnClick = [this](TObject* s) { N8Click(s); };
    Memo1->OnClick = [this](TObject* s) { Memo1Click(s); };
    Memo2->OnClick = [this](TObject* s) { Memo2Click(s); };
    onDropFile = [this](TObject* s, const QString& name) { formDropFile(s, name); };

    // If the hook throws, ~TForm1 does not run, but the members already built are destroyed, so
    // the dialogs and the menu held by unique_ptr are freed.
    if (constructionSeam) constructionSeam();
}

// Members are destroyed before the base class, so the dialogs and the menu object go while the
// child widgets still exist.
TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // A window can be shown again after being hidden; the focus, the file and the keys belong to
    // the first time only.
    if (!m_shownOnce) {
        m_shownOnce = true;
        Memo1->setFocus();
        // From the event loop, so the window is up and a failure shows over it.
        if (!m_openAfterShow.isEmpty())
            QTimer::singleShot(0, this, [this] {
                callEvent([this](TObject*) { openNamedFile(m_openAfterShow); }, this);
            });
        // Queued after the opening above, so the first key meets the loaded list.
        if (!m_keysAfterShow.isEmpty()) QTimer::singleShot(0, this, [this] { pressKeys(); });
    }
}

// Call it before the first show: showEvent looks for a name only then, and one first given later
// opens nothing.
void TForm1::openAfterShow(const QString& fileName) {
    m_openAfterShow = fileName;
}

void TForm1::pressAfterShow(const QStringList& keys) {
    m_keysAfterShow = keys;
}

namespace {

// Sets itself again as the next answer, so a following dialog is answered too, until pressNextKey
// clears it. A relative name is joined to the initial directory: "out.txt" in "/tmp" gives
// "/tmp/out.txt"; an absolute name is kept as it is.
std::optional<QString> acceptProposal(const TFileDialog& dialog) {
    TFileDialog::setNextAnswer(acceptProposal);
    return QDir(dialog.InitialDir()).filePath(dialog.FileName);
}

}  // namespace

void TForm1::pressKeys() {
    TFileDialog::setNextAnswer(acceptProposal);
    // The level to compare with later: normally 1 under the application's own loop, and 2 while a
    // dialog runs a loop of its own.
    m_keysLoopLevel = QThread::currentThread()->loopLevel();
    pressNextKey();
}

namespace {

// What a key works in the window as it stands: a shortcut of the bar or field that holds the
// focus, else one of the window's commands; nothing while a dialog is shown, which takes it.
QObject* shortcutFor(QWidget* window, const QKeySequence& key) {
    if (QApplication::activeModalWidget()) return nullptr;
    // The window's own record of its focus, which holds even when the window is not the active
    // one.
    const QWidget* focus = window->focusWidget();
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        const auto* owner = qobject_cast<const QWidget*>(shortcut->parent());
        // findChildren also returns shortcuts of hidden bars; the visibility test keeps a closed
        // bar from taking the key.
        if (!shortcut->isEnabled() || shortcut->key() != key || !owner || !owner->isVisible())
            continue;
        // A shortcut of this context counts only with the focus in its owner. isAncestorOf is
        // false for the widget itself, hence the separate comparison.
        if (shortcut->context() == Qt::WidgetWithChildrenShortcut &&
            !(focus && (focus == owner || owner->isAncestorOf(focus))))
            continue;
        return shortcut;
    }
    for (QAction* action : window->findChildren<QAction*>())
        if (action->isEnabled() && action->shortcuts().contains(key)) return action;
    // Null makes pressNextKey send the key as an ordinary key event.
    return nullptr;
}

}  // namespace

// One key from each turn of the event loop, so that a dialog or a long command a key starts
// meets the next ones as keys typed meanwhile. A key that works a command waits until no
// command runs and the keys typed before it have come in.
void TForm1::pressNextKey() {
    if (m_keysAfterShow.isEmpty()) {
        // The script is over, so later dialogs ask the user again.
        TFileDialog::setNextAnswer(nullptr);
        return;
    }
    const QString name = m_keysAfterShow.front();
    const QKeySequence key = QKeySequence::fromString(name, QKeySequence::PortableText);
    // Looked up anew on each try, since the focus or an open dialog may have changed during a
    // wait.
    QObject* shortcut = key.isEmpty() ? nullptr : shortcutFor(this, key);
    // A dialog that has closed has yet to hand its answer back: the keys wait until it has.
    const bool dialogEnding = !QApplication::activeModalWidget() &&
                              QThread::currentThread()->loopLevel() > m_keysLoopLevel;
    // The key stays at the front of the list and is tried again in 20 ms. A loop level of 2
    // against a stored 1, with no modal widget, means a dialog is still returning. A running
    // command holds back only keys that work a command; others go on as typed input.
    if (dialogEnding || (shortcut && InputHold::busy())) {
        QTimer::singleShot(20, this, [this] { pressNextKey(); });
        return;
    }
    // The key is removed and the next turn queued before this key is worked. trigger() may open a
    // modal dialog and not return until it closes; the dialog's own loop then runs the queued
    // turn, which can type into it or close it.
    m_keysAfterShow.removeFirst();
    QTimer::singleShot(0, this, [this] { pressNextKey(); });
    if (auto* action = qobject_cast<QAction*>(shortcut)) {
        action->trigger();
    } else if (auto* bound = qobject_cast<QShortcut*>(shortcut)) {
        emit bound->activated();
    } else if (!key.isEmpty()) {
        // Typed into the shown dialog, else into this window's focus.
        QWindow* target = windowHandle();
        if (const QWidget* modal = QApplication::activeModalWidget();
            modal && modal->windowHandle())
            target = modal->windowHandle();
        // Only the first combination of a sequence is sent.
        const QKeyCombination combination = key[0];
        // A single character types itself.
        const QString text = name.size() == 1 ? name : QString();
        QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), text);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers(),
                          text);
        QCoreApplication::sendEvent(target, &release);
    }
}

// Serves both dropped files and the command line. It sets the dialog's FileName as a confirmed
// dialog would, and passes no poll, unlike N3Click. If the load throws, the caption and panels
// stay as they were.
void TForm1::openNamedFile(const QString& fileName) {
    OpenDialog1->FileName = absoluteFileName(fileName);
    files::loadSourceFile(*OpenDialog1, *Memo1);
    showSourceFile();
}

void TForm1::showSourceFile() {
    m_caption = Application->Title() + displayFileName(files::bareFileName(OpenDialog1->FileName));
    showCaption();
    StatusBar1->panel(LineCountPanel).SetText(std::to_string(Memo1->Lines->Count()));
    // A count made for the former text no longer applies; N8Click makes a new one.
    StatusBar1->panel(CommaCountPanel).SetText("0");
    StatusBar1->panel(PaneTagPanel).SetText(cp(kSourcePaneTag));
}

// At the least size, 450 by 380, this gives the constructor's layout: widths (450 - 34) / 2 = 208,
// Memo3 at 208 + 18 = 226, heights (380 - 128) / 2 = 126, Memo2 at 126 + 57 = 183. Change the
// numbers in both places together.
void TForm1::FormResize(TObject*) {
    if (Form1->Width() < 450) Form1->SetWidth(450);
    if (Form1->Height() < 380) Form1->SetHeight(380);
    // Memo1 is sized first because the others are derived from it. The division drops a half: 451
    // wide still gives 208, and the spare pixel stays at the right.
    Memo1->SetWidth((Form1->Width() - 34) / 2);
    Memo2->SetWidth(Memo1->Width());
    Memo3->SetWidth(Memo1->Width());
    Memo3->SetLeft(Memo1->Width() + 18);
    Label3->SetLeft(Memo3->Left());
    Memo1->SetHeight((Form1->Height() - 128) / 2);
    Memo2->SetHeight(Memo1->Height());
    // Keeps the right pane's foot level with the left one's: 28 + 281 and 183 + 126 are both 309.
    // An odd height puts it one pixel lower.
    Memo3->SetHeight(Form1->Height() - 99);
    Memo2->SetTop(Memo1->Height() + 57);
    Label2->SetTop(Memo1->Height() + 37);
    // An open find bar takes its room from the panes above it.
    if (m_findBar) m_findBar->fit();
}

void TForm1::N5Click(TObject*) {
    close();
}

namespace {

// A pane's text as a cancelled command puts it back.
struct PaneSnapshot {
    explicit PaneSnapshot(const core::PaneText& pane)
        : bytes(pane.bytes()), file(pane.fileEncoding()) {}
    // Clears first, so that what a cancelled command has written does not stay ahead of the
    // restored bytes.
    void restore(core::PaneText& pane) const {
        pane.clear();
        pane.setFileEncoding(file);
        const std::unique_ptr<core::TextAppend> out = pane.append(bytes.size());
        out->write(bytes);
        out->finish();
    }
    std::string bytes;
    core::FileEncoding file;
};

}  // namespace

void TForm1::N7Click(TObject*) {
    bool done = false, closeAsked = false;
    {
        BusyCursor busy;
        // Full copies, taken before the filter writes to either pane.
        const PaneSnapshot result(*Memo2), report(*Memo3);
        // Read before the progress display takes over the panel, so a cancel can put the earlier
        // text back.
        const std::string progressText = StatusBar1->panel(ProgressPanel).Text();
        TPanelProgress shown(*StatusBar1, ProgressPanel);
        CancellableRun run(this);
        CancellableProgress progress(shown, run);
        DesktopCollation collation;
        try {
            analysis::filterDuplicates(*Memo1, *Memo2, *Memo3, progress, m_choices.filter,
                                       &collation);
            done = true;
        } catch (const RunCancelled&) {
            result.restore(*Memo2);
            report.restore(*Memo3);
            StatusBar1->panel(ProgressPanel).SetText(progressText);
            StatusBar1->repaintNow();
            closeAsked = run.closeAsked();
        }
    }
    // Closing waits until the block has ended and the run, the progress and the busy cursor are
    // destroyed.
    if (closeAsked) close();
    if (!done) return;
    // The report's head (its figures) is the outcome; the focus stays where it was.
    const core::TextBuffer& report = Memo3->buffer();
    QStringList head;
    // Empty lines count towards the five but are not announced: if the second of five is empty,
    // four are joined.
    for (uint64_t line = 0; line < std::min<uint64_t>(report.lineCount(), kReportHeadLines); ++line)
        if (report.lineEnd(line) > report.lineStart(line))
            head << Memo3->toQString(report.lineStart(line), report.lineEnd(line));
    announce(this, head.join(QLatin1Char(' ')));
}

void TForm1::N3Click(TObject*) {
    // Saved before Execute, which changes FileName; a cancelled load must leave the name matching
    // the text still in the pane.
    const QString before = OpenDialog1->FileName;
    bool closeAsked = false;
    {
        BusyCursor busy;
        if (!OpenDialog1->Execute()) return;
        // Begins after the dialog is answered, so only the load itself can be cancelled.
        CancellableRun run(this);
        try {
            files::loadSourceFile(*OpenDialog1, *Memo1, [&run] { run.poll(); });
            // Reached only after a whole load; a cancel thrown from poll skips it, leaving the
            // caption and panels alone.
            showSourceFile();
            return;
        } catch (const RunCancelled&) {
            // The pane keeps its text until a load is whole; the name goes back too.
            OpenDialog1->FileName = before;
            closeAsked = run.closeAsked();
        }
    }
    if (closeAsked) close();
}

void TForm1::N4Click(TObject*) {
    BusyCursor busy;
    files::saveResults(*SaveDialog1, *OpenDialog1, *Memo2, *Memo3, m_choices.save);
}

void TForm1::N8Click(TObject*) {
    TPanelCell commas(*StatusBar1, CommaCountPanel);
    // The count goes into the panel through `commas` and is read back from there for the
    // announcement, for example "Запятых: 12".
    analysis::countCommas(*Memo1, commas);
    const TStatusPanel& label = StatusBar1->panel(CommaLabelPanel);
    announce(this, QString::fromStdString(core::cp1251::toUtf8(
                       label.Text() + " " + StatusBar1->panel(CommaCountPanel).Text())));
}

// One count panel and one tag panel serve both list panes, so a click sets the two together. The
// report pane has no such handler.
void TForm1::Memo1Click(TObject*) {
    StatusBar1->panel(LineCountPanel).SetText(std::to_string(Memo1->Lines->Count()));
    StatusBar1->panel(PaneTagPanel).SetText(cp(kSourcePaneTag));
}

void TForm1::Memo2Click(TObject*) {
    StatusBar1->panel(LineCountPanel).SetText(std::to_string(Memo2->Lines->Count()));
    StatusBar1->panel(PaneTagPanel).SetText(cp(kResultPaneTag));
}

// The choices are stored first, since the menu and the caption are both refreshed from them.
void TForm1::setChoices(const Choices& choices) {
    m_choices = choices;
    m_choicesMenu->show();
    showCaption();
}

// Starts from the unmarked m_caption each time, so repeated calls do not pile up marks.
void TForm1::showCaption() {
    SetCaption(m_caption + choicesSummary(m_choices));
}

void TForm1::formDropFile(TObject*, const QString& fileName) {
    openNamedFile(fileName);
}
