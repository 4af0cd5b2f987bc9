// The plug-in core as the browser sees it: a handful of C functions that a
// WebAssembly module exports, with no JavaScript runtime around them.
//
// An instance owns four planar channel buffers of maxFrames samples (room
// for doubles, so each holds floats or doubles). The caller writes the input
// into buffers 0 (left) and 1 (right), calls a process function, and reads
// the output from buffers 2 (left) and 3 (right). A mono input is buffer 0
// alone; it feeds both channels of the renderer and the output is the
// render's left channel, in buffer 2.
//
// Every function answers a bad call (an unknown or freed handle, a block
// longer than the buffers, a channel count other than 1 or 2, a state size
// past its buffer) with a negative error code, or 0 where it answers an
// offset (NaN where it answers a number of dB), instead of trapping or
// touching memory outside the instance; none
// of them allocates except create. A freed handle stays unknown when its
// slot is taken by a later instance.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum BrimtoneWebPlugin { kBrimtoneWebBrimtone = 0, kBrimtoneWebSteady = 1 };

enum BrimtoneWebError {
    kBrimtoneWebOk = 0,
    kBrimtoneWebBadHandle = -1,
    kBrimtoneWebBadArgument = -2,
    kBrimtoneWebNoMemory = -3,
    kBrimtoneWebTooMany = -4,
};

// A new instance of `plugin` with buffers of maxFrames (1 to 65536)
// samples: a handle above 0, or an error code.
int32_t brimtone_create(int32_t plugin, int32_t maxFrames);
int32_t brimtone_free(int32_t handle);

// Takes "Dry/Wet" as hosts give it: below 0 or NaN gives 0, above 1 gives 1.
int32_t brimtone_set_dry_wet(int32_t handle, float value);
float brimtone_get_dry_wet(int32_t handle);
int32_t brimtone_reset(int32_t handle);
// Frames between an input frame and its output: 0, or Steady's fixed block.
int32_t brimtone_latency(int32_t handle);
int32_t brimtone_max_frames(int32_t handle);

// Where channel buffer `index` (0 to 3) is, as a byte offset into the
// module's memory, or 0 for a bad call.
uint32_t brimtone_buffer(int32_t handle, int32_t index);

// Renders n frames (0 to maxFrames) of `channels` (1 or 2) input channels.
int32_t brimtone_process_f32(int32_t handle, int32_t channels, int32_t n);
int32_t brimtone_process_f64(int32_t handle, int32_t channels, int32_t n);

// The four-byte state: brimtone_save_state writes it at brimtone_state_buffer
// and answers its size; brimtone_load_state takes `size` bytes from there
// (fewer than four change nothing and answer kBrimtoneWebBadArgument).
uint32_t brimtone_state_buffer(int32_t handle);
int32_t brimtone_save_state(int32_t handle);
int32_t brimtone_load_state(int32_t handle, int32_t size);

// The gain meter after the last process call, in dB (-96 to +96), as the
// plug-in's formats report it: `which` 0 is the left channel's gain, 1 the
// right's, 2 the one value for both (the channel that changes the level
// more). 0 dB before the first block and after a reset. NaN for a bad
// handle or `which`. Reads one word the process call wrote: no allocation.
enum BrimtoneWebMeter { kBrimtoneWebMeterLeft = 0, kBrimtoneWebMeterRight = 1, kBrimtoneWebMeterBoth = 2 };
float brimtone_gain_db(int32_t handle, int32_t which);

// Loudness (EBU R 128) of a stream of planar float frames, measured in the
// module as plughost measures a render's input and output: a measure of
// `channels` (1 or 2) at sampleRate (8000 to 384000 Hz) with buffers of
// maxFrames (1 to 65536) floats, a handle above 0 or an error code. The
// caller writes frames into brimtone_loudness_buffer(measure, channel) and
// adds n of them at a time. brimtone_loudness_figure answers
// kBrimtoneWebLoudness...: integrated loudness (LUFS, -infinity for
// silence), loudness range (LU), true peak (dBTP, -infinity for digital
// silence), and how many samples were NaN or infinite (measured as
// silence); NaN for a bad call. Only create allocates.
enum BrimtoneWebLoudnessFigure {
    kBrimtoneWebLoudnessIntegrated = 0,
    kBrimtoneWebLoudnessRange = 1,
    kBrimtoneWebLoudnessTruePeak = 2,
    kBrimtoneWebLoudnessNonFinite = 3,
};
int32_t brimtone_loudness_create(int32_t sampleRate, int32_t channels, int32_t maxFrames);
int32_t brimtone_loudness_free(int32_t measure);
uint32_t brimtone_loudness_buffer(int32_t measure, int32_t channel);
int32_t brimtone_loudness_add(int32_t measure, int32_t n);
double brimtone_loudness_figure(int32_t measure, int32_t which);

#ifdef __cplusplus
}
#endif
