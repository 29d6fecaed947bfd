/*
 * Shows one button for each component in the registry that can be created, grouped by categories 0
 * to 9, with each category its own tint. A press creates that component, gives it a child input
 * pin and an entity output pin, and appends it to the component list. When a node editor exists,
 * it also places the node at 0,0.
 */
#include "editor/windows/graph_node_toolbox_window.h"

#include <imgui.h>

#include "editor/node_editor.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"

void ui_graph_node_toolbox_window() {
  ImGui::Begin("Graph Node Toolbox");
  if (ImGui::BeginChild("GraphNodeToolbox")) {
    // The last two entries ("Invalid" and "Any") are never offered.
    constexpr int kOffered = kComponentRegistrySize - 2;
    for (int category = 0; category <= 9; ++category) {
      float r, g, b;
      // Dividing by 9.75 rather than 10 keeps category 9's hue near 0.92, so it stays short of
      // wrapping back to category 0's hue.
      ImGui::ColorConvertHSVtoRGB(float(category) / 9.75f, 0.4f, 0.3f, r, g, b);
      for (int i = 0; i < kOffered; ++i) {
        const ComponentTypeInfo& info = ComponentRegistry[i];
        if (int(info.category) != category || !info.create) continue;
        ImGui::PushID(i);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(r, g, b, 1.0f));
        const bool pressed = ImGui::Button(info.menuLabel);
        ImGui::PopStyleColor();
        ImGui::PopID();
        if (!pressed || !currentComponents) continue;
        EngineComponent* c = component_registry_create(info, info.menuLabel);
        if (!c) continue;
        c->AddChildInputPin();
        c->AddEntityOutputPin();
        component_list_append(c);
        if (nodeEditor) nodeEditor->PlaceNode(c, 0.0f, 0.0f);
      }
    }
  }
  ImGui::EndChild();
  ImGui::End();
}
