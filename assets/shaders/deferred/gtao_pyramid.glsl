// The ambient occlusion's depth pyramid on a reduced grid: one buffer of floats holding levels 0
// to 4 one after another, each row after row, where level l is max(level 0's size >> l, 1)
// texels a side (gtao_depth_mip_chain.comp writes it, gtao.comp reads it; the renderer sizes it
// the same way, RenderGTAO). A buffer read costs lavapipe less than a texel fetch from a level
// that differs between invocations.

ivec2 gtaoLevelSize(ivec2 size0, int level) { return max(size0 >> level, ivec2(1)); }

// Where level `level` (0 to 5; 5 is the end of the pyramid) starts.
int gtaoLevelOffset(ivec2 size0, int level) {
  ivec2 s1 = gtaoLevelSize(size0, 1), s2 = gtaoLevelSize(size0, 2), s3 = gtaoLevelSize(size0, 3),
        s4 = gtaoLevelSize(size0, 4);
  int o1 = size0.x * size0.y, o2 = o1 + s1.x * s1.y, o3 = o2 + s2.x * s2.y, o4 = o3 + s3.x * s3.y;
  int o5 = o4 + s4.x * s4.y;
  return level <= 0 ? 0 : (level == 1 ? o1 : (level == 2 ? o2 : (level == 3 ? o3 : (level == 4 ? o4 : o5))));
}
