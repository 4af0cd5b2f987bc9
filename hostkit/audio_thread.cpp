/*
 * Keeps one flag per thread, which a scope sets when built and clears when destroyed, for
 * insideAudioCall() to read.
 */
#include "hostkit/audio_thread.h"

namespace brimtone::hostkit {

namespace {
thread_local bool tInsideAudioCall = false;
}  // namespace

AudioCallScope::AudioCallScope() noexcept { tInsideAudioCall = true; }
AudioCallScope::~AudioCallScope() { tInsideAudioCall = false; }

bool insideAudioCall() noexcept { return tInsideAudioCall; }

}  // namespace brimtone::hostkit
