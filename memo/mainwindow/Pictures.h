#pragma once

#include <QIcon>
#include <QPixmap>

// The main window's pictures, drawn rather than shipped as files.
class Pictures {
public:
    static QIcon windowIcon();
    static QPixmap banner(QSize size);
    static QPixmap add();
    static QPixmap rename();
    static QPixmap remove();
    static QPixmap move();
    static QPixmap hide();
};
