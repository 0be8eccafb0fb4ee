// The file list of the program's file dialogs speaks French in any region
// (a folder's type, a file's type, the sizes' units), keeps the region's
// numbers, and its columns are never cut, at 100 % and 200 %. The region and
// the screen's scale are read once per process: each case runs the real
// dialog in a child process of its own.
#include "platform/text/regional.h"
#include "platform/widgets/filelist.h"
#include "platform/widgets/savedialog.h"
#include "platform/widgets/toolkittexts.h"
#include "review/reviewwindow.h"
#include "savedialogdriver.h"
#include "testchild.h"
#include "testsupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLocale>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>

namespace {
const char *const kExpectedSizeVariable = "ORVALLE_EXPECTED_SIZE";
// 1 048 000 bytes: "1 023,44 Kio", four digits before the decimals, as wide
// as a size below a Mio gets.
constexpr qint64 kFileBytes = 1048000;

struct SizeCase {
    qint64 bytes;
    const char *french; // under a French region
    const char *c;      // under C
};

TEST(FileSizeText, FrenchUnitsWithTheRegionsNumbers)
{
    const QLocale french(QLocale::French, QLocale::France);
    const QLocale c = QLocale::c();
    const SizeCase cases[] = {
        {0, "0 octet", "0 octet"},
        {1, "1 octet", "1 octet"},
        {2, "2 octets", "2 octets"},
        {1023, "1\u202F023 octets", "1023 octets"}, // U+202F: the French group separator
        {1024, "1,00 Kio", "1.00 Kio"},
        {12345, "12,06 Kio", "12.06 Kio"},
        {kFileBytes, "1\u202F023,44 Kio", "1023.44 Kio"},
        {1048576, "1,00 Mio", "1.00 Mio"},
        {5000000, "4,77 Mio", "4.77 Mio"},
        {qint64(3) << 30, "3,00 Gio", "3.00 Gio"},
        {qint64(5) << 40, "5,00 Tio", "5.00 Tio"},
        {qint64(7) << 50, "7,00 Pio", "7.00 Pio"},
        {std::numeric_limits<qint64>::max(), "8,00 Eio", "8.00 Eio"},
    };
    for (const SizeCase &k : cases) {
        EXPECT_EQ(fileSizeText(k.bytes, french).toStdString(), k.french) << k.bytes;
        EXPECT_EQ(fileSizeText(k.bytes, c).toStdString(), k.c) << k.bytes;
    }
    // Where French and Qt's region agree, the same text as Qt's.
    EXPECT_EQ(fileSizeText(12345, french), french.formattedDataSize(12345));
}

TEST(FileTypeText, FrenchWordsForFoldersLinksAndFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    ASSERT_TRUE(folder.mkdir(QStringLiteral("mesures")));
    {
        QFile f(folder.filePath(QStringLiteral("essai.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("23,5\n");
    }
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("parti")), folder.filePath(QStringLiteral("lien"))));
    ASSERT_TRUE(
        QFile::link(folder.filePath(QStringLiteral("mesures")), folder.filePath(QStringLiteral("vers-mesures"))));

    const auto typeOf = [&](const char *name) {
        return fileTypeText(QFileInfo(folder.filePath(QLatin1String(name)))).toStdString();
    };
    EXPECT_EQ(typeOf("mesures"), "Dossier");
    EXPECT_EQ(typeOf("vers-mesures"), "Dossier");
    EXPECT_EQ(typeOf("lien"), "Raccourci");
    EXPECT_EQ(fileTypeText(QFileInfo(QStringLiteral("/"))).toStdString(), "Disque");
    // A file is named by its type, in French whatever this process's region.
    EXPECT_EQ(typeOf("essai.txt"), "document texte brut");
}

// What the detailed view of an open file dialog shows.
struct ListSeen {
    QStringList captions;           // the header's, left to right
    QString folderSize, folderType; // the row of the folder "mesures"
    QString fileSize, fileType;     // the row of the file "essai.txt"
    QStringList cut;                // every caption or cell too wide for its column
    int hiddenWidth = 0;            // of the columns, past the view's right edge
};

// Reads the view once the folder and the file are both listed with their
// details; `seen.cut` stays empty only if every caption and cell of the
// size, type and date columns fits its column.
bool readList(QFileDialog *dlg, ListSeen &seen)
{
    auto *view = dlg ? dlg->findChild<QTreeView *>(QStringLiteral("treeView")) : nullptr;
    if (!view)
        return false;
    const QAbstractItemModel *model = view->model();
    const QHeaderView *header = view->header();
    seen = ListSeen();
    for (int column = 0; column < header->count(); ++column)
        seen.captions << model->headerData(column, Qt::Horizontal).toString();
    QModelIndex folderRow, fileRow;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex name = model->index(row, 0, view->rootIndex());
        if (name.data().toString() == QStringLiteral("mesures"))
            folderRow = name;
        else if (name.data().toString() == QStringLiteral("essai.txt"))
            fileRow = name;
    }
    if (!folderRow.isValid() || !fileRow.isValid())
        return false;
    seen.folderSize = folderRow.siblingAtColumn(1).data().toString();
    seen.folderType = folderRow.siblingAtColumn(2).data().toString();
    seen.fileSize = fileRow.siblingAtColumn(1).data().toString();
    seen.fileType = fileRow.siblingAtColumn(2).data().toString();
    if (seen.fileSize.isEmpty() || seen.fileType.isEmpty())
        return false;

    // A caption is cut when it is wider than its section less the header's
    // margins; a cell's text when it is wider than its column less the item's
    // text margins (the style's rules for eliding).
    const qreal headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const qreal itemMargin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QFontMetricsF headerFont(header->font()), viewFont(view->font());
    for (int column = 1; column < header->count(); ++column) {
        const int width = header->sectionSize(column);
        const QString &caption = seen.captions[column];
        if (headerFont.horizontalAdvance(caption) + 2 * headerMargin > width)
            seen.cut << QStringLiteral("%1 (%2 px)").arg(caption).arg(width);
        for (const QModelIndex &row : {folderRow, fileRow}) {
            const QString text = row.siblingAtColumn(column).data().toString();
            if (viewFont.horizontalAdvance(text) + 2 * itemMargin > width)
                seen.cut << QStringLiteral("%1 (%2 px)").arg(text).arg(width);
        }
    }
    seen.hiddenWidth = qMax(0, header->length() - view->viewport()->width());
    return true;
}

// Holds the dialog open until its list is read with nothing cut and every
// column in view, or for ten seconds (the view sizes its columns, and the
// dialog its width, after the rows come).
void readListWhileOpen(SaveDialogDriver &driver, ListSeen &seen, bool &read)
{
    const QDeadlineTimer deadline(10000);
    driver.holdWhile = [&, deadline] {
        read = readList(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()), seen);
        return (!read || !seen.cut.isEmpty() || seen.hiddenWidth > 0) && !deadline.hasExpired();
    };
}

void expectFrenchAndUncut(const ListSeen &seen, bool read)
{
    ASSERT_TRUE(read) << "the folder and the file were never both listed";
    EXPECT_EQ(seen.captions.join(QLatin1Char('|')).toStdString(), "Nom|Taille|Type|Dernière modification");
    EXPECT_EQ(seen.folderType.toStdString(), "Dossier");
    EXPECT_EQ(seen.folderSize.toStdString(), "");
    EXPECT_EQ(seen.fileSize.toStdString(), qgetenv(kExpectedSizeVariable).toStdString());
    EXPECT_EQ(seen.fileType.toStdString(), "document texte brut");
    EXPECT_TRUE(seen.cut.isEmpty()) << "cut: " << seen.cut.join(QStringLiteral(" | ")).toStdString();
    // The screen is wide enough for the whole list: the dialog shows it.
    EXPECT_EQ(seen.hiddenWidth, 0);
}

// A folder holding the folder "mesures" and the file "essai.txt".
void makeFolder(const QTemporaryDir &dir)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mesures")));
    QFile f(dir.filePath(QStringLiteral("essai.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(QByteArray(kFileBytes, 'x')), kFileBytes);
}

// In the child: the recording's save dialog, confirmed once in the folder
// and opened again there, as a user who records twice.
TEST_CHILD(FileListChild, SaveDialog)
{
    ASSERT_TRUE(useFrenchToolkitTexts());
    QTemporaryDir dir;
    makeFolder(dir);
    SaveDialog dialog;
    {
        SaveDialogDriver confirm(dir.filePath(QStringLiteral("mesure.txt")));
        ASSERT_TRUE(dialog.execute(nullptr));
    }
    SaveDialogDriver driver{QString()}; // cancels
    ListSeen seen;
    bool read = false;
    readListWhileOpen(driver, seen, read);
    EXPECT_FALSE(dialog.execute(nullptr));
    ASSERT_TRUE(driver.seen());
    expectFrenchAndUncut(seen, read);
}

// In the child: the review's "open" dialog, in the folder the program is
// started from.
TEST_CHILD(FileListChild, ReviewOpenDialog)
{
    ASSERT_TRUE(useFrenchToolkitTexts());
    QTemporaryDir dir;
    makeFolder(dir);
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    SaveDialogDriver driver{QString()}; // cancels
    ListSeen seen;
    bool read = false;
    readListWhileOpen(driver, seen, read);
    EXPECT_EQ(runReview(QString(), RegionalSettings::frenchLike()), 0);
    ASSERT_TRUE(driver.seen());
    QDir::setCurrent(QDir::tempPath());
    expectFrenchAndUncut(seen, read);
}

struct DialogCase {
    const char *child;
    const char *region; // LC_ALL
    const char *scale;  // QT_SCALE_FACTOR
    const char *size;   // the file's size as the list shows it
};

TEST(FileList, FrenchAndUncutInEachRegionAndScale)
{
    const DialogCase cases[] = {
        {"SaveDialog", "fr_FR.UTF-8", "1", "1\u202F023,44 Kio"},
        {"SaveDialog", "C.UTF-8", "1", "1,023.44 Kio"},
        {"SaveDialog", "fr_FR.UTF-8", "2", "1\u202F023,44 Kio"},
        {"SaveDialog", "C.UTF-8", "2", "1,023.44 Kio"},
        {"ReviewOpenDialog", "C.UTF-8", "1", "1,023.44 Kio"},
        {"ReviewOpenDialog", "fr_FR.UTF-8", "2", "1\u202F023,44 Kio"},
    };
    // A screen as wide as a laptop's, at 1 and at 2 device pixels per point.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString screens = home.filePath(QStringLiteral("screen.json"));
    {
        QFile f(screens);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"screens": [{"name": "portable", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                R"( "logicalDpi": 96, "dpr": 1}]})");
    }
    for (const DialogCase &k : cases) {
        SCOPED_TRACE(std::string(k.child) + " " + k.region + " x" + k.scale);
        QProcessEnvironment env = testChildEnvironment();
        env.remove(QStringLiteral("LANG"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("LC_ALL"), QLatin1String(k.region));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(k.scale));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path()); // else Qt says it chose one
        env.insert(QString::fromLatin1(kExpectedSizeVariable), QString::fromUtf8(k.size));
        QProcess child;
        startTestChild(child, "FileListChild", k.child, env);
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    }
}
} // namespace
