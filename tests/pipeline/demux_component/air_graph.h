// The demux on the sample air with null decoders: the test cases' common
// set-up of a Japanese receiver tuned to one of the air's frequencies, whose
// graph builds the real demux component and the esdump tool's null decoders.
#pragma once

#include <cstdint>

#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "platform/air/air.h"
#include "platform/standins.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tools/kvo-esdump/null_decoder.h"

namespace kvo::test {

// False when the sample air could not be built (the caller skips).
inline bool start_air_graph(int32_t frequency_khz) {
  if (!link_sample_air()) return false;
  kvo_pvl_service_callbacks c{};
  c.get_feature_word = [] { return 0xE0000008u; };  // Japan
  kvo_pvl_register_service_callbacks(&c);
  kvo::platform::install_standins();
  kvo::platform::air::tune(frequency_khz);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_DECODER, kvo::esdump::null_video_decoder_ctor);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_DECODER, kvo::esdump::null_audio_decoder_ctor);
  kvo_omx_register_demux_ctor(omx_pvl_demux_component_Create);
  kvo_omx_reset_tables();
  kvo::esdump::reset_captures();
  return true;
}

}  // namespace kvo::test
