// Records of the component framework go through KVO_calloc/KVO_free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "common/kvo_memory.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_base_filter.h"
#include "pipeline/omx/omx_base_video_port.h"

namespace {

constexpr const char* kName = "OMX.kvo.broadcast.vout";
// KVO_free prints this on stdout when the address is not one of its live blocks. The tests capture
// stdout and look for the text or for its absence.
constexpr const char* kReport = "Address is wrong";

// The block is zeroed, so pComponentPrivate is null and the filter constructor makes the private
// record itself. ComponentDeInit leaves the handle alone; the caller returns it with KVO_free.
OMX_COMPONENTTYPE* new_handle() {
  return static_cast<OMX_COMPONENTTYPE*>(KVO_calloc(1, sizeof(OMX_COMPONENTTYPE)));
}

// Frees the ports a test gave the component, then the component's own records.
OMX_ERRORTYPE destroy_with_ports(OMX_COMPONENTTYPE* handle) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  const OMX_U32 n = omx_base_component_port_count(priv);
  // The private record must survive this call, because priv->ports is still read below. The port
  // count has been taken beforehand.
  omx_base_filter_Destructor(handle);
  // A test that destroyed a port itself leaves a null slot, which is skipped so that no port goes
  // back twice.
  for (OMX_U32 i = 0; priv->ports != nullptr && i < n; ++i)
    if (priv->ports[i] != nullptr) priv->ports[i]->Destructor(priv->ports[i]);
  omx_free(priv->ports);
  priv->ports = nullptr;
  return OMX_ErrorNone;
}

// Builds a filter with audio port 0 and video port 1. The two nPorts values add up to the 2 slots
// of the table and must stay in step with it, since destroy_with_ports walks the table by the
// component's port count. A failing constructor gives null.
OMX_COMPONENTTYPE* new_filter() {
  OMX_COMPONENTTYPE* handle = new_handle();
  if (omx_base_filter_Constructor(handle, kName) != OMX_ErrorNone) return nullptr;
  omx_base_component_PrivateType* priv = omx_private(handle);
  priv->ports = omx_new_table<omx_base_PortType*>(2);
  priv->sPortTypesParam[OMX_PortDomainAudio].nPorts = 1;
  priv->sPortTypesParam[OMX_PortDomainVideo].nPorts = 1;
  priv->sPortTypesParam[OMX_PortDomainVideo].nStartPortNumber = 1;
  if (omx_base_audio_port_Constructor(handle, &priv->ports[0], 0, OMX_TRUE) != OMX_ErrorNone ||
      omx_base_video_port_Constructor(handle, &priv->ports[1], 1, OMX_FALSE) != OMX_ErrorNone)
    return nullptr;
  // ComponentDeInit reaches the ports through this hook, so it is set once both slots are filled.
  priv->destructor = destroy_with_ports;
  return handle;
}

TEST(OmxAlloc, AComponentsRecordsAreWrapperBlocksAndAllGoBack) {
  const size_t before = KVO_mem_outstanding();
  OMX_COMPONENTTYPE* handle = new_filter();
  ASSERT_NE(handle, nullptr);
  omx_base_component_PrivateType* priv = omx_private(handle);

  // A port's destructor gives back its record, its MIME string and its
  // buffer queue besides its two semaphores, all through the wrappers.
  for (OMX_U32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "audio port" : "video port");
    const size_t with_port = KVO_mem_outstanding();
    priv->ports[i]->Destructor(priv->ports[i]);
    priv->ports[i] = nullptr;
    // The record, the MIME string, the queue and two semaphores make 5; a queue built from several
    // blocks only raises the number, hence "at least".
    EXPECT_GE(with_port - KVO_mem_outstanding(), 5u);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(handle->ComponentDeInit(handle), OMX_ErrorNone);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find(kReport), std::string::npos) << log;
  KVO_free(handle);
  EXPECT_EQ(KVO_mem_outstanding(), before);  // the private record, its name and queue included
}

TEST(OmxAlloc, ARecordFreedTwiceIsReported) {
  OMX_COMPONENTTYPE* handle = new_filter();
  ASSERT_NE(handle, nullptr);
  omx_base_component_PrivateType* priv = omx_private(handle);
  omx_base_PortType* port = priv->ports[0];
  // Fetched now, because the port record holding this pointer is gone after the Destructor call.
  OMX_STRING mime = port->sPortParam.format.audio.cMIMEType;
  port->Destructor(port);
  priv->ports[0] = nullptr;
  void* record = priv;
  EXPECT_EQ(handle->ComponentDeInit(handle), OMX_ErrorNone);
  KVO_free(handle);

  for (void* freed : {static_cast<void*>(port), static_cast<void*>(mime), record}) {
    testing::internal::CaptureStdout();
    // The wrapper recognises that the address is no longer outstanding, prints the report and
    // answers -1.
    EXPECT_EQ(KVO_free(freed), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(kReport), std::string::npos) << log;
  }
}

TEST(OmxAlloc, ARecordTheFrameworkDidNotHandOutIsReportedNotFreed) {
  // A port record and a private record from the plain C library, given to
  // the framework: freeing them is reported and leaves them alone.
  void* port_block = std::calloc(1, sizeof(omx_base_audio_PortType));
  void* priv_block = std::calloc(1, sizeof(omx_base_filter_PrivateType));
  ASSERT_NE(port_block, nullptr);
  ASSERT_NE(priv_block, nullptr);
  OMX_COMPONENTTYPE* handle = new_handle();
  // Placement new starts the lifetime of the record's C++ members inside the plain block. With
  // pComponentPrivate already set, the constructor works on this record instead of making its own.
  handle->pComponentPrivate = new (priv_block) omx_base_filter_PrivateType{};
  ASSERT_EQ(omx_base_filter_Constructor(handle, kName), OMX_ErrorNone);
  omx_base_PortType* port = new (port_block) omx_base_audio_PortType{};
  // port is not null on entry, so this block is the one filled in. It is not entered in
  // priv->ports, which is why the test calls its Destructor directly instead of leaving it to
  // ComponentDeInit.
  ASSERT_EQ(omx_base_audio_port_Constructor(handle, &port, 0, OMX_TRUE), OMX_ErrorNone);

  testing::internal::CaptureStdout();
  port->Destructor(port);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(kReport), std::string::npos) << "foreign port record freed silently";

  testing::internal::CaptureStdout();
  EXPECT_EQ(handle->ComponentDeInit(handle), OMX_ErrorNone);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(kReport), std::string::npos) << "foreign private record freed silently";
  KVO_free(handle);
  std::free(port_block);  // still ours: the wrappers left it alone
  std::free(priv_block);
}

}  // namespace
