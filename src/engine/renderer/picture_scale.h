#pragma once
// The render scale: the player may draw its layers at a fraction of the size it presents its
// picture at, and bring the presented picture up to that size with one sharpened pass
// (shaders/picture_upscale.fsh). Every pass of every layer then shades fewer pixels; the post
// chain and the layers' hand-over run at the drawn size too. Main thread only.
#include <cstdint>

struct TextureDesc;

// The drawn size for a presented size of `width` x `height` at `scale` (renderResolutionRatio of
// render_quality.h: 1 under the full-cost switch, else kept within [0.5, 1]): each side scaled
// and rounded to an even number of pixels (half-size targets halve it exactly), at least 2; the
// presented size itself at a scale of 1.
void renderScaledSize(int width, int height, float scale, int* drawnWidth, int* drawnHeight);

// `picture` brought up to `width` x `height` into the shared "Upscaled Picture" (rgba16f, made on
// first need and made again when the size changes), drawn in a pass of its own;
// returns that image. Returns `picture` itself when it already has that size, and null when it
// is null or the pass cannot run.
TextureDesc* pictureUpscale(TextureDesc* picture, uint32_t width, uint32_t height);
