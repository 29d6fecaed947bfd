#pragma once
// The node graph of the current project: its file, its resolution and its per-frame processing.
//
// Sections:
//   graph file        - Graph::Save and Graph::Load of "{0}/graph.json"
//   resolution        - once per load, upstream first: wiring, stored variables, exposed inputs
//   processing        - once per pass, upstream (links, then images named) first, each component
//                       at most once
//   GraphManager      - forwards resource notifications to the components that name a resource
//
// Everything works on the current project (engine/graph/project.h) on the main thread.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/graph/resource.h"

class EngineComponent;
struct CvarLoadReport;
struct InputPin;
struct RenderRegistry;
struct FrameContext;

// ---- graph file ------------------------------------------------------------------------------

namespace Graph {
// Writes currentComponents to `path` (asset base included), indent 2, keys sorted, through a
// temporary file and a rename. A file at `path` that failed to load is first moved aside to
// "<path>.broken-<time>". False, with the path in the log, when nothing could be written.
bool Save(const std::string& path);
// Reads "{0}/graph.json" (relative to the asset base), appends its components to
// currentComponents, links and resolves them. False when the file cannot be read or is not a
// graph (bad JSON, wrong types); then nothing changes and the file is reported and remembered,
// so a later Save moves it aside instead of overwriting it. A file that loads only in part
// (components of a type that cannot be created, stored variables that cannot be read) loads
// what it can and is remembered the same way, so what was left out is not lost.
bool Load(const std::string& path);
}  // namespace Graph

// What a graph load asks of the layers above it; missing hooks are skipped.
struct GraphHooks {
  // Called at the end of a successful Load (the node editor restores its canvas).
  void (*restoreLayout)() = nullptr;
};
// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
GraphHooks graphHooksInstall(const GraphHooks& hooks);

// ---- resolution ------------------------------------------------------------------------------

// What Load hands to resolution: each component's stored variables as compact JSON text, and
// each exposed input's stored variable uuid.
using PendingVariables = std::unordered_map<EngineComponent*, std::string>;
using PendingBoundInputs = std::unordered_map<InputPin*, uint64_t>;

// Resolves the components the component's inputs link to, then rebuilds its dependencies,
// loads its stored variables and tells it they are final. A link back to a component still
// being resolved is skipped with a warning (once). Stored variables that could not be read are
// added to `report` when given.
void resolve_for_component(EngineComponent* component, const PendingVariables& pending,
                           CvarLoadReport* report = nullptr);
// Binds the exposed inputs the file named to the variables with the stored uuids.
void bind_exposed_cvar_pins(EngineComponent* component, const PendingBoundInputs& pending);

// ---- processing ------------------------------------------------------------------------------

// Processes the component once in pass `pass`: first every component its inputs link to, then
// every component that publishes on an output pin the texture or image buffer one of its resource
// variables names (a record of the current project's resources, whatever their own answer to
// IsProcessedOnDemand), then the variables bound to its inputs from the linked records, then
// Process. So what a component reads by name is made in the frame before it reads it. A link that
// leads back into the chain being processed (a cycle) is skipped with a warning (once per link);
// a name that does, or that names a publisher whose links lead back into it, is passed over
// silently (the image read is the one last made; the publisher comes in its own turn).
// Bound inputs copy only from records of a type they accept; others are skipped with a warning
// (once per input).
void process_engine_component(RenderRegistry* registry, EngineComponent* component, const FrameContext* frame,
                              int pass);
// One processing pass of the current project: renumbers the tags and processes every component
// of currentComponents, in list order, that is not processed on demand.
void process_engine_components(RenderRegistry* registry, const FrameContext* frame, int pass);

// ---- GraphManager ----------------------------------------------------------------------------

// Forwards a project's resource notifications to the components whose resource variables name
// the resource. Registered by Load in the current resource manager's two lists.
class GraphManager : public ResourceModifiedListener, public ResourceReplacedListener {
 public:
  // VariableChanged on every resource variable naming the resource.
  void OnResourceModified(Resource* resource) override;
  // VariableResourceReplaced on every resource variable naming the old resource.
  void OnResourceReplaced(Resource* oldResource, Resource* newResource) override;
};
extern GraphManager graphManager;
