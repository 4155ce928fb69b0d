// shape_mask.h: clearing the corners of an output to a rounded square or a circle.
#pragma once
#include "config/config.h"
#include "pixels/image.h"

namespace tessel::core {

// Makes every pixel outside the shape fully transparent, keeping its colour; `image` is 8-bit RGBA.
void clear_corners(Image& image, BackgroundShape shape);

}  // namespace tessel::core
