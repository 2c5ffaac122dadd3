#pragma once

#include <cstdint>
#include <functional>

namespace solvane {

// Base of two-dimensional maps: a width and a height (never negative), a size change that subclasses turn
// into storage, and change/resize notifications for whoever wants to follow the map.
class TCustomMap {
public:
    using TNotifyEvent = std::function<void(TCustomMap& Sender)>;

    TCustomMap() = default;
    TCustomMap(const TCustomMap&) = delete;
    TCustomMap& operator=(const TCustomMap&) = delete;
    virtual ~TCustomMap() = default;

    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }

    // Negative sizes are taken as 0. Returns false and does nothing when the size is already the current one;
    // otherwise resizes through ChangeSize, then raises Changed and Resized, and returns true.
    bool SetSize(std::int32_t NewWidth, std::int32_t NewHeight);

    // True when the map has no cells.
    virtual bool Empty() const noexcept { return FWidth == 0 || FHeight == 0; }

    // Raises the change notification.
    void Changed();

    TNotifyEvent OnChange; // raised by Changed()
    TNotifyEvent OnResize; // raised after every effective SetSize

protected:
    // Adjusts storage to the new size and stores it in Width and Height (passed in and out).
    virtual void ChangeSize(std::int32_t& Width, std::int32_t& Height, std::int32_t NewWidth,
                            std::int32_t NewHeight);

private:
    void Resized();

    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
};

} // namespace solvane
