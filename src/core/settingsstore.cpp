#include "core/settingsstore.h"

#include "platform/serial/serialsettings.h"
#include "platform/text/regional.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {
const QString kLineGroup = QStringLiteral("line");
const QString kScaleGroup = QStringLiteral("scale");
const QString kSaveGroup = QStringLiteral("save");
const QString kOptionsGroup = QStringLiteral("options");

// The sweep's unit as the file spells it, whatever the enum's order becomes.
const std::pair<SweepUnit, const char *> kUnitTexts[] = {{SweepUnit::Seconds, "seconds"},
                                                         {SweepUnit::Minutes, "minutes"},
                                                         {SweepUnit::Hours, "hours"},
                                                         {SweepUnit::Days, "days"}};

QString unitText(SweepUnit unit)
{
    for (const auto &u : kUnitTexts)
        if (u.first == unit)
            return QLatin1String(u.second);
    return QLatin1String(kUnitTexts[0].second);
}

std::optional<SweepUnit> unitOf(const QString &text)
{
    for (const auto &u : kUnitTexts)
        if (text == QLatin1String(u.second))
            return u.first;
    return std::nullopt;
}

// The shortest text that reads back as exactly `v`, with a point whatever the
// region, so a file written under one region reads the same under another.
QString numberText(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

using Values = std::vector<std::pair<QString, QString>>;

// A stored value as text. Qt reads every INI value as text except a list
// (an unquoted comma) or one of its @Type(...) forms: neither is ours.
std::optional<QString> textAt(const QSettings &s, const QString &key)
{
    const QVariant v = s.value(key);
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

template <typename Value, std::size_t N>
bool isChoice(const serialsettings::Choice<Value> (&table)[N], const QString &t)
{
    return serialsettings::valueOf(table, t) != nullptr;
}

bool isSound(const LineSettings &l)
{
    return isChoice(serialsettings::kBaudRates, l.baudRate) && l.customBaudRate > 0
           && isChoice(serialsettings::kDataBits, l.dataBits) && isChoice(serialsettings::kStopBits, l.stopBits)
           && isChoice(serialsettings::kParities, l.parity) && isChoice(serialsettings::kFlowControls, l.flowControl);
}

// The scale the program would take from these numbers, by its own rules for
// an entry; none where it would refuse them.
std::optional<Scale> acceptedScale(double tMax, double tMin, double period, SweepUnit unit)
{
    Scale proposed;
    proposed.tMax = tMax;
    proposed.tMin = tMin;
    proposed.period = period;
    proposed.unit = unit;
    const ScaleValidation v = validateScale(proposed, Scale{});
    if (!v.accepted())
        return std::nullopt;
    return v.scale;
}

std::optional<LineSettings> lineFrom(const QSettings &s)
{
    LineSettings l;
    const std::pair<const char *, QString *> texts[] = {{"port", &l.port},         {"baudRate", &l.baudRate},
                                                        {"dataBits", &l.dataBits}, {"stopBits", &l.stopBits},
                                                        {"parity", &l.parity},     {"flowControl", &l.flowControl}};
    for (const auto &t : texts) {
        const std::optional<QString> text = textAt(s, QLatin1String(t.first));
        if (!text)
            return std::nullopt;
        *t.second = *text;
    }
    const std::optional<QString> custom = textAt(s, QStringLiteral("customBaudRate"));
    bool ok = false;
    l.customBaudRate = custom ? custom->toInt(&ok, 10) : 0;
    if (!ok || !isSound(l))
        return std::nullopt;
    return l;
}

std::optional<Scale> scaleFrom(const QSettings &s)
{
    double numbers[3] = {};
    const char *const keys[3] = {"tMax", "tMin", "period"};
    for (int i = 0; i < 3; ++i) {
        const std::optional<QString> text = textAt(s, QLatin1String(keys[i]));
        const std::optional<double> v = text ? parseNumber(*text, QLatin1Char('.')) : std::nullopt;
        if (!v)
            return std::nullopt;
        numbers[i] = *v;
    }
    const std::optional<QString> unit = textAt(s, QStringLiteral("unit"));
    const std::optional<SweepUnit> u = unit ? unitOf(*unit) : std::nullopt;
    if (!u)
        return std::nullopt;
    return acceptedScale(numbers[0], numbers[1], numbers[2], *u);
}

bool isSoundFolder(const QString &folder) { return !folder.isEmpty() && QDir::isAbsolutePath(folder); }

std::optional<QString> folderFrom(const QSettings &s)
{
    const std::optional<QString> folder = textAt(s, QStringLiteral("folder"));
    if (!folder || !isSoundFolder(*folder))
        return std::nullopt;
    return folder;
}

// One group read through its own settings object: Qt parses a group's lines
// when it is first read and flags a line that is no setting on the object
// that read it, so a junk line is laid at its own group's door.
struct GroupRead {
    bool present = false;
    bool sound = false;
};

template <typename T, typename Read>
GroupRead readGroup(const QString &file, const QString &group, Read read, std::optional<T> &into)
{
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(group);
    GroupRead g;
    g.present = !s.childKeys().isEmpty();
    if (!g.present)
        return g;
    std::optional<T> value = read(s);
    g.sound = value && s.status() == QSettings::NoError;
    if (g.sound)
        into = std::move(value);
    return g;
}

QString joinedFrench(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" et ") + items.last();
}

QString problemLine(const QString &file, const QStringList &groupsAtStart)
{
    QString line = QStringLiteral("Orvalle : réglages enregistrés illisibles (%1) : valeurs de départ utilisées")
                       .arg(QDir::toNativeSeparators(file));
    if (!groupsAtStart.isEmpty())
        line += QStringLiteral(" pour ") + joinedFrench(groupsAtStart);
    return line + QLatin1Char('.');
}

enum class FileState { Missing, Unreadable, Read };

// The file's bytes, read in one go: another program replaces the file whole,
// so these are one version of it.
FileState readBytes(const QString &path, QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!f.exists())
            return FileState::Missing;
        // There now: it may be another program's first save, made since the
        // first try.
        if (!f.open(QIODevice::ReadOnly))
            return FileState::Unreadable;
    }
    bytes = f.readAll();
    return f.error() == QFileDevice::NoError ? FileState::Read : FileState::Unreadable;
}

RememberedSettings readSettings(const QString &path)
{
    RememberedSettings r;
    QByteArray bytes;
    switch (readBytes(path, bytes)) {
    case FileState::Missing: return r;
    case FileState::Unreadable: r.problem = problemLine(path, {}); return r;
    case FileState::Read: break;
    }

    // Qt keeps each file it has parsed for the life of the process, and says
    // a line was no setting only the first time; a private copy of these
    // bytes is judged as it is now, every time, and stays one version.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/orvalle-settings-XXXXXX.ini"));
    const bool copied = copy.open() && copy.write(bytes) == bytes.size() && copy.flush();
    const QString file = copied ? copy.fileName() : path;

    QSettings whole(file, QSettings::IniFormat);
    if (whole.status() != QSettings::NoError) {
        r.problem = problemLine(path, {}); // a broken section header: no group can be trusted
        return r;
    }
    const GroupRead line = readGroup(file, kLineGroup, lineFrom, r.line);
    const GroupRead scale = readGroup(file, kScaleGroup, scaleFrom, r.scale);
    std::optional<QString> folder;
    const GroupRead save = readGroup(file, kSaveGroup, folderFrom, folder);
    r.saveFolder = folder.value_or(QString());
    // Each option is checked where it is used, as a command line's would be.
    {
        QSettings s(file, QSettings::IniFormat);
        s.beginGroup(kOptionsGroup);
        for (const QString &key : s.childKeys())
            if (const std::optional<QString> text = textAt(s, key); text && !text->isEmpty())
                r.options.insert(key, *text);
    }

    // The lines outside our groups, parsed last: junk there (a file that is
    // no settings file at all) leaves nothing to trust.
    whole.allKeys();
    if (whole.status() != QSettings::NoError) {
        r = RememberedSettings{};
        r.problem = problemLine(path, {});
        return r;
    }

    QStringList atStart;
    if (line.present && !line.sound)
        atStart << QStringLiteral("la liaison série");
    if (scale.present && !scale.sound)
        atStart << QStringLiteral("l'échelle");
    if (save.present && !save.sound)
        atStart << QStringLiteral("le dossier d'enregistrement");
    if (atStart.isEmpty())
        return r;
    const bool nothingUsed = !r.line && !r.scale && r.saveFolder.isEmpty();
    r.problem = problemLine(path, nothingUsed ? QStringList() : atStart);
    return r;
}

// Writes one group and syncs at once. The file is parsed first through its
// own object, so the status of the write says only whether it was written.
bool writeGroup(const QString &path, const QString &group, const Values &values, const QStringList &removed = {})
{
    try {
        QSettings existing(path, QSettings::IniFormat);
        const QStringList keys = existing.allKeys();
        QSettings s(path, QSettings::IniFormat);
        // Qt keeps a key as the file spells it, and one that ends in '/' (a
        // hand-made line such as "old/=1", or any key under "[]") it writes
        // back as a line it cannot read: the next load would trust nothing of
        // the file. Such a key cannot be removed by its name, so then the file
        // is written afresh from the others.
        const auto odd = [](const QString &key) {
            return key.startsWith(QLatin1Char('/')) || key.endsWith(QLatin1Char('/'))
                   || key.contains(QLatin1String("//"));
        };
        if (std::any_of(keys.begin(), keys.end(), odd)) {
            std::vector<std::pair<QString, QVariant>> kept;
            for (const QString &key : keys)
                if (!odd(key))
                    kept.emplace_back(key, existing.value(key));
            s.clear();
            for (const auto &kv : kept)
                s.setValue(kv.first, kv.second);
        }
        s.beginGroup(group);
        for (const auto &kv : values)
            s.setValue(kv.first, kv.second);
        for (const QString &key : removed)
            s.remove(key);
        s.endGroup();
        s.sync();
        return s.status() == QSettings::NoError;
    } catch (...) {
        return false;
    }
}
} // namespace

// Not through Qt's user-scope settings path: the save dialog points that at a
// folder of the current run, so the dialog itself remembers nothing.
SettingsStore::SettingsStore()
    : path_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/orvalle/orvalle.ini"))
{ }

SettingsStore::SettingsStore(const QString &filePath) : path_(filePath) { }

RememberedSettings SettingsStore::load() const
{
    RememberedSettings r;
    try {
        r = readSettings(path_);
    } catch (...) {
        r = RememberedSettings{};
        r.problem = problemLine(path_, {});
    }
    if (!r.problem.isEmpty()) {
        const QByteArray text = r.problem.toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
    }
    return r;
}

bool SettingsStore::saveLine(const LineSettings &line) const
{
    if (!isSound(line))
        return false;
    return writeGroup(path_, kLineGroup,
                      {{QStringLiteral("port"), line.port},
                       {QStringLiteral("baudRate"), line.baudRate},
                       {QStringLiteral("customBaudRate"), QString::number(line.customBaudRate)},
                       {QStringLiteral("dataBits"), line.dataBits},
                       {QStringLiteral("stopBits"), line.stopBits},
                       {QStringLiteral("parity"), line.parity},
                       {QStringLiteral("flowControl"), line.flowControl}});
}

bool SettingsStore::saveScale(const Scale &scale) const
{
    if (!acceptedScale(scale.tMax, scale.tMin, scale.period, scale.unit))
        return false;
    return writeGroup(path_, kScaleGroup,
                      {{QStringLiteral("tMax"), numberText(scale.tMax)},
                       {QStringLiteral("tMin"), numberText(scale.tMin)},
                       {QStringLiteral("period"), numberText(scale.period)},
                       {QStringLiteral("unit"), unitText(scale.unit)}});
}

bool SettingsStore::saveFolder(const QString &folder) const
{
    if (!isSoundFolder(folder))
        return false;
    return writeGroup(path_, kSaveGroup, {{QStringLiteral("folder"), folder}});
}

bool SettingsStore::saveOptions(const QMap<QString, QString> &given) const
{
    Values values;
    QStringList removed;
    for (auto it = given.begin(); it != given.end(); ++it)
        if (it.value().isEmpty())
            removed << it.key();
        else
            values.emplace_back(it.key(), it.value());
    return writeGroup(path_, kOptionsGroup, values, removed);
}
