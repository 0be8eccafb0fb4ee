#pragma once
// What the program remembers between runs: the serial line's settings, the
// chart's scale, the folder of the last recording and the lab's options, in the user's
// configuration folder (~/.config/orvalle/orvalle.ini, Qt's INI settings).
//
// Each group is saved as soon as it changes, in one write: Qt takes a lock
// file beside the settings, reads the file again, and replaces it whole, so
// two programs saving at once never mix their groups into a torn file, and a
// program reading meanwhile sees either the old file or the new one.
//
// Loading never fails: what cannot be read is left at its start value, one
// group at a time, and the whole load says so in one line on standard error.
#include "core/scale.h"
#include "platform/serial/serialline.h"

#include <QMap>
#include <QString>
#include <optional>

// What a load found. A group that is missing, or whose stored values could
// not be used, stays empty: the program keeps its start values for it.
struct RememberedSettings {
    std::optional<LineSettings> line;
    std::optional<Scale> scale;
    QString saveFolder; // absolute; empty when none
    // The command line's options that are remembered (MQTT, the metrics
    // endpoint...), by long name, as last given.
    QMap<QString, QString> options;
    // The one line load() printed on standard error about the stored
    // settings (already printed: not to be printed again); empty when the
    // file was missing or could all be used.
    QString problem;
};

class SettingsStore {
public:
    // The user's settings file: $XDG_CONFIG_HOME/orvalle/orvalle.ini, or
    // ~/.config/orvalle/orvalle.ini.
    SettingsStore();
    // Another settings file, for tests and tools.
    explicit SettingsStore(const QString &filePath);

    QString fileName() const { return path_; }

    // Reads every group. A missing file gives no group and says nothing. An
    // unreadable file, lines that are no settings, or values that make no
    // sense print one line on standard error for the whole load (and return
    // it in `problem`); each group that is sound is still used. Never throws.
    RememberedSettings load() const;

    // Each save writes its group at once and returns whether the file now
    // holds it (false on an unreadable file or a folder that cannot be
    // written, which leave the file as it was). Never throws.
    bool saveLine(const LineSettings &line) const;
    bool saveScale(const Scale &scale) const;
    // Only an absolute folder is saved: any other returns false.
    bool saveFolder(const QString &folder) const;
    // Options given on a command line, by long name: each is remembered in
    // place of the one before; an empty value forgets it.
    bool saveOptions(const QMap<QString, QString> &given) const;

private:
    QString path_;
};
