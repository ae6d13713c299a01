// The user interface's pictures as vector drawings: each picture is drawn
// from its name at the size the manifest gives it.
#pragma once

#include <cairo.h>

#include <string>

namespace kvo::uiassets {

// Draws the picture of system path `path` on `cr`, a transparent w x h surface.
void draw_picture(cairo_t* cr, const std::string& path, int w, int h);

}  // namespace kvo::uiassets
