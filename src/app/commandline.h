#pragma once
// The program's command line, read before the application object exists so
// that --help, --version and a mistyped option work without a display.
#include <QString>
#include <QStringList>

struct CommandLine {
    enum Action { Run, Headless, Plot, View, ShowHelp, ShowVersion, Fail };
    Action action = Run;
    // The serial device given with --port; empty keeps the remembered one.
    QString port;
    // Run, Headless: the file --record starts recording into at start-up
    // (empty: none; Headless always has one).
    QString record;
    // Plot: the recording and the image (empty: the recording's name with
    // .png). View: the recording (empty: a file dialog first).
    QString recording;
    QString image;
    // What to print: the help or version text (stdout), or a one-line error (stderr).
    QString output;
};

// The texts of --help and --version, which the manual page (tools/manpage)
// is made from at build time, so the two cannot drift apart.
namespace HelpTexts {
struct Option {
    const char *shortName; // "p" for -p; nullptr for none
    const char *longName;  // "port" for --port
    const char *valueName; // what follows the option, or nullptr
    // UTF-8; a '\n' is where --help breaks the line (the manual page fills
    // its own lines).
    const char *description;
};
extern const char kProgram[];
extern const char kVersion[];
// "Utilisation : PROGRAM kArguments"
extern const char kArguments[];
extern const char kSummary[];
// In the order --help lists them.
extern const Option kOptions[8];
} // namespace HelpTexts

// The --help text, `program` being the name the program was called by.
QString helpText(const QString &program);

// `args` as in argv, the program's name first. Qt's own options
// (-platform, -display, -style ...) are let through for the application object.
CommandLine parseCommandLine(const QStringList &args);
CommandLine parseCommandLine(int argc, char *argv[]);
// Prints the text of a ShowHelp, ShowVersion or Fail line and returns the
// exit code: 0, or 2 for a mistake on the command line.
int finishCommandLine(const CommandLine &cl);
