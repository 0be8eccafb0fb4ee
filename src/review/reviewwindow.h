#pragma once
// The review window: a past recording in a chart that opens on the whole of
// it, zooms around the pointer (wheel, + and -), pans (dragging, arrows),
// comes back to the whole (Home), reads the record under the pointer and
// gives the figures of the span in view. It follows a recording still being
// written and exports the view through the same renderer as --plot.
#include "review/plotrenderer.h"
#include "review/recordingreader.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;

// The chart of the review window: what it shows is the renderer's span.
class ReviewChart : public QWidget {
    Q_OBJECT
public:
    explicit ReviewChart(QWidget *parent = nullptr);
    void setRenderer(PlotRenderer *renderer);

    // The span in view, in seconds since 1970-01-01 UTC.
    double from() const;
    double to() const;
    // Within the recording, at least kShortestSpan seconds wide.
    void setSpan(double from, double to);
    void showAll();
    // Zooms by `factor` (above 1: closer), keeping `time` where it is.
    void zoom(double factor, double time);
    void zoomAroundMiddle(double factor);
    // Moves the span by a share of its width (negative: earlier).
    void pan(double share);
    bool showsAll() const { return showsAll_; }
    // The record the cursor is on; -1 when none.
    int cursor() const { return cursor_; }
    // Puts the cursor on the record nearest the chart's point x (logical
    // pixels), as the pointer does.
    void pointAt(double x);
    // What a screen reader reads as the chart's value.
    QString valueText() const;

    static constexpr double kShortestSpan = 10;
    static constexpr double kWheelStep = 1.25;
    static constexpr double kKeyZoom = 1.5;
    static constexpr double kKeyPan = 0.1;

signals:
    void spanChanged();
    void cursorChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setCursorRecord(int index);
    PlotRenderer::Layout currentLayout() const;

    PlotRenderer *renderer_ = nullptr;
    bool showsAll_ = true;
    int cursor_ = -1;
    bool dragging_ = false;
    double dragX_ = 0, dragFrom_ = 0, dragTo_ = 0;
};

class ReviewWindow : public QWidget {
    Q_OBJECT
public:
    // Reads `path` in `region`, in which it shows its texts too; isOpen()
    // tells whether it is a recording, error() why not.
    ReviewWindow(const QString &path, const RegionalSettings &region, QWidget *parent = nullptr);
    ~ReviewWindow() override;

    bool isOpen() const { return reader_.status() == RecordingReader::Status::Read; }
    QString error() const { return reader_.error(); }
    const Recording &recording() const { return reader_.recording(); }

    // How often a recording still being written is looked at.
    static constexpr int kFollowIntervalMs = 1000;

signals:
    void closed();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build();
    void nameControls();
    void followScreen();
    void follow();
    void showNotices();
    void showFigures();
    void showCursor();
    void exportView();

    RegionalSettings region_;
    RecordingReader reader_;
    std::unique_ptr<PlotRenderer> renderer_;
    ReviewChart *chart_ = nullptr;
    QLabel *fileLabel_ = nullptr, *noticeLabel_ = nullptr, *cursorReadout_ = nullptr;
    QLabel *spanReadout_ = nullptr, *countReadout_ = nullptr, *minimumReadout_ = nullptr, *meanReadout_ = nullptr,
           *maximumReadout_ = nullptr;
    QPushButton *fitButton_ = nullptr, *zoomInButton_ = nullptr, *zoomOutButton_ = nullptr, *exportButton_ = nullptr;
    QTimer *followTimer_ = nullptr;
    qreal screenScale_ = 0;
    QString lastExport_;
};

// `orvalle --view [FILE]`: the review window on FILE, or on the file chosen
// in a file dialog first when FILE is empty. Returns once the window is
// closed: 0, or 2 when FILE is no recording or cannot be read (after one
// message box saying so). A cancelled dialog returns 0. Reads and shows in
// `region` (the user's). Needs a QApplication.
int runReview(const QString &file, const RegionalSettings &region);
