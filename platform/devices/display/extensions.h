// The request sets of the display stand-in, one per file of this folder
// (see requests.h for how to add one).
#pragma once

namespace kvo::platform::display {

void install_fb_requests();               // fb_requests.cpp: output, screen info, LCD controller
void install_video_requests();            // video_plane.cpp: vsync mode and the frame queue
void install_caption_requests();          // caption_requests.cpp: "/dev/ccfb" and "/dev/overlay"
void install_composite_requests();        // composite_requests.cpp: "/dev/composite"
void install_caption_capture_requests();  // caption_capture.cpp: ccfb 0x104 with a record of each show
void install_ui_fb_requests();  // fb_ui_requests.cpp: the user interface's LCD requests and panning log

// Calls every install_*_requests() above.
void install_extensions();

}  // namespace kvo::platform::display
