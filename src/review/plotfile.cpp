/*
 * Turns a recording into a picture file from the command line, with messages in French. runPlot
 * checks the output name, reads the recording and gives a PlotRenderer to writePlot, which paints
 * on an image, an SVG generator or a PDF writer, each ending in the same QSaveFile. The target is
 * replaced only by the final commit, so a failed drawing leaves an earlier file as it was. Apart
 * from this, a guard object filters one Qt warning by means of a handler kept in a file-wide
 * variable.
 */
#include "review/plotfile.h"

#include "platform/system/files.h"
#include "review/recordingreader.h"
#include "review/recordingtexts.h"

#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cerrno>
#include <cstdio>

namespace {

void say(FILE *stream, const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    // Flushed so that the line is out at once, even where the stream is a file and buffered in
    // blocks.
    std::fflush(stream);
}

const char kProgram[] = "orvalle";

// File-wide because Qt's message handler is a plain function that carries no data of its own.
QtMessageHandler previousHandler = nullptr;

void withoutRuntimeFolderNotice(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

// Keeps the handler in force so far, to pass messages on and to put it back at the end. Hold one
// object at a time: a second would store the filter as its own predecessor, and the filter would
// call itself.
RuntimeFolderNoticeSilenced::RuntimeFolderNoticeSilenced()
{
    previousHandler = qInstallMessageHandler(withoutRuntimeFolderNotice);
}

RuntimeFolderNoticeSilenced::~RuntimeFolderNoticeSilenced() { qInstallMessageHandler(previousHandler); }

std::optional<PlotFormat> plotFormatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return PlotFormat::Png;
    if (suffix == QLatin1String("svg"))
        return PlotFormat::Svg;
    if (suffix == QLatin1String("pdf"))
        return PlotFormat::Pdf;
    return std::nullopt;
}

QString defaultPlotPath(const QString &recordingPath)
{
    // The folder as it was given: only the name's extension changes.
    const QString name = QFileInfo(recordingPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden name, not an extension: .releve gives .releve.png,
    // run.12.csv gives run.12.png.
    const QString base = dot > 0 ? name.left(dot) : name;
    return recordingPath.left(recordingPath.size() - name.size()) + base + QStringLiteral(".png");
}

bool writePlot(const PlotRenderer &renderer, const QString &path, QString *error, QSize size)
{
    const std::optional<PlotFormat> format = plotFormatOf(path);
    // Returns false so that callers can return its result directly; `error` may be null.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!format)
        return fail(QStringLiteral("format inconnu pour %1 : choisir un nom en .png, .svg ou .pdf").arg(shownPath(path)));
    QSaveFile file(path);
    // Cleared so that a nonzero value afterwards dates from this opening; at zero, Qt's own text
    // is used. The value is copied before the message is built, since those calls could change it.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        const int err = errno;
        return fail(QStringLiteral("impossible d'écrire %1 (%2)")
                        .arg(shownPath(path), err ? frenchSystemError(err) : file.errorString()));
    }
    const QRectF rect(QPointF(0, 0), QSizeF(size));
    bool drawn = true;
    switch (*format) {
    case PlotFormat::Png: {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved.
            QPainter p(&image);
            renderer.paint(p, rect, 1);
        }
        drawn = image.save(&file, "PNG");
        break;
    }
    case PlotFormat::Svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(rect);
        svg.setResolution(96);
        svg.setTitle(QFileInfo(path).completeBaseName());
        svg.setDescription(QStringLiteral("Enregistrement de température, Orvalle"));
        QPainter p;
        drawn = p.begin(&svg);
        if (drawn) {
            renderer.paint(p, rect, 1);
            // Ending the painter completes the document in the file, so it must come before the
            // commit.
            drawn = p.end();
        }
        break;
    }
    case PlotFormat::Pdf: {
        QPdfWriter pdf(&file);
        pdf.setCreator(QStringLiteral("Orvalle"));
        pdf.setTitle(QFileInfo(path).completeBaseName());
        pdf.setResolution(96);
        // A point is 1/72 inch, a pixel here 1/96: 1280 x 720 pixels give a page of 960 x 540
        // points. At 96 dpi and without margins, one painter unit is then one pixel again.
        pdf.setPageSize(QPageSize(QSizeF(size) * 72.0 / 96.0, QPageSize::Point, QString(), QPageSize::ExactMatch));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p;
        drawn = p.begin(&pdf);
        if (drawn) {
            renderer.paint(p, rect, 1);
            drawn = p.end();
        }
        break;
    }
    }
    if (!drawn) {
        file.cancelWriting();
        return fail(QStringLiteral("impossible de dessiner le graphique dans %1").arg(shownPath(path)));
    }
    errno = 0;
    if (!file.commit()) {
        const int err = errno;
        return fail(QStringLiteral("impossible d'écrire %1 (%2)")
                        .arg(shownPath(path), err ? frenchSystemError(err) : file.errorString()));
    }
    return true;
}

int runPlot(const QString &file, const QString &output, const RegionalSettings &region)
{
    const QString out = output.isEmpty() ? defaultPlotPath(file) : output;
    auto complain = [](const QString &text) {
        say(stderr, QStringLiteral("%1 : %2").arg(QLatin1String(kProgram), text));
    };
    if (!plotFormatOf(out)) {
        complain(
            QStringLiteral("format de sortie inconnu pour %1 : choisir un nom en .png, .svg ou .pdf").arg(shownPath(out)));
        return 2;
    }
    // A recording named x.png has x.png as its default output too: refused before anything is read
    // or written.
    if (QFileInfo(out).absoluteFilePath() == QFileInfo(file).absoluteFilePath()) {
        complain(
            QStringLiteral("le graphique remplacerait l'enregistrement %1 : choisir un autre nom").arg(shownPath(file)));
        return 2;
    }
    RecordingReader reader(file, region);
    if (!reader.read()) {
        complain(reader.error());
        return 2;
    }
    const Recording &recording = reader.recording();
    for (const QString &notice : readingNotices(reader.notes(), recording.size()))
        complain(notice);
    if (recording.isEmpty()) {
        complain(QStringLiteral("%1 ne contient aucune mesure : aucun graphique écrit.").arg(shownPath(file)));
        return 1;
    }
    // The renderer keeps a reference to the recording, which must live until the picture is
    // written.
    PlotRenderer renderer(recording, region);
    renderer.setCaption(QFileInfo(file).fileName());
    QString error;
    if (!writePlot(renderer, out, &error)) {
        complain(error);
        return 1;
    }
    say(stdout, QStringLiteral("Graphique écrit dans %1 : %2 mesure%3 du %4 au %5 (%6).")
                    .arg(shownPath(out))
                    .arg(recording.size())
                    .arg(recording.size() == 1 ? QString() : QStringLiteral("s"))
                    .arg(dateTimeText(recording.firstTime(), region), dateTimeText(recording.lastTime(), region),
                         durationText(double(recording.lastTime() - recording.firstTime()))));
    return 0;
}
