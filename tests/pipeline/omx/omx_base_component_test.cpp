// Base component: construction, commands, the state transition table and the
// base parameters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "omx_test_components.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_thread_utils.h"

namespace {

using namespace omxtest;

// A component with a listening client, torn down at the end of the test. client is declared before
// handle, so it exists before the component is created, and the destructor body runs destroy while
// client is still alive to take late callbacks.
struct Bare {
  explicit Bare(OMX_U32 ports = 0) : handle(create_bare(ports)) {
    handle->SetCallbacks(handle, client.callbacks(), &client);
  }
  ~Bare() { destroy(handle); }
  omx_base_component_PrivateType* priv() { return omx_private(handle); }
  Client client;
  OMX_COMPONENTTYPE* handle;
};

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TEST(OmxBaseComponent, ConstructorFillsHandleAndRecord) {
  Bare c;
  OMX_COMPONENTTYPE* h = c.handle;
  EXPECT_EQ(h->nSize, sizeof(OMX_COMPONENTTYPE));
  EXPECT_EQ(h->nVersion.s.nVersionMajor, 1);
  EXPECT_EQ(h->nVersion.s.nVersionMinor, 1);
  EXPECT_EQ(h->pApplicationPrivate, nullptr);
  EXPECT_EQ(state_of(h), OMX_StateLoaded);
  // OMX_TransStateMax stands for "no transition under way"; SendCommand has to put it back when a
  // state command is dropped.
  EXPECT_EQ(c.priv()->transientState.load(), OMX_TransStateMax);
  // -1 means that no buffer management thread has been started, which holds while the component is
  // only constructed.
  EXPECT_EQ(c.priv()->bufferMgmtThreadRC.load(), -1);
  EXPECT_STREQ(c.priv()->name, kSinkName);
  for (const OMX_PORT_PARAM_TYPE& p : c.priv()->sPortTypesParam) {
    // Four 32-bit fields: size, version, port count and start port number.
    EXPECT_EQ(p.nSize, 16u);
    EXPECT_EQ(p.nPorts, 0u);
  }

  char name[OMX_MAX_STRINGNAME_SIZE] = {};
  OMX_VERSIONTYPE version{}, standard_version{};
  OMX_UUIDTYPE uuid{};
  ASSERT_EQ(h->GetComponentVersion(h, name, &version, &standard_version, &uuid), OMX_ErrorNone);
  EXPECT_STREQ(name, kSinkName);
  EXPECT_EQ(version.nVersion, h->nVersion.nVersion);
  EXPECT_EQ(standard_version.nVersion, h->nVersion.nVersion);
  uintptr_t address = 0;
  // The base component uses the handle's address as its unique id. memcpy is used because the id
  // is a plain byte array with no alignment promise for a pointer-sized read.
  memcpy(&address, uuid, sizeof(address));
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(h));

  EXPECT_EQ(h->GetExtensionIndex(h, const_cast<char*>("x"), nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(h->UseEGLImage(h, nullptr, 0, nullptr, nullptr), OMX_ErrorNotImplemented);
  EXPECT_EQ(h->ComponentRoleEnum(h, nullptr, 0), OMX_ErrorNoMore);
  EXPECT_EQ(h->GetConfig(h, OMX_IndexParamPortDefinition, nullptr), OMX_ErrorNone);
}

TEST(OmxBaseComponent, LongNameIsCutTo127Characters) {
  std::string long_name(300, 'n');
  OMX_COMPONENTTYPE* h = create_bare(0, long_name.c_str());
  ASSERT_NE(h, nullptr);
  // The name buffer has 128 bytes, so 127 characters and the terminating zero fit; the other 173
  // of the 300 are dropped.
  EXPECT_EQ(strlen(omx_private(h)->name), 127u);
  destroy(h);
}

// Stands in for pthread_create. Like the real function it hands back the error code as its result
// instead of setting errno.
int failing_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// Covers both owners of the private record. With a null pComponentPrivate the constructor
// allocates the record and must free it on failure; with a record supplied beforehand it must
// leave it in place, so that ComponentDeInit can release it later.
TEST(OmxBaseComponent, ConstructorReportsAMessageThreadThatCannotStart) {
  omx_thread_create_fn previous = omx_set_thread_creator(failing_create);
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  testing::internal::CaptureStderr();
  OMX_ERRORTYPE err = omx_base_sink_Constructor(handle, kSinkName);
  std::string log = testing::internal::GetCapturedStderr();
  // The creator is process-wide, so it is put back before the checks; later tests would otherwise
  // fail to start their threads.
  omx_set_thread_creator(previous);
  EXPECT_EQ(err, OMX_ErrorInsufficientResources);
  EXPECT_NE(log.find("cannot start the message thread"), std::string::npos);
  EXPECT_EQ(handle->pComponentPrivate, nullptr);  // the class freed what it allocated
  free(handle);

  // A record given by the derived component stays, and can still be deinitialised.
  omx_set_thread_creator(failing_create);
  handle = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  handle->pComponentPrivate = omx_new_record<omx_base_component_PrivateType>();
  testing::internal::CaptureStderr();
  err = omx_base_component_Constructor(handle, kSinkName);
  testing::internal::GetCapturedStderr();
  omx_set_thread_creator(previous);
  EXPECT_EQ(err, OMX_ErrorInsufficientResources);
  // No message thread was started for this record, so DeInit must cope without one to stop and
  // join.
  EXPECT_EQ(handle->ComponentDeInit(handle), OMX_ErrorNone);
  free(handle);
}

TEST(OmxBaseComponent, DeInitEndsTheMessageThreadWithNothingPending) {
  // DeInit follows construction at once, so the message thread may still be starting or may
  // already be waiting on its queue. Twenty rounds give both timings a chance. DeInit clears the
  // private pointer but leaves the handle to the caller.
  for (int i = 0; i < 20; ++i) {
    OMX_COMPONENTTYPE* h = create_bare(2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ComponentDeInit(h), OMX_ErrorNone);
    EXPECT_EQ(h->pComponentPrivate, nullptr);
    free(h);
  }
}

// ---------------------------------------------------------------------------
// The transition table: every current state x every target state.
// ---------------------------------------------------------------------------

// Brings a bare component (no ports, so no buffers to wait for) into a state.
void bring_to(Bare& c, OMX_STATETYPE state) {
  auto go = [&](OMX_STATETYPE s, OMX_ERRORTYPE expected) {
    ASSERT_EQ(set_state(c.client, c.handle, s), expected) << "reaching " << s;
  };
  switch (state) {
    case OMX_StateLoaded: break;
    case OMX_StateIdle: go(OMX_StateIdle, OMX_ErrorNone); break;
    case OMX_StateExecuting:
      go(OMX_StateIdle, OMX_ErrorNone);
      go(OMX_StateExecuting, OMX_ErrorNone);
      break;
    case OMX_StatePause:
      go(OMX_StateIdle, OMX_ErrorNone);
      go(OMX_StatePause, OMX_ErrorNone);
      break;
    case OMX_StateWaitForResources: go(OMX_StateWaitForResources, OMX_ErrorNone); break;
    // Entering Invalid is announced by an error event and not by a completion, so the expected
    // result is OMX_ErrorInvalidState although the state does change.
    case OMX_StateInvalid: go(OMX_StateInvalid, OMX_ErrorInvalidState); break;
    default: FAIL();
  }
  ASSERT_EQ(state_of(c.handle), state);
}

constexpr OMX_ERRORTYPE OK = OMX_ErrorNone;
constexpr OMX_ERRORTYPE SAME = OMX_ErrorSameState;
constexpr OMX_ERRORTYPE REFUSED = OMX_ErrorIncorrectStateTransition;
constexpr OMX_ERRORTYPE INVALID = OMX_ErrorInvalidState;

// result is what the client sees in the end: OMX_ErrorNone for a completed command, otherwise the
// code from the error event. It is not the return value of SendCommand, which accepts each of
// these commands.
struct Transition {
  OMX_STATETYPE from;
  OMX_STATETYPE to;
  OMX_ERRORTYPE result;
};

// Five starting states times six targets give 30 rows. Invalid does not appear as a starting state
// because SendCommand turns commands down there before any transition is tried;
// InvalidComponentRefusesEveryCommandAtOnce covers that.
const Transition kTable[] = {
    {OMX_StateLoaded, OMX_StateLoaded, SAME},
    {OMX_StateLoaded, OMX_StateIdle, OK},
    {OMX_StateLoaded, OMX_StateExecuting, REFUSED},
    {OMX_StateLoaded, OMX_StatePause, REFUSED},
    {OMX_StateLoaded, OMX_StateWaitForResources, OK},
    {OMX_StateLoaded, OMX_StateInvalid, INVALID},
    {OMX_StateIdle, OMX_StateLoaded, OK},
    {OMX_StateIdle, OMX_StateIdle, SAME},
    {OMX_StateIdle, OMX_StateExecuting, OK},
    {OMX_StateIdle, OMX_StatePause, OK},
    {OMX_StateIdle, OMX_StateWaitForResources, REFUSED},
    {OMX_StateIdle, OMX_StateInvalid, INVALID},
    {OMX_StateExecuting, OMX_StateLoaded, REFUSED},
    {OMX_StateExecuting, OMX_StateIdle, OK},
    {OMX_StateExecuting, OMX_StateExecuting, SAME},
    {OMX_StateExecuting, OMX_StatePause, OK},
    {OMX_StateExecuting, OMX_StateWaitForResources, REFUSED},
    {OMX_StateExecuting, OMX_StateInvalid, INVALID},
    {OMX_StatePause, OMX_StateLoaded, REFUSED},
    {OMX_StatePause, OMX_StateIdle, OK},
    {OMX_StatePause, OMX_StateExecuting, OK},
    {OMX_StatePause, OMX_StatePause, SAME},
    {OMX_StatePause, OMX_StateWaitForResources, REFUSED},
    {OMX_StatePause, OMX_StateInvalid, INVALID},
    {OMX_StateWaitForResources, OMX_StateLoaded, OK},
    {OMX_StateWaitForResources, OMX_StateIdle, OK},
    {OMX_StateWaitForResources, OMX_StateExecuting, REFUSED},
    {OMX_StateWaitForResources, OMX_StatePause, REFUSED},
    {OMX_StateWaitForResources, OMX_StateWaitForResources, SAME},
    {OMX_StateWaitForResources, OMX_StateInvalid, INVALID},
};

// The enum value is the index, so the names must keep the order of OMX_STATETYPE, with Invalid at
// 0 and WaitForResources at 5. Larger values give "?" instead of a read past the array.
const char* state_name(OMX_STATETYPE s) {
  static const char* names[] = {"Invalid",   "Loaded", "Idle",
                                "Executing", "Pause",  "WaitForResources"};
  return s <= OMX_StateWaitForResources ? names[s] : "?";
}

// gtest finds this overload by argument type and uses it in failure messages, for example "Loaded
// -> Idle: 0x0", instead of dumping the bytes of the struct.
void PrintTo(const Transition& t, std::ostream* os) {
  *os << state_name(t.from) << " -> " << state_name(t.to) << ": 0x" << std::hex << t.result;
}

class OmxTransitionTable : public testing::TestWithParam<Transition> {};

TEST_P(OmxTransitionTable, ResultEventAndState) {
  const Transition& t = GetParam();
  Bare c;
  bring_to(c, t.from);
  // An assertion that fails inside bring_to does not end this test. Without this return the
  // transition would be tried from the wrong state.
  if (HasFatalFailure()) return;
  // Capturing starts after bring_to, so the log holds only what the transition under test writes.
  testing::internal::CaptureStderr();
  // Queuing succeeds even for a transition that will be refused; the verdict comes later from the
  // message thread, through the client's callbacks.
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, t.to, nullptr), OMX_ErrorNone);
  // The waiter is released by the completion or by the error, never left hanging.
  OMX_ERRORTYPE result = c.client.wait_command(c.handle, OMX_CommandStateSet, t.to);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, t.result);
  // Invalid is reached although its result is an error. For other targets the state moves only on
  // OK: Idle to Pause ends in Pause, while Pause to Loaded is refused and stays in Pause.
  const OMX_STATETYPE expected_state =
      t.to == OMX_StateInvalid ? OMX_StateInvalid : (t.result == OK ? t.to : t.from);
  EXPECT_EQ(state_of(c.handle), expected_state);
  if (t.result == REFUSED) {
    EXPECT_NE(log.find("In omx_base_component_DoStateSet: state transition not allowed"),
              std::string::npos);
  }
}

// Gives names such as Idle_to_Pause. Each pair occurs once in the table, so the names are unique,
// as gtest requires.
std::string transition_name(const testing::TestParamInfo<Transition>& info) {
  return std::string(state_name(info.param.from)) + "_to_" + state_name(info.param.to);
}

INSTANTIATE_TEST_SUITE_P(EveryStateAndTarget, OmxTransitionTable, testing::ValuesIn(kTable),
                         transition_name);

TEST(OmxBaseComponent, InvalidComponentRefusesEveryCommandAtOnce) {
  Bare c(2);
  bring_to(c, OMX_StateInvalid);
  const OMX_COMMANDTYPE commands[] = {OMX_CommandStateSet, OMX_CommandFlush, OMX_CommandPortDisable,
                                      OMX_CommandPortEnable, OMX_CommandMarkBuffer};
  // The null data pointer would earn OMX_CommandMarkBuffer an OMX_ErrorBadParameter in a working
  // component. Getting OMX_ErrorInvalidState here shows that the state is checked before the
  // arguments.
  for (OMX_COMMANDTYPE cmd : commands)
    EXPECT_EQ(OMX_SendCommand(c.handle, cmd, OMX_StateLoaded, nullptr), OMX_ErrorInvalidState)
        << cmd;
  // Refusal happens inside SendCommand, so nothing may have been posted to the message thread.
  EXPECT_EQ(queue_get_count(c.priv()->messageQueue), 0);
}

TEST(OmxBaseComponent, TargetBeyondKnownStatesDoesNothing) {
  Bare c;
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, 9, nullptr), OMX_ErrorNone);
  // The command still completes, and the completion carries the value 9, so a client waiting for
  // it is released although no state changed.
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, 9), OMX_ErrorNone);
  EXPECT_EQ(state_of(c.handle), OMX_StateLoaded);
}

// ---------------------------------------------------------------------------
// SendCommand
// ---------------------------------------------------------------------------

TEST(OmxBaseComponent, PortCommandsCheckThePortIndex) {
  Bare c(2);
  struct Case {
    OMX_COMMANDTYPE cmd;
    OMX_U32 param;
    OMX_ERRORTYPE result;
  };
  // A valid mark goes with each case, so OMX_CommandMarkBuffer can fail only on its port index.
  // The last check of the test turns this round: good index 0, no mark.
  OMX_MARKTYPE mark{c.handle, nullptr};
  const Case cases[] = {
      {OMX_CommandFlush, 2, OMX_ErrorBadPortIndex},
      {OMX_CommandPortDisable, 2, OMX_ErrorBadPortIndex},
      {OMX_CommandPortEnable, 7, OMX_ErrorBadPortIndex},
      {OMX_CommandMarkBuffer, 2, OMX_ErrorBadPortIndex},
      {static_cast<OMX_COMMANDTYPE>(9), 0, OMX_ErrorUnsupportedIndex},
  };
  for (const Case& k : cases)
    EXPECT_EQ(OMX_SendCommand(c.handle, k.cmd, k.param, &mark), k.result) << k.cmd;
  // With two ports, index 2 is the first one out of range. These commands are rejected before
  // queuing, so the queue stays empty.
  EXPECT_EQ(queue_get_count(c.priv()->messageQueue), 0);
  EXPECT_EQ(OMX_SendCommand(c.handle, OMX_CommandMarkBuffer, 0, nullptr), OMX_ErrorBadParameter);
}

TEST(OmxBaseComponent, FlushAllCompletesOncePerPort) {
  Bare c(3);
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
  for (OMX_U32 i = 0; i < 3; ++i)
    EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandFlush, i), OMX_ErrorNone) << i;
  // OMX_ALL is answered port by port: three ports give three completions with indexes 0, 1 and 2,
  // not one completion for the whole command.
  EXPECT_EQ(c.client.count(c.handle, OMX_EventCmdComplete), 3);
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandFlush, 1, nullptr), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandFlush, 1), OMX_ErrorNone);
}

TEST(OmxBaseComponent, DisableAndEnableInLoaded) {
  Bare c(2);
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandPortDisable, OMX_ALL, nullptr), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandPortDisable, 0), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandPortDisable, 1), OMX_ErrorNone);
  EXPECT_FALSE(omx_port_is_enabled(port_of(c.handle, 0)));
  EXPECT_FALSE(omx_port_is_enabled(port_of(c.handle, 1)));
  // With every port disabled, Idle needs no buffers.
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_state(c.client, c.handle, OMX_StateIdle), OMX_ErrorNone);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Port 1 Disabled So no wait"),
            std::string::npos);
  EXPECT_EQ(set_state(c.client, c.handle, OMX_StateLoaded), OMX_ErrorNone);
  // In Loaded an enabled port needs no buffers yet, so the command completes without any being
  // allocated. Only port 1 is named, and port 0 has to stay disabled.
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandPortEnable, 1, nullptr), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandPortEnable, 1), OMX_ErrorNone);
  EXPECT_TRUE(omx_port_is_enabled(port_of(c.handle, 1)));
  EXPECT_FALSE(omx_port_is_enabled(port_of(c.handle, 0)));
}

// A message handler that holds the message thread until released.
std::atomic<bool> g_hold{false};
// Set by the message thread once it has taken a message off the queue. A test waits for it before
// it counts free queue slots; atomics are needed because two threads use both flags.
std::atomic<bool> g_holding{false};
// Once released, the message goes on to the normal handler, so held commands still complete.
// Messages that arrive after g_hold is cleared pass straight through.
OMX_ERRORTYPE holding_handler(OMX_COMPONENTTYPE* h, internalRequestMessageType* m) {
  g_holding = true;
  while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return omx_base_component_MessageHandler(h, m);
}

TEST(OmxBaseComponent, ACommandDroppedOnAFullQueueIsReportedAsFailed) {
  Bare c(1);
  g_hold = true;
  g_holding = false;
  // The handler is swapped before the first command is sent, so that this very command is the one
  // that blocks the message thread.
  c.priv()->messageHandler = holding_handler;
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandFlush, 0, nullptr), OMX_ErrorNone);
  while (!g_holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first flush has left the queue and sits in the handler, so these 126 fill the queue
  // itself. The next command finds no room.
  for (int i = 0; i < 126; ++i)
    ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandFlush, 0, nullptr), OMX_ErrorNone) << i;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(OMX_SendCommand(c.handle, OMX_CommandFlush, 0, nullptr),
            OMX_ErrorInsufficientResources);
  // What a dropped command set up is undone.
  EXPECT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateIdle, nullptr),
            OMX_ErrorInsufficientResources);
  // SendCommand records the target state before it queues the message. If that mark stayed after a
  // drop, the component would look as if it were in a transition that no message will finish.
  EXPECT_EQ(c.priv()->transientState.load(), OMX_TransStateMax);
  EXPECT_EQ(OMX_SendCommand(c.handle, OMX_CommandPortDisable, 0, nullptr),
            OMX_ErrorInsufficientResources);
  // The same holds for disabling: the flag is raised ahead of queuing and has to be lowered again
  // when the message is dropped.
  EXPECT_EQ(port_of(c.handle, 0)->bGoingToDisabled.load(), OMX_FALSE);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("queue full"), std::string::npos);
  EXPECT_NE(err.find("dropped"), std::string::npos);

  g_hold = false;
  EXPECT_TRUE(c.client.wait_until([&](const std::vector<Event>& ev) {
    int n = 0;
    for (const Event& e : ev) n += e.event == OMX_EventCmdComplete ? 1 : 0;
    // One held flush and 126 queued ones make 127. The dropped flush, state change and disable
    // command must not add completions.
    return n == 127;
  }));
}

TEST(OmxBaseComponent, MarkCommandIsCopied) {
  Bare c(1);
  int token = 0;
  {
    OMX_MARKTYPE mark{c.handle, &token};  // gone before the message thread reads it
    // Holding the message thread keeps the mark unread until the local copy has been overwritten
    // and has gone out of scope. The token can then only arrive if SendCommand copied the mark
    // before it returned.
    g_hold = true;
    g_holding = false;
    c.priv()->messageHandler = holding_handler;
    ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
    mark.pMarkData = nullptr;
  }
  g_hold = false;
  OMX_MARKTYPE pending{nullptr, nullptr};
  // The mark is stored by the message thread at some later moment, so the test polls: 400 rounds
  // of 5 ms allow about 2 seconds. A null target means nothing is pending yet.
  for (int i = 0; i < 400 && pending.hMarkTargetComponent == nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pending = omx_base_component_take_pending_mark(c.priv());
  }
  EXPECT_EQ(pending.hMarkTargetComponent, c.handle);
  EXPECT_EQ(pending.pMarkData, &token);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TEST(OmxBaseComponent, CheckHeaderVersionsAndSizes) {
  struct Case {
    OMX_U32 size;
    OMX_U8 major;
    OMX_U8 minor;
    OMX_ERRORTYPE result;
  };
  // Versions 1.0 and 1.1 are accepted, while a higher major or minor is a mismatch. A header one
  // byte short of the 16 expected is a bad parameter even with a good version.
  const Case cases[] = {
      {16, 1, 0, OMX_ErrorNone},
      {16, 1, 1, OMX_ErrorNone},
      {16, 2, 0, OMX_ErrorVersionMismatch},
      {16, 1, 2, OMX_ErrorVersionMismatch},
      {15, 1, 1, OMX_ErrorBadParameter},
  };
  for (const Case& k : cases) {
    OMX_PORT_PARAM_TYPE p{};
    p.nSize = k.size;
    p.nVersion.s.nVersionMajor = k.major;
    p.nVersion.s.nVersionMinor = k.minor;
    testing::internal::CaptureStderr();
    // The casts make the version bytes print as numbers; an OMX_U8 would be streamed as a
    // character.
    EXPECT_EQ(checkHeader(&p, 16), k.result) << int(k.major) << "." << int(k.minor);
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkHeader(nullptr, 16), OMX_ErrorBadParameter);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("In checkHeader the header is null"),
            std::string::npos);
}

TEST(OmxBaseComponent, GetParameterBaseIndexes) {
  Bare c(2);
  OMX_PORT_PARAM_TYPE ports{};
  setHeader(&ports, sizeof(ports));
  // A value other than 0 is put in first, so the 0 checked below must have been written by the
  // call.
  ports.nPorts = 9;
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexParamVideoInit, &ports), OMX_ErrorNone);
  EXPECT_EQ(ports.nPorts, 0u);  // a component reports its ports by overriding the index

  OMX_PARAM_PORTDEFINITIONTYPE def{};
  setHeader(&def, sizeof(def));
  def.nPortIndex = 1;
  ASSERT_EQ(c.handle->GetParameter(c.handle, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  EXPECT_EQ(def.nPortIndex, 1u);
  EXPECT_EQ(def.eDir, OMX_DirOutput);
  EXPECT_EQ(def.eDomain, OMX_PortDomainAudio);
  EXPECT_EQ(def.nBufferCountActual, 4u);
  EXPECT_STREQ(def.format.audio.cMIMEType, "raw/audio");
  // Valid indexes are 0 and 1, so 2 is the first that must be refused.
  def.nPortIndex = 2;
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexParamPortDefinition, &def),
            OMX_ErrorBadPortIndex);

  OMX_PARAM_BUFFERSUPPLIERTYPE sup{};
  setHeader(&sup, sizeof(sup));
  sup.nPortIndex = 0;
  // Preset to something else for the same reason as nPorts above: Unspecified has to come from the
  // port, which has no tunnel.
  sup.eBufferSupplier = OMX_BufferSupplyInput;
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexParamCompBufferSupplier, &sup),
            OMX_ErrorNone);
  EXPECT_EQ(sup.eBufferSupplier, OMX_BufferSupplyUnspecified);

  // This vendor structure gets no size and version header, unlike the others, so setHeader is not
  // called for it. Index 5 lies outside the two ports.
  OMX_VENDOR_PROP_TUNNELFLAGSTYPE flags{5, 0, OMX_BufferSupplyUnspecified};
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexVendorCompPropTunnelFlags, &flags),
            OMX_ErrorBadPortIndex);
  // The message is matched word for word, number included, so rewording that log output breaks
  // this test.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nPortIndex=5 Line=1225"),
            std::string::npos);
  flags.nPortIndex = 0;
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexVendorCompPropTunnelFlags, &flags),
            OMX_ErrorNone);
  // The tunnel flags can be read through this index but not written, even with a valid port.
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexVendorCompPropTunnelFlags, &flags),
            OMX_ErrorUnsupportedIndex);

  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->GetParameter(c.handle, static_cast<OMX_INDEXTYPE>(0x7f0000c8), &ports),
            OMX_ErrorUnsupportedIndex);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexParamPortDefinition, nullptr),
            OMX_ErrorBadParameter);
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, nullptr),
            OMX_ErrorBadParameter);
}

TEST(OmxBaseComponent, PriorityAndPortInitIndexesByState) {
  Bare c(1);
  OMX_PRIORITYMGMTTYPE prio{};
  setHeader(&prio, sizeof(prio));
  prio.nGroupPriority = 7;
  prio.nGroupID = 3;
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPriorityMgmt, &prio), OMX_ErrorNone);
  OMX_PRIORITYMGMTTYPE read{};
  setHeader(&read, sizeof(read));
  EXPECT_EQ(c.handle->GetParameter(c.handle, OMX_IndexParamPriorityMgmt, &read), OMX_ErrorNone);
  EXPECT_EQ(read.nGroupPriority, 7u);
  EXPECT_EQ(read.nGroupID, 3u);

  OMX_PORT_PARAM_TYPE ports{};
  setHeader(&ports, sizeof(ports));
  // A well-formed header still ends in OMX_ErrorUndefined, as the base component does not let port
  // counts be set this way. With nSize cut to 4 the header check fails first and gives
  // OMX_ErrorBadParameter.
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamAudioInit, &ports), OMX_ErrorUndefined);
  ports.nSize = 4;
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamAudioInit, &ports),
            OMX_ErrorBadParameter);
  testing::internal::GetCapturedStderr();

  // Written straight into the record, with no command and no buffers, so no transition work takes
  // place.
  c.priv()->state = OMX_StateExecuting;  // only the state is looked at
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPriorityMgmt, &prio),
            OMX_ErrorIncorrectStateOperation);
  // ports still has the bad size of 4, yet the state error comes back: the state is checked before
  // the header.
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamOtherInit, &ports),
            OMX_ErrorIncorrectStateOperation);
  // Put back so that Bare's destructor tears down a component whose recorded state matches what it
  // really holds.
  c.priv()->state = OMX_StateLoaded;
}

TEST(OmxBaseComponent, SetPortDefinitionRules) {
  Bare c(2);
  // Returns a fresh copy read through GetParameter. Editing it leaves the port alone until
  // SetParameter is called, and calling the helper again shows what the port has kept.
  auto definition = [&](OMX_U32 port) {
    OMX_PARAM_PORTDEFINITIONTYPE def{};
    setHeader(&def, sizeof(def));
    def.nPortIndex = port;
    c.handle->GetParameter(c.handle, OMX_IndexParamPortDefinition, &def);
    return def;
  };

  // One below the minimum: refused, port unchanged.
  OMX_PARAM_PORTDEFINITIONTYPE def = definition(0);
  // The count is unsigned, so this relies on a minimum of at least 1; with 0 the subtraction would
  // wrap to a huge count.
  def.nBufferCountActual = def.nBufferCountMin - 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, &def),
            OMX_ErrorBadParameter);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(definition(0).nBufferCountActual, 4u);

  // Accepted: count and the audio fields; the MIME text is copied into the port's own buffer.
  char* own_mime = port_of(c.handle, 0)->sPortParam.format.audio.cMIMEType;
  def = definition(0);
  def.nBufferCountActual = 6;
  def.format.audio.cMIMEType = const_cast<char*>("audio/mpeg");
  def.format.audio.eEncoding = static_cast<OMX_AUDIO_CODINGTYPE>(9);
  // The call succeeds and the value is ignored without an error; the port keeps kBufferSize.
  def.nBufferSize = 1;  // not settable
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  OMX_PARAM_PORTDEFINITIONTYPE now = definition(0);
  EXPECT_EQ(now.nBufferCountActual, 6u);
  EXPECT_EQ(now.format.audio.eEncoding, 9u);
  // The pointer must still be the port's own. Keeping the caller's pointer would lose the port's
  // buffer and leave the port tied to a string it does not own.
  EXPECT_EQ(now.format.audio.cMIMEType, own_mime);
  EXPECT_STREQ(own_mime, "audio/mpeg");
  EXPECT_EQ(now.nBufferSize, kBufferSize);

  // Unknown domain: the count changes, the result is an error.
  def = definition(1);
  // The count is stored before the domain is examined, so the 5 stays although the call fails. A
  // caller cannot take an error here to mean that nothing changed.
  def.nBufferCountActual = 5;
  def.eDomain = static_cast<OMX_PORTDOMAINTYPE>(7);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, &def),
            OMX_ErrorBadParameter);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong port domain"), std::string::npos);
  EXPECT_EQ(definition(1).nBufferCountActual, 5u);

  // Executing: an enabled port refuses (line 979), a disabled one accepts.
  c.priv()->state = OMX_StateExecuting;
  def = definition(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, &def),
            OMX_ErrorIncorrectStateOperation);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lineno=979"), std::string::npos);
  // Set directly on the port instead of by command, because the Executing state above is only
  // pretended. The same definition is then accepted, with the count raised to 8.
  omx_port_set_enabled(port_of(c.handle, 1), false);
  def.nBufferCountActual = 8;
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  EXPECT_EQ(definition(1).nBufferCountActual, 8u);
  c.priv()->state = OMX_StateLoaded;

  // Bad port index.
  def.nPortIndex = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamPortDefinition, &def),
            OMX_ErrorBadPortIndex);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Bad Port Index 2 when the component has 2 ports"),
            std::string::npos);
}

TEST(OmxBaseComponent, BufferSupplierWithoutTunnelChangesNothing) {
  Bare c(2);
  OMX_PARAM_BUFFERSUPPLIERTYPE sup{};
  setHeader(&sup, sizeof(sup));
  sup.nPortIndex = 0;
  sup.eBufferSupplier = OMX_BufferSupplyInput;
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamCompBufferSupplier, &sup),
            OMX_ErrorNone);
  // Without a tunnel there is no peer to agree on a supplier with, so the request succeeds and
  // leaves the flags at 0.
  EXPECT_EQ(port_of(c.handle, 0)->nTunnelFlags.load(), 0u);
  // The port index is still checked when there is no tunnel: 3 is past the last port, 1, and is
  // refused.
  sup.nPortIndex = 3;
  EXPECT_EQ(c.handle->SetParameter(c.handle, OMX_IndexParamCompBufferSupplier, &sup),
            OMX_ErrorBadPortIndex);
}

}  // namespace
