// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "toolkit/file_name.h"

namespace {

// The options QApplication and its platform plugins take out of the arguments, as Qt
// documents them; the xcb plugin adds its own few.
QStringList addQtOptions(QCommandLineParser& parser) {
    // The names are collected so that the caller can ask later which of these options were given.
    QStringList names;
    static const char* const withValue[] = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "qwindowicon",
                                            "qwindowtitle",
                                            "session",
                                            "style",
                                            "stylesheet",
                                            "qmljsdebugger",
                                            "display",
                                            "geometry",
                                            "title",
                                            "icon",
                                            "name",
                                            "visual",
                                            "ncols"};
    // These take no value. A flag placed in the list above would swallow the next argument, and a
    // file name after it would be lost.
    static const char* const flags[] = {"reverse", "widgetcount", "testability", "cmap",
                                        "nograb",  "dograb",      "sync"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), {}, QStringLiteral("value"));
        // The parser accepts the option, but the help text leaves it out.
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
        names << option.names();
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
        names << option.names();
    }
    return names;
}

}  // namespace

// Registers the options, parses once, then takes the first case that applies: help, version, a
// parse error, a bad choice, a batch, and last the window. The order of the branches is thus their
// precedence.
CommandLine readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's own options are single-dash words; read them as such, not as bundled letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Removes repeated lines from a list and reports on the repetitions.\n"
                       "Qt's own options, such as -platform and -style, work as in any Qt "
                       "program."));
    // Qt's own help option would offer --help-all, whose list of Qt's options needs the
    // application object, and so a display.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption batch(
        QStringLiteral("batch"),
        QStringLiteral("De-duplicate every LIST without a window, saving its result and report "
                       "beside it as the window would."));
    parser.addOption(batch);
    const QCommandLineOption outputDir(
        QStringLiteral("output-dir"),
        QStringLiteral("With --batch: save the result and report files in DIR instead."),
        QStringLiteral("DIR"));
    parser.addOption(outputDir);
    // Built before parse() is called, as the parser must know its options by then; read() fetches
    // the values afterwards.
    const ChoiceOptions choiceOptions(parser);
    const QStringList qtOptions = addQtOptions(parser);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("The list to open (the first name given); with --batch, "
                       "every list to de-duplicate."),
        QStringLiteral("[FILE | --batch LIST...]"));

    // parse() just reports failure, where process() would print and end the program itself. The
    // result is looked at after help and version, so "--help --bogus" still prints the help and
    // ends with 0.
    const bool parsed = parser.parse(arguments);
    // Without an application object Qt cannot know the program's name.
    const auto helpText = [&] {
        // Qt leaves this placeholder in the usage line, so the first argument is put in its place,
        // or a fixed name when the argument list is empty.
        return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                         arguments.value(0, QStringLiteral("veltran")));
    };

    CommandLine line;
    if (parser.isSet(help)) {
        line.exitCode = 0;
        line.output = helpText();
    } else if (parser.isSet(version)) {
        line.exitCode = 0;
        line.output = QCoreApplication::applicationName() + QLatin1Char(' ') +
                      QCoreApplication::applicationVersion() + QLatin1Char('\n');
    } else if (!parsed) {
        line.exitCode = 2;
        line.output = parser.errorText() + QStringLiteral("\n\n") + helpText();
    } else if (const QString badChoice = choiceOptions.read(parser, line.choices);
               !badChoice.isEmpty()) {
        line.exitCode = 2;
        line.output = badChoice + QStringLiteral("\n\n") + helpText();
    } else if (parser.isSet(batch) || parser.isSet(outputDir)) {
        // Reached with --output-dir alone too, so that the missing --batch is reported below
        // instead of a window being opened.
        line.batch = true;
        line.lists = parser.positionalArguments();
        line.outputDir = parser.value(outputDir);
        // value() gives an empty text both for an option left out and for one given empty; this
        // flag tells the two apart.
        line.outputDirGiven = parser.isSet(outputDir);
        // A batch makes no application object that would take Qt's options.
        QString qtOption;
        // The loop runs to the end, so of several options given the last in the order of
        // registration is named: with both -platform and -style it is 'style'.
        for (const QString& name : qtOptions)
            if (parser.isSet(name)) qtOption = name;
        // One complaint at a time, the first that applies. For "--output-dir out a.txt" that is
        // the missing --batch; for "--batch" alone it is the missing list.
        const QString wrong =
            !qtOption.isEmpty()    ? QStringLiteral("Unknown option '%1'.").arg(qtOption)
            : !parser.isSet(batch) ? QStringLiteral("--output-dir without --batch.")
            : line.lists.isEmpty() ? QStringLiteral("No list given.")
                                   : QString();
        if (!wrong.isEmpty()) {
            line.exitCode = 2;
            line.output = wrong + QStringLiteral("\n\n") + helpText();
        }
    } else {
        // value(0) gives an empty text when no name was given, where indexing the list would be
        // out of range.
        line.fileName = parser.positionalArguments().value(0);
    }
    return line;
}

// The program's name at index 0 is kept, because the parser skips the first element and would
// otherwise lose a real argument.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << fileNameFromBytes(argv[i]);
    return arguments;
}
