#pragma once
// Image-buffer records that nodes publish on their "img" outputs. Main thread only.
#include <string>

struct ImageBufferResource;

// A new image buffer (no camera) under `name`, entered in the current project's resources when
// the name is free. Returned in every case; when the name was taken the caller owns the record.
ImageBufferResource* add_image_buffer_resource(const std::string& name);
