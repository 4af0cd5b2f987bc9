// What the end-to-end tests of plughost share: running the program,
// scratch directories, and generated audio files.
#pragma once

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostkit/signals.h"

namespace brimtone::test {

namespace fs = std::filesystem;

inline const std::string kHost = PLUGHOST_PATH;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own empty directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "plughost-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
        dir = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return dir / name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

inline RunResult runHost(const std::vector<std::string>& args, const TempDir& scratch) {
    std::string command = quote(kHost);
    for (const auto& a : args) command += " " + quote(a);
    const fs::path out = scratch.dir / ".stdout";
    const fs::path err = scratch.dir / ".stderr";
    command += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
    RunResult result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = readText(out);
    result.err = readText(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

// ---------------------------------------------------------------------------
// Files

// Loud, quiet (near the substitution threshold and above it) and silent
// stretches, so every branch of the renderer is exercised.
inline std::vector<double> testSignal(std::size_t frames, int channel) {
    std::vector<double> s(frames);
    hostkit::Lcg32 noise(12345u + static_cast<std::uint32_t>(channel));
    for (std::size_t i = 0; i < frames; ++i) {
        const double n = noise.nextUnit();
        const double t = static_cast<double>(i);
        double v = 0.6 * std::sin(t * (0.031 + 0.007 * channel)) + 0.05 * n;
        const double position = t / static_cast<double>(frames);
        if (position > 0.3 && position < 0.45) v *= 1e-3;
        if (position >= 0.45 && position < 0.55) v *= 1e-9;
        if (position >= 0.55 && position < 0.65) v = 0.0;
        s[i] = v;
    }
    return s;
}

// Writes channels of samples with libsndfile; returns the values as the
// file holds them (rounded to the file's sample type).
template <typename T>
std::vector<std::vector<T>> writeAudio(const fs::path& path, int format, const std::vector<std::vector<double>>& channels,
                                       int rate = 48000) {
    SF_INFO info{};
    info.format = format;
    info.channels = static_cast<int>(channels.size());
    info.samplerate = rate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(std::string("cannot write test file: ") + sf_strerror(nullptr));
    const std::size_t frames = channels[0].size();
    std::vector<double> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    }
    sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    std::vector<std::vector<T>> held(channels.size(), std::vector<T>(frames));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        for (std::size_t i = 0; i < frames; ++i) held[c][i] = static_cast<T>(channels[c][i]);
    }
    return held;
}

struct AudioFile {
    SF_INFO info{};
    std::vector<std::vector<double>> channels;
};

inline AudioFile readAudio(const fs::path& path) {
    AudioFile audio;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &audio.info);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    const auto frames = static_cast<std::size_t>(audio.info.frames);
    const auto channels = static_cast<std::size_t>(audio.info.channels);
    std::vector<double> interleaved(frames * channels);
    sf_readf_double(file, interleaved.data(), audio.info.frames);
    sf_close(file);
    audio.channels.assign(channels, std::vector<double>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) audio.channels[c][i] = interleaved[i * channels + c];
    }
    return audio;
}

// Samples whose bits differ between two renders (-0 and +0 differ, NaNs
// differ by their payloads), over the channels and frames both have; a
// difference in channel or frame count is a test failure.
inline std::size_t differingSamples(const AudioFile& a, const AudioFile& b) {
    EXPECT_EQ(a.channels.size(), b.channels.size());
    std::size_t differing = 0;
    for (std::size_t c = 0; c < std::min(a.channels.size(), b.channels.size()); ++c) {
        EXPECT_EQ(a.channels[c].size(), b.channels[c].size()) << "channel " << c;
        for (std::size_t i = 0; i < std::min(a.channels[c].size(), b.channels[c].size()); ++i) {
            if (std::memcmp(&a.channels[c][i], &b.channels[c][i], sizeof(double)) != 0) ++differing;
        }
    }
    return differing;
}

// Renders `in` through each plug-in in turn with the same options
// (`plughost render <plug-in> <in> <out> options...`) and reads the outputs
// back, in order. A run that fails is reported as a test failure with its
// error text and leaves the result short, so callers assert its size.
inline std::vector<AudioFile> renderThroughEach(const std::vector<std::string>& plugins, const fs::path& in,
                                                const std::vector<std::string>& options, const TempDir& dir) {
    std::vector<AudioFile> renders;
    for (const std::string& plugin : plugins) {
        const fs::path out = dir / ("out" + std::to_string(renders.size()) + ".wav");
        std::vector<std::string> args = {"render", plugin, in.string(), out.string()};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = runHost(args, dir);
        if (r.status != 0) {
            ADD_FAILURE() << "plughost render " << plugin << " exited with " << r.status << ": " << r.err;
            return renders;
        }
        renders.push_back(readAudio(out));
    }
    return renders;
}

}  // namespace brimtone::test
