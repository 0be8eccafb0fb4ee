// Under a French region the program stays French where the user reads it (the
// save dialog's order of names, its sizes) and keeps at C what nobody reads:
// the collation Qt's file model sorts with, and the C library's own messages.
#include "platform/serial/errornumber.h"
#include "platform/widgets/filenameorder.h"
#include "platform/system/runtimechoices.h"
#include "platform/widgets/savedialog.h"
#include "savedialogdriver.h"
#include "testsupport.h"

#include <QApplication>
#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace {
// What a French user's session gives, with the program's own choices made on
// it, before the application object (built in testmain.cpp's main()) reads it.
const bool g_frenchSession = [] {
    qunsetenv("LC_ALL");
    qunsetenv("LC_COLLATE");
    qputenv("LANG", "fr_FR.UTF-8");
    chooseLightRuntime();
    return true;
}();

// In the order the dialog must list them.
const QStringList kOrdered = {
    QStringLiteral("_brouillon"),  QStringLiteral("-tiret"),    QStringLiteral("(parenthèse)"),
    QStringLiteral("~tilde"),      QStringLiteral("1er"),       QStringLiteral("2e"),
    QStringLiteral("10e"),         QStringLiteral("a b"),       QStringLiteral("a-b"),
    QStringLiteral("ab"),          QStringLiteral("Ça"),        QStringLiteral("cb"),
    QStringLiteral("cote"),        QStringLiteral("coté"),      QStringLiteral("côte"),
    QStringLiteral("côté"),        QStringLiteral("Eau"),       QStringLiteral("ecole"),
    QStringLiteral("Ecole"),       QStringLiteral("école"),     QStringLiteral("École"),
    QStringLiteral("été"),         QStringLiteral("être"),      QStringLiteral("fichier1"),
    QStringLiteral("Fichier2"),    QStringLiteral("fichier10"), QStringLiteral("ﬁchier11"),
    QStringLiteral("log (2).txt"), QStringLiteral("log 2.txt"), QStringLiteral("log.txt"),
    QStringLiteral("log2.txt"),    QStringLiteral("log10.txt"), QStringLiteral("oeuvre"),
    QStringLiteral("Oeuvre"),      QStringLiteral("œuvre"),     QStringLiteral("Œuvre"),
    QStringLiteral("ouvrir"),      QStringLiteral("resume"),    QStringLiteral("résumé"),
    QStringLiteral("strasse"),     QStringLiteral("Straße"),    QStringLiteral("x01"),
    QStringLiteral("x1"),          QStringLiteral("x2"),        QStringLiteral("zèbre"),
    QStringLiteral("Zoo"),         QStringLiteral("Ωmega"),
};
} // namespace

TEST(FileNameOrder, SortsAsAFrenchReaderExpects)
{
    for (int i = 0; i < kOrdered.size(); ++i)
        for (int j = 0; j < kOrdered.size(); ++j) {
            const int c = compareFileNames(kOrdered[i], kOrdered[j]);
            if (i < j)
                EXPECT_LT(c, 0) << kOrdered[i].toStdString() << " / " << kOrdered[j].toStdString();
            else if (i > j)
                EXPECT_GT(c, 0) << kOrdered[i].toStdString() << " / " << kOrdered[j].toStdString();
            else
                EXPECT_EQ(c, 0) << kOrdered[i].toStdString();
        }
}

// The order the file model gave French users with the region's collator
// (case ignored, numbers by value), wherever that collator tells two names
// apart.
TEST(FileNameOrder, AgreesWithTheFrenchCollatorWhereItDecides)
{
    QCollator french(QLocale(QLocale::French, QLocale::France));
    french.setNumericMode(true);
    french.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList names = kOrdered;
    names << QStringLiteral(",virgule") << QStringLiteral("[crochet]") << QStringLiteral("@arobase")
          << QStringLiteral("#dièse") << QStringLiteral("$dollar") << QStringLiteral("a_b") << QStringLiteral("naïve")
          << QStringLiteral("naive") << QStringLiteral("Øre") << QStringLiteral("ore") << QStringLiteral("orf")
          << QStringLiteral("données 2024-01-15.txt") << QStringLiteral("données 2024-1-2.txt")
          << QStringLiteral("log-2.txt") << QStringLiteral("мир");
    int decided = 0;
    for (const QString &a : names)
        for (const QString &b : names) {
            const int expected = french.compare(a, b);
            if (expected == 0)
                continue;
            ++decided;
            EXPECT_EQ(compareFileNames(a, b) < 0, expected < 0) << a.toStdString() << " / " << b.toStdString();
        }
    EXPECT_GT(decided, names.size() * (names.size() - 2));
}

TEST(FrenchSession, ApplicationObjectLeftTheCLibraryMessagesInC)
{
    // chooseLightRuntime() had QApplication's constructor do it, after it
    // set the C library's locale from the region.
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
}

TEST(FrenchSession, QtsFileModelSortsWithoutTheRegionsCollator)
{
    // The file model sorts with a default QCollator: at C it opens nothing.
    EXPECT_EQ(QCollator().locale().name(), QLocale::c().name());
    // The region itself stays French.
    EXPECT_EQ(QLocale::system().language(), QLocale::French);
    EXPECT_EQ(QLocale().language(), QLocale::French);
}

TEST(FrenchSession, SaveDialogListsFoldersThenNamesInFrenchOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList folders = {QStringLiteral("archives"), QStringLiteral("Zones")};
    const QStringList files = {
        QStringLiteral("_brouillon.txt"), QStringLiteral("données.bin"),  QStringLiteral("eau.txt"),
        QStringLiteral("École.txt"),      QStringLiteral("Fichier2.txt"), QStringLiteral("fichier10.txt"),
        QStringLiteral("œuvre.txt"),      QStringLiteral("ouvrir.txt"),   QStringLiteral("zèbre.txt")};
    for (const QString &f : folders)
        ASSERT_TRUE(QDir(dir.path()).mkdir(f));
    // Created out of order, so no order of creation can pass for the sort.
    for (int i = int(files.size()) - 1; i >= 0; --i) {
        QFile f(dir.filePath(files[i]));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(files[i] == QStringLiteral("données.bin") ? 12345 : 3, 'x'));
    }
    const QStringList expected = folders + files;

    QStringList listed;
    QString size;
    // The dialog reopens on the last path confirmed in it: confirmed once in
    // the folder, it lists the folder the next time.
    SaveDialog dialog;
    {
        SaveDialogDriver confirm(dir.filePath(QStringLiteral("mesure.txt")));
        ASSERT_TRUE(dialog.execute(nullptr));
        ASSERT_EQ(dialog.fileName(), dir.filePath(QStringLiteral("mesure.txt")));
    }
    SaveDialogDriver driver{QString()}; // cancels
    const QDeadlineTimer deadline(10000);
    driver.holdWhile = [&] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *view = dlg ? dlg->findChild<QTreeView *>(QStringLiteral("treeView")) : nullptr;
        if (!view)
            return !deadline.hasExpired();
        const QAbstractItemModel *model = view->model();
        listed.clear();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex name = model->index(row, 0, view->rootIndex());
            listed << name.data().toString();
            if (name.data().toString() == QStringLiteral("données.bin"))
                size = model->index(row, 1, view->rootIndex()).data().toString();
        }
        return listed != expected && !deadline.hasExpired();
    };
    dialog.execute(nullptr);
    ASSERT_TRUE(driver.seen());
    EXPECT_EQ(listed.join(QStringLiteral(" | ")).toStdString(), expected.join(QStringLiteral(" | ")).toStdString());
    // The details stay in the region's words.
    EXPECT_EQ(size, QStringLiteral("12,06 Kio"));
}

TEST(FrenchSession, CLibraryMessagesStayInCAndTheRestOfTheRegionIsKept)
{
    const std::string numericBefore = std::setlocale(LC_NUMERIC, nullptr);
    // A region other than C in both categories, whatever the machine offers.
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    lightenCLibraryLocale();
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");
    std::setlocale(LC_NUMERIC, numericBefore.c_str());
}

namespace {
// Resident kilobytes of the C library's locale archive, -1 when it is not
// mapped. Read with Qt alone: the C library's own text functions would read
// the archive's character tables again.
int archiveResidentKb()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    int total = -1;
    bool inArchive = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-'), space = line.indexOf(' ');
        if (dash > 0 && space > dash) { // "start-end perms offset device inode path"
            inArchive = line.endsWith("/locale-archive");
            continue;
        }
        if (inArchive && line.startsWith("Rss:")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            total = qMax(total, 0) + fields.value(1).toInt();
        }
    }
    return total;
}
} // namespace

TEST(FrenchSession, LocaleArchiveIsUnmappedAndTheRegionStillReadsFromIt)
{
    const std::string decimalPoint = std::localeconv()->decimal_point;
    const std::string dateFormat = nl_langinfo(D_FMT);
    const std::string monday = nl_langinfo(DAY_2);
    if (archiveResidentKb() <= 0)
        GTEST_SKIP() << "no region loaded from a locale archive on this machine";
    lightenCLibraryLocale();
    EXPECT_EQ(archiveResidentKb(), 0);
    EXPECT_EQ(std::localeconv()->decimal_point, decimalPoint);
    EXPECT_EQ(nl_langinfo(D_FMT), dateFormat);
    EXPECT_EQ(nl_langinfo(DAY_2), monday);
    EXPECT_GT(archiveResidentKb(), 0);
}

TEST(FrenchSession, ErrorTextsOfQtMapBackToTheirNumbers)
{
    std::setlocale(LC_MESSAGES, "C");
    for (int e = 1; e < 134; ++e)
        EXPECT_EQ(systemErrorNumber(qt_error_string(e), -1), e) << e;
    EXPECT_EQ(systemErrorNumber(QStringLiteral("Permission error while locking the device"), EBUSY), EBUSY);
    EXPECT_EQ(systemErrorNumber(QString(), EIO), EIO);
    // Messages left in French, as a program that did not keep them in C
    // would have them, still map back.
    if (!std::setlocale(LC_MESSAGES, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no fr_FR.UTF-8 locale on this machine";
    const QString french = qt_error_string(EIO);
    std::setlocale(LC_MESSAGES, "C");
    if (french == qt_error_string(EIO))
        GTEST_SKIP() << "the C library's French messages are not installed";
    std::setlocale(LC_MESSAGES, "fr_FR.UTF-8");
    EXPECT_EQ(systemErrorNumber(french, -1), EIO);
    // And an untranslated text still maps while the messages are French.
    EXPECT_EQ(systemErrorNumber(QStringLiteral("Input/output error"), -1), EIO);
    std::setlocale(LC_MESSAGES, "C");
}
