// The Qt floors of the side-by-side benchmark: Qt's event loop and serial
// port doing Orvalle's exchanges with nothing of the program. A request "t"
// every 30 ms, its reply read on readyRead, a 125 ms tick and a 1 s tick.
// With a window (the default), the 125 ms tick draws two pixels into a small
// image and repaints them, as the chart's sweep does; with --core there is
// no window and no GUI at all. Runs until killed.
//
//   floor_qt DEVICE [--core]
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

class Sweep : public QWidget {
public:
    Sweep() : image_(120, 80, QImage::Format_RGB32)
    {
        image_.fill(Qt::white);
        setFixedSize(image_.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("floor_qt"));
    }
    void step()
    {
        x_ = (x_ + 1) % image_.width();
        const int y = 40 + (x_ % 7);
        image_.setPixel(x_, y, 0xFFFF0000);
        image_.setPixel(x_, y + 1, 0xFFFF0000);
        update(x_, y, 1, 2);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.drawImage(e->rect().topLeft(), image_, e->rect());
    }

private:
    QImage image_;
    int x_ = 0;
};

// Qt may not be called from a signal handler (quit() there can deadlock on
// its own lock, with the signal blocked): the handler only writes to a pipe
// the event loop watches.
int g_quitPipe[2] = {-1, -1};
void quitOnSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_quitPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor_qt DEVICE [--core]\n");
        return 2;
    }
    const bool core = argc > 2 && std::strcmp(argv[2], "--core") == 0;
    std::unique_ptr<QCoreApplication> app(core ? new QCoreApplication(argc, argv) : new QApplication(argc, argv));
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("floor_qt: pipe2");
        return 1;
    }
    QSocketNotifier quitNotifier(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, app.get(), &QCoreApplication::quit);
    std::signal(SIGTERM, quitOnSignal);

    QSerialPort port;
    port.setPortName(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "floor_qt: %s: %s\n", argv[1], qPrintable(port.errorString()));
        return 1;
    }
    long replies = 0;
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&] {
        port.readAll();
        ++replies;
    });

    std::unique_ptr<Sweep> window;
    if (!core) {
        window = std::make_unique<Sweep>();
        window->show();
    }
    QTimer request, sample, readout;
    QObject::connect(&request, &QTimer::timeout, &port, [&] { port.write("t", 1); });
    QObject::connect(&sample, &QTimer::timeout, &port, [&] {
        if (window)
            window->step();
    });
    QObject::connect(&readout, &QTimer::timeout, &port, [] {});
    for (auto [t, ms] : {std::pair<QTimer *, int>{&request, 30}, {&sample, 125}, {&readout, 1000}}) {
        t->setTimerType(Qt::PreciseTimer);
        t->start(ms);
    }
    app->exec();
    std::printf("floor_qt: %ld replies\n", replies);
    return 0;
}
