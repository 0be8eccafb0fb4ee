#include "platform/widgets/filelist.h"

#include "platform/widgets/filenameorder.h"

#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QMutex>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QXmlStreamReader>
#include <cmath>

namespace {
// The French comment of a MIME type in the shared MIME database's own file
// for it ("text/plain" → mime/text/plain.xml), empty when it has none.
QString frenchCommentInDatabase(const QString &typeName)
{
    const QStringList files = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                        QStringLiteral("mime/") + typeName + QStringLiteral(".xml"));
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("comment")) {
                if (xml.name() != QLatin1String("mime-type"))
                    xml.skipCurrentElement();
                continue;
            }
            // Copied: reading the text moves the reader past the attributes.
            const QString language = xml.attributes().value(QStringLiteral("xml:lang")).toString();
            const QString text = xml.readElementText();
            if (language == QLatin1String("fr") && !text.isEmpty())
                return text;
        }
    }
    return {};
}

QString frenchComment(const QMimeType &type)
{
    // The file model asks from its own thread; each type is looked up once.
    static QMutex mutex;
    static QHash<QString, QString> known;
    const QMutexLocker lock(&mutex);
    const auto found = known.constFind(type.name());
    if (found != known.cend())
        return *found;
    QString comment = frenchCommentInDatabase(type.name());
    // Qt's own database (no shared one on the system) speaks the default
    // locale's language: French under a French region.
    if (comment.isEmpty() && QLocale().language() == QLocale::French && type.comment() != type.name())
        comment = type.comment();
    known.insert(type.name(), comment);
    return comment;
}

// The icons stay Qt's; the type column is French.
class FrenchFileTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo &info) const override { return fileTypeText(info); }
};

// Lives as long as the dialog and, as a child made after the dialog's file
// model, is destroyed after it: the model's thread never meets a provider
// that is gone.
class FileTypesOfDialog : public QObject {
public:
    using QObject::QObject;
    FrenchFileTypes types;
};

// The dialog's order, with the size column in French units.
class FrenchFileList : public FileListOrder {
public:
    using FileListOrder::FileListOrder;

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() == 1)
            if (const auto *model = qobject_cast<const QFileSystemModel *>(sourceModel())) {
                const QModelIndex source = mapToSource(index);
                if (!model->isDir(source))
                    return fileSizeText(model->size(source), QLocale::system());
            }
        return FileListOrder::data(index, role);
    }
};

// The dialog grows to show every column whole once they are sized (the rows
// come from the file model's thread after it is shown), as far as the screen
// allows; it never narrows what the user widened.
void growToShowEveryColumn(QFileDialog &dialog, const QTreeView &view)
{
    if (!dialog.isVisible() || !dialog.screen())
        return;
    const QRect screen = dialog.screen()->availableGeometry();
    // The splitter gives the side bar a share of what the dialog gains: a
    // second step takes what the first left missing.
    for (int step = 0; step < 3; ++step) {
        const int missing = view.header()->length() - view.viewport()->width();
        const int width = qMin(dialog.width() + missing, screen.width());
        if (missing <= 0 || width <= dialog.width())
            break;
        dialog.resize(width, dialog.height());
    }
    // Kept on the screen: moved left as far as it grew past its edge.
    const QRect frame = dialog.frameGeometry();
    if (frame.right() > screen.right())
        dialog.move(qMax(screen.left(), dialog.x() - (frame.right() - screen.right())), dialog.y());
}
} // namespace

QString fileSizeText(qint64 bytes, const QLocale &region)
{
    const quint64 magnitude = bytes < 0 ? 0 - quint64(bytes) : quint64(bytes);
    if (magnitude < 1024)
        return region.toString(bytes) + (magnitude < 2 ? QStringLiteral(" octet") : QStringLiteral(" octets"));
    static const char *const units[] = {" Kio", " Mio", " Gio", " Tio", " Pio", " Eio"};
    int power = 0;
    for (quint64 rest = magnitude >> 10; rest >= 1024; rest >>= 10)
        ++power;
    const double value = double(bytes) / std::ldexp(1.0, 10 * (power + 1));
    return region.toString(value, 'f', 2) + QLatin1String(units[power]);
}

QString fileTypeText(const QFileInfo &info)
{
    if (info.isRoot())
        return QStringLiteral("Disque");
    if (info.isDir())
        return QStringLiteral("Dossier");
    if (info.isFile()) {
        static const QMimeDatabase database;
        const QString comment = frenchComment(database.mimeTypeForFile(info));
        if (!comment.isEmpty())
            return comment;
        return info.suffix().isEmpty() ? QStringLiteral("Fichier") : QStringLiteral("Fichier ") + info.suffix();
    }
    if (info.isSymLink())
        return QStringLiteral("Raccourci");
    return QStringLiteral("Inconnu");
}

void showFileListInFrench(QFileDialog &dialog)
{
    dialog.setProxyModel(new FrenchFileList(&dialog));
    dialog.setIconProvider(&(new FileTypesOfDialog(&dialog))->types);
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    // The size, type and date as wide as the longest shown and as their
    // captions ("Dernière modification"), in the view's own font, so never
    // cut; the name keeps the width the user gives it.
    QHeaderView *header = view->header();
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Queued: the header tells of one section before it has sized the next
    // ones.
    QObject::connect(
        header, &QHeaderView::sectionResized, &dialog, [&dialog, view] { growToShowEveryColumn(dialog, *view); },
        Qt::QueuedConnection);
}
