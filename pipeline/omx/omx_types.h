// OpenMAX IL 1.1 types, constants and records as this receiver uses them.
//
// Written for this project from the published values of the standard; only the
// parts the media components need are here. Records that hold pointers use
// pointer-sized fields, and every record's nSize is sizeof the record on the
// host it is built for.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;
typedef void* OMX_PTR;
// Not const, so a string literal needs a cast or a writable copy.
typedef char* OMX_STRING;
typedef OMX_U8* OMX_BYTE;
// Untyped, but omx_component casts it to OMX_COMPONENTTYPE, so a handle must point to such a
// record.
typedef void* OMX_HANDLETYPE;
typedef void* OMX_NATIVE_DEVICETYPE;
typedef void* OMX_NATIVE_WINDOWTYPE;
typedef OMX_S64 OMX_TICKS;  // microseconds
// An array type, so GetComponentVersion takes a pointer to all 128 bytes.
typedef OMX_U8 OMX_UUIDTYPE[128];

// The fixed 32-bit base keeps this four bytes wide inside records, unlike C++ bool.
enum OMX_BOOL : uint32_t { OMX_FALSE = 0, OMX_TRUE = 1, OMX_BOOL_MAX = 0x7FFFFFFF };

union OMX_VERSIONTYPE {
  struct {
    OMX_U8 nVersionMajor;
    OMX_U8 nVersionMinor;
    OMX_U8 nRevision;
    OMX_U8 nStep;
  } s;
  OMX_U32 nVersion;
};
static_assert(sizeof(OMX_VERSIONTYPE) == 4);

constexpr OMX_U8 OMX_VERSION_MAJOR = 1;
constexpr OMX_U8 OMX_VERSION_MINOR = 1;
constexpr OMX_U8 OMX_VERSION_REVISION = 0;
constexpr OMX_U8 OMX_VERSION_STEP = 0;

// Stands for all ports where a command takes a port index.
constexpr OMX_U32 OMX_ALL = 0xFFFFFFFFu;
// Buffer size for a name, the terminating null included.
constexpr size_t OMX_MAX_STRINGNAME_SIZE = 128;

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------
enum OMX_ERRORTYPE : uint32_t {
  // Zero is the only success. The real errors have the top bit set, so they turn negative when
  // cast to int.
  OMX_ErrorNone = 0,
  OMX_ErrorInsufficientResources = 0x80001000,
  // Also the answer of OMX_SetupTunnel when the output side cannot be torn down.
  OMX_ErrorUndefined = 0x80001001,
  OMX_ErrorInvalidComponentName = 0x80001002,
  // The core entries give this both for a missing loader and for most loader failures.
  OMX_ErrorComponentNotFound = 0x80001003,
  OMX_ErrorInvalidComponent = 0x80001004,
  OMX_ErrorBadParameter = 0x80001005,
  OMX_ErrorNotImplemented = 0x80001006,
  OMX_ErrorUnderflow = 0x80001007,
  OMX_ErrorOverflow = 0x80001008,
  OMX_ErrorHardware = 0x80001009,
  OMX_ErrorInvalidState = 0x8000100A,
  OMX_ErrorStreamCorrupt = 0x8000100B,
  OMX_ErrorPortsNotCompatible = 0x8000100C,
  OMX_ErrorResourcesLost = 0x8000100D,
  // Marks the normal end of an enumeration rather than a fault.
  OMX_ErrorNoMore = 0x8000100E,
  OMX_ErrorVersionMismatch = 0x8000100F,
  OMX_ErrorNotReady = 0x80001010,
  OMX_ErrorTimeout = 0x80001011,
  OMX_ErrorSameState = 0x80001012,
  OMX_ErrorResourcesPreempted = 0x80001013,
  OMX_ErrorPortUnresponsiveDuringAllocation = 0x80001014,
  OMX_ErrorPortUnresponsiveDuringDeallocation = 0x80001015,
  OMX_ErrorPortUnresponsiveDuringStop = 0x80001016,
  OMX_ErrorIncorrectStateTransition = 0x80001017,
  OMX_ErrorIncorrectStateOperation = 0x80001018,
  OMX_ErrorUnsupportedSetting = 0x80001019,
  OMX_ErrorUnsupportedIndex = 0x8000101A,
  OMX_ErrorBadPortIndex = 0x8000101B,
  OMX_ErrorPortUnpopulated = 0x8000101C,
  OMX_ErrorComponentSuspended = 0x8000101D,
  OMX_ErrorDynamicResourcesUnavailable = 0x8000101E,
  OMX_ErrorMbErrorsInFrame = 0x8000101F,
  OMX_ErrorFormatNotDetected = 0x80001020,
  OMX_ErrorVendorStartUnused = 0x90000000,
  // Not an upper bound: 0x7FFFFFFF is below every error code above from 0x80001000 on.
  OMX_ErrorMax = 0x7FFFFFFF,
};

// ---------------------------------------------------------------------------
// States, commands, events
// ---------------------------------------------------------------------------
enum OMX_STATETYPE : uint32_t {
  // A component normally moves from Loaded through Idle to Executing and back the same way;
  // buffers are supplied between Loaded and Idle.
  OMX_StateInvalid = 0,
  OMX_StateLoaded = 1,
  OMX_StateIdle = 2,
  OMX_StateExecuting = 3,
  OMX_StatePause = 4,
  OMX_StateWaitForResources = 5,
  OMX_StateVendorStartUnused = 0x7F000000,
  OMX_StateMax = 0x7FFFFFFF,
};

// The command decides what nParam1 of SendCommand means: the target state for StateSet, a port
// index for the others. MarkBuffer also takes an OMX_MARKTYPE through pCmdData.
enum OMX_COMMANDTYPE : uint32_t {
  OMX_CommandStateSet = 0,
  OMX_CommandFlush = 1,
  OMX_CommandPortDisable = 2,
  OMX_CommandPortEnable = 3,
  OMX_CommandMarkBuffer = 4,
  OMX_CommandVendorStartUnused = 0x7F000000,
  OMX_CommandMax = 0x7FFFFFFF,
};

// The event decides how nData1 and nData2 are read. CmdComplete carries the finished command in
// nData1 and its state or port in nData2, while Error carries an OMX_ERRORTYPE in nData1.
enum OMX_EVENTTYPE : uint32_t {
  OMX_EventCmdComplete = 0,
  OMX_EventError = 1,
  OMX_EventMark = 2,
  OMX_EventPortSettingsChanged = 3,
  OMX_EventBufferFlag = 4,
  OMX_EventResourcesAcquired = 5,
  OMX_EventComponentResumed = 6,
  OMX_EventDynamicResourcesAvailable = 7,
  OMX_EventPortFormatDetected = 8,
  OMX_EventVendorStartUnused = 0x7F000000,
  OMX_EventMax = 0x7FFFFFFF,
};

// ---------------------------------------------------------------------------
// Indexes (vendor indexes are cast from their numbers)
// ---------------------------------------------------------------------------
enum OMX_INDEXTYPE : uint32_t {
  // An index tells the component which record the untyped pointer refers to. The compiler cannot
  // check the pair, so passing the wrong record makes the callee read or write the wrong layout.
  OMX_IndexComponentStartUnused = 0x01000000,
  OMX_IndexParamPriorityMgmt = 0x01000001,
  OMX_IndexParamAudioInit = 0x01000002,
  OMX_IndexParamImageInit = 0x01000003,
  OMX_IndexParamVideoInit = 0x01000004,
  OMX_IndexParamOtherInit = 0x01000005,
  OMX_IndexPortStartUnused = 0x02000000,
  // Goes with OMX_PARAM_PORTDEFINITIONTYPE, the record that describes a whole port.
  OMX_IndexParamPortDefinition = 0x02000001,
  OMX_IndexParamCompBufferSupplier = 0x02000002,
  OMX_IndexAudioStartUnused = 0x04000000,
  OMX_IndexParamAudioPortFormat = 0x04000001,
  OMX_IndexParamAudioPcm = 0x04000002,
  OMX_IndexVideoStartUnused = 0x06000000,
  OMX_IndexParamVideoPortFormat = 0x06000001,
  OMX_IndexVendorStartUnused = 0x7F000000,
  // Component-private: the tunnel flags of a port (three u32, no header).
  OMX_IndexVendorCompPropTunnelFlags = 0xFF000005,
  // Smaller than the vendor index above (0xFF000005), so a check against it would reject that
  // index.
  OMX_IndexMax = 0x7FFFFFFF,
};

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------
enum OMX_DIRTYPE : uint32_t { OMX_DirInput = 0, OMX_DirOutput = 1, OMX_DirMax = 0x7FFFFFFF };

// Tells which member of the format union in a port definition is valid.
enum OMX_PORTDOMAINTYPE : uint32_t {
  OMX_PortDomainAudio = 0,
  OMX_PortDomainVideo = 1,
  OMX_PortDomainImage = 2,
  OMX_PortDomainOther = 3,
  OMX_PortDomainVendorStartUnused = 0x7F000000,
  OMX_PortDomainMax = 0x7FFFFFFF,
};

// Names the side of a tunnel that provides the buffers. OMX_SetupTunnel starts with Unspecified
// and leaves the choice to the ports.
enum OMX_BUFFERSUPPLIERTYPE : uint32_t {
  OMX_BufferSupplyUnspecified = 0,
  OMX_BufferSupplyInput = 1,
  OMX_BufferSupplyOutput = 2,
  OMX_BufferSupplyVendorStartUnused = 0x7F000000,
  OMX_BufferSupplyMax = 0x7FFFFFFF,
};

// PCM is the only concrete audio coding named; others would have to be cast from their numbers.
enum OMX_AUDIO_CODINGTYPE : uint32_t {
  OMX_AUDIO_CodingUnused = 0,
  OMX_AUDIO_CodingAutoDetect = 1,
  OMX_AUDIO_CodingPCM = 2,
  OMX_AUDIO_CodingVendorStartUnused = 0x7F000000,
  OMX_AUDIO_CodingMax = 0x7FFFFFFF,
};

// The compressed formats a video port can announce. Unused goes with raw pictures, where the
// colour format describes the data instead.
enum OMX_VIDEO_CODINGTYPE : uint32_t {
  OMX_VIDEO_CodingUnused = 0,
  OMX_VIDEO_CodingAutoDetect = 1,
  OMX_VIDEO_CodingMPEG2 = 2,
  OMX_VIDEO_CodingH263 = 3,
  OMX_VIDEO_CodingMPEG4 = 4,
  OMX_VIDEO_CodingWMV = 5,
  OMX_VIDEO_CodingRV = 6,
  OMX_VIDEO_CodingAVC = 7,
  OMX_VIDEO_CodingMJPEG = 8,
  OMX_VIDEO_CodingVendorStartUnused = 0x7F000000,
  OMX_VIDEO_CodingMax = 0x7FFFFFFF,
};

enum OMX_IMAGE_CODINGTYPE : uint32_t {
  OMX_IMAGE_CodingUnused = 0,
  OMX_IMAGE_CodingAutoDetect = 1,
  OMX_IMAGE_CodingVendorStartUnused = 0x7F000000,
  OMX_IMAGE_CodingMax = 0x7FFFFFFF,
};

// No concrete colour format is named, so a real one has to be cast from its number.
enum OMX_COLOR_FORMATTYPE : uint32_t {
  OMX_COLOR_FormatUnused = 0,
  OMX_COLOR_FormatVendorStartUnused = 0x7F000000,
  OMX_COLOR_FormatMax = 0x7FFFFFFF,
};

enum OMX_OTHER_FORMATTYPE : uint32_t {
  OMX_OTHER_FormatTime = 0,
  OMX_OTHER_FormatPower = 1,
  OMX_OTHER_FormatStats = 2,
  OMX_OTHER_FormatBinary = 3,
  OMX_OTHER_FormatVendorStartUnused = 0x7F000000,
  OMX_OTHER_FormatMax = 0x7FFFFFFF,
};

// Copying this record copies the cMIMEType pointer and not the text, so the text must outlive each
// copy.
struct OMX_AUDIO_PORTDEFINITIONTYPE {
  OMX_STRING cMIMEType;
  OMX_NATIVE_DEVICETYPE pNativeRender;
  OMX_BOOL bFlagErrorConcealment;
  OMX_AUDIO_CODINGTYPE eEncoding;
};

struct OMX_VIDEO_PORTDEFINITIONTYPE {
  OMX_STRING cMIMEType;
  OMX_NATIVE_DEVICETYPE pNativeRender;
  OMX_U32 nFrameWidth;
  OMX_U32 nFrameHeight;
  // Signed, since a negative stride describes a picture stored bottom line first.
  OMX_S32 nStride;
  OMX_U32 nSliceHeight;
  OMX_U32 nBitrate;
  // 25 frames per second is 25 * 65536 = 1638400.
  OMX_U32 xFramerate;  // Q16 frames per second
  OMX_BOOL bFlagErrorConcealment;
  OMX_VIDEO_CODINGTYPE eCompressionFormat;
  OMX_COLOR_FORMATTYPE eColorFormat;
  OMX_NATIVE_WINDOWTYPE pNativeWindow;
};

// Like the video record but without bit rate and frame rate, so the later fields sit at other
// offsets and the two cannot be swapped.
struct OMX_IMAGE_PORTDEFINITIONTYPE {
  OMX_STRING cMIMEType;
  OMX_NATIVE_DEVICETYPE pNativeRender;
  OMX_U32 nFrameWidth;
  OMX_U32 nFrameHeight;
  OMX_S32 nStride;
  OMX_U32 nSliceHeight;
  OMX_BOOL bFlagErrorConcealment;
  OMX_IMAGE_CODINGTYPE eCompressionFormat;
  OMX_COLOR_FORMATTYPE eColorFormat;
  OMX_NATIVE_WINDOWTYPE pNativeWindow;
};

struct OMX_OTHER_PORTDEFINITIONTYPE {
  OMX_OTHER_FORMATTYPE eFormat;
};

// Number of vendor words that follow the standard fields of a port definition.
constexpr size_t OMX_PORTDEFINITION_VENDOR_WORDS = 9;

// On a 64-bit host the ten leading words take 40 bytes, the union 64 and the vendor words 36;
// padding to a multiple of 8 makes 144. A 32-bit build gives another size, so fill nSize with
// sizeof.
struct OMX_PARAM_PORTDEFINITIONTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_DIRTYPE eDir;
  // The number of buffers in use, which may not go below nBufferCountMin.
  OMX_U32 nBufferCountActual;
  OMX_U32 nBufferCountMin;
  OMX_U32 nBufferSize;
  OMX_BOOL bEnabled;
  // True once the port has all nBufferCountActual buffers; bEnabled is separate, as an enabled
  // port may still lack them.
  OMX_BOOL bPopulated;
  OMX_PORTDOMAINTYPE eDomain;
  // Read only the member that eDomain names; the others share the same bytes.
  union {
    OMX_AUDIO_PORTDEFINITIONTYPE audio;
    OMX_VIDEO_PORTDEFINITIONTYPE video;
    OMX_IMAGE_PORTDEFINITIONTYPE image;
    OMX_OTHER_PORTDEFINITIONTYPE other;
  } format;
  OMX_U32 nVendorWords[OMX_PORTDEFINITION_VENDOR_WORDS];  // stay zero
};

// Ports of one domain are numbered without gaps: nPorts 2 with nStartPortNumber 0 means ports 0
// and 1. With nPorts 0 the start number names no port.
struct OMX_PORT_PARAM_TYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPorts;
  OMX_U32 nStartPortNumber;
};
// Four 32-bit words without pointers, so the size is the same on 32-bit and 64-bit hosts.
static_assert(sizeof(OMX_PORT_PARAM_TYPE) == 16);

struct OMX_PRIORITYMGMTTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nGroupPriority;
  OMX_U32 nGroupID;
};
static_assert(sizeof(OMX_PRIORITYMGMTTYPE) == 16);

// The caller fills nPortIndex before a get as well as a set, since it selects the port that is
// asked.
struct OMX_PARAM_BUFFERSUPPLIERTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_BUFFERSUPPLIERTYPE eBufferSupplier;
};
static_assert(sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE) == 16);

// Answer of OMX_IndexVendorCompPropTunnelFlags: three words, no header.
struct OMX_VENDOR_PROP_TUNNELFLAGSTYPE {
  // With no nSize or nVersion in front, the receiver cannot check what it was given; the index
  // alone identifies this layout.
  OMX_U32 nPortIndex;
  OMX_U32 nTunnelFlags;
  OMX_BUFFERSUPPLIERTYPE eBufferSupplier;
};
static_assert(sizeof(OMX_VENDOR_PROP_TUNNELFLAGSTYPE) == 12);

// Used to list a port's formats: the caller raises nIndex from 0 until the answer is
// OMX_ErrorNoMore.
struct OMX_AUDIO_PARAM_PORTFORMATTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nIndex;
  OMX_AUDIO_CODINGTYPE eEncoding;
};
static_assert(sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE) == 20);

// Listed by nIndex like the audio formats; xFramerate is in Q16 here too.
struct OMX_VIDEO_PARAM_PORTFORMATTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nIndex;
  OMX_VIDEO_CODINGTYPE eCompressionFormat;
  OMX_COLOR_FORMATTYPE eColorFormat;
  OMX_U32 xFramerate;
};
static_assert(sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE) == 28);

// Travels with a buffer until the target component sees it and reports OMX_EventMark with
// pMarkData.
struct OMX_MARKTYPE {
  OMX_HANDLETYPE hMarkTargetComponent;
  OMX_PTR pMarkData;
};

// Tunnel set-up between two ports.
constexpr OMX_U32 OMX_PORTTUNNELFLAG_READONLY = 0x00000001;

// Passed to the output port and then to the input port of a tunnel, so the second port sees the
// first one's flags and supplier choice.
struct OMX_TUNNELSETUPTYPE {
  OMX_U32 nTunnelFlags;
  OMX_BUFFERSUPPLIERTYPE eSupplier;
};

// ---------------------------------------------------------------------------
// Buffer header
// ---------------------------------------------------------------------------
constexpr OMX_U32 OMX_BUFFERFLAG_EOS = 0x00000001;
// Each flag is a single bit, so they combine with OR: end of stream plus end of frame is 0x11.
// Test them with AND, not by equality.
constexpr OMX_U32 OMX_BUFFERFLAG_STARTTIME = 0x00000002;
// The data must be decoded but not shown, as for frames before a seek target.
constexpr OMX_U32 OMX_BUFFERFLAG_DECODEONLY = 0x00000004;
constexpr OMX_U32 OMX_BUFFERFLAG_DATACORRUPT = 0x00000008;
constexpr OMX_U32 OMX_BUFFERFLAG_ENDOFFRAME = 0x00000010;
constexpr OMX_U32 OMX_BUFFERFLAG_SYNCFRAME = 0x00000020;
constexpr OMX_U32 OMX_BUFFERFLAG_EXTRADATA = 0x00000040;
// The buffer holds set-up data for the decoder rather than a frame.
constexpr OMX_U32 OMX_BUFFERFLAG_CODECCONFIG = 0x00000080;

// Decode mode written by the demux into every buffer for the decoders.
constexpr OMX_U32 OMX_DECODE_MODE_JAPAN = 1;
// Neither mode is 0, so a cleared header can be told from one with a mode set.
constexpr OMX_U32 OMX_DECODE_MODE_OTHER = 2;
// Decoder index of a buffer.
constexpr OMX_U32 OMX_DECODER_MAIN = 0;
// The main decoder is 0, so a cleared header belongs to it by default.
constexpr OMX_U32 OMX_DECODER_SUB = 1;

// Unused vendor words after the named ones; they stay zero.
constexpr size_t OMX_BUFFERHEADER_SPARE_WORDS = 5;

// Describes one buffer and travels between components in place of the data. The payload starts at
// pBuffer + nOffset and runs for nFilledLen bytes, so nOffset + nFilledLen must stay within
// nAllocLen.
struct OMX_BUFFERHEADERTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U8* pBuffer;
  OMX_U32 nAllocLen;
  // Counts from nOffset, not from the start of the buffer; 0 means no payload, though the flags
  // may still matter.
  OMX_U32 nFilledLen;
  OMX_U32 nOffset;
  OMX_PTR pAppPrivate;
  OMX_PTR pPlatformPrivate;  // the port that owns the header
  OMX_PTR pInputPortPrivate;
  OMX_PTR pOutputPortPrivate;
  // Null when the buffer carries no mark.
  OMX_HANDLETYPE hMarkTargetComponent;
  OMX_PTR pMarkData;
  OMX_U32 nTickCount;
  OMX_TICKS nTimeStamp;  // microseconds
  OMX_U32 nFlags;
  // These two hold port numbers, while the private pointers above belong to the ports on each
  // side.
  OMX_U32 nOutputPortIndex;
  OMX_U32 nInputPortIndex;
  // This system's words. Always use them by name.
  OMX_U32 nEndOfStreamData;  // copied with the EOS flag; data 1 of the sink's buffer-flag event
  OMX_U32 nDecodeMode;       // OMX_DECODE_MODE_JAPAN or OMX_DECODE_MODE_OTHER (the country word)
  OMX_U32 nDecoderIndex;     // OMX_DECODER_MAIN or OMX_DECODER_SUB
  OMX_U32 nPacketFlags;      // per-packet flags from the demux (non-zero: discontinuity)
  OMX_U32 nFrameIndex;       // frame index within the input buffer (audio decoder)
  OMX_U32 nSpareWords[OMX_BUFFERHEADER_SPARE_WORDS];
};

// ---------------------------------------------------------------------------
// Callbacks and the component handle
// ---------------------------------------------------------------------------
struct OMX_CALLBACKTYPE {
  // The application's side of the interface. Each call gets back the pAppData registered with the
  // callbacks, which is how one function can serve several components.
  OMX_ERRORTYPE(*EventHandler)
  (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
   OMX_U32 nData2, OMX_PTR pEventData);
  // Returns a buffer handed over with EmptyThisBuffer, once the component has consumed it.
  OMX_ERRORTYPE(*EmptyBufferDone)
  (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
  // Returns a buffer handed over with FillThisBuffer; nFilledLen tells how much was written.
  OMX_ERRORTYPE(*FillBufferDone)
  (OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE* pBuffer);
};

// An object built from a data head and a table of functions. The handle is the address of this
// record, and each function gets it again as its first argument, as the OMX_ shorthands do.
struct OMX_COMPONENTTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  // For the component's own data; pApplicationPrivate next to it is for the application.
  OMX_PTR pComponentPrivate;
  OMX_PTR pApplicationPrivate;
  OMX_ERRORTYPE(*GetComponentVersion)
  (OMX_HANDLETYPE hComponent, OMX_STRING pComponentName, OMX_VERSIONTYPE* pComponentVersion,
   OMX_VERSIONTYPE* pSpecVersion, OMX_UUIDTYPE* pComponentUUID);
  // Commands finish asynchronously: the return value tells whether the command was accepted, and
  // completion arrives as OMX_EventCmdComplete.
  OMX_ERRORTYPE(*SendCommand)
  (OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam1, OMX_PTR pCmdData);
  OMX_ERRORTYPE(*GetParameter)
  (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pComponentParameterStructure);
  OMX_ERRORTYPE(*SetParameter)
  (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentParameterStructure);
  OMX_ERRORTYPE(*GetConfig)
  (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
  OMX_ERRORTYPE(*SetConfig)
  (OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pComponentConfigStructure);
  OMX_ERRORTYPE(*GetExtensionIndex)
  (OMX_HANDLETYPE hComponent, OMX_STRING cParameterName, OMX_INDEXTYPE* pIndexType);
  OMX_ERRORTYPE (*GetState)(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
  // Called once on each side of a tunnel, with its own port first and the peer's second. A null
  // hTunneledComp takes the tunnel down.
  OMX_ERRORTYPE(*ComponentTunnelRequest)
  (OMX_HANDLETYPE hComp, OMX_U32 nPort, OMX_HANDLETYPE hTunneledComp, OMX_U32 nTunneledPort,
   OMX_TUNNELSETUPTYPE* pTunnelSetup);
  // The caller supplies the memory here; with AllocateBuffer the component provides it. In both
  // cases the component creates the header and returns it through the first pointer.
  OMX_ERRORTYPE(*UseBuffer)
  (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
   OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8* pBuffer);
  OMX_ERRORTYPE(*AllocateBuffer)
  (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBuffer, OMX_U32 nPortIndex,
   OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
  // Needed for each header from UseBuffer or AllocateBuffer, whoever provided the memory.
  OMX_ERRORTYPE(*FreeBuffer)
  (OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBuffer);
  // Hands a full buffer to an input port; FillThisBuffer hands an empty one to an output port.
  OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
  OMX_ERRORTYPE (*FillThisBuffer)(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer);
  OMX_ERRORTYPE(*SetCallbacks)
  (OMX_HANDLETYPE hComponent, OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData);
  OMX_ERRORTYPE (*ComponentDeInit)(OMX_HANDLETYPE hComponent);
  OMX_ERRORTYPE(*UseEGLImage)
  (OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
   OMX_PTR pAppPrivate, void* eglImage);
  // Called with nIndex rising from 0 until it returns OMX_ErrorNoMore.
  OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_HANDLETYPE hComponent, OMX_U8* cRole, OMX_U32 nIndex);
};
// Checks that exactly 18 pointer-sized slots follow the data head, without padding. On a 64-bit
// host that is 24 + 18 * 8 = 168 bytes. Adding or removing a function breaks the build until the
// count here is changed as well.
static_assert(offsetof(OMX_COMPONENTTYPE, GetComponentVersion) + 18 * sizeof(void*) ==
              sizeof(OMX_COMPONENTTYPE));
