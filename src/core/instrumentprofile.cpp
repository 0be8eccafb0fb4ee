#include "core/instrumentprofile.h"

#include "platform/serial/serialsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <functional>
#include <map>

namespace {
// A number as instruments write it: a sign, digits, a decimal point or
// comma, an exponent (+2.35000000E+01, 23,5, -.5).
const QString kNumber = QStringLiteral("[-+]?(?:\\d+(?:[.,]\\d*)?|[.,]\\d+)(?:[eE][-+]?\\d+)?");
// SCPI meters report an overload as 9.9E37.
constexpr double kOverload = 9.9e37;

const char kOrvalleText[] = R"(# orvalle : l'instrument du banc, réglage par défaut.
# Il reçoit l'octet « t » toutes les 30 ms et répond par quatre caractères,
# la température avec une virgule décimale (23,5).
[instrument]
kind = orvalle
period = 30
mean = 30
)";

const char kScpiText[] = R"(# scpi : un multimètre ou une centrale de mesure qui répond à MEAS:TEMP?
# Copiez ce texte dans ~/.config/orvalle/instruments/NOM.ini pour l'adapter.
[instrument]
# poll : une demande toutes les « period » millisecondes, une réponse chacune ;
# lines : rien n'est envoyé, l'instrument écrit ses lignes de lui-même.
kind = poll
# Les octets envoyés : \r \n \t \\ et \xHH pour les caractères de contrôle.
request = MEAS:TEMP?\n
# Ce qui termine une réponse (par défaut : CR ou LF).
end = \n
# Une expression régulière ; la température est son premier groupe (par
# défaut : le premier nombre de la réponse).
# reply = ([-+0-9.E]+)
# Millisecondes entre deux demandes, et attente d'une réponse (par défaut :
# la période).
period = 1000
timeout = 1000
# Combien de mesures la moyenne affichée et enregistrée couvre.
mean = 1
# Réglages de la ligne, à la place de ceux de « Configurer » :
# baud = 9600
# data = 8
# parity = none
# stop = 1
# flow = none
# Étalonnage : mesure = nombre * scale + offset.
# scale = 1
# offset = 0
# Un nombre hors de ces bornes est refusé (9.9E37, le dépassement, toujours).
# min = -200
# max = 1000
)";

const char kLinesText[] = R"(# lines : un appareil qui écrit une ligne par mesure, sans qu'on la lui
# demande (T=23.5). La température est le premier nombre de la ligne.
# Copiez ce texte dans ~/.config/orvalle/instruments/NOM.ini pour l'adapter.
[instrument]
kind = lines
# Ce qui termine une ligne (par défaut : CR ou LF).
# end = \r\n
# reply = T=([-+0-9.]+)
# Le rythme attendu des lignes, en millisecondes : l'instrument est absent
# après trois fois ce temps sans mesure (et au moins 3 s).
period = 1000
mean = 1
# baud = 9600
# scale = 1
# offset = 0
)";

struct BuiltIn {
    const char *name;
    const char *text;
};
const BuiltIn kBuiltIns[] = {{"orvalle", kOrvalleText}, {"scpi", kScpiText}, {"lines", kLinesText}};

std::optional<double> profileNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok); // C form: a point
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> profileInteger(const QString &text, int low, int high)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < low || v > high)
        return std::nullopt;
    return v;
}

// The word's row in a table of (profile word, line setting text).
std::optional<QString> settingFor(const QString &word, std::initializer_list<std::pair<const char *, const char *>> rows)
{
    for (const auto &[w, text] : rows)
        if (word == QLatin1String(w))
            return QString::fromLatin1(text);
    return std::nullopt;
}
} // namespace

LineSettings InstrumentProfile::applyTo(LineSettings chosen) const
{
    if (baudRate) {
        chosen.baudRate = *baudRate;
        if (customBaudRate)
            chosen.customBaudRate = *customBaudRate;
    }
    if (dataBits)
        chosen.dataBits = *dataBits;
    if (parity)
        chosen.parity = *parity;
    if (stopBits)
        chosen.stopBits = *stopBits;
    if (flowControl)
        chosen.flowControl = *flowControl;
    return chosen;
}

QString ProfileProblem::text() const
{
    if (line <= 0)
        return QStringLiteral("profil d'instrument %1 : %2").arg(file, what);
    return QStringLiteral("profil d'instrument %1, ligne %2 : %3").arg(file).arg(line).arg(what);
}

std::optional<QByteArray> unescapeProfileBytes(const QString &text, QString *why)
{
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= in.size()) {
            if (why)
                *why = QStringLiteral("« \\ » seul en fin de valeur");
            return std::nullopt;
        }
        const char e = in.at(++i);
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            bool ok = false;
            const QByteArray hex = in.mid(i + 1, 2);
            const int v = hex.size() == 2 ? hex.toInt(&ok, 16) : 0;
            if (!ok) {
                if (why)
                    *why = QStringLiteral("« \\x » demande deux chiffres hexadécimaux");
                return std::nullopt;
            }
            out += char(v);
            i += 2;
            break;
        }
        default:
            if (why)
                *why = QStringLiteral("échappement inconnu « \\%1 » (\\r, \\n, \\t, \\\\ ou \\xHH)")
                           .arg(QString::fromUtf8(QByteArray(1, e)));
            return std::nullopt;
        }
    }
    return out;
}

QString escapedBytes(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\t')
            out += QStringLiteral("\\t");
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (u < 0x20 || u >= 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

ProfileLoad parseInstrumentProfile(const QByteArray &text, const QString &file, const QString &name)
{
    ProfileLoad result;
    InstrumentProfile p;
    p.name = name;
    auto refuse = [&](int line, const QString &what) {
        result.problem = ProfileProblem{file, line, what};
        return result;
    };

    // key -> (value, line)
    std::map<QString, std::pair<QString, int>> values;
    bool inInstrument = false;
    bool sawInstrument = false;
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        const int lineNo = n + 1;
        QString line = QString::fromUtf8(lines.at(n));
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A comment starts the line, or follows a blank: a regular
        // expression may hold # or ; of its own.
        for (qsizetype i = 0; i < line.size(); ++i)
            if ((line.at(i) == QLatin1Char('#') || line.at(i) == QLatin1Char(';'))
                && (i == 0 || line.at(i - 1).isSpace())) {
                line.truncate(i);
                break;
            }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return refuse(lineNo, QStringLiteral("section mal fermée « %1 »").arg(line));
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (section != QLatin1String("instrument"))
                return refuse(lineNo, QStringLiteral("section inconnue « [%1] » (seule [instrument] existe)").arg(section));
            inInstrument = sawInstrument = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return refuse(lineNo, QStringLiteral("ligne sans « clé = valeur » : « %1 »").arg(line));
        if (!inInstrument)
            return refuse(lineNo, QStringLiteral("« %1 » avant la section [instrument]").arg(line));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (values.count(key))
            return refuse(lineNo, QStringLiteral("clé « %1 » donnée deux fois").arg(key));
        values[key] = {value, lineNo};
    }
    if (!sawInstrument)
        return refuse(0, QStringLiteral("pas de section [instrument]"));

    // Each key, read in turn; what is left over is unknown.
    QSet<QString> known;
    auto take = [&](const char *key, const std::function<QString(const QString &)> &read) -> std::optional<ProfileProblem> {
        const QString k = QString::fromLatin1(key);
        known.insert(k);
        const auto it = values.find(k);
        if (it == values.end())
            return std::nullopt;
        if (QString why = read(it->second.first); !why.isEmpty())
            return ProfileProblem{file, it->second.second, QStringLiteral("%1 : %2").arg(k, why)};
        return std::nullopt;
    };
    auto lineOf = [&](const char *key) {
        const auto it = values.find(QString::fromLatin1(key));
        return it == values.end() ? 0 : it->second.second;
    };

    bool timeoutGiven = false, periodGiven = false, meanGiven = false, requestGiven = false;
    // Bytes with their escapes, never empty, and that the file gave them.
    const auto takeBytes = [](const QString &v, QByteArray *target, const QString &whenEmpty, bool *given) {
        QString why;
        const auto bytes = unescapeProfileBytes(v, &why);
        if (!bytes)
            return why;
        if (bytes->isEmpty())
            return whenEmpty;
        *target = *bytes;
        *given = true;
        return QString();
    };
    // A duration in milliseconds, and that the file gave it.
    const auto takeMilliseconds = [](const QString &v, int *target, bool *given) {
        const auto ms = profileInteger(v, 1, 3'600'000);
        if (!ms)
            return QStringLiteral("« %1 » n'est pas un nombre de millisecondes de 1 à 3600000").arg(v);
        *target = *ms;
        *given = true;
        return QString();
    };
    const std::optional<ProfileProblem> problems[] = {
        take("kind",
             [&](const QString &v) {
                 if (v == QLatin1String("poll"))
                     p.kind = InstrumentProfile::Kind::Poll;
                 else if (v == QLatin1String("lines"))
                     p.kind = InstrumentProfile::Kind::Lines;
                 else if (v == QLatin1String("orvalle"))
                     p.kind = InstrumentProfile::Kind::Orvalle;
                 else
                     return QStringLiteral("« %1 » n'est pas poll, lines ni orvalle").arg(v);
                 return QString();
             }),
        take("request", [&](const QString &v) {
            return takeBytes(v, &p.request, QStringLiteral("la demande est vide"), &requestGiven);
        }),
        take("end", [&](const QString &v) {
            bool given = false;
            return takeBytes(v, &p.end, QStringLiteral("la fin de réponse est vide"), &given);
        }),
        take("reply",
             [&](const QString &v) {
                 QRegularExpression re(v);
                 if (!re.isValid())
                     return QStringLiteral("expression régulière invalide (%1, position %2)")
                         .arg(re.errorString())
                         .arg(re.patternErrorOffset());
                 p.reply = v;
                 return QString();
             }),
        take("period", [&](const QString &v) { return takeMilliseconds(v, &p.periodMs, &periodGiven); }),
        take("timeout", [&](const QString &v) { return takeMilliseconds(v, &p.timeoutMs, &timeoutGiven); }),
        take("mean",
             [&](const QString &v) {
                 const auto n = profileInteger(v, 1, InstrumentProfile::kMaxMean);
                 if (!n)
                     return QStringLiteral("« %1 » n'est pas un nombre de mesures de 1 à %2")
                         .arg(v)
                         .arg(InstrumentProfile::kMaxMean);
                 p.mean = *n;
                 meanGiven = true;
                 return QString();
             }),
        take("baud",
             [&](const QString &v) {
                 const auto rate = profileInteger(v, 1, 4'000'000);
                 if (!rate)
                     return QStringLiteral("« %1 » n'est pas une vitesse en bauds").arg(v);
                 using namespace serialsettings;
                 const QString text = QString::number(*rate);
                 if (valueOf(kBaudRates, text)) {
                     p.baudRate = text;
                 } else {
                     p.baudRate = QStringLiteral("Custom");
                     p.customBaudRate = *rate;
                 }
                 return QString();
             }),
        take("data",
             [&](const QString &v) {
                 if (!(v == QLatin1String("5") || v == QLatin1String("6") || v == QLatin1String("7")
                       || v == QLatin1String("8")))
                     return QStringLiteral("« %1 » n'est pas 5, 6, 7 ou 8").arg(v);
                 p.dataBits = v;
                 return QString();
             }),
        take("parity",
             [&](const QString &v) {
                 p.parity = settingFor(v, {{"none", "None"}, {"even", "Even"}, {"odd", "Odd"}});
                 return p.parity ? QString() : QStringLiteral("« %1 » n'est pas none, even ou odd").arg(v);
             }),
        take("stop",
             [&](const QString &v) {
                 p.stopBits = settingFor(v, {{"1", "1"}, {"1.5", "1.5"}, {"2", "2"}});
                 return p.stopBits ? QString() : QStringLiteral("« %1 » n'est pas 1, 1.5 ou 2").arg(v);
             }),
        take("flow",
             [&](const QString &v) {
                 p.flowControl = settingFor(v, {{"none", "None"}, {"rtscts", "Hardware"}, {"xonxoff", "Software"}});
                 return p.flowControl ? QString() : QStringLiteral("« %1 » n'est pas none, rtscts ou xonxoff").arg(v);
             }),
        take("scale",
             [&](const QString &v) {
                 const auto x = profileNumber(v);
                 if (!x || *x == 0.0)
                     return QStringLiteral("« %1 » n'est pas un nombre non nul (avec un point décimal)").arg(v);
                 p.scale = *x;
                 return QString();
             }),
        take("offset",
             [&](const QString &v) {
                 const auto x = profileNumber(v);
                 if (!x)
                     return QStringLiteral("« %1 » n'est pas un nombre (avec un point décimal)").arg(v);
                 p.offset = *x;
                 return QString();
             }),
        take("min",
             [&](const QString &v) {
                 p.min = profileNumber(v);
                 return p.min ? QString() : QStringLiteral("« %1 » n'est pas un nombre (avec un point décimal)").arg(v);
             }),
        take("max",
             [&](const QString &v) {
                 p.max = profileNumber(v);
                 return p.max ? QString() : QStringLiteral("« %1 » n'est pas un nombre (avec un point décimal)").arg(v);
             }),
    };
    for (const auto &problem : problems)
        if (problem) {
            result.problem = *problem;
            return result;
        }
    for (const auto &[key, value] : values)
        if (!known.contains(key))
            return refuse(value.second, QStringLiteral("clé inconnue « %1 »").arg(key));
    if (p.kind == InstrumentProfile::Kind::Poll && !requestGiven)
        return refuse(lineOf("kind"), QStringLiteral("kind = poll demande une clé request (ce qui est envoyé)"));
    if (p.kind != InstrumentProfile::Kind::Poll && requestGiven)
        return refuse(lineOf("request"), QStringLiteral("request ne va qu'avec kind = poll"));
    if (p.kind == InstrumentProfile::Kind::Orvalle && (values.count(QStringLiteral("end")) || values.count(QStringLiteral("reply"))))
        return refuse(lineOf(values.count(QStringLiteral("end")) ? "end" : "reply"),
                      QStringLiteral("end et reply ne vont pas avec kind = orvalle (quatre caractères)"));
    if (p.min && p.max && *p.min > *p.max)
        return refuse(lineOf("min"), QStringLiteral("min est au-dessus de max"));
    if (p.kind == InstrumentProfile::Kind::Orvalle) {
        p.request = QByteArrayLiteral("t");
    } else {
        if (!periodGiven)
            p.periodMs = p.kind == InstrumentProfile::Kind::Lines ? 1000 : 30;
        if (!meanGiven)
            p.mean = 30;
    }
    if (!timeoutGiven)
        p.timeoutMs = p.periodMs;
    // Compiled only where replies are read through it: the bench's own
    // instrument reads its four characters without one.
    if (p.kind != InstrumentProfile::Kind::Orvalle) {
        p.replyPattern = QRegularExpression(p.reply.isEmpty() ? kNumber : p.reply);
        p.replyPattern.optimize();
    }
    result.profile = p;
    return result;
}

QStringList builtInInstruments()
{
    QStringList names;
    for (const BuiltIn &b : kBuiltIns)
        names << QString::fromLatin1(b.name);
    return names;
}

QByteArray builtInInstrumentText(const QString &name)
{
    for (const BuiltIn &b : kBuiltIns)
        if (name == QLatin1String(b.name))
            return QByteArray(b.text);
    return {};
}

QString userInstrumentFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/orvalle/instruments");
}

QStringList userInstruments()
{
    QStringList names;
    const QFileInfoList files =
        QDir(userInstrumentFolder()).entryInfoList({QStringLiteral("*.ini")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &f : files)
        names << f.completeBaseName();
    return names;
}

namespace {
bool namesAFile(const QString &nameOrFile)
{
    return nameOrFile.contains(QLatin1Char('/')) || nameOrFile.endsWith(QLatin1String(".ini"));
}

// The file a user's profile name stands for, or a file named as such.
QString profileFile(const QString &nameOrFile)
{
    if (namesAFile(nameOrFile))
        return nameOrFile;
    return userInstrumentFolder() + QLatin1Char('/') + nameOrFile + QStringLiteral(".ini");
}
} // namespace

ProfileLoad loadInstrumentProfile(const QString &nameOrFile)
{
    if (!namesAFile(nameOrFile)) {
        const QByteArray builtIn = builtInInstrumentText(nameOrFile);
        if (!builtIn.isEmpty())
            return parseInstrumentProfile(builtIn, nameOrFile, nameOrFile);
    }
    const QString path = profileFile(nameOrFile);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ProfileLoad refused;
        if (!namesAFile(nameOrFile) && !f.exists())
            refused.problem = ProfileProblem{
                nameOrFile, 0,
                QStringLiteral("aucun profil de ce nom (intégrés : %1 ; ceux de l'utilisateur dans %2)")
                    .arg(builtInInstruments().join(QStringLiteral(", ")), userInstrumentFolder())};
        else
            refused.problem = ProfileProblem{path, 0, QStringLiteral("illisible (%1)").arg(f.errorString())};
        return refused;
    }
    // A profile is a few lines: anything much larger is not one.
    const QByteArray text = f.read(64 * 1024 + 1);
    if (text.size() > 64 * 1024) {
        ProfileLoad refused;
        refused.problem = ProfileProblem{path, 0, QStringLiteral("trop grand pour un profil (plus de 64 Kio)")};
        return refused;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    ProfileLoad load = parseInstrumentProfile(text, absolute, QFileInfo(path).completeBaseName());
    if (load.profile)
        load.profile->file = absolute;
    return load;
}

std::optional<QByteArray> instrumentText(const QString &nameOrFile)
{
    if (!namesAFile(nameOrFile)) {
        const QByteArray builtIn = builtInInstrumentText(nameOrFile);
        if (!builtIn.isEmpty())
            return builtIn;
    }
    QFile f(profileFile(nameOrFile));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.read(64 * 1024);
}

ReplyReading readReply(const InstrumentProfile &profile, const QByteArray &reply)
{
    const QString text = QString::fromLatin1(reply);
    const QRegularExpressionMatch m = profile.replyPattern.match(text);
    if (!m.hasMatch())
        return {std::nullopt, profile.reply.isEmpty() ? QStringLiteral("aucun nombre dans la réponse")
                                                      : QStringLiteral("la réponse ne correspond pas à reply")};
    QString number = profile.replyPattern.captureCount() > 0 ? m.captured(1) : m.captured(0);
    number = number.trimmed();
    static const QRegularExpression whole(QStringLiteral("\\A(?:") + kNumber + QStringLiteral(")\\z"));
    if (!whole.match(number).hasMatch())
        return {std::nullopt, QStringLiteral("« %1 » n'est pas un nombre").arg(number)};
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double raw = number.toDouble(&ok);
    if (!ok || !std::isfinite(raw))
        return {std::nullopt, QStringLiteral("« %1 » est hors de portée").arg(number)};
    if (std::fabs(raw) >= kOverload)
        return {std::nullopt, QStringLiteral("dépassement de calibre de l'instrument (%1)").arg(number)};
    const double value = raw * profile.scale + profile.offset;
    if (!std::isfinite(value) || (profile.min && value < *profile.min) || (profile.max && value > *profile.max))
        return {std::nullopt, QStringLiteral("%1 hors des bornes min et max du profil").arg(value)};
    return {value, {}};
}

QString rememberedInstrument(const InstrumentProfile &profile)
{
    if (profile.isDefault())
        return {};
    if (profile.file.isEmpty())
        return profile.name;
    if (QFileInfo(profile.file).absolutePath() == QFileInfo(userInstrumentFolder()).absoluteFilePath()
        && builtInInstrumentText(profile.name).isEmpty())
        return profile.name;
    return profile.file;
}
