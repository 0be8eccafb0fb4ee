#pragma once
// A plot written to a file: PNG, SVG or PDF, chosen by the name's extension,
// all three drawn by the same PlotRenderer. Needs a QGuiApplication (fonts)
// and no display: the offscreen platform will do.
#include "review/plotrenderer.h"

#include <QSize>
#include <QString>
#include <optional>

enum class PlotFormat { Png, Svg, Pdf };

// By the extension, in any case: ".png", ".svg", ".pdf".
std::optional<PlotFormat> plotFormatOf(const QString &path);

// The picture's size in logical pixels (for SVG and PDF, pixels at 96 dpi).
constexpr QSize kPlotSize(1280, 720);

// Writes the picture whole or not at all. On failure, `error` says why in French.
bool writePlot(const PlotRenderer &renderer, const QString &path, QString *error, QSize size = kPlotSize);

// The default output of `orvalle --plot FILE`: FILE with its extension
// replaced by .png (or .png added to a name that has none).
QString defaultPlotPath(const QString &recordingPath);

// Held while the application object of a plot is made. Qt, choosing its
// platform, looks for the user's runtime folder and, where XDG_RUNTIME_DIR
// is not set (a cron job, a container, ssh without a login session), warns on
// stderr that it uses a folder of its own. A plot draws offscreen and uses no
// runtime folder: that one warning, matched on its text, is left out (it is
// in Qt's default category, shared by every other warning, so the category
// cannot be silenced); every other message goes on as before.
class RuntimeFolderNoticeSilenced {
public:
    RuntimeFolderNoticeSilenced();
    ~RuntimeFolderNoticeSilenced();
    RuntimeFolderNoticeSilenced(const RuntimeFolderNoticeSilenced &) = delete;
    RuntimeFolderNoticeSilenced &operator=(const RuntimeFolderNoticeSilenced &) = delete;
};

// `orvalle --plot FILE [--output OUT]`: reads FILE and writes its plot.
// Says what it did on stdout and what went wrong or was skipped on stderr,
// in French. Returns the exit status: 0 written; 1 nothing written (a
// recording without records, or the output could not be written); 2 FILE is
// no recording or cannot be read, or OUT has an unknown extension. Reads
// and writes in `region` (the user's). An empty OUT is the default output.
// Needs a QGuiApplication (the offscreen platform is enough).
int runPlot(const QString &file, const QString &output, const RegionalSettings &region);
