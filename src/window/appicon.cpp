#include "window/mainwindow.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace {
QPixmap drawIcon(int size)
{
    // Drawn on a 32-unit grid: a yellow square, two rows of four black pads
    // with white centres along the top and bottom, joined by thick traces.
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.scale(size / 32.0, size / 32.0);
    p.fillRect(0, 0, 32, 32, QColor(255, 255, 0));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const int x = 2 + i * 8;
        p.fillRect(x + 2, 6, 3, 20, Qt::black); // trace from top pad to bottom pad
        for (int y : {1, 25}) {
            p.fillRect(x, y, 6, 6, Qt::black);
            p.fillRect(x + 2, y + 2, 2, 2, Qt::white);
        }
    }
    p.fillRect(4, 14, 24, 3, Qt::black); // cross trace joining the columns
    return pm;
}
} // namespace

QIcon orvalleIcon()
{
    QIcon icon;
    for (int s : {16, 32, 48, 64})
        icon.addPixmap(drawIcon(s));
    return icon;
}
