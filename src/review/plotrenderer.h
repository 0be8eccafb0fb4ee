#pragma once
// Draws a span of a recording: temperature against the local clock's time,
// a time axis whose labels follow the span (seconds, minutes, hours, days),
// gaps left open, and, for a picture on its own, a caption with the file's
// name, the span and its figures. At most one lowest/highest pair is drawn
// per device pixel column, taken from the recording's min/max pyramid, so a
// frame costs the same for an hour as for a week.
#include "platform/text/regional.h"
#include "review/recording.h"

#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

class PlotRenderer {
public:
    // Its texts (axes, caption, figures) in `region`.
    PlotRenderer(const Recording &recording, const RegionalSettings &region);

    // The span shown, in seconds since 1970-01-01 UTC.
    void setSpan(double from, double to);
    double from() const { return from_; }
    double to() const { return to_; }
    // The whole recording, with a margin of nothing: its first and last
    // records at the edges (a minute around a lone record).
    void showAll();

    // The caption above the plot (the file's name is its title); none by default.
    void setCaption(const QString &title) { title_ = title, captionShown_ = true; }

    // Where things land for a picture of `rect` (logical pixels).
    struct Layout {
        QRectF plot;              // the area the trace lies in
        double from = 0, to = 1;  // its time span
        double low = 0, high = 1; // its temperature span
        double xOf(double time) const { return plot.left() + (time - from) / (to - from) * plot.width(); }
        double timeAt(double x) const { return from + (x - plot.left()) / plot.width() * (to - from); }
        double yOf(double celsius) const { return plot.bottom() - (celsius - low) / (high - low) * plot.height(); }
    };
    Layout layout(const QRectF &rect) const;
    // Paints the picture into `rect`; `deviceRatio` is the device pixels per
    // logical pixel of the painter's device (the trace's columns are those
    // of the device).
    Layout paint(QPainter &painter, const QRectF &rect, qreal deviceRatio = 1) const;

    struct TimeTick {
        double time;
        QString label;     // "14:05", "14:05:30", "16/12/2026"
        QString dateLabel; // the date under the first tick and where the day changes; else empty
    };
    // The ticks of the time axis for a plot `width` logical pixels wide.
    std::vector<TimeTick> timeTicks(double width) const;

    const Recording &recording() const { return recording_; }
    const RegionalSettings &region() const { return region_; }

private:
    double captionHeight() const;
    void paintCaption(QPainter &painter, const QRectF &rect) const;
    void paintTrace(QPainter &painter, const Layout &l, qreal deviceRatio) const;

    const Recording &recording_;
    RegionalSettings region_;
    double from_ = 0, to_ = 60;
    QString title_;
    bool captionShown_ = false;
};

// The long time form without its seconds ("%H:%M", "%I:%M %p").
std::string withoutSeconds(const std::string &timeFormat);
