#pragma once
// Releasing a shader program while frames are in flight.
//
// Pipelines are cached by the programs' stage identifiers and outlive every program, but a
// render context, a pass list or a command recorded this frame may still name the program
// object itself. A node that replaces or drops a program during a run therefore releases it
// here: its hot-reload watches go at once (so no reload touches it any more) and the object is
// deleted once the frames now in flight have finished, beside the buffers and textures released
// in the same frame (gfxReleaseAfterFrames). shaderProgramRelease deletes at once and stays the
// choice for programs nothing recorded can name (tests, shutdown). Main thread only.

struct ShaderProgram;

// Null does nothing; without a device the program is deleted at once.
void grdProgramRelease(ShaderProgram* program);
