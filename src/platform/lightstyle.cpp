/*
 * Wraps the current application style so that standard icons keep only their 16- and 32-pixel
 * images.
 */
#include "platform/lightstyle.h"

#include <QApplication>
#include <QPixmap>

QIcon LightIconStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                   const QWidget *widget) const
{
    const QIcon full = QProxyStyle::standardIcon(icon, option, widget);
    QIcon light;
    for (const QIcon::State state : {QIcon::Off, QIcon::On})
        for (const int size : {16, 32}) {
            const QList<QSize> sizes = full.availableSizes(QIcon::Normal, state);
            // Only exact sizes are taken, since pixmap() could otherwise return a smaller image.
            if (!sizes.contains(QSize(size, size)))
                continue;
            const QPixmap pixmap = full.pixmap(QSize(size, size), 1.0, QIcon::Normal, state);
            if (!pixmap.isNull())
                light.addPixmap(pixmap, QIcon::Normal, state);
        }
    // An icon without a 16- or 32-pixel image (a theme's scalable one) stays whole.
    return light.isNull() ? full : light;
}

void useLightIconStyle()
{
    // QApplication takes ownership of the style. The base is passed by name, so the proxy creates
    // its own instance.
    QApplication::setStyle(new LightIconStyle(QApplication::style()->name()));
}
