#pragma once
// The program's command line, read before the application object exists so
// that --help, --version and a mistyped option work without a display.
#include <QString>
#include <QStringList>

struct CommandLine {
    enum Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Run;
    // The serial device given with --port; empty keeps the component's default.
    QString port;
    // What to print: the help or version text (stdout), or a one-line error (stderr).
    QString output;
};

// `args` as in argv, the program's name first. Qt's own options
// (-platform, -display, -style ...) are let through for the application object.
CommandLine parseCommandLine(const QStringList &args);
CommandLine parseCommandLine(int argc, char *argv[]);
// Prints the text of a ShowHelp, ShowVersion or Fail line and returns the
// exit code: 0, or 2 for a mistake on the command line.
int finishCommandLine(const CommandLine &cl);
