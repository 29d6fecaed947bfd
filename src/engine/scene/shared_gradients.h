#pragma once
// The gradients every project shares: one list for the run, read once from the global project's
// resources file and written back into it.
//
// The list is the gradient records of one manager, the owner: the global project's, or the
// current one when there is no global project (a tool or test with a bare manager). The same
// records are also entered into every project's manager, so a gradient is found by name and
// listed wherever a project's records are read. Adding, renaming and deleting go through here,
// so that every manager keeps the same records; the records and their gradients are the list's
// to free.
//
// Main thread only.
#include <string>

struct GradientResource;
struct ResourceManager;

// The manager that owns the shared gradients.
ResourceManager* sharedGradientOwner();
// True when no manager that shares the gradients holds a record of that name.
bool sharedGradientNameFree(const std::string& name);
// Enters the record into the owner and every project's manager; false, with nothing entered,
// when the name is taken in any of them.
bool sharedGradientAdd(GradientResource* record);
// Enters every shared gradient into a manager that lacks them (a project whose own resources
// were just loaded). A name one of the project's own records holds keeps that record: the
// gradient is not found in that project, which is logged.
void sharedGradientsShareInto(ResourceManager* manager);
// Gives the record a new name in every manager; false, with nothing changed, when the name is
// empty or taken in any of them.
bool sharedGradientRename(GradientResource* record, const std::string& name);
// Takes the record out of every manager and frees it with its gradient.
void sharedGradientDelete(GradientResource* record);
// Every shared gradient taken out of every manager and freed.
void sharedGradientsRelease();
