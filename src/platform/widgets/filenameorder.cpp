#include "platform/widgets/filenameorder.h"

#include <QDateTime>
#include <QFileSystemModel>
#include <QString>
#include <QVarLengthArray>
#include <cstring>

namespace {
// What sorts first: spaces, punctuation and symbols, numbers, letters, the
// rest. A weight is its rank above 24 bits of value.
enum Rank : quint32 { Space = 1, Punctuation, Number, Letter, Other };

constexpr quint32 weight(Rank rank, quint32 value) { return (quint32(rank) << 24) | value; }

// ASCII punctuation and symbols in the order the usual collation tables give
// them (Unicode's and the C library's for French agree on it).
const char kAsciiPunctuation[] = "_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

struct SortKey {
    QVarLengthArray<quint32, 64> primary;   // letters without case or accent, numbers by value
    QVarLengthArray<quint32, 64> secondary; // accents: 0 per primary, a mark's code after it
    QVarLengthArray<quint8, 64> tertiary;   // 1 for each upper-case letter

    explicit SortKey(QStringView name)
    {
        // Compatibility decomposition splits "é" into "e" and its accent, and
        // "ﬁ" into "fi"; a name in ASCII has nothing to split.
        QString decomposed;
        for (const QChar c : name)
            if (c.unicode() >= 0x80) {
                decomposed = name.toString().normalized(QString::NormalizationForm_KD);
                name = decomposed;
                break;
            }
        for (qsizetype i = 0; i < name.size(); ++i) {
            char32_t c = name[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(name[i], name[i + 1]);
                ++i;
            }
            add(c, name, i);
        }
    }

    void push(quint32 w, bool upper = false)
    {
        primary.append(w);
        secondary.append(0);
        tertiary.append(upper ? 1 : 0);
    }

    void add(char32_t c, QStringView name, qsizetype &i)
    {
        switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            secondary.append(c); // an accent: only when all the letters agree
            return;
        case QChar::Number_DecimalDigit: addNumber(c, name, i); return;
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: push(weight(Space, c)); return;
        default: break;
        }
        if (c < 0x80) {
            if (const char *p = c ? std::strchr(kAsciiPunctuation, int(c)) : nullptr) {
                push(weight(Punctuation, quint32(p - kAsciiPunctuation)));
                return;
            }
        }
        if (QChar::isLetter(c)) {
            addLetter(c);
            return;
        }
        if (QChar::isPunct(c))
            push(weight(Punctuation, 0x100 + c));
        else if (QChar::isSymbol(c))
            push(weight(Punctuation, 0x400000 + c));
        else if (QChar::isSpace(c))
            push(weight(Space, c));
        else
            push(weight(Other, c));
    }

    void addLetter(char32_t c)
    {
        const bool upper = QChar::isUpper(c) || QChar::isTitleCase(c);
        // Letters that decompose into nothing but read as two, or as a
        // letter with a stroke. A ligature tells from its two letters as an
        // accent would.
        const char32_t folded = QChar::toCaseFolded(c);
        switch (folded) {
        case U'œ':
        case U'æ':
            push(weight(Letter, folded == U'œ' ? 'o' : 'a'), upper);
            push(weight(Letter, 'e'), upper);
            secondary.append(folded);
            return;
        case U'ß':
            push(weight(Letter, 's'));
            push(weight(Letter, 's'));
            return;
        case U'ø':
            push(weight(Letter, 'o'), upper);
            secondary.append(0x0338); // its stroke counts as an accent
            return;
        default: push(weight(Letter, folded), upper);
        }
    }

    // A run of digits by its value: how many significant digits, then each.
    void addNumber(char32_t first, QStringView name, qsizetype &i)
    {
        QVarLengthArray<quint32, 32> digits;
        auto take = [&](char32_t d) {
            const int v = QChar::digitValue(d);
            if (v != 0 || !digits.isEmpty())
                digits.append(quint32(v));
        };
        take(first);
        while (i + 1 < name.size() && name[i + 1].category() == QChar::Number_DecimalDigit)
            take(name[++i].unicode());
        if (digits.isEmpty())
            digits.append(0);
        push(weight(Number, quint32(qMin<qsizetype>(digits.size(), 0xFFFFFF))));
        for (const quint32 d : digits)
            push(weight(Number, d));
    }
};

template <typename Array> int compareSequences(const Array &a, const Array &b)
{
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype k = 0; k < n; ++k)
        if (a[k] != b[k])
            return a[k] < b[k] ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

int compareFileNames(QStringView a, QStringView b)
{
    if (a == b)
        return 0;
    const SortKey ka(a), kb(b);
    if (const int c = compareSequences(ka.primary, kb.primary))
        return c;
    if (const int c = compareSequences(ka.secondary, kb.secondary))
        return c;
    if (const int c = compareSequences(ka.tertiary, kb.tertiary))
        return c;
    // The same up to case and accents: any fixed order of the texts.
    return a.compare(b) < 0 ? -1 : 1;
}

bool FileListOrder::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto *model = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (!model)
        return QSortFilterProxyModel::lessThan(left, right);
    const bool leftDir = model->isDir(left), rightDir = model->isDir(right);
    switch (left.column()) {
    case 1: // size
        if (leftDir != rightDir)
            return leftDir;
        if (model->size(left) != model->size(right))
            return model->size(left) < model->size(right);
        break;
    case 2: // type: folders sort as their type says
        if (const int c = compareFileNames(model->type(left), model->type(right)))
            return c < 0;
        break;
    case 3: { // date modified
        const QDateTime l = model->lastModified(left), r = model->lastModified(right);
        if (l != r)
            return l < r;
        break;
    }
    default: // name
        if (leftDir != rightDir)
            return leftDir;
        break;
    }
    return compareFileNames(model->fileName(left), model->fileName(right)) < 0;
}
