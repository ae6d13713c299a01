// The base filter's end-of-stream drain. A reordering filter holds the last
// few inputs back (as a decoder holds pictures for reordering); an input
// marked end-of-stream, empty or with the last data, brings every held item
// out, then one output with the mark, one buffer-flag event, and the input
// goes back. Without the drain setting the mark passes on at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_base_filter.h"
#include "pipeline/omx/omx_core.h"

namespace {

// Scheduled with ordinary attributes on a shared machine.
constexpr const char* kName = "OMX.kvo.broadcast.vout";
constexpr OMX_U32 kBuffers = 4;
constexpr OMX_U32 kSize = 64;

struct HoldPriv : omx_base_filter_PrivateType {
  std::deque<uint32_t>* held;
  size_t hold;  // items kept back while the stream runs
};

uint32_t read_number(const OMX_BUFFERHEADERTYPE* b) {
  uint32_t n;
  std::memcpy(&n, b->pBuffer + b->nOffset, sizeof n);
  return n;
}

// Takes the input's number into the hold; gives out the oldest once more than
// `hold` are kept. Draining (end-of-stream mark, nothing left in the input):
// one held number per call, then the mark moves onto the output.
void hold_back(OMX_COMPONENTTYPE* h, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out) {
  auto* p = static_cast<HoldPriv*>(omx_private(h));
  out->nFilledLen = 0;
  const bool draining = in->nFilledLen == 0 && (in->nFlags & OMX_BUFFERFLAG_EOS);
  if (!draining) {
    p->held->push_back(read_number(in));
    in->nFilledLen = 0;
    if (p->held->size() <= p->hold) return;
  } else if (p->held->empty()) {
    in->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS);
    out->nFlags |= OMX_BUFFERFLAG_EOS;
    return;
  }
  const uint32_t n = p->held->front();
  p->held->pop_front();
  std::memcpy(out->pBuffer, &n, sizeof n);
  out->nFilledLen = sizeof n;
  out->nOffset = 0;
}

OMX_ERRORTYPE destroy(OMX_COMPONENTTYPE* h) {
  omx_base_component_PrivateType* priv = omx_private(h);
  omx_base_filter_Destructor(h);
  for (OMX_U32 i = 0; i < 2 && priv->ports; ++i)
    if (priv->ports[i]) priv->ports[i]->Destructor(priv->ports[i]);
  omx_free(priv->ports);
  priv->ports = nullptr;
  return OMX_ErrorNone;
}

class FilterDrain : public ::testing::Test {
 protected:
  void make(bool drains, size_t hold) {
    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    handle_->pComponentPrivate = omx_new_record<HoldPriv>();
    ASSERT_EQ(omx_base_filter_Constructor(handle_, kName), OMX_ErrorNone);
    auto* p = static_cast<HoldPriv*>(omx_private(handle_));
    p->held = &held_;
    p->hold = hold;
    p->BufferMgmtCallback = hold_back;
    p->bDrainsAtEndOfStream = drains ? OMX_TRUE : OMX_FALSE;
    p->destructor = destroy;
    p->ports = omx_new_table<omx_base_PortType*>(2);
    p->sPortTypesParam[OMX_PortDomainAudio].nPorts = 2;
    for (OMX_U32 i = 0; i < 2; ++i) {
      ASSERT_EQ(
          omx_base_audio_port_Constructor(handle_, &p->ports[i], i, i == 0 ? OMX_TRUE : OMX_FALSE),
          OMX_ErrorNone);
      p->ports[i]->sPortParam.nBufferSize = kSize;
      p->ports[i]->sPortParam.nBufferCountActual = kBuffers;
      p->ports[i]->sPortParam.nBufferCountMin = kBuffers;
    }
    callbacks_ = {on_event, on_empty_done, on_fill_done};
    ASSERT_EQ(handle_->SetCallbacks(handle_, &callbacks_, this), OMX_ErrorNone);
    ASSERT_EQ(OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (OMX_U32 port = 0; port < 2; ++port)
      for (OMX_U32 k = 0; k < kBuffers; ++k) {
        OMX_BUFFERHEADERTYPE* b = nullptr;
        ASSERT_EQ(OMX_AllocateBuffer(handle_, &b, port, nullptr, kSize), OMX_ErrorNone);
        (port == 0 ? inputs_ : outputs_).push_back(b);
      }
    free_inputs_.assign(inputs_.begin(), inputs_.end());
    ASSERT_TRUE(wait_state(OMX_StateIdle));
    ASSERT_EQ(OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(wait_state(OMX_StateExecuting));
  }

  void TearDown() override {
    if (!handle_) return;
    resubmit_ = false;
    forget_states();
    OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    EXPECT_TRUE(wait_state(OMX_StateIdle));
    forget_states();
    OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    for (auto* b : inputs_) OMX_FreeBuffer(handle_, 0, b);
    for (auto* b : outputs_) OMX_FreeBuffer(handle_, 1, b);
    EXPECT_TRUE(wait_state(OMX_StateLoaded));
    handle_->ComponentDeInit(handle_);
    free(handle_);
  }

  void give_outputs() {
    resubmit_ = true;
    for (auto* b : outputs_) ASSERT_EQ(OMX_FillThisBuffer(handle_, b), OMX_ErrorNone);
  }

  // Sends number n (or an empty buffer), with the end-of-stream mark if asked.
  void send(uint32_t n, bool empty, bool end) {
    OMX_BUFFERHEADERTYPE* b;
    {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(
          cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !free_inputs_.empty(); }));
      b = free_inputs_.front();
      free_inputs_.pop_front();
    }
    std::memcpy(b->pBuffer, &n, sizeof n);
    b->nOffset = 0;
    b->nFilledLen = empty ? 0 : sizeof n;
    b->nFlags = end ? OMX_BUFFERFLAG_EOS : 0;
    ASSERT_EQ(OMX_EmptyThisBuffer(handle_, b), OMX_ErrorNone);
  }

  void forget_states() {
    std::lock_guard lock(mutex_);
    states_.clear();
  }
  bool wait_state(OMX_STATETYPE s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (OMX_STATETYPE x : states_)
        if (x == s) return true;
      return false;
    });
  }
  bool wait(const std::function<bool()>& pred) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), pred);
  }

  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR) {
    auto* t = static_cast<FilterDrain*>(app);
    std::lock_guard lock(t->mutex_);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
      t->states_.push_back(static_cast<OMX_STATETYPE>(d2));
    if (e == OMX_EventBufferFlag) {
      ++t->flag_events_;
      t->flag_port_ = d1;
    }
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* t = static_cast<FilterDrain*>(app);
    std::lock_guard lock(t->mutex_);
    t->free_inputs_.push_back(b);
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* t = static_cast<FilterDrain*>(app);
    {
      std::lock_guard lock(t->mutex_);
      if (b->nFilledLen >= sizeof(uint32_t)) t->got_.push_back(read_number(b));
      if (b->nFlags & OMX_BUFFERFLAG_EOS) {
        ++t->ended_;
        t->numbers_at_end_ = t->got_.size();
      }
      t->cv_.notify_all();
    }
    b->nFilledLen = 0;
    b->nFlags = 0;
    if (t->resubmit_) OMX_FillThisBuffer(h, b);
    return OMX_ErrorNone;
  }

  OMX_COMPONENTTYPE* handle_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::deque<uint32_t> held_;
  std::vector<OMX_BUFFERHEADERTYPE*> inputs_, outputs_;
  std::deque<OMX_BUFFERHEADERTYPE*> free_inputs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<OMX_STATETYPE> states_;
  std::vector<uint32_t> got_;
  int ended_ = 0, flag_events_ = 0;
  OMX_U32 flag_port_ = 99;
  size_t numbers_at_end_ = 0;
  std::atomic<bool> resubmit_{false};
};

struct Case {
  const char* name;
  size_t hold;
  bool mark_on_last;  // else an empty input carries the mark
  bool outputs_late;  // the outputs arrive only after the last input
};

class FilterDrainCases : public FilterDrain, public ::testing::WithParamInterface<Case> {};

TEST_P(FilterDrainCases, EveryHeldItemComesOutThenTheMark) {
  const Case c = GetParam();
  make(true, c.hold);
  if (HasFatalFailure()) return;
  if (!c.outputs_late) give_outputs();
  // Late outputs: every input must fit the port's buffers meanwhile.
  const uint32_t kItems = c.outputs_late ? kBuffers - 1 : 10;
  for (uint32_t n = 1; n <= kItems; ++n) {
    const bool last = n == kItems;
    if (last && !c.mark_on_last) {
      send(n, false, false);
      send(0, true, true);
    } else {
      send(n, false, last && c.mark_on_last);
    }
  }
  if (c.outputs_late) give_outputs();
  ASSERT_TRUE(wait([&] { return ended_ > 0 && free_inputs_.size() == kBuffers; }));
  std::vector<uint32_t> want;
  for (uint32_t n = 1; n <= kItems; ++n) want.push_back(n);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(got_, want);
  EXPECT_EQ(numbers_at_end_, want.size());  // the mark comes after the last item
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(flag_events_, 1);
  EXPECT_EQ(flag_port_, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterDrainCases,
                         ::testing::Values(Case{"hold3_empty_end", 3, false, false},
                                           Case{"hold3_mark_on_last", 3, true, false},
                                           Case{"hold0_empty_end", 0, false, false},
                                           Case{"hold2_outputs_after_the_end", 2, false, true},
                                           Case{"hold3_outputs_after_the_end", 3, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the drain setting the mark passes on with the first output: what
// the filter still holds stays behind (a filter that holds nothing loses nothing).
TEST_F(FilterDrain, WithoutTheSettingTheMarkPassesAtOnce) {
  make(false, 2);
  if (HasFatalFailure()) return;
  give_outputs();
  for (uint32_t n = 1; n <= 5; ++n) send(n, false, false);
  send(0, true, true);
  ASSERT_TRUE(wait([&] { return ended_ > 0 && free_inputs_.size() == kBuffers; }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(got_, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(flag_events_, 1);
}

// An empty input marked end-of-stream that arrives while no output is queued
// waits for one: the mark is never lost with the input.
TEST_F(FilterDrain, AnEmptyEndWaitsForAnOutput) {
  make(false, 0);
  if (HasFatalFailure()) return;
  send(0, true, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(free_inputs_.size(), kBuffers - 1);  // still held
  }
  give_outputs();
  ASSERT_TRUE(wait([&] { return ended_ == 1 && free_inputs_.size() == kBuffers; }));
  EXPECT_EQ(flag_events_, 1);
}

}  // namespace
