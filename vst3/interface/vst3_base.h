// The base of our VST3 interface layer: the plain types, the result codes,
// interface identifiers, FUnknown, IPluginBase, IBStream and the plug-in
// factory (versions 1 to 3). Written from the published interface
// description: record layouts, method order and identifier values follow it;
// the declarations are our own.
#pragma once

#include <array>
#include <cstdint>

// The calling convention of every interface method and entry point: stdcall
// on 32-bit Windows. On x86-64 every platform has one convention, so the
// attribute is left out there (compilers would only warn that they ignore it).
#if defined(_WIN32) && !defined(_WIN64)
#define BRIMTONE_VST3_CALL __stdcall
#else
#define BRIMTONE_VST3_CALL
#endif

namespace brimtone::vst3 {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = std::int32_t;
using TBool = std::uint8_t;
using char8 = char;
using char16 = char16_t;
// A UTF-16 string in a fixed buffer of 128 units, NUL-terminated.
using String128 = char16[128];
// A 16-byte identifier as the interfaces pass it: a pointer to its first byte.
using TuidRef = const char8*;
using FIDString = const char8*;

// Result codes. Windows uses the COM values; every other platform small
// integers.
#if defined(_WIN32)
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

// A 16-byte identifier, written as four 32-bit numbers. Windows lays the
// first number and the two halves of the second out least significant byte
// first (the COM GUID layout); every other platform keeps all four numbers
// most significant byte first.
struct Uid {
    std::array<char8, 16> bytes;

    constexpr const char8* data() const noexcept { return bytes.data(); }
};

constexpr char8 byteOf(uint32 value, int shift) noexcept {
    return static_cast<char8>(static_cast<uint8>((value >> shift) & 0xFFu));
}

constexpr Uid makeUid(uint32 a, uint32 b, uint32 c, uint32 d) noexcept {
#if defined(_WIN32)
    return Uid{{byteOf(a, 0), byteOf(a, 8), byteOf(a, 16), byteOf(a, 24),
                byteOf(b, 16), byteOf(b, 24), byteOf(b, 0), byteOf(b, 8),
                byteOf(c, 24), byteOf(c, 16), byteOf(c, 8), byteOf(c, 0),
                byteOf(d, 24), byteOf(d, 16), byteOf(d, 8), byteOf(d, 0)}};
#else
    return Uid{{byteOf(a, 24), byteOf(a, 16), byteOf(a, 8), byteOf(a, 0),
                byteOf(b, 24), byteOf(b, 16), byteOf(b, 8), byteOf(b, 0),
                byteOf(c, 24), byteOf(c, 16), byteOf(c, 8), byteOf(c, 0),
                byteOf(d, 24), byteOf(d, 16), byteOf(d, 8), byteOf(d, 0)}};
#endif
}

// True when the 16 bytes at `id` are `uid`. A null `id` matches nothing.
inline bool sameUid(TuidRef id, const Uid& uid) noexcept {
    if (id == nullptr) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        if (id[i] != uid.bytes[static_cast<std::size_t>(i)]) {
            return false;
        }
    }
    return true;
}

// Interface identifiers of the base interfaces.
inline constexpr Uid kFUnknownIid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid kIPluginBaseIid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid kIBStreamIid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid kIPluginFactoryIid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kIPluginFactory2Iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid kIPluginFactory3Iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

// Every interface starts with these three methods.
class FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL queryInterface(TuidRef iid, void** object) = 0;
    virtual uint32 BRIMTONE_VST3_CALL addRef() = 0;
    virtual uint32 BRIMTONE_VST3_CALL release() = 0;

protected:
    ~FUnknown() = default;
};

class IPluginBase : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL initialize(FUnknown* context) = 0;
    virtual tresult BRIMTONE_VST3_CALL terminate() = 0;

protected:
    ~IPluginBase() = default;
};

// A byte stream the host hands over for saving and loading state.
enum StreamSeekMode : int32 { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

class IBStream : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult BRIMTONE_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult BRIMTONE_VST3_CALL seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult BRIMTONE_VST3_CALL tell(int64* pos) = 0;

protected:
    ~IBStream() = default;
};

// What the factory says about its maker.
struct FactoryInfo {
    enum Flags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

inline constexpr int32 kManyInstances = 0x7FFFFFFF;
// The category of a class that is a processor component.
inline constexpr const char8* kAudioModuleClass = "Audio Module Class";
inline constexpr const char8* kComponentControllerClass = "Component Controller Class";

struct ClassInfo {
    char8 cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

struct ClassInfo2 {
    char8 cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

struct ClassInfoW {
    char8 cid[16];
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult BRIMTONE_VST3_CALL getFactoryInfo(FactoryInfo* info) = 0;
    virtual int32 BRIMTONE_VST3_CALL countClasses() = 0;
    virtual tresult BRIMTONE_VST3_CALL getClassInfo(int32 index, ClassInfo* info) = 0;
    virtual tresult BRIMTONE_VST3_CALL createInstance(FIDString cid, FIDString iid, void** object) = 0;

protected:
    ~IPluginFactory() = default;
};

class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult BRIMTONE_VST3_CALL getClassInfo2(int32 index, ClassInfo2* info) = 0;

protected:
    ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult BRIMTONE_VST3_CALL getClassInfoUnicode(int32 index, ClassInfoW* info) = 0;
    virtual tresult BRIMTONE_VST3_CALL setHostContext(FUnknown* context) = 0;

protected:
    ~IPluginFactory3() = default;
};

// The module's entry points, as a host looks them up.
extern "C" {
using GetPluginFactoryProc = IPluginFactory* (BRIMTONE_VST3_CALL*)();
using ModuleEntryProc = bool (*)(void* sharedLibraryHandle);
using ModuleExitProc = bool (*)();
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();
}

}  // namespace brimtone::vst3
