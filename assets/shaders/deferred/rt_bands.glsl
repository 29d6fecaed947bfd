// The ray tracer's bands of rows as strips of the full-screen quad, one per instance
// (DrawQuadInstances): an interleaved frame traces one band of two rows in every `count` (those
// with band % count == phase) and fills the others, and each pass rasterises only its own rows,
// so the CPU driver shades no pixel of the other bands.
//
//   corner    the quad's vertex (its corners at +-0.5)
//   instance  the strip: the instance-th traced band, or (traced false) the instance-th band left
//             out, counted from row 0
//   phase     -1 (or count < 2): one instance over the whole target
//   rows      the target's height in pixels
// Returns the clip position of the corner, at depth 0.5 (the passes test no depth). Row r spans
// clip y 1 - 2 r / rows down to 1 - 2 (r + 1) / rows (the viewport is flipped).
vec4 rtBandStripPosition(vec2 corner, int instance, int phase, int count, bool traced, int rows) {
  int first = 0;
  int last = rows;
  if (phase >= 0 && count >= 2) {
    int band = instance * count + phase;
    if (!traced) {
      int m = instance % (count - 1);
      band = (instance / (count - 1)) * count + m + (m >= phase ? 1 : 0);
    }
    first = min(band * 2, rows);
    last = min(band * 2 + 2, rows);
  }
  float row = corner.y > 0.0 ? float(last) : float(first);
  return vec4(corner.x > 0.0 ? 1.0 : -1.0, 1.0 - 2.0 * row / float(max(rows, 1)), 0.5, 1.0);
}
