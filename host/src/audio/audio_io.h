// Audio sources for rendering (a file read through libsndfile, or a signal
// held in memory) and an output file that appears only once it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace brimtone::host {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual int channels() const = 0;
    virtual int sampleRate() const = 0;
    virtual std::int64_t frames() const = 0;
    // libsndfile format code of the source, or 0 when it is not a file.
    virtual int format() const = 0;
    // Read up to `count` interleaved frames; returns the frames read.
    virtual std::int64_t read(float* interleaved, std::int64_t count) = 0;
    virtual std::int64_t read(double* interleaved, std::int64_t count) = 0;
};

// Opens any file libsndfile reads, mono or stereo. Throws HostError.
std::unique_ptr<AudioSource> openAudioFile(const std::string& path);

// Interleaved samples held in memory.
class MemorySource : public AudioSource {
public:
    MemorySource(std::vector<double> interleaved, int channelCount, int rate);
    int channels() const override { return channelCount; }
    int sampleRate() const override { return rate; }
    std::int64_t frames() const override;
    int format() const override { return 0; }
    std::int64_t read(float* interleaved, std::int64_t count) override;
    std::int64_t read(double* interleaved, std::int64_t count) override;

private:
    template <typename T>
    std::int64_t readAs(T* interleaved, std::int64_t count);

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

class AudioFileWriter {
public:
    // `format` is a libsndfile format code; throws HostError when libsndfile
    // cannot write it with this channel count and rate.
    AudioFileWriter(const std::string& path, int format, int channels, int sampleRate);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void write(const float* interleaved, std::int64_t frames);
    void write(const double* interleaved, std::int64_t frames);
    void commit();

private:
    PendingFile pending;
    sf_private_tag* file = nullptr;
    std::string path;
};

// Writes text through a PendingFile.
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace brimtone::host
