#include "platform/widgets/lightstyle.h"

#include <QApplication>
#include <QPixmap>

namespace {
// 32 pixels: the largest the program draws, at twice the density.
constexpr int kLargest = 32;
} // namespace

QIcon LightIconStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    const QIcon full = QProxyStyle::standardIcon(icon, option, widget);
    QIcon light;
    for (const QIcon::State state : {QIcon::Off, QIcon::On})
        for (const QSize &size : full.availableSizes(QIcon::Normal, state)) {
            if (size.width() > kLargest || size.height() > kLargest)
                continue;
            const QPixmap pixmap = full.pixmap(size, 1.0, QIcon::Normal, state);
            if (!pixmap.isNull())
                light.addPixmap(pixmap, QIcon::Normal, state);
        }
    // An icon with no image that small (a theme's scalable one) stays whole.
    return light.isNull() ? full : light;
}

void useLightIconStyle() { QApplication::setStyle(new LightIconStyle(QApplication::style()->name())); }
