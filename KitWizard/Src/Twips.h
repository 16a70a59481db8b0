// The wizard's forms are laid out in twips; on screen a pixel is 15 twips, rounded to the nearest pixel.
#pragma once

constexpr int kTwipsPerPixel = 15;

constexpr int twips(int value) { return (value + kTwipsPerPixel / 2) / kTwipsPerPixel; }
