/*
 * Draws three editor windows. "Deferred" previews seven of the current project's renderer targets
 * in a row or a column, with an enlarged tooltip when one is hovered. "Graph Render Passes" lists
 * the pass labels, coloured by their owner's registry category. "Help" shows a fixed text built
 * once. The normals preview needs a pass of its own: decodeNormals draws the G-buffer's second
 * colour slot through the decode program into a framebuffer made on first use, and the preview
 * list then reads that framebuffer's texture. While the list is built, the project's renderer is
 * made current, and the previous one is put back afterwards.
 */
#include "editor/windows/inspection_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/ui_textures.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/renderer_shared.h"

namespace {

// Set once by previewFramebuffer and never reset here; while it is null, uiTexturePreviewTexture
// returns null.
GFXAPI::Framebuffer* uiTexturePreviewFramebuffer = nullptr;

// The thumbnail size in pixels; the layout step in ui_deferred_window (199 across, 109 down) is
// this plus one pixel of gap.
constexpr float kPreviewW = 198.0f, kPreviewH = 108.0f;

// The texture attached to a slot, defaulting to the first colour slot; a null framebuffer gives
// null rather than a dereference.
TextureDesc* colorOf(const GFXAPI::Framebuffer* fb, int slot = FB_SLOT_COLOR0) {
  return fb ? fb->slots[slot].texture : nullptr;
}

// "ui_texture_preview" with its 768 by 432 colour target, made on first use and kept.
GFXAPI::Framebuffer* previewFramebuffer() {
  if (uiTexturePreviewFramebuffer) return uiTexturePreviewFramebuffer;
  // When the texture cannot be made nothing is cached, so the next call tries again.
  TextureDesc* texture = txtCreate("UITexturePreview", TEXTURE_2D, 768, 432, IMAGE_TYPE_RGBA8);
  if (!texture) return nullptr;
  GFXAPI::Framebuffer* fb = fbCreate("ui_texture_preview");
  fbAttach(fb, FB_SLOT_COLOR0, texture);
  // setcurrent is wrapped in a push and pop unless fb is already current, so the caller's
  // framebuffer is current again on return.
  const bool wasCurrent = currentFramebuffer == fb;
  if (!wasCurrent) fbPush();
  setcurrent(fb);
  if (!wasCurrent) fbPop();
  uiTexturePreviewFramebuffer = fb;
  return fb;
}

}  // namespace

ShaderProgram* uiDecodeNormalsProgram() {
  if (!gfxReady()) return nullptr;
  // The library builds it once and keeps a failed build (a missing file) failed until an edit.
  ShaderProgram* program = programLibraryGraphics("shaders/basic_composite.vsh", "shaders/decode_normals.fsh");
  // A build with its error flag set comes back as null, the same answer as having no device, so
  // callers test one value.
  return program->error ? nullptr : program;
}

namespace {

// The G-buffer's packed normals decoded into "UITexturePreview".
void decodeNormals(DeferredRenderer* r, ShaderProgram* decodeNormalsProgram) {
  // previewFramebuffer runs first, so the target is made even when a later check skips the pass;
  // any missing piece leaves the preview texture as it was.
  GFXAPI::Framebuffer* fb = previewFramebuffer();
  TextureDesc* normals = colorOf(r->fbDeep, FB_SLOT_COLOR1);
  if (!fb || !normals || !decodeNormalsProgram) return;
  // Starts from the current state; with depth test and depth write off, the quad writes every
  // pixel whatever depth was left bound.
  RenderState state = currentRenderState();
  state.cull = 2;
  state.depthTest = 0;
  state.depthWrite = 0;
  state.colorWrite = 1;
  RenderContext context;
  // EndRender runs whether or not BeginRenderGfx succeeded.
  if (BeginRenderGfx(context, decodeNormalsProgram, fb, state)) DrawQuad(context, normals);
  EndRender(context);
}

}  // namespace

TextureDesc* uiTexturePreviewTexture() { return colorOf(uiTexturePreviewFramebuffer); }

void ui_deferred_window(ShaderProgram* decodeNormalsProgram) {
  // Begin is paired with the End at the bottom even when the window is collapsed, as ImGui
  // requires.
  const bool open = ImGui::Begin("Deferred");
  DeferredRenderer* r = currentProject ? currentProject->renderer : nullptr;
  if (open && r && r->fbDeep) {
    DeferredRenderer* previous = currentDeferredRenderer;
    // Swapped in only while the previews are built and drawn, and restored after the loop.
    currentDeferredRenderer = r;
    // A row when the window is wider than high, else a column.
    const ImVec2 contentMax = ImGui::GetWindowContentRegionMax();
    // For example, a content region reaching 800 by 300 gives a row of seven thumbnails; one
    // reaching 300 by 800 gives a column.
    const bool row = contentMax.x > contentMax.y;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Reserves the whole strip as one item, so the window lays out and scrolls around it; the
    // thumbnails are then painted straight onto the draw list over that space.
    ImGui::Dummy(row ? ImVec2(7 * kPreviewW + 4, kPreviewH + 4) : ImVec2(kPreviewW + 4, 7 * kPreviewH + 4));
    // Normals decoded for showing.
    decodeNormals(r, decodeNormalsProgram);
    // The previews.
    struct Preview {
      const char* label;
      TextureDesc* texture;
    };
    // Seven entries, matching the loop's fixed count.
    const Preview previews[7] = {
        {"Albedo", colorOf(r->fbDeep)},
        {"Normal", uiTexturePreviewTexture()},
        {"Depth", r->fbDeep ? r->fbDeep->slots[FB_SLOT_DEPTH].texture : nullptr},
        {"Lighting", colorOf(r->fbDeepShadow)},
        // The occlusion stays on its reduced grid when the light pass reads it there.
        {"SSOcclusion",
         r->hbaoReduced && (r->hbaoReduced == rendererShared.gtaoReduced ||
                            r->hbaoReduced == rendererShared.gtaoFiltered || r->hbaoReduced == r->gtaoGrid)
             ? r->hbaoReduced
             : colorOf(r->fbHbao)},
        {"SSR", colorOf(rendererShared.ssrDestFramebuffer)},
        {"Voxel Lighting", colorOf(r->fbVoxelLighting[r->pingPong & 1])},
    };
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool hovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetMousePos();
    // For example, in a row the fourth preview (i = 3) starts 597 pixels right of start; in a
    // column it starts 327 pixels down.
    for (int i = 0; i < 7; ++i) {
      const ImVec2 p0 =
          row ? ImVec2(start.x + 199.0f * float(i), start.y) : ImVec2(start.x, start.y + 109.0f * float(i));
      const ImVec2 p1(p0.x + kPreviewW, p0.y + kPreviewH);
      // The uv corners (0,1) and (1,0) run v from 1 at the top to 0 at the bottom, flipping the
      // texture vertically.
      ui_draw_texture(draw, previews[i].texture, p0, p1, ImVec2(0, 1), ImVec2(1, 0));
      // IsWindowHovered is false while another window covers this one, so hovering there opens no
      // enlargement.
      if (hovered && ImRect(p0, p1).Contains(mouse)) {
        // A tooltip-flagged window named after the preview shows it at 792 by 432, four times the
        // thumbnail size, with the same flip.
        ImGui::Begin(previews[i].label, nullptr,
                     ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
        const ImVec2 q0 = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(792, 432));
        ui_draw_texture(ImGui::GetWindowDrawList(), previews[i].texture, q0, ImVec2(q0.x + 792, q0.y + 432),
                        ImVec2(0, 1), ImVec2(1, 0));
        ImGui::End();
      }
    }
    currentDeferredRenderer = previous;
  }
  ImGui::End();
}

void ui_graph_render_passes_window(bool* open) {
  // The editor's tiling may have placed it already.
  if (!(GImGui->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
    ImGui::SetNextWindowSize(ImVec2(400, 500), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Graph Render Passes", open)) {
    if (ImGui::BeginChild("GraphRenderPasses")) {
      // Labels come in renderPassLabels order; an entry with no owner, or whose type the registry
      // does not know, keeps the default text colour.
      for (const RenderPassLabel& entry : renderPassLabels) {
        const ComponentTypeInfo* info = entry.owner ? component_registry_at(entry.owner->typeIndex) : nullptr;
        if (info) {
          float r, g, b;
          // The hue is category / 9.75, so categories 0 to 9 span hues 0 to about 0.92 and the
          // last does not wrap back to the first; category 3 gives about 0.31. The alpha is taken
          // from the blue value.
          ImGui::ColorConvertHSVtoRGB(float(int(info->category)) / 9.75f, 0.4f, 0.95f, r, g, b);
          ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(r, g, b, b));
        }
        ImGui::TextUnformatted(entry.label.c_str());
        // Pops only when a colour was pushed, keeping the style stack balanced.
        if (info) ImGui::PopStyleColor();
      }
    }
    ImGui::EndChild();
  }
  ImGui::End();
}

const std::string& uiHelpText() {
  // An immediately invoked lambda fills a function-local static on the first call; every later
  // call returns that same string.
  static const std::string text = [] {
    static const char* const lines[] = {
        "General UI:",
        "",
        "UI Presets: Alt-F9 and Alt-F10 toggle between presets.",
        "Main window will not move, only additional windows will change visibility/position.",
        "",
        "In the scene preview, arrows allow for camera movement. Moving camera detaches it from the component.",
        "Holding Ctrl and clicking on the object should select it in the node graph (only the rendered object).",
        "",
        "Saving UI Setup: Shift-F9 and Shift-F10 respectively.",
        "",
        "Sequencer:",
        "",
        "Ctrl-Left and Ctrl-Right move between keyframes.",
        "Project has to be active for this to work and mouse has to be over sequencer.",
        "When project is selected (no component) then all keyframes for active componentsd (with white rect "
        "toggled) are iterated.",
        "When component is selected only keyframes for this component are used.",
        "",
        "Multiple keyframes can be (de)selected with Ctrl being pressed.",
        "Multiple keyframes can be moved using Shift key.",
        "",
        "Selecting project on the timeline and dragging it will not touch the keyframes.",
        "Dragging with Shift pressed will also move the keyframes associated with the project.",
        "",
    };
    std::string t = "\n\n";
    // Each line is prefixed with a tab and ended with a newline, after two leading blank lines.
    for (const char* line : lines) t += std::string("\t") + line + "\n";
    t += "\t\t\t\t\t\t\n\t\t\t\t\t\t\n\t\t\t\t";
    return t;
  }();
  return text;
}

void ui_help_window(bool* open) {
  // The editor's tiling may have placed it already.
  if (!(GImGui->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
    ImGui::SetNextWindowSize(ImVec2(700, 500), ImGuiCond_FirstUseEver);
  // TextUnformatted shows the text as is, with no printf-style formatting applied.
  if (ImGui::Begin("Help", open)) ImGui::TextUnformatted(uiHelpText().c_str());
  ImGui::End();
}
