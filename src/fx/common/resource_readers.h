#pragma once
// Who reads a named resource this frame. A node that names a resource in one of its resource
// variables reads it, unless its family answers that it reads nothing on this frame (a post step
// whose settings hand its source on unchanged); a family installs that answer at install. Nodes
// that make a resource only for its readers (a shadow-map capture's mask) ask here before doing
// the work. Main thread only.
#include <string>
#include <vector>

class EngineComponent;

// True when `node` reads none of the resources it names on this frame; null: every naming node reads.
using ResourceReadsNothing = bool (*)(EngineComponent* node);

// Adds a family's answer (each installed answer is asked; any true one counts).
void resourceReadersInstall(ResourceReadsNothing answer);

// Whether one of `components` names a resource of one of `names` in a resource variable (any
// branch of its variables) and reads it this frame.
bool resourceReadThisFrame(const std::vector<EngineComponent*>& components, const std::vector<std::string>& names);
