#pragma once
// The editor's start-up marker, FirstEditorFrame: the moment the first frame with the user
// interface has been handed to the presentation engine. The log notes it once per process, and
// the marker function, when set, is called then (the start-up benchmark times up to it).
extern void (*eglutFirstEditorFrameMarker)();
