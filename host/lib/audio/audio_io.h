// Audio sources for rendering (a file read through libsndfile, or a signal
// held in memory) and an output file that appears only once it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/render_loop.h"

struct sf_private_tag;

namespace brimtone::host {

// Opens any file libsndfile reads, mono or stereo. Throws HostError, also
// from read() when the file ends before the frames its header promises.
std::unique_ptr<AudioSource> openAudioFile(const std::string& path);

// Interleaved samples held in memory.
class MemorySource : public AudioSource {
public:
    MemorySource(std::vector<double> interleaved, int channelCount, int rate);
    int channels() const override { return channelCount; }
    int sampleRate() const override { return rate; }
    std::int64_t frames() const override;
    std::int64_t read(float* const* planar, std::int64_t count) override;
    std::int64_t read(double* const* planar, std::int64_t count) override;

private:
    template <typename T>
    std::int64_t readAs(T* const* planar, std::int64_t count);

    std::vector<double> samples;
    int channelCount;
    int rate;
    std::size_t position = 0;
};

// Writes to a temporary file beside `path` and renames it to `path` in
// commit(). Destroyed without commit(), it removes the temporary file, so a
// failed render leaves nothing under the final name.
class PendingFile {
public:
    explicit PendingFile(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int descriptor() const noexcept { return fd; }
    const std::string& temporaryPath() const noexcept { return tempPath; }
    // Closes the descriptor (unless `alreadyClosed`) and renames into place.
    void commit(bool alreadyClosed = false);
    void releaseDescriptor() noexcept { fd = -1; }

private:
    std::string finalPath;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};

class AudioFileWriter : public AudioSink {
public:
    // `format` is a libsndfile format code; throws HostError when libsndfile
    // cannot write it with this channel count and rate.
    AudioFileWriter(const std::string& path, int format, int channels, int sampleRate);
    ~AudioFileWriter() override;
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void write(const float* const* planar, int channels, std::int64_t frames) override;
    void write(const double* const* planar, int channels, std::int64_t frames) override;
    void commit();

private:
    template <typename T>
    void writeAs(const T* const* planar, int channels, std::int64_t frames, std::vector<T>& interleaved);

    PendingFile pending;
    sf_private_tag* file = nullptr;
    std::string path;
    std::vector<float> floatFrames;
    std::vector<double> doubleFrames;
};

// Writes text through a PendingFile.
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace brimtone::host
