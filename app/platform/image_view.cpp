#include "image_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace solvane {

bool TBitmap32::SetSize(std::int32_t NewWidth, std::int32_t NewHeight) {
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    if (NewWidth == FWidth && NewHeight == FHeight) return false;
    const std::size_t Pixels = std::size_t(NewWidth) * std::size_t(NewHeight);
    // Every pixel word starts at 0. Allocated before the old memory goes, so a failure leaves the bitmap as
    // it was.
    TLargeArray<TColor32> Bits = AllocateLarge<TColor32>(Pixels);
    std::fill_n(Bits.get(), Pixels, TColor32{0});
    FBits = std::move(Bits);
    FWidth = NewWidth;
    FHeight = NewHeight;
    return true;
}

QImage TBitmap32::OpaqueImage() const {
    if (Empty()) return {};
    // Format_RGB32 has the same memory layout as ARGB32 and ignores the alpha byte.
    return QImage(reinterpret_cast<const uchar*>(FBits.get()), FWidth, FHeight, FWidth * 4,
                  QImage::Format_RGB32);
}

void TBitmap32::Swap(TBitmap32& Other) noexcept {
    std::swap(FBits, Other.FBits);
    std::swap(FWidth, Other.FWidth);
    std::swap(FHeight, Other.FHeight);
}

TImage32::TImage32(QWidget* Parent) : QWidget(Parent) {
    // Every pixel is painted in paintEvent, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TImage32::sizeHint() const {
    const QSize Base = baseSize();
    return Base.isEmpty() ? QWidget::sizeHint() : Base;
}

QSize TImage32::DeviceSize() const {
    const qreal Ratio = devicePixelRatio();
    return {qRound(width() * Ratio), qRound(height() * Ratio)};
}

void TImage32::ShowPicture(TBitmap32& Picture) noexcept {
    FBitmap.Swap(Picture);
    update();
}

void TImage32::paintEvent(QPaintEvent* Event) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // One bitmap pixel per device pixel: on a scaled screen the image covers width() / ratio.
    const qreal Ratio = devicePixelRatio();
    QImage Image = FBitmap.OpaqueImage();
    Image.setDevicePixelRatio(Ratio);
    // Black first, where the image does not cover whole (logical) pixels; then the image over it, so that a
    // fractional edge is covered either way.
    const QRegion& Exposed = Event->region();
    QRegion Uncovered(Exposed);
    QRectF Covered;
    if (!Image.isNull()) {
        Covered = QRectF(QPointF(0, 0), Image.deviceIndependentSize());
        Uncovered -= QRect(0, 0, int(std::floor(Covered.width())), int(std::floor(Covered.height())));
    }
    for (const QRect& R : Uncovered)
        Painter.fillRect(R, Qt::black);
    if (Image.isNull()) return;
    // Of the image, only what was asked for: each exposed rectangle from the same rectangle of bitmap pixels
    // (scaled to device pixels), unscaled.
    for (const QRect& R : Exposed) {
        const QRectF Target = QRectF(R) & Covered;
        if (Target.isEmpty()) continue;
        const QRectF Source(Target.x() * Ratio, Target.y() * Ratio, Target.width() * Ratio,
                            Target.height() * Ratio);
        Painter.drawImage(Target, Image, Source);
    }
}

bool TImage32::event(QEvent* Event) {
    const bool Result = QWidget::event(Event);
    // Moved to a screen of another scale: the same size in device pixels no longer.
    if (Event->type() == QEvent::ScreenChangeInternal && DeviceSize() != FNotifiedSize) {
        FNotifiedSize = DeviceSize();
        emit Resized();
    }
    return Result;
}

void TImage32::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    if (DeviceSize() == FNotifiedSize) return;
    FNotifiedSize = DeviceSize();
    // Whoever follows the new size may keep the event loop busy for a while (a restart waits for the batch in
    // progress), and meanwhile the window system would show the new area as it pleases, often white. So a
    // view that grew is painted at once, black around the old picture, before anyone hears of the new size.
    const QSize Old = Event->oldSize();
    if (isVisible() && (width() > Old.width() || height() > Old.height())) repaint();
    emit Resized();
}

} // namespace solvane
