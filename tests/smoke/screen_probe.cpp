// Looks at a window of another program on a real X display: grabs it, saves the grab as PNG, and checks that
// its menu bar (the top rows) is dark and that the picture below is not all black.
//   solvane_screen_probe <window id> <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

double Luminance(QRgb P) {
    return 0.2126 * qRed(P) + 0.7152 * qGreen(P) + 0.0722 * qBlue(P);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication App(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <window id> <output.png>\n", argv[0]);
        return 2;
    }
    bool Ok = false;
    const WId Window = QString::fromLocal8Bit(argv[1]).toULongLong(&Ok, 0);
    if (!Ok) return 2;
    const QImage Shot = QGuiApplication::primaryScreen()->grabWindow(Window).toImage();
    if (Shot.isNull() || Shot.height() < 40) {
        std::fprintf(stderr, "could not grab window %s\n", argv[1]);
        return 1;
    }
    Shot.save(QString::fromLocal8Bit(argv[2]));

    // The menu bar spans the top rows; its background dominates them.
    const int MenuRows = 16;
    double MenuLuminance = 0;
    for (int Y = 0; Y < MenuRows; ++Y)
        for (int X = 0; X < Shot.width(); ++X)
            MenuLuminance += Luminance(Shot.pixel(X, Y));
    MenuLuminance /= double(MenuRows) * Shot.width();

    // Below the menu bar: the picture.
    long Lit = 0, Total = 0;
    for (int Y = Shot.height() / 4; Y < Shot.height(); ++Y)
        for (int X = 0; X < Shot.width(); ++X, ++Total)
            Lit += (Shot.pixel(X, Y) & 0xFFFFFFu) != 0;

    std::printf("window %dx%d, menu bar mean luminance %.1f, lit picture pixels %ld of %ld\n", Shot.width(),
                Shot.height(), MenuLuminance, Lit, Total);
    int Failures = 0;
    if (MenuLuminance > 80) {
        std::fprintf(stderr, "the menu bar is not dark\n");
        ++Failures;
    }
    if (Lit < Total / 20) {
        std::fprintf(stderr, "the picture is (nearly) all black\n");
        ++Failures;
    }
    return Failures == 0 ? 0 : 1;
}
