#pragma once

#include "render/system/large_block.h"
#include "render/tone/color32.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace solvane {

// A 32-bit bitmap in plain memory: Width x Height TColor32 pixels, rows top to bottom, no padding. The memory
// layout is Qt's QImage::Format_ARGB32 (bytes B, G, R, A on this little-endian machine).
class TBitmap32 {
public:
    // Does nothing and returns false when the size is unchanged; otherwise discards the pixels and provides
    // fresh ones, every word 0. Negative sizes count as 0; a size of 0 in either direction holds no memory.
    bool SetSize(std::int32_t NewWidth, std::int32_t NewHeight);

    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }
    bool Empty() const noexcept { return FBits == nullptr; }
    TColor32* Bits() noexcept { return FBits.get(); }
    const TColor32* Bits() const noexcept { return FBits.get(); }
    std::size_t SizeInBytes() const noexcept { return std::size_t(FWidth) * std::size_t(FHeight) * 4; }

    // A view of the pixels for painting, sharing the memory (valid until the next SetSize or Swap). The
    // picture is shown opaque whatever its alpha bytes hold, so fresh all-zero pixels show black.
    QImage OpaqueImage() const;

    // Exchanges size and pixels with Other; no pixel is copied.
    void Swap(TBitmap32& Other) noexcept;

private:
    TLargeArray<TColor32> FBits;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
};

// The image view: owns a bitmap and paints it unscaled at its top-left corner, one bitmap pixel per device
// pixel with nearest sampling (on a screen scaled by 2, a view 200 pixels wide is 400 device pixels wide and
// shows 400 bitmap pixels across); any area the bitmap does not cover is black. It is opaque: it paints every
// pixel itself, and Qt never fills its background first. A paint draws only the part of the bitmap that the
// window system asks for, so a window larger than the screen costs no more than the part that is seen. After
// every change of its size in device pixels (a resize, or a move to a screen of another scale) it emits
// Resized(), having already painted a view that grew, so the new area shows black from the first frame.
class TImage32 final : public QWidget {
    Q_OBJECT
public:
    explicit TImage32(QWidget* Parent = nullptr);

    TBitmap32& Bitmap() noexcept { return FBitmap; }
    const TBitmap32& Bitmap() const noexcept { return FBitmap; }

    // Shows Picture: it becomes the bitmap, and the bitmap shown so far is handed back in its place (for the
    // caller to draw the next picture into). No pixel is copied; the view is repainted at the next paint.
    void ShowPicture(TBitmap32& Picture) noexcept;

    // The size the view asks for in a layout: the designer's base size when one is set.
    QSize sizeHint() const override;
    // The view's size in device pixels: the bitmap size that fills it.
    QSize DeviceSize() const;

signals:
    void Resized();

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    TBitmap32 FBitmap;
    QSize FNotifiedSize{-1, -1};
};

} // namespace solvane
