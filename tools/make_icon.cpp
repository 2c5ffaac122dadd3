// Draws the program icon from the density renderer: the picture at 300 iterations, rendered with a fixed
// seed and cut to the figure, in a rounded charcoal frame, one PNG per icon size.
//
//   solvane_make_icon <folder> [batches]
//
// Every size is scaled down smoothly from one render larger than the largest size, which keeps the thin
// filaments as soft light instead of single-pixel noise at 16 px; many batches keep the red field of early
// orbit points from looking grainy. A pool of one worker gives the reference batch's counts, only sooner.
#include "app/theme/app_icon.h"
#include "render/batch/batch_pooled.h"
#include "render/core/orbit.h"
#include "render/counts/count_map.h"
#include "render/draws/random.h"
#include "render/tone/color32.h"
#include "render/tone/tone_map.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::int32_t IconIterations = 300;
constexpr std::uint64_t IconSeed = 0x50A7A1E;
// The edge of the one render all sizes are scaled down from: the square cut out of it (0.7 of the edge) is
// still larger than the largest icon. A larger render looks darker, as the stretch to its brightest cell
// leaves the rest dimmer.
constexpr std::int32_t RenderEdge = 512;

// The density picture of Edge x Edge pixels after Batches sampling batches.
QImage RenderPicture(std::int32_t Edge, int Batches) {
    solvane::TRGBCardinalMap Map;
    Map.SetSize(Edge, Edge);
    Map.Clear(0);
    solvane::TRandom32 Random(IconSeed);
    solvane::TBatchPool Pool(1);
    for (int Batch = 0; Batch < Batches; ++Batch) {
        Pool.Decide(IconIterations, Random);
        Pool.Plot(Map, solvane::WindowCellMapping(Edge, Edge));
    }
    QImage Picture(Edge, Edge, QImage::Format_ARGB32);
    std::vector<solvane::TColor32> Pixels(std::size_t(Edge) * std::size_t(Edge));
    solvane::ToneMapReference(Map, Pixels.data(), Edge, Edge);
    for (std::int32_t Row = 0; Row < Edge; ++Row) {
        std::copy_n(Pixels.data() + std::size_t(Row) * std::size_t(Edge), Edge,
                    reinterpret_cast<solvane::TColor32*>(Picture.scanLine(Row)));
    }
    return Picture;
}

// The square that holds the bulbs of the figure: 0.7 of the map's 3.33 units each way, moved a little toward
// the wide end (down the rows); only the thin spike at the far end falls outside.
QImage CropToFigure(const QImage& Picture) {
    const int Edge = Picture.width();
    const int Side = Edge * 7 / 10;
    return Picture.copy((Edge - Side) / 2, (Edge - Side) / 2 + Edge / 64, Side, Side);
}

// One icon: the picture scaled to Size inside a rounded charcoal frame, with transparent corners.
QImage DrawIcon(const QImage& Picture, int Size) {
    QImage Icon(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Icon.fill(Qt::transparent);
    QPainter Painter(&Icon);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF Frame(0, 0, Size, Size);
    QPainterPath Backdrop;
    Backdrop.addRoundedRect(Frame, Size * 0.22, Size * 0.22);
    Painter.fillPath(Backdrop, QColor(0x28, 0x2b, 0x30));
    const qreal Inset = std::max(1.0, Size / 16.0);
    const QRectF Inner = Frame.adjusted(Inset, Inset, -Inset, -Inset);
    QPainterPath Window;
    Window.addRoundedRect(Inner, Inner.width() * 0.18, Inner.width() * 0.18);
    Painter.setClipPath(Window);
    const int Edge = static_cast<int>(std::lround(Inner.width()));
    Painter.drawImage(Inner, Picture.scaled(Edge, Edge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    Painter.end();
    return Icon.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int Argc, char** Argv) {
    QGuiApplication App(Argc, Argv);
    if (Argc < 2 || Argc > 3) {
        std::fprintf(stderr, "usage: %s <folder> [batches]\n", Argv[0]);
        return 2;
    }
    const QDir Folder(QString::fromLocal8Bit(Argv[1]));
    const int Batches = Argc == 3 ? std::atoi(Argv[2]) : 16000;
    if (!Folder.exists() || Batches < 1) {
        std::fprintf(stderr, "%s: no such folder or no batches\n", Argv[0]);
        return 2;
    }
    const QImage Picture = CropToFigure(RenderPicture(RenderEdge, Batches));
    for (int Size : solvane::SolvaneIconSizes()) {
        const QString Path = Folder.filePath(QStringLiteral("solvane-%1.png").arg(Size));
        if (!DrawIcon(Picture, Size).save(Path)) {
            std::fprintf(stderr, "%s: cannot write %s\n", Argv[0], qUtf8Printable(Path));
            return 1;
        }
        std::printf("%s\n", qUtf8Printable(Path));
    }
    return 0;
}
