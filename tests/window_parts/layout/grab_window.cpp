// Saves a picture of the main window as it is created (before any load) to
// the PNG file named on the command line. Runs on the offscreen platform
// unless another one is asked for.
//
//   tarnwick-grab-layout layout.png

#include "window_parts/layout/ClassicLook.h"
#include "window_parts/layout/Form1Controls.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argc > 0 ? argv[0] : "tarnwick-grab-layout");
        return 2;
    }
    // Take the path before Qt sees the command line.
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    tarnwick::applyClassicLook(app);

    QWidget form;
    tarnwick::Form1Controls controls;
    tarnwick::buildForm1Layout(&form, controls);
    form.show();
    QApplication::processEvents();

    const QPixmap picture = form.grab();
    if (!picture.save(output, "PNG")) {
        std::fprintf(stderr, "tarnwick-grab-layout: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
