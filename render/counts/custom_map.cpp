#include "render/counts/custom_map.h"

#include <algorithm>

namespace solvane {

bool TCustomMap::SetSize(std::int32_t NewWidth, std::int32_t NewHeight) {
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    if (NewWidth == FWidth && NewHeight == FHeight) return false;
    ChangeSize(FWidth, FHeight, NewWidth, NewHeight);
    Changed();
    Resized();
    return true;
}

void TCustomMap::Changed() {
    if (OnChange) OnChange(*this);
}

void TCustomMap::Resized() {
    if (OnResize) OnResize(*this);
}

void TCustomMap::ChangeSize(std::int32_t& Width, std::int32_t& Height, std::int32_t NewWidth,
                            std::int32_t NewHeight) {
    Width = NewWidth;
    Height = NewHeight;
}

} // namespace solvane
