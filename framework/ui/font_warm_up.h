// The font configuration, loaded on a thread of its own at start-up.
#pragma once

namespace kvo::ui {

// Starts loading the font configuration (the configuration files and the
// font cache) beside the rest of the start-up, so that the first screen's
// labels find it ready instead of loading it while the window waits to be
// drawn. A second call while one runs or after it ended does nothing.
void start_font_warm_up();

// Waits for the loading started above; does nothing when none was started.
void finish_font_warm_up();

}  // namespace kvo::ui
