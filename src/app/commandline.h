#pragma once
// The program's command line, read before the application object exists so
// that --help, --version and a mistyped option work without a display.
#include "live/liveoptions.h"

#include <QString>
#include <QStringList>

struct CommandLine {
    enum Action { Run, Headless, Plot, View, Probe, ListInstruments, ShowInstrument, ShowHelp, ShowVersion, Fail };
    Action action = Run;
    // The serial device given with --port; empty keeps the remembered one.
    QString port;
    // Run, Headless, Probe: the instrument's profile, by name or file (empty
    // keeps the remembered one; "orvalle" is the default). ShowInstrument:
    // the one to show.
    QString instrument;
    // Run, Headless: the file --record starts recording into at start-up
    // (empty: none; Headless always has one).
    QString record;
    // Plot: the recording and the image (empty: the recording's name with
    // .png). View: the recording (empty: a file dialog first).
    QString recording;
    QString image;
    // Run, Headless: the options that reach beyond the bench (MQTT, the
    // metrics endpoint, the alarm), as given; remembered with the other
    // settings, and "aucun" forgets one.
    LiveOptions lab;
    // What to print: the help or version text (stdout), or a one-line error (stderr).
    QString output;
};

// One option, one row of the table (commandline.cpp): what --help and the
// manual page say of it, and what it does. Adding an option is adding its
// row, and the CommandLine field its value goes to.
struct CommandLineOption {
    // A set of actions.
    using Actions = unsigned;
    static constexpr Actions of(CommandLine::Action a) { return 1u << a; }
    // Puts a value where it goes; returns why it is refused, or nothing.
    using Store = QString (*)(CommandLine &, const QString &value);

    const char *shortName; // "p" for -p; nullptr for none
    const char *longName;  // "port" for --port
    const char *valueName; // what follows the option, or nullptr
    // UTF-8; a '\n' is where --help breaks the line (the manual page fills
    // its own lines).
    const char *description;
    // The actions it goes with. An option that `selects` asks for its one
    // action; any other goes with what the rest of the line asks for, and
    // one that does not go with the plain Run needs the option that selects
    // its action.
    Actions actions;
    bool selects;
    // An option with a value: where the value goes, and what the value is in
    // the refusals ("il manque le nom du fichier après --record").
    Store store = nullptr;
    const char *valueIs = nullptr;
    // Where the file named alone on the line goes when the option is given.
    Store file = nullptr;
};

// The table, in the order --help lists the options.
struct CommandLineOptions {
    const CommandLineOption *first, *last;
    const CommandLineOption *begin() const { return first; }
    const CommandLineOption *end() const { return last; }
};
CommandLineOptions commandLineOptions();

// The texts of --help and --version, which the manual page (tools/manpage)
// is made from at build time, so the two cannot drift apart.
namespace HelpTexts {
extern const char kProgram[];
extern const char kVersion[];
// "Utilisation : PROGRAM kArguments"
extern const char kArguments[];
extern const char kSummary[];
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
