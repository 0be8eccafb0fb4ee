// What keeps the program's memory low: one-byte chart pixels, small standard
// icons, a small style cache while the save dialog is open, and the lighter
// Qt choices made before the application starts.
#include "platform/widgets/canvas.h"
#include "platform/system/runtimechoices.h"
#include "platform/widgets/lightstyle.h"
#include "platform/widgets/savedialog.h"
#include "savedialogdriver.h"
#include "testsupport.h"

#include <QApplication>
#include <QHash>
#include <QPixmapCache>
#include <QPushButton>
#include <QStyleFactory>
#include <memory>

// Each test compares what the lighter code gives with a reference: colours just drawn, a full
// style made from the same name, or values read beforehand. The chart and style tests work on
// objects of their own. The save dialog test watches the application-wide pixmap cache limit and
// the last two the process environment, so there the order matters: set the state up, call the
// code, then read the state back.
TEST(ChartBitmap, KeepsOneBytePerPixelAndReadsColoursBackExactly)
{
    ChartImage image(481, 321);
    // QImage pads each row to a multiple of four bytes, so 481 one-byte pixels take 484; four-byte
    // pixels would need 1924 a row.
    EXPECT_LE(image.bitmap().sizeInBytes(), 484 * 321);
    Canvas &c = image.canvas();
    // White is there from the start; 255 more colours fill the table.
    for (int i = 0; i < 255; ++i) {
        c.brushColor = qRgb(i, 0, 0);
        // The right and bottom edges are exclusive, so each call colours one pixel of row 0. With
        // white, reds 0 to 254 make exactly 256 colours.
        c.fillRect(i, 0, i + 1, 1);
    }
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(image.bitmap().pixel(i, 0), qRgb(i, 0, 0)) << i;
    EXPECT_EQ(image.bitmap().pixel(300, 300), qRgb(255, 255, 255));
    // Past 256 colours a new one is drawn as the nearest one there.
    c.penColor = qRgb(10, 0, 3);
    c.penWidth = 2;
    c.moveTo(100, 100);
    c.lineTo(104, 100);
    // The pen's (10, 0, 3) is 3 away in blue from the stored (10, 0, 0), while its neighbours (9,
    // 0, 0) and (11, 0, 0) also differ in red.
    EXPECT_EQ(image.bitmap().pixel(101, 101), qRgb(10, 0, 0));
}

TEST(LightIconStyle, KeepsTheImagesOfUpToThirtyTwoPixelsOnly)
{
    const QString base = QApplication::style()->name();
    std::unique_ptr<QStyle> full(QStyleFactory::create(base));
    LightIconStyle light(base);
    // The full style's folder icon carries a 128-pixel image: what is saved.
    EXPECT_TRUE(full->standardIcon(QStyle::SP_DirIcon).availableSizes().contains(QSize(128, 128)));
    const QStyle::StandardPixmap icons[] = {
        QStyle::SP_DirIcon,
        QStyle::SP_FileIcon,
        QStyle::SP_ComputerIcon,
        QStyle::SP_DriveHDIcon,
        QStyle::SP_FileDialogBack,
        QStyle::SP_FileDialogToParent,
        QStyle::SP_FileDialogNewFolder,
        QStyle::SP_FileDialogListView,
        QStyle::SP_FileDialogDetailedView,
        QStyle::SP_ArrowBack,
        QStyle::SP_ArrowForward,
        QStyle::SP_MessageBoxCritical,
        QStyle::SP_DialogSaveButton,
        QStyle::SP_DialogCancelButton,
    };
    for (const QStyle::StandardPixmap sp : icons) {
        const QIcon f = full->standardIcon(sp), l = light.standardIcon(sp);
        const QList<QSize> sizes = l.availableSizes();
        // An icon with no images would pass the size loop below without a single check.
        EXPECT_FALSE(l.isNull()) << sp;
        for (const QSize &s : sizes)
            EXPECT_LE(s.width(), 32) << sp;
        // What is drawn at 16 pixels is the full icon's image.
        if (f.availableSizes().contains(QSize(16, 16))) {
            // Compared only where the full icon has a 16-pixel image; otherwise both sides could
            // be scaled from different sources.
            EXPECT_EQ(l.pixmap(16).toImage(), f.pixmap(16).toImage()) << sp;
        }
    }
    // The open folder stays with the closed one.
    EXPECT_EQ(light.standardIcon(QStyle::SP_DirIcon).pixmap(16, QIcon::Normal, QIcon::On).toImage(),
              full->standardIcon(QStyle::SP_DirIcon).pixmap(16, QIcon::Normal, QIcon::On).toImage());
}

TEST(LightIconStyle, DrawsControlsAsTheStyleItWraps)
{
    const QString base = QApplication::style()->name();
    std::unique_ptr<QStyle> full(QStyleFactory::create(base));
    LightIconStyle light(base);
    QPushButton a(QStringLiteral("Valider")), b(QStringLiteral("Valider"));
    // setStyle takes no ownership. The styles are declared before the buttons, so they are
    // destroyed after them.
    a.setStyle(full.get());
    b.setStyle(&light);
    a.resize(75, 25);
    b.resize(75, 25);
    EXPECT_EQ(a.grab().toImage(), b.grab().toImage());
}

TEST(SaveDialogMemory, StyleCacheIsHeldSmallOnlyWhileTheDialogIsOpen)
{
    const int before = QPixmapCache::cacheLimit();
    // Starting above 1024 KB makes the bound of 256 below a real reduction.
    ASSERT_GT(before, 1024);
    // Stays at -1 if the hook never runs, which the check for zero or more then catches.
    int whileOpen = -1;
    SaveDialog dialog;
    SaveDialogDriver driver{QString()}; // cancels
    driver.holdWhile = [&] {
        whileOpen = QPixmapCache::cacheLimit();
        return false;
    };
    EXPECT_FALSE(dialog.execute(nullptr));
    EXPECT_TRUE(driver.seen());
    EXPECT_GE(whileOpen, 0);
    EXPECT_LE(whileOpen, 256);
    EXPECT_EQ(QPixmapCache::cacheLimit(), before);
}

TEST(LighterChoices, AreMadeUnlessTheUserSetThem)
{
    const char *names[] = {"QT_NO_GLIB", "QT_XCB_NO_MITSHM", "QT_ENABLE_REGEXP_JIT"};
    const char *chosen[] = {"1", "1", "0"};
    for (const char *name : names)
        qunsetenv(name);
    chooseLightRuntime();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qgetenv(names[i]), QByteArray(chosen[i])) << names[i];
    // "user" differs from both "1" and "0", so a value written over it would show.
    for (const char *name : names)
        qputenv(name, "user");
    chooseLightRuntime();
    for (const char *name : names)
        EXPECT_EQ(qgetenv(name), QByteArray("user")) << name;
}

TEST(LighterChoices, CollationIsCUnlessTheUserChoseOne)
{
    const char *variables[] = {"LANG",       "LC_ALL",       "LC_COLLATE",     "LC_CTYPE",         "LC_NUMERIC",
                               "LC_TIME",    "LC_MESSAGES",  "LC_MONETARY",    "LC_PAPER",         "LC_NAME",
                               "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
    // Holds only the variables that were set, so that the end can tell an empty one from an unset
    // one.
    QHash<QByteArray, QByteArray> saved;
    for (const char *v : variables)
        if (qEnvironmentVariableIsSet(v))
            saved.insert(v, qgetenv(v));
    struct Case {
        const char *name;
        const char *all, *collate; // nullptr: unset
        const char *collateAfter, *allAfter, *categoryAfter;
    } cases[] = {
        {"region from LANG", nullptr, nullptr, "C", nullptr, nullptr},
        {"empty collation", nullptr, "", "C", nullptr, nullptr},
        {"the user's collation", nullptr, "fr_FR.UTF-8", "fr_FR.UTF-8", nullptr, nullptr},
        {"LC_ALL spelt out", "fr_FR.UTF-8", nullptr, "C", nullptr, "fr_FR.UTF-8"},
        {"empty LC_ALL", "", nullptr, "C", "", nullptr},
    };
    for (const Case &c : cases) {
        // Clears what the previous case and its call left behind.
        for (const char *v : variables)
            qunsetenv(v);
        qputenv("LANG", "fr_FR.UTF-8");
        if (c.all)
            qputenv("LC_ALL", c.all);
        if (c.collate)
            qputenv("LC_COLLATE", c.collate);
        chooseLightRuntime();
        EXPECT_EQ(qgetenv("LC_COLLATE"), QByteArray(c.collateAfter)) << c.name;
        EXPECT_EQ(qEnvironmentVariableIsSet("LC_ALL"), c.allAfter != nullptr) << c.name;
        EXPECT_EQ(qgetenv("LANG"), QByteArray("fr_FR.UTF-8")) << c.name;
        // Every other category says what LC_ALL said, or nothing as before.
        for (const char *category : {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES", "LC_MONETARY", "LC_PAPER",
                                     "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
            // qgetenv compares equal for unset and empty, so being set is checked separately.
            EXPECT_EQ(qEnvironmentVariableIsSet(category), c.categoryAfter != nullptr) << c.name << " " << category;
            if (c.categoryAfter) {
                EXPECT_EQ(qgetenv(category), QByteArray(c.categoryAfter)) << c.name << " " << category;
            }
        }
    }
    // The checks above are all EXPECTs, which do not leave the test on failure, so this restoring
    // is still reached.
    for (const char *v : variables) {
        if (saved.contains(v))
            qputenv(v, saved.value(v));
        else
            qunsetenv(v);
    }
}
