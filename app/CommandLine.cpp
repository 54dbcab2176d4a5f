/*
 * Sorts a start's arguments into those that end the process at once and those that let it go on.
 * HandleCommandLine parses them with the option table of setUp and either prints a text and gives
 * an exit code or gives nothing. ProfileFileArgument works apart from the parser, on the raw first
 * argument, and can be called without it.
 */
#include "app/CommandLine.h"

#include "foundation/Version.h"
#include "foundation/orv/OrvFile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kUsageExitCode = 2;

void setUp(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Tessaly Pad, the companion program of the Tessaly keypad. One instance runs per\n"
                       "user; a second start brings the running instance's window to the front."));
    // Not the parser's own help option: that one adds "--help-all" for the
    // toolkit's options, which the program never hands to the toolkit.
    parser.addOption(
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and end.")));
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Show the program's version and end.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("runinbk"),
        QStringLiteral("Start with the main window hidden in the tray (not at the very first start). "
                       "Counts only as the first argument.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("quit"),
        QStringLiteral("Ask the running instance to quit, then end. Counts only as the first argument.")));
    // This only shapes the help text: the parser accepts further words without an error.
    parser.addPositionalArgument(
        QStringLiteral("profile"),
        QStringLiteral("A profile archive (.tessalyPadProfile) to import, or to hand to the running "
                       "instance. Counts only as the first argument."),
        QStringLiteral("[profile]"));
}

void print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> HandleCommandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.isEmpty())
        return std::nullopt;

    QCommandLineParser parser;
    setUp(parser);
    // parse() only returns false on an error, where process() would print and exit by itself.
    const bool parsed = parser.parse(arguments);
    if (parsed && !parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("version")))
        return std::nullopt;

    // The parser's texts need an application object, which the program
    // proper has not made yet: a short-lived one that sees only the
    // program path.
    int count = 1;
    // Qt keeps a reference to count, so count must outlive the application object.
    QCoreApplication application(count, argv);
    // Errors go first: "--help --bogus" prints the usage to standard error and returns 2, not 0.
    if (!parsed) {
        print(stderr, QStringLiteral("tessalypad: %1\n\n").arg(parser.errorText()) + parser.helpText());
        return kUsageExitCode;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, parser.helpText());
        return 0;
    }
    print(stdout, QStringLiteral("Tessaly Pad %1\n").arg(QString::fromLatin1(kTessalyPadVersion)));
    return 0;
}

std::string ProfileFileArgument(int argc, char* argv[])
{
    if (argc < 2 || !argv[1] || !*argv[1])
        return std::string();
    // The bytes stay as given, and a relative path stays relative. With "--runinbk
    // a.tessalyPadProfile" the word tested is "--runinbk", so the result is empty unless a file of
    // that name exists.
    const std::string path(argv[1]);
    return OrvFile_FileExists(path) ? path : std::string();
}
