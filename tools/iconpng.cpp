// Writes the application icon as a PNG: iconpng OUT.png [size]
#include "window/mainwindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: iconpng OUT.png [size]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const int size = argc > 2 ? std::atoi(argv[2]) : 32;
    return orvalleIcon().pixmap(size, size).toImage().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
