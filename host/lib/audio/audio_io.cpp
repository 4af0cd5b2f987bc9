/*
 * Turns audio files and in-memory samples into planar blocks for a caller, and writes audio and
 * text output so that the final path only changes once the whole output is on hand. Reading starts
 * by checking the file and refusing what is truncated; the source then hands out blocks in order,
 * keeping its own position between calls. Writing goes to a temporary file beside the target,
 * which commit renames into place and which the destructor removes if commit was never reached or
 * failed. Nearly all failures surface as HostError with the path in the text, so callers need no
 * return codes.
 */
#include "audio_io.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "hosted_plugin.h"

namespace brimtone::host {

namespace {

// Bytes per frame of an uncompressed sample type, or 0.
std::int64_t bytesPerFrame(const SF_INFO& info) {
    std::int64_t bytes = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: bytes = 1; break;
        case SF_FORMAT_PCM_16: bytes = 2; break;
        case SF_FORMAT_PCM_24: bytes = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: bytes = 4; break;
        case SF_FORMAT_DOUBLE: bytes = 8; break;
        // Types without a fixed size per sample give 0, which sends promisedFrames to its scaled
        // estimate.
        default: return 0;
    }
    // One sample's bytes times the channels: 24-bit stereo gives 3 * 2 = 6.
    return bytes * info.channels;
}

// How many frames the header of a file cut short promises, from what
// libsndfile noted while reading the header ("data : 119908 (should be 16)"
// for WAV, "SSND : ..." for AIFF, whose chunk starts with 8 bytes of offset
// and block size), or -1 when it noted nothing of the kind. A file of its
// header alone (no frame at all) is cut short too.
std::int64_t promisedFrames(SNDFILE* file, const SF_INFO& info) {
    // Zeroed, so that the searches below find a terminated string even if nothing is written to
    // it.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const struct {
        const char* chunk;
        long long before;  // bytes of the chunk ahead of the samples
    } chunks[] = {{"\ndata : ", 0}, {"\n SSND : ", 8}, {"\nSSND : ", 8}};
    for (const auto& [chunk, before] : chunks) {
        const char* at = std::strstr(log, chunk);
        if (!at) continue;
        char* end = nullptr;
        // The number's end is kept because the "(should be ...)" remark is looked for right behind
        // it.
        const long long promised = std::strtoll(at + std::strlen(chunk), &end, 10);
        long long present = 0;
        // A chunk logged without the remark has the length it claims, so the search goes on with
        // the next spelling.
        if (std::sscanf(end, " (should be %lld)", &present) != 1) continue;
        if (promised <= present) return -1;
        const std::int64_t frameBytes = bytesPerFrame(info);
        // With the log line quoted above and 16-bit stereo, 119908 / 4 = 29977 frames are
        // promised. The lower bound of 0 covers an SSND chunk that claims fewer than its 8 leading
        // bytes.
        if (frameBytes > 0) return std::max<std::int64_t>(promised - before, 0) / frameBytes;
        // A compressed type: the frames the bytes present hold, scaled.
        if (present - before <= 0 || info.frames <= 0) return -1;
        // If 500 bytes present decode to 1000 frames and the header promises 2000 bytes, the
        // answer is 2000 * 1000 / 500 = 4000. It is an estimate, as compressed frames need not be
        // equally large.
        return static_cast<std::int64_t>(static_cast<double>(promised - before) * static_cast<double>(info.frames) /
                                         static_cast<double>(present - before));
    }
    return -1;
}

std::string cutShort(const std::string& path, std::int64_t promised, std::int64_t found) {
    return "input '" + path + "' is cut short: its header promises " + std::to_string(promised) +
           " frames, the file holds " + std::to_string(found);
}

// Owns the libsndfile handle from construction to destruction; copying is ruled out because two
// owners would close it twice. One template serves both precisions, each with its own scratch
// buffer that keeps its capacity from block to block.
class FileSource : public AudioSource {
public:
    FileSource(SNDFILE* openFile, const SF_INFO& fileInfo, std::string filePath)
        : file(openFile), info(fileInfo), path(std::move(filePath)) {}
    ~FileSource() override { sf_close(file); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int channels() const override { return info.channels; }
    int sampleRate() const override { return info.samplerate; }
    std::int64_t frames() const override { return info.frames; }
    int format() const override { return info.format; }
    std::int64_t read(float* const* planar, std::int64_t count) override { return readAs(planar, count, floatFrames); }
    std::int64_t read(double* const* planar, std::int64_t count) override {
        return readAs(planar, count, doubleFrames);
    }

private:
    template <typename T>
    std::int64_t readAs(T* const* planar, std::int64_t count, std::vector<T>& interleaved) {
        const auto channelCount = static_cast<std::size_t>(info.channels);
        // Room for the full request, since how many frames come back is known only after the read.
        interleaved.resize(static_cast<std::size_t>(count) * channelCount);
        std::int64_t got = 0;
        if constexpr (sizeof(T) == sizeof(float)) {
            got = sf_readf_float(file, interleaved.data(), count);
        } else {
            got = sf_readf_double(file, interleaved.data(), count);
        }
        // A read error counts as no frames, so before the promised end it is reported below as a
        // file cut short.
        if (got < 0) got = 0;
        // Getting 0 frames is the normal end only once all of info.frames were delivered. The
        // count asked for must therefore be positive until then: a request for 0 frames midway
        // would throw here too.
        if (got == 0 && position < info.frames) {
            // A decoder that stops early (a FLAC stream cut off) or a header
            // that promised more than the file holds.
            throw HostError(cutShort(path, info.frames, position));
        }
        position += got;
        for (std::size_t c = 0; c < channelCount; ++c) {
            T* to = planar[c];
            // Frame i of channel c sits at i * channelCount + c; in stereo, the right sample of
            // frame 3 is at 7. Only the first `got` samples of each channel are written, the rest
            // of the caller's buffer stays as it was.
            for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) to[i] = interleaved[i * channelCount + c];
        }
        return got;
    }

    SNDFILE* file;
    SF_INFO info;
    std::string path;
    // Counted in frames, unlike the sample position of MemorySource.
    std::int64_t position = 0;
    std::vector<float> floatFrames;
    std::vector<double> doubleFrames;
};

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/a.wav" the part before the slash is empty, which would not name the root.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The handle belongs to this function until FileSource takes it at the end, so each refusal after
// sf_open closes it before throwing.
std::unique_ptr<AudioSource> openAudioFile(const std::string& path) {
    struct stat status {};
    // Asked first so that a missing or unreachable file is reported with the system's own reason.
    if (::stat(path.c_str(), &status) != 0) {
        throw HostError("cannot open input '" + path + "': " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) throw HostError("cannot read input '" + path + "': is a directory");
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Without a handle, libsndfile keeps the reason for a failed open globally, hence the null
    // argument.
    if (!file) throw HostError("cannot read input '" + path + "': " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2) {
        sf_close(file);
        throw HostError("input '" + path + "' has " + std::to_string(info.channels) +
                        " channels; only mono and stereo are supported");
    }
    if (info.samplerate <= 0) {
        sf_close(file);
        throw HostError("input '" + path + "' has no valid sample rate");
    }
    const std::int64_t promised = promisedFrames(file, info);
    // The -1 for "nothing noted" never exceeds the frame count, so such files pass.
    if (promised > info.frames) {
        sf_close(file);
        throw HostError(cutShort(path, promised, info.frames));
    }
    // Floating-point files read as they are; integer files scale to +-1.0.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    return std::make_unique<FileSource>(file, info, path);
}

MemorySource::MemorySource(std::vector<double> interleaved, int channels, int sampleRate)
    : samples(std::move(interleaved)), channelCount(channels), rate(sampleRate) {}

std::int64_t MemorySource::frames() const {
    // A trailing partial frame is not counted: 7 samples in stereo make 3 frames. The channel
    // count must not be 0.
    return static_cast<std::int64_t>(samples.size() / static_cast<std::size_t>(channelCount));
}

template <typename T>
std::int64_t MemorySource::readAs(T* const* planar, std::int64_t count) {
    const auto stride = static_cast<std::size_t>(channelCount);
    const std::size_t framesLeft = (samples.size() - position) / stride;
    // A negative count reads as 0, and a request past the end is shortened: with 10 stereo samples
    // and position 6, asking for 5 frames yields 2 and moves the position to 10. At the end it
    // returns 0 and does not throw.
    const std::size_t got = std::min(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), framesLeft);
    for (std::size_t c = 0; c < stride; ++c) {
        for (std::size_t i = 0; i < got; ++i) planar[c][i] = static_cast<T>(samples[position + i * stride + c]);
    }
    position += got * stride;
    return static_cast<std::int64_t>(got);
}

std::int64_t MemorySource::read(float* const* planar, std::int64_t count) { return readAs(planar, count); }
std::int64_t MemorySource::read(double* const* planar, std::int64_t count) { return readAs(planar, count); }

// Creates the temporary file in the target's own directory, because rename cannot move a file
// across filesystems.
PendingFile::PendingFile(const std::string& path) : finalPath(path) {
    struct stat status {};
    // Found out now, before any work is done, and not at the rename in commit.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw HostError("output '" + path + "' is a directory");
    }
    // For "out/a.wav" the pattern is "out/.a.wav.partial-XXXXXX".
    std::string pattern = directoryOf(path) + "/." + baseName(path) + ".partial-XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd = ::mkstemp(buffer.data());
    if (fd < 0) throw HostError("cannot write output '" + path + "': " + std::strerror(errno));
    tempPath = buffer.data();
    // mkstemp creates the file for its owner only; give it the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

PendingFile::~PendingFile() {
    if (committed) return;
    if (fd >= 0) ::close(fd);
    ::unlink(tempPath.c_str());
}

// Pass true when something else has closed the descriptor already, as sf_close does for
// AudioFileWriter.
void PendingFile::commit(bool alreadyClosed) {
    if (!alreadyClosed && fd >= 0 && ::close(fd) != 0) {
        // A descriptor is not closed again after a failed close, so the destructor must only
        // unlink.
        fd = -1;
        throw HostError("cannot write output '" + finalPath + "': " + std::strerror(errno));
    }
    fd = -1;
    if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        throw HostError("cannot write output '" + finalPath + "': " + std::strerror(errno));
    }
    // Set last: if the rename fails, the destructor still removes the temporary file.
    committed = true;
}

AudioFileWriter::AudioFileWriter(const std::string& outputPath, int format, int channels, int sampleRate)
    : pending(outputPath), path(outputPath) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    if (!sf_format_check(&info)) {
        throw HostError("cannot write output '" + path + "' in the input's format with " +
                        std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
                        " Hz; try --format float");
    }
    file = sf_open_fd(pending.descriptor(), SFM_WRITE, &info, SF_TRUE);
    if (!file) throw HostError("cannot write output '" + path + "': " + sf_strerror(nullptr));
    // SF_TRUE above makes sf_close close the descriptor, so the pending file must not close it as
    // well.
    pending.releaseDescriptor();
    // No PEAK chunk: it carries the time of writing, and the same render must
    // give the same bytes every time.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Integer formats: clip instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Still open here only if commit was not reached. The handle closes first, then the pending member
// is destroyed and removes the partial file.
AudioFileWriter::~AudioFileWriter() {
    if (file) sf_close(file);
}

template <typename T>
void AudioFileWriter::writeAs(const T* const* planar, int channels, std::int64_t frames, std::vector<T>& interleaved) {
    const auto channelCount = static_cast<std::size_t>(channels);
    // The channel count must be the one the file was opened with, since libsndfile takes frames
    // times its own count from this buffer.
    interleaved.resize(static_cast<std::size_t>(frames) * channelCount);
    for (std::size_t c = 0; c < channelCount; ++c) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) interleaved[i * channelCount + c] = planar[c][i];
    }
    sf_count_t written = 0;
    if constexpr (sizeof(T) == sizeof(float)) {
        written = sf_writef_float(file, interleaved.data(), frames);
    } else {
        written = sf_writef_double(file, interleaved.data(), frames);
    }
    // A short write, for instance on a full disk, is a failure and is not retried.
    if (written != frames) throw HostError("cannot write output '" + path + "': " + sf_strerror(file));
}

void AudioFileWriter::write(const float* const* planar, int channels, std::int64_t frames) {
    writeAs(planar, channels, frames, floatFrames);
}

void AudioFileWriter::write(const double* const* planar, int channels, std::int64_t frames) {
    writeAs(planar, channels, frames, doubleFrames);
}

void AudioFileWriter::commit() {
    // Closing completes the header and can still fail, so its status decides whether the file may
    // take the final name. The handle is cleared before any throw, or the destructor would close
    // it again.
    const int status = sf_close(file);
    file = nullptr;
    if (status != 0) throw HostError("cannot write output '" + path + "': " + sf_error_number(status));
    pending.commit(true);
}

void writeTextFile(const std::string& path, const std::string& text) {
    PendingFile pending(path);
    std::size_t written = 0;
    // write may take only part of the text, so it resumes after the bytes already taken; an
    // interrupted call is repeated. A throw leaves the target untouched, as the pending file goes
    // out of scope uncommitted.
    while (written < text.size()) {
        const ssize_t n = ::write(pending.descriptor(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw HostError("cannot write '" + path + "': " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    pending.commit();
}

}  // namespace brimtone::host
