// The program icon: every size is there as its own image, shaped as a rounded tile in a charcoal frame that
// holds the program's picture (the red field of early orbit points around the dark teal figure).
#include "app/theme/app_icon.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>

namespace solvane {
namespace {

TEST(AppIcon, OffersExactlyTheSevenDrawnSizes) {
    const QIcon Icon = SolvaneIcon();
    ASSERT_FALSE(Icon.isNull());
    QList<QSize> Sizes = Icon.availableSizes();
    std::sort(Sizes.begin(), Sizes.end(), [](QSize A, QSize B) { return A.width() < B.width(); });
    EXPECT_EQ(Sizes,
              QList<QSize>({{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    EXPECT_EQ(SolvaneIconSizes(), QList<int>({16, 24, 32, 48, 64, 128, 256}));
}

TEST(AppIcon, EverySizeShowsThePictureInARoundedFrame) {
    const QIcon Icon = SolvaneIcon();
    for (int N : SolvaneIconSizes()) {
        const QImage Image = Icon.pixmap(QSize(N, N), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(Image.size(), QSize(N, N)) << N;

        // Rounded: the corners are see-through, the middle of each edge is the opaque dark frame.
        for (QPoint Corner : {QPoint(0, 0), QPoint(N - 1, 0), QPoint(0, N - 1), QPoint(N - 1, N - 1)}) {
            EXPECT_LT(qAlpha(Image.pixel(Corner)), 100) << N << " corner " << Corner.x() << "," << Corner.y();
        }
        for (QPoint Edge : {QPoint(N / 2, 0), QPoint(0, N / 2), QPoint(N / 2, N - 1), QPoint(N - 1, N / 2)}) {
            const QRgb Pixel = Image.pixel(Edge);
            EXPECT_EQ(qAlpha(Pixel), 255) << N << " edge " << Edge.x() << "," << Edge.y();
            EXPECT_LT(qGray(Pixel), 60) << N << " edge " << Edge.x() << "," << Edge.y();
        }

        // The picture: a red field over much of the tile, and the figure, where blue outweighs red.
        int Red = 0, Figure = 0;
        for (int Y = 0; Y < N; ++Y) {
            for (int X = 0; X < N; ++X) {
                const QRgb P = Image.pixel(X, Y);
                if (qAlpha(P) < 255) continue;
                if (qRed(P) > 90 && qRed(P) > qGreen(P) + 40 && qRed(P) > qBlue(P) + 40) ++Red;
                if (qBlue(P) > qRed(P) + 8) ++Figure;
            }
        }
        EXPECT_GT(Red, N * N / 4) << N;
        EXPECT_GE(Figure, N * N / 64) << N;
    }
}

} // namespace
} // namespace solvane
