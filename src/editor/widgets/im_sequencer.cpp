// The timeline widget. Everything is drawn on the calling window's draw list; the rows sit in a
// transparent child frame so they scroll, while the header and the scrollbar stay put.
//
// Sections: frame lines (ticks, labels, grid) - the widget, in numbered steps.
#include "editor/widgets/im_sequencer.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ImSequencer {

namespace {

// Every row is this tall before its custom height; the header and the collapsed bar use the same
// height, and the range bars fill about 16 of its pixels.
constexpr float kRowHeight = 20.0f;
constexpr float kScrollBarHeight = 14.0f;

// A single state shared by every Sequencer call in the program: zoom, pans, header drags and range
// moves all live here between calls.
WidgetState g_state;
// Rewritten by each expanded call just before the current-frame drag is handled, so LastHeader
// reports the first frame and zoom that this call used.
HeaderGeometry g_header;

// The rectangles are gathered during the range pass and handed to CustomDraw only after the
// frame-area clips are popped, so the rows draw under the child frame's clip alone.
struct CustomDrawRecord {
  int index;
  ImRect rc, legend, clip, legendClip;
};
struct CompactDrawRecord {
  int index;
  ImRect rc, clip;
};

// Pixels per frame set by a zoom step: both the shown and the asked width.
void setZoom(WidgetState& st, float fpw) {
  // Setting the target too skips the smoothing step, so zoom from the scrollbar ends and from the
  // wheel takes effect at once. A width of 100 is stored as 50.
  st.framePixelWidth = st.framePixelWidthTarget = std::clamp(fpw, kMinFramePixelWidth, kMaxFramePixelWidth);
}

// When high is below low, for example frameMin 0, frameMax 50 and 80 visible frames giving a high
// of -30, the bound becomes low and the result is 0. This keeps std::clamp's low <= high
// precondition.
int clampFirst(int first, int low, int high) { return std::clamp(first, low, std::max(high, low)); }

}  // namespace

WidgetState& widgetState() { return g_state; }
// Also clears initialised, so the next Sequencer call reads *zoom again.
void ResetWidgetState() {
  g_state = WidgetState{};
  g_header = HeaderGeometry{};
}
const HeaderGeometry& LastHeader() { return g_header; }

// ---- frame lines -------------------------------------------------------------------------------

void FrameLineSpacing(float framePixelWidth, int* modFrameCount, int* frameStep) {
  // For example, at 2 pixels per frame the loop goes 10 → 20 → 40 → 80 frames (160 px), giving
  // modFrameCount 80 and a tick drawn every 8 frames.
  int mod = 10, step = 1;
  // Bounded: at the smallest width 15 doublings reach 150 pixels.
  while (float(mod) * framePixelWidth < 150.0f && mod < (1 << 28)) {
    mod *= 2;
    step *= 2;
  }
  *modFrameCount = mod;
  *frameStep = step;
}

float FrameLineX(const FrameLineContext& ctx, int frame) {
  // Each term is truncated to whole pixels on its own. For example, px 100, fpw 2, legend 300,
  // first 10 and frame 25 give 100 + 50 + 300 - 20 = 430.
  return float(int(ctx.px) + int(float(frame) * ctx.framePixelWidth) + int(ctx.legendWidth) -
               int(float(ctx.firstFrame) * ctx.framePixelWidth));
}

void DrawFrameLine(const FrameLineContext& ctx, int frame, int regionHeight) {
  // Major ticks are taller and labelled: every multiple of modFrameCount plus both ends of the
  // timeline.
  const bool major = frame % ctx.modFrameCount == 0 || frame == ctx.frameMin || frame == ctx.frameMax;
  // Keeps the divisor of the next modulo at least 1.
  const int half = std::max(ctx.modFrameCount / 2, 1);
  const float x = FrameLineX(ctx, frame);
  // Frames left of the legend's edge or past the widget's right edge get neither tick nor label.
  if (x < ctx.px + ctx.legendWidth || x > ctx.px + ctx.width) return;
  // Three lengths of tick: major ticks from 4 px down, half-interval ticks from 10 px, and the
  // rest from 14 px.
  const float tickTop = ctx.py + (major ? 4.0f : (frame % half == 0 ? 10.0f : 14.0f));
  const float tickBottom = ctx.py + (major ? float(regionHeight) : kRowHeight) - 1.0f;
  ctx.drawList->AddLine(ImVec2(x, tickTop), ImVec2(x, tickBottom), 0xFF606060, 1.0f);
  ctx.drawList->AddLine(ImVec2(x, ctx.py + kRowHeight), ImVec2(x, ctx.py + float(regionHeight) - 1.0f), 0x30606060,
                        1.0f);
  if (!major) return;
  char label[64];
  // Minutes are frame / 6000 and seconds are frame / 100 mod 60. For example, 12345 gives "12345
  // [2:03]".
  std::snprintf(label, sizeof label, "%d [%d:%02d]", frame, frame / 6000, frame / 100 - (frame / 6000) * 60);
  ctx.drawList->AddText(ImVec2(x + 3.0f, ctx.py), 0xFFBBBBBB, label);
}

void DrawFrameLineContent(const FrameLineContext& ctx, int frame) {
  // contentTop and contentBottom come from the rows' content item, so these grid lines scroll with
  // the rows.
  const float x = FrameLineX(ctx, frame);
  if (x < ctx.px + ctx.legendWidth || x > ctx.px + ctx.width) return;
  ctx.drawList->AddLine(ImVec2(x, ctx.contentTop), ImVec2(x, ctx.contentBottom), 0x30606060);
}

// ---- the widget --------------------------------------------------------------------------------

bool Sequencer(SequenceInterface* sequence, int* currentFrame, bool* expanded, int* selectedEntry, int* firstFrame,
               float* zoom, int /*options*/, int legendWidth) {
  WidgetState& st = g_state;
  // Only the first call reads *zoom; after that the widget keeps its own width and only writes
  // *zoom back.
  if (!st.initialised) {
    st.initialised = true;
    st.framePixelWidth = st.framePixelWidthTarget = std::clamp(*zoom, kMinFramePixelWidth, kMaxFramePixelWidth);
  }
  bool ret = false;
  ImGuiIO& io = ImGui::GetIO();
  const float L = float(legendWidth);

  // Rows; the draw list, the origin P and the available size S.
  const int itemCount = sequence->GetItemCount();
  // With no items nothing is drawn, no group is begun and neither *firstFrame nor *zoom is
  // written.
  if (itemCount <= 0) return false;
  ImGui::BeginGroup();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const ImVec2 P = ImGui::GetCursorScreenPos();
  const ImVec2 S = ImGui::GetContentRegionAvail();
  // Negative when the legend is wider than the available width; visibleFrames, W and the scrollbar
  // offset treat that as zero.
  const float span = S.x - L;  // the frame area's width
  const int frameMin = sequence->GetFrameMin();
  const int frameMax = sequence->GetFrameMax();
  // A null firstFrame starts from 0, and the first frame computed here is then not written back.
  int first = firstFrame ? *firstFrame : 0;
  // A first frame out of the timeline (a shortened "Frame Count", a file) comes back into it.
  first = clampFirst(first, frameMin, frameMax);

  // Heights, frame count, visible frames and the scrollbar handle's width.
  std::vector<int> customHeights(size_t(itemCount), 0);
  float contentHeight = 0;
  // GetCustomHeight is called once per row per call; every later pass reads the cached heights.
  for (int i = 0; i < itemCount; ++i) {
    customHeights[size_t(i)] = int(sequence->GetCustomHeight(i));
    contentHeight += kRowHeight + float(customHeights[size_t(i)]);
  }
  // At least 1, so the scrollbar ratios never divide by zero when frameMin equals frameMax.
  const int frameCount = std::max(frameMax - frameMin, 1);
  // A lambda, because Ctrl+wheel recomputes V after the smoothing has changed the width.
  auto visibleFrames = [&] { return span > 0 ? int(std::floor(span / st.framePixelWidth)) : 0; };
  int V = visibleFrames();
  // The scrollbar handle's width is the visible share of the track. For example, a 600 px span at
  // 2 px per frame shows 300 of 1000 frames, so W = 180.
  const float W = std::min(float(V) / float(frameCount), 1.0f) * std::max(span, 0.0f);

  // Panning with Alt and the middle button.
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && io.KeyAlt && io.MouseDown[2]) {
    // At the press the mouse and first frame are kept. Later frames offset from them, so rounding
    // never accumulates.
    if (!st.panning) {
      st.panningSource[0] = io.MousePos.x;
      st.panningSource[1] = io.MousePos.y;
      st.panning = true;
      st.panningFrame = first;
    }
    // Dragging right brings earlier frames into view. 40 px at 2 px per frame subtracts 20.
    first = st.panningFrame - int((io.MousePos.x - st.panningSource[0]) / st.framePixelWidth);
    first = clampFirst(first, frameMin, frameMax - V);
  }
  // Only the middle button's release ends a pan. Releasing Alt alone stops updating first but
  // keeps the pan's anchor.
  if (st.panning && !io.MouseDown[2]) st.panning = false;

  // Zoom smoothing towards the asked width.
  st.framePixelWidthTarget = std::clamp(st.framePixelWidthTarget, kMinFramePixelWidth, kMaxFramePixelWidth);
  // The width moves a third of the remaining gap each call. For example, from 1 towards 3 it goes
  // 1.66, then 2.10.
  st.framePixelWidth += (st.framePixelWidthTarget - st.framePixelWidth) * 0.33f;
  *zoom = st.framePixelWidthTarget;

  // InvisibleButton needs a non-zero size, hence the floor of 1.
  const float fullWidth = std::max(S.x, 1.0f);
  FrameLineContext lines;
  lines.drawList = drawList;
  lines.px = P.x;
  lines.py = P.y;
  lines.width = S.x;
  lines.legendWidth = L;
  lines.framePixelWidth = st.framePixelWidth;
  lines.firstFrame = first;
  lines.frameMin = frameMin;
  lines.frameMax = frameMax;

  // Stays false when collapsed, so Ctrl+wheel zoom only works in the expanded view.
  bool contentHovered = false;
  if (expanded && !*expanded) {
    // Collapsed: one line with the frame and entry counts.
    ImGui::InvisibleButton("canvas", ImVec2(std::max(S.x - P.x, 1.0f), kRowHeight));
    drawList->AddRectFilled(P, ImVec2(P.x + S.x, P.y + kRowHeight), 0xFF3D3837, 0);
    char text[64];
    // The count uses frameMax - frameMin itself, not frameCount, so an empty timeline shows 0.
    std::snprintf(text, sizeof text, "%d Frames / %d entries", frameMax - frameMin, itemCount);
    drawList->AddText(ImVec2(P.x + 26, P.y + 2), 0xFFFFFFFF, text);
  } else {
    // Header item, the rows' child frame and its content item.
    ImGui::InvisibleButton("topBar", ImVec2(fullWidth, kRowHeight));
    // The header's own item gives the hover test that starts a current-frame drag.
    const bool topBarHovered = ImGui::IsItemHovered();
    drawList->AddRectFilled(P, ImVec2(P.x + S.x, P.y + kRowHeight), 0xFFFF0000, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
    const ImVec2 childSize(fullWidth, std::max(S.y - 8.0f - kRowHeight - kScrollBarHeight, 1.0f));
    // With Ctrl held the child does not scroll on the wheel, leaving the wheel to the zoom below.
    ImGui::BeginChildFrame(889, childSize, io.KeyCtrl ? ImGuiWindowFlags_NoScrollWithMouse : 0);
    sequence->focused = ImGui::IsWindowFocused();
    // An item as tall as all rows makes the child scroll; C0 and C1 move with that scroll.
    ImGui::InvisibleButton("contentBar", ImVec2(fullWidth, std::max(contentHeight, 1.0f)));
    const ImVec2 C0 = ImGui::GetItemRectMin();
    const ImVec2 C1 = ImGui::GetItemRectMax();
    const ImRect contentRect(C0, C1);
    contentHovered = ImGui::IsItemHovered();
    // The child's visible rectangle: the clip for labels, rows, bars and the custom draws.
    const ImRect childRect = ImGui::GetCurrentWindow()->Rect();
    lines.contentTop = C0.y;
    lines.contentBottom = C1.y;
    drawList->AddRectFilled(P, ImVec2(P.x + S.x, P.y + S.y), 0xFF242424, 0);

    // Moving the current frame by dragging in the header.
    const ImRect header(ImVec2(P.x + L, P.y), ImVec2(P.x + S.x, P.y + kRowHeight));
    g_header = {true, header, st.framePixelWidth, first};
    // A header drag starts only when no scrollbar drag or range move is active and the current
    // frame is non-negative.
    if (topBarHovered && io.MouseClicked[0] && !st.movingScrollBar && st.movingEntry == -1 && currentFrame &&
        *currentFrame >= 0 && header.Contains(io.MousePos) && io.MouseDown[0])
      st.movingCurrentFrame = true;
    if (st.movingCurrentFrame) {
      if (frameCount && frameMax != frameMin && currentFrame) {
        *currentFrame = int((io.MousePos.x - (P.x + L)) / st.framePixelWidth) + first;
        *currentFrame = std::clamp(*currentFrame, frameMin, frameMax);
      }
      // The drag continues while the button is held, even after the mouse leaves the header.
      if (!io.MouseDown[0]) st.movingCurrentFrame = false;
    }

    // Header: ticks and labels.
    drawList->AddRectFilled(P, ImVec2(P.x + S.x, P.y + kRowHeight), 0xFF3D3837, 0);
    int frameStep = 1;
    FrameLineSpacing(st.framePixelWidth, &lines.modFrameCount, &frameStep);
    for (int f = frameMin; f <= frameMax; f += frameStep) DrawFrameLine(lines, f, int(kRowHeight));
    // Both ends are drawn again so they get their labelled tick even when the step skips them.
    DrawFrameLine(lines, frameMin, int(kRowHeight));
    DrawFrameLine(lines, frameMax, int(kRowHeight));

    // Legend labels.
    drawList->PushClipRect(childRect.Min, childRect.Max, true);
    float customBefore = 0;
    for (int i = 0; i < itemCount; ++i) {
      const uint32_t color = sequence->GetItemColor(i);
      // A colour with a zero alpha byte hides that row's label.
      if (color & 0xFF000000) {
        // Each depth level indents the label 8 px; y adds the custom heights of the earlier rows.
        const ImVec2 at(C0.x + 3 + 8.0f * float(sequence->GetItemDepth(i)),
                        C0.y + kRowHeight * float(i) + 2 + customBefore);
        drawList->AddText(at, color, sequence->GetItemLabel(i));
      }
      customBefore += float(customHeights[size_t(i)]);
    }

    // Row backgrounds, lit under the mouse.
    customBefore = 0;
    for (int i = 0; i < itemCount; ++i) {
      const bool odd = (i & 1) != 0;
      ImVec2 pos(C0.x + L, C0.y + kRowHeight * float(i) + 1 + customBefore);
      const ImVec2 size(S.x - L, kRowHeight - 1 + float(customHeights[size_t(i)]));
      const ImVec2 end(P.x + S.x, pos.y + size.y);
      uint32_t color = odd ? 0xFF3A3636 : 0xFF413D3D;
      // Rows are lit only while no range is being moved. The lit row also extends left over the
      // legend.
      if (st.movingEntry == -1 && contentHovered && io.MousePos.y >= pos.y && io.MousePos.y < pos.y + size.y &&
          io.MousePos.x > C0.x && io.MousePos.x < C0.x + S.x) {
        color = odd ? 0x7F5A463E : 0x7F614D45;
        pos.x = C0.x;
      }
      drawList->AddRectFilled(pos, end, color, 0);
      customBefore += float(customHeights[size_t(i)]);
    }

    // The frame area's clip, the grid and the selected row.
    drawList->PushClipRect(ImVec2(childRect.Min.x + L, childRect.Min.y), childRect.Max, true);
    for (int f = frameMin; f <= frameMax; f += frameStep) DrawFrameLineContent(lines, f);
    DrawFrameLineContent(lines, frameMin);
    DrawFrameLineContent(lines, frameMax);
    // A row index out of range draws no selection.
    if (selectedEntry && selectedEntry[0] >= 0 && selectedEntry[0] < itemCount) {
      const int r = selectedEntry[0];
      float c = 0;
      for (int i = 0; i < r; ++i) c += float(customHeights[size_t(i)]);
      drawList->AddRectFilled(ImVec2(C0.x, C0.y + kRowHeight * float(r) + c),
                              ImVec2(C0.x + S.x, C0.y + kRowHeight * float(r + 1) + c), 0x801080FF, 1.0f);
    }

    // Ranges, their handles, the start of a move, and the custom draws to make.
    std::vector<CustomDrawRecord> customDraws;
    std::vector<CompactDrawRecord> compactDraws;
    customBefore = 0;
    for (int i = 0; i < itemCount; ++i) {
      const float ch = float(customHeights[size_t(i)]);
      const int rangeCount = sequence->GetItemRangeCount(i);
      const bool rowSelected = selectedEntry && selectedEntry[0] == i;
      for (int k = 0; k < rangeCount; ++k) {
        int s = 0, e = 0;
        uint32_t col = 0;
        sequence->Get(i, k, &s, &e, nullptr, &col);
        // The screen x of frame 0 at this scroll and zoom.
        const float originX = C0.x + L - float(first) * st.framePixelWidth;
        const float x1 = originX + float(s) * st.framePixelWidth;
        // The end frame is inclusive. For example, s 10, e 12 at 5 px per frame gives a 15 px bar.
        const float x2 = originX + float(e + 1) * st.framePixelWidth;
        const float y = C0.y + kRowHeight * float(i) + 1 + customBefore;
        const ImVec2 barMin(x1, y + 1), barMax(x2, y + 17);
        const uint32_t base = col & 0x00FFFFFF;
        const bool entrySelected = rowSelected && selectedEntry[1] == k;
        // Alpha 0xFF marks the selected range and 0x88 the others; every range of the selected row
        // also gets 0xCC00 ORed in.
        uint32_t barColor = base | (entrySelected ? 0xFF000000u : 0x88000000u);
        if (rowSelected) barColor |= 0xCC00;
        // Only bars overlapping the frame area are drawn or double-clicked. The handle test below
        // runs even for bars out of view.
        if (!(x2 < C0.x + L || x1 > C0.x + S.x)) {
          drawList->AddRectFilled(ImVec2(x1, y + 1), ImVec2(x2, y + 18 + ch), base | 0x40000000, 0);
          drawList->AddRectFilled(barMin, barMax, barColor, 2);
          drawList->AddRect(barMin, barMax, 0xBB000000, 2, 0, 2.0f);
          if (x2 - x1 > 150.0f) {
            char text[64];
            std::snprintf(text, sizeof text, "%d - %d", s, e);
            drawList->AddText(ImVec2((x1 + x2) * 0.5f, y + 1), 0xBB000000, text);
          }
          if (ImRect(barMin, barMax).Contains(io.MousePos) && ImGui::IsMouseDoubleClicked(0)) sequence->DoubleClick(i);
        }
        // Handles: a third of the bar at most.
        const float hmax = (x2 - x1) / 3.0f;
        const float hmin = std::min(10.0f, hmax);
        const float h = std::clamp(st.framePixelWidth / 2.0f, std::min(hmin, hmax), hmax);
        // The parts are start handle, end handle and whole bar. movingPart = part + 1 gives 1, 2
        // and 3, so bit 1 moves the start, bit 2 the end, and 3 both.
        const ImRect areas[3] = {ImRect(barMin, ImVec2(x1 + h, y + 17)), ImRect(ImVec2(x2 - h, y + 1), barMax),
                                 ImRect(barMin, barMax)};
        const uint32_t areaColor[3] = {0xFFFFFFFF, 0xFFFFFFFF,
                                       barColor + (selectedEntry && selectedEntry[0] >= 0 ? 0u : 0x202020u)};
        if (st.movingEntry == -1 && contentHovered) {
          for (int part = 0; part < 3; ++part)
            if (areas[part].Contains(io.MousePos))
              drawList->AddRectFilled(areas[part].Min, areas[part].Max, areaColor[part], 2);
          // The first part containing the mouse wins, so a handle takes precedence over the bar
          // under it.
          for (int part = 0; part < 3; ++part) {
            if (!areas[part].Contains(io.MousePos) || !childRect.Contains(io.MousePos)) continue;
            if (!ImGui::IsMouseClicked(0) || st.movingScrollBar || st.movingCurrentFrame) continue;
            st.movingEntry = i;
            st.movingRange = k;
            st.movingPos = int(io.MousePos.x);
            st.movingPart = part + 1;
            st.movedSinceGrab = false;
            // Called once per grab; EndEdit pairs with it at release.
            sequence->BeginEdit(i, k);
            break;
          }
        }
        // Custom records are made once per row, from its first range, so a row without ranges gets
        // no custom draw.
        if (k != 0) continue;
        // The row's custom area spans the whole timeline, for the first range only.
        if (ch > 0) {
          const ImVec2 rp(P.x, C0.y + kRowHeight * float(i) + 1 + customBefore);
          // The custom rectangle spans the whole timeline at this scroll, from half a frame before
          // frameMin to past frameMax.
          const float left = rp.x + L - (float(first - frameMin) - 0.5f) * st.framePixelWidth;
          const float right = rp.x + L + (float(frameMax - first) - 0.5f + 2.0f) * st.framePixelWidth;
          customDraws.push_back({i, ImRect(ImVec2(left, rp.y + kRowHeight), ImVec2(right, rp.y + kRowHeight + ch)),
                                 ImRect(ImVec2(rp.x, rp.y + kRowHeight), ImVec2(rp.x + L, rp.y + ch)),
                                 ImRect(ImVec2(rp.x + L, rp.y + kRowHeight), ImVec2(P.x + S.x, rp.y + kRowHeight + ch)),
                                 ImRect(ImVec2(P.x, rp.y + kRowHeight), ImVec2(P.x + L, rp.y + kRowHeight + ch))});
        } else {
          const ImVec2 rp(P.x, C0.y + kRowHeight * float(i) + customBefore);
          const float left = rp.x + L - (float(first - frameMin) - 0.5f) * st.framePixelWidth;
          const float right = rp.x + L + (float(frameMax - first) - 0.5f + 2.0f) * st.framePixelWidth;
          compactDraws.push_back({i, ImRect(ImVec2(left, rp.y), ImVec2(right, rp.y + kRowHeight)),
                                  ImRect(ImVec2(rp.x + L, rp.y), ImVec2(P.x + S.x, rp.y + kRowHeight))});
        }
      }
      customBefore += ch;
    }

    // Moving a range of the selected row; a click without a move selects the range.
    if (st.movingEntry >= 0) {
      ImGui::CaptureMouseFromApp();
      // Whole frames since the last applied step, truncated toward zero. For example, 25 px at 10
      // px per frame gives 2.
      const int diff = int((io.MousePos.x - float(st.movingPos)) / st.framePixelWidth);
      // Only a range of the selected row moves; a grab in another row can still select it at
      // release.
      if (selectedEntry && st.movingEntry == selectedEntry[0] && std::abs(diff) >= 1) {
        int s = 0, e = 0;
        sequence->Get(st.movingEntry, st.movingRange, &s, &e, nullptr, nullptr);
        selectedEntry[0] = st.movingEntry;
        selectedEntry[1] = st.movingRange;
        if (st.movingPart & 1) s += diff;
        if (st.movingPart & 2) e += diff;
        int applied = diff;
        // For example, range 3..8 moved whole by -5 gives s = -2 and e = 3. Then e becomes 5,
        // applied becomes -3 and s becomes 0, keeping the length 5.
        if (s < 0) {
          if (st.movingPart & 2) e -= s;  // the range keeps its length
          applied = diff - s;
          s = 0;
        }
        // A start handle cannot pass the end, and an end handle cannot pass the start.
        if (st.movingPart & 1) s = std::min(s, e);
        if (st.movingPart & 2) e = std::max(e, s);
        sequence->SetRangeStart(st.movingEntry, st.movingRange, s);
        sequence->SetRangeEnd(st.movingEntry, st.movingRange, e);
        sequence->OnItemMoved(st.movingEntry, st.movingRange, applied);
        // Later steps count from here, so each frame only applies the motion since the last step.
        st.movingPos = int(io.MousePos.x);
        st.movedSinceGrab = true;
      }
      if (!io.MouseDown[0]) {
        // Releasing the button with no pending whole-frame motion selects the grabbed range.
        if (diff == 0 && st.movingPart && selectedEntry) {
          selectedEntry[0] = st.movingEntry;
          selectedEntry[1] = st.movingRange;
          // A click: the range did not move while the button was down.
          ret = !st.movedSinceGrab;
        }
        // Ends the move; the next press can grab again.
        st.movingEntry = -1;
        sequence->EndEdit();
      }
    }

    // The current-frame cursor, over the header and the rows.
    if (currentFrame && firstFrame && *currentFrame >= first && *currentFrame <= frameMax) {
      // Centred on the frame's cell; the 1 px offset centres the 2 px line.
      const float x = C0.x + L + float(*currentFrame - first) * st.framePixelWidth + st.framePixelWidth / 2 - 1;
      // Not intersected with the current clip, so the cursor crosses the header above the child.
      drawList->PushClipRect(P, ImVec2(P.x + S.x, P.y + S.y), false);
      drawList->AddLine(ImVec2(x, P.y), ImVec2(x, C1.y), 0xA02A2AFF, 2.0f);
      char text[32];
      std::snprintf(text, sizeof text, "%d", *currentFrame);
      drawList->AddText(ImVec2(x + 10, P.y + 2), 0xFF2A2AFF, text);
      drawList->PopClipRect();
    }

    // The rows' own drawing, then the scrollbar.
    drawList->PopClipRect();
    drawList->PopClipRect();
    // The rows' rectangles follow the rows' scroll: what they draw is kept inside the rows' child
    // frame, never over the header or the controls above it.
    auto visible = [&childRect](ImRect r) {
      r.ClipWithFull(childRect);
      return r;
    };
    drawList->PushClipRect(childRect.Min, childRect.Max, true);
    // Custom rows are drawn first, then compact ones, each in row order, between BeginCustomDraw
    // and EndCustomDraw.
    sequence->BeginCustomDraw(drawList, contentRect, contentHovered);
    for (const CustomDrawRecord& d : customDraws)
      sequence->CustomDraw(d.index, drawList, d.rc, d.legend, visible(d.clip), visible(d.legendClip), contentHovered);
    for (const CompactDrawRecord& d : compactDraws)
      sequence->CustomDrawCompact(d.index, drawList, d.rc, visible(d.clip), contentHovered);
    sequence->EndCustomDraw(drawList, contentRect, contentHovered);
    drawList->PopClipRect();
    // Pairs with BeginChildFrame and PushStyleColor above; the scrollbar item goes below the
    // child.
    ImGui::EndChildFrame();
    ImGui::PopStyleColor();

    ImGui::InvisibleButton("scrollBar", ImVec2(fullWidth, kScrollBarHeight));
    const ImVec2 B0 = ImGui::GetItemRectMin();
    const ImVec2 B1 = ImGui::GetItemRectMax();
    // The handle's offset on the track. For example, first 250 of 1000 frames on a 600 px span
    // gives 150.
    const float offset = float(first - frameMin) / float(frameCount) * std::max(span, 0.0f);
    const ImVec2 trackMin(B0.x + L, B0.y - 2), trackMax(B0.x + S.x, B1.y - 1);
    drawList->AddRectFilled(trackMin, trackMax, 0xFF222222, 0);
    drawList->AddRectFilled(trackMin, trackMax, 0xFF101010, 8);
    const ImVec2 handleMin(B0.x + L + offset, B0.y), handleMax(B0.x + L + W + offset, B1.y - 2);
    const bool trackHovered = ImRect(trackMin, trackMax).Contains(io.MousePos);
    drawList->AddRectFilled(handleMin, handleMax, trackHovered || st.movingScrollBar ? 0xFF606060 : 0xFF505050, 6);
    // 14 px zones at each end of the handle resize the view instead of scrolling it.
    const ImRect leftEnd(handleMin, ImVec2(handleMin.x + 14, B1.y));
    const ImRect rightEnd(ImVec2(handleMax.x - 14, B0.y), handleMax);
    const bool onLeft = leftEnd.Contains(io.MousePos), onRight = rightEnd.Contains(io.MousePos);
    drawList->AddRectFilled(leftEnd.Min, leftEnd.Max, onLeft || st.sizingLeftEnd ? 0xFFAAAAAA : 0xFF666666, 6);
    drawList->AddRectFilled(rightEnd.Min, rightEnd.Max, onRight || st.sizingRightEnd ? 0xFFAAAAAA : 0xFF666666, 6);
    const ImRect handle(handleMin, handleMax);
    const bool onHandle = handle.Contains(io.MousePos);
    // One scrollbar drag at a time, checked in order: right end, left end, handle, then new
    // presses.
    if (st.sizingRightEnd) {
      if (!io.MouseDown[0]) {
        st.sizingRightEnd = false;
      } else if (W > 0) {
        // Widening the handle zooms out. W 180 with +18 px gives ratio 1.1, so 2 px per frame
        // becomes about 1.82. The handle never shrinks below 44 px.
        const float ratio = std::max(W + io.MouseDelta.x, 44.0f) / W;
        setZoom(st, st.framePixelWidth / ratio);
        // If the view would run past frameMax, the zoom fits exactly the frames from first to
        // frameMax into the span.
        if (first + int(span / st.framePixelWidth) > frameMax && frameMax - first > 0)
          setZoom(st, span / float(frameMax - first));
      }
    } else if (st.sizingLeftEnd) {
      if (!io.MouseDown[0]) {
        st.sizingLeftEnd = false;
      } else if (W > 0 && std::fabs(io.MouseDelta.x) > FLT_EPSILON) {
        const float before[2] = {st.framePixelWidth, st.framePixelWidthTarget};
        const float ratio = std::max(W - io.MouseDelta.x, 44.0f) / W;
        setZoom(st, st.framePixelWidth / ratio);
        // The first frame moves so the right edge stays put. For example, V 300 at ratio 1.1 gives
        // int(272.7) - 300 = -28.
        const int newFirst = clampFirst(first + int(float(V) / ratio) - V, frameMin, frameMax - V);
        // When first cannot move (at frameMin), the zoom is undone, so the left end never zooms
        // without shifting.
        if (newFirst == first) {
          st.framePixelWidth = before[0];
          st.framePixelWidthTarget = before[1];
        } else {
          first = newFirst;
        }
      }
    } else if (st.movingScrollBar) {
      if (!io.MouseDown[0]) {
        st.movingScrollBar = false;
      } else if (W > 0 && V > 0) {
        const float pixelsPerFrame = W / float(V);
        // Measured from the press's mouse x and first frame on the track's scale of W / V pixels
        // per frame.
        first = int((io.MousePos.x - st.panningSource[0]) / pixelsPerFrame) + st.panningFrame;
        first = clampFirst(first, frameMin, frameMax - V);
      }
    } else if (ImGui::IsItemHovered() || trackHovered) {
      // Only the handle's body starts a scroll; its ends start sizing below.
      if (ImGui::IsMouseClicked(0) && firstFrame && !st.movingCurrentFrame && st.movingEntry == -1 && onHandle &&
          !onLeft && !onRight) {
        st.movingScrollBar = true;
        st.panningSource[0] = io.MousePos.x;
        st.panningSource[1] = io.MousePos.y;
        st.panningFrame = first;
      }
      if (ImGui::IsMouseClicked(0) && onRight) st.sizingRightEnd = true;
      else if (ImGui::IsMouseClicked(0) && onLeft) st.sizingLeftEnd = true;
    }
  }

  // Ctrl + wheel zooms around the mouse.
  ImGui::EndGroup();
  if (contentHovered && io.KeyCtrl && std::fabs(io.MouseWheel) > FLT_EPSILON && span > 0) {
    V = visibleFrames();
    // Frames from the frame area's left edge to the mouse. For example, 150 px into a 600 px span
    // showing 300 frames gives 75.
    const int o = int((io.MousePos.x - L - P.x) / span * float(V));
    if (io.MouseWheel < 0) {
      setZoom(st, st.framePixelWidth * 0.9f);
      // With o 75, zooming out gives first + 75 - 82 = first - 7; zooming in gives first + 75 - 67
      // = first + 8.
      first = first + o + int(-1.1f * float(o));
    } else {
      setZoom(st, st.framePixelWidth * 1.1f);
      first = first + o + int(-0.9f * float(o));
    }
    // The lower bound is also at least 0.
    first = clampFirst(first, std::max(frameMin, 0), frameMax);
    // Never zoomed out past the whole timeline; at the last frame there is nothing to fit.
    if (frameMax - first > 0 && int(float(int(span)) / st.framePixelWidth + float(first)) >= frameMax)
      setZoom(st, float(int(span)) / float(frameMax - first));
  }

  // The expand box.
  if (expanded) {
    // A 16 px box in the widget's corner, drawn in both modes.
    const ImVec2 boxMin(P.x + 2, P.y + 2), boxMax(P.x + 18, P.y + 18);
    const bool over = ImRect(boxMin, boxMax).Contains(io.MousePos);
    drawList->AddRect(boxMin, boxMax, over ? 0xFFAAAAAA : 0x50000000, 0, 0, 1.0f);
    drawList->AddLine(ImVec2(boxMin.x + 3, P.y + 10), ImVec2(boxMax.x - 3, P.y + 10), 0xFFAAAAAA, 2.0f);
    // The vertical stroke turns the minus into a plus while collapsed.
    if (!*expanded) drawList->AddLine(ImVec2(P.x + 10, boxMin.y + 3), ImVec2(P.x + 10, boxMax.y - 3), 0xFFAAAAAA, 2.0f);
    // Toggles on the release over the box, not on the press.
    if (over && ImGui::IsMouseReleased(0)) *expanded = !*expanded;
  }

  // Written back with every clamp, pan, scroll and zoom shift made this call.
  if (firstFrame) *firstFrame = first;
  // True only in the call where a grab was released without moving its range.
  return ret;
}

}  // namespace ImSequencer
