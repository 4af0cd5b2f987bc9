// Marks the thread that is inside a plug-in's audio call (process, run), so
// that what the plug-in does there can be told from what it does elsewhere:
// the VST 2.4 host answers its process level by it, and the allocation watch
// (alloc_watch.h) counts only what happens inside.
#pragma once

namespace brimtone::hostkit {

// The current thread is inside an audio call for the scope's lifetime.
class AudioCallScope {
public:
    AudioCallScope() noexcept;
    ~AudioCallScope();
    AudioCallScope(const AudioCallScope&) = delete;
    AudioCallScope& operator=(const AudioCallScope&) = delete;
};

bool insideAudioCall() noexcept;

}  // namespace brimtone::hostkit
