// plughost edit: the plug-in's own editor in a window of plughost's, with
// audio playing through the plug-in in a loop at real-time pace on an audio
// thread of plughost's (no sound device: the output goes nowhere unless
// --out names a file), printing each edit and the meter about ten times a
// second. The line format is documented in host/README.md; tests parse it.
// On Windows (where Debian packages no libsndfile for MinGW) it plays the
// built-in demo only and writes no file: FILE and --out are refused there in
// one line.
#if defined(_WIN32)
#define BRIMTONE_EDIT_AUDIO_FILES 0
#else
#define BRIMTONE_EDIT_AUDIO_FILES 1
#include <sndfile.h>
#endif
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if BRIMTONE_EDIT_AUDIO_FILES
#include "audio/audio_io.h"
#endif
#include "commands/commands.h"
#include "hosted_plugin.h"
#include "hostkit/host_window.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/run_loop.h"
#include "hostkit/signals.h"
#include "render/render_loop.h"

namespace brimtone::host {

namespace {

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Prints one line at once, whatever stdout is (a pipe in tests).
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The input, planar, in memory: played in a loop.
struct Loop {
    std::vector<std::vector<float>> channels;
    int rate = 48000;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

Loop loadInput(const std::string& path) {
    Loop input;
    if (path.empty()) {
        const std::vector<double> demo = hostkit::demoSignal();
        input.rate = hostkit::kDemoSampleRate;
        const std::size_t frames = demo.size() / hostkit::kDemoChannels;
        input.channels.assign(hostkit::kDemoChannels, std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < hostkit::kDemoChannels; ++c) {
                input.channels[static_cast<std::size_t>(c)][i] =
                    static_cast<float>(demo[i * hostkit::kDemoChannels + static_cast<std::size_t>(c)]);
            }
        }
        return input;
    }
#if !BRIMTONE_EDIT_AUDIO_FILES
    throw HostError("plughost edit on Windows plays the built-in demo only: it reads no FILE ('" + path + "')");
#else
    const std::unique_ptr<AudioSource> source = openAudioFile(path);
    input.rate = source->sampleRate();
    const auto channelCount = static_cast<std::size_t>(std::max(source->channels(), 1));
    input.channels.assign(channelCount, {});
    constexpr std::int64_t kPiece = 65536;
    hostkit::PlanarBuffers<float> piece;
    piece.assign(channelCount, static_cast<std::size_t>(kPiece));
    for (;;) {
        const std::int64_t got = source->read(piece.pointers(), kPiece);
        if (got <= 0) break;
        for (std::size_t c = 0; c < channelCount; ++c) {
            const float* from = piece.pointers()[c];
            input.channels[c].insert(input.channels[c].end(), from, from + got);
        }
    }
    if (input.frames() == 0) throw HostError("'" + path + "' holds no audio");
    return input;
#endif
}

// What the audio thread hands the UI thread: the meter after its last
// process call, and how many it has made.
struct MeterMailbox {
    std::atomic<std::uint64_t> reading{0};  // float bits, and a count in the high word
};

class AudioThread {
public:
    AudioThread(HostedPlugin& instance, const Loop& source, std::int32_t frames, AudioSink* sink)
        : plugin(instance), input(source), block(frames), out(sink) {
        in.assign(static_cast<std::size_t>(std::max(plugin.numInputs(), 0)), static_cast<std::size_t>(block));
        output.assign(static_cast<std::size_t>(std::max(plugin.numOutputs(), 0)), static_cast<std::size_t>(block));
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void stop() {
        running.store(false);
        if (thread.joinable()) thread.join();
    }
    // The meter, when a process call since the last time has read a new one.
    bool takeMeter(float& db) {
        const std::uint64_t r = meter.reading.load(std::memory_order_acquire);
        const std::uint32_t count = static_cast<std::uint32_t>(r >> 32);
        if (count == seen) return false;
        seen = count;
        const auto bits = static_cast<std::uint32_t>(r & 0xffffffffu);
        std::memcpy(&db, &bits, sizeof db);
        return true;
    }
    // Why it stopped early, or empty.
    std::string failure() const { return failed.load() ? failureText : std::string(); }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(block) / static_cast<double>(input.rate)));
        Clock::time_point due = Clock::now();
        std::size_t position = 0;
        std::uint32_t calls = 0;
        const std::size_t frames = input.frames();
        const std::size_t sourceChannels = input.channels.size();
        try {
            while (running.load(std::memory_order_relaxed)) {
                for (std::size_t c = 0; c < in.channels(); ++c) {
                    const std::vector<float>& from = input.channels[std::min(c, sourceChannels - 1)];
                    for (std::size_t i = 0; i < static_cast<std::size_t>(block); ++i) {
                        in[c][i] = from[(position + i) % frames];
                    }
                }
                position = (position + static_cast<std::size_t>(block)) % frames;
                plugin.process(in.pointers(), output.pointers(), block);
                if (const std::optional<GainMeterReading> reading = plugin.gainMeter()) {
                    std::uint32_t bits = 0;
                    std::memcpy(&bits, &reading->both, sizeof bits);
                    ++calls;
                    meter.reading.store((static_cast<std::uint64_t>(calls) << 32) | bits, std::memory_order_release);
                }
                if (out != nullptr) out->write(output.pointers(), static_cast<int>(output.channels()), block);
                due += period;
                const Clock::time_point now = Clock::now();
                if (due < now - std::chrono::seconds(1)) due = now;  // too far behind: start the pace over
                std::this_thread::sleep_until(due);
            }
        } catch (const std::exception& e) {
            failureText = e.what();
            failed.store(true);
        }
    }

    HostedPlugin& plugin;
    const Loop& input;
    std::int32_t block;
    AudioSink* out;
    hostkit::PlanarBuffers<float> in;
    hostkit::PlanarBuffers<float> output;
    MeterMailbox meter;
    std::uint32_t seen = 0;
    std::atomic<bool> running{true};
    std::atomic<bool> failed{false};
    std::string failureText;
    std::thread thread;
};

}  // namespace

int runEdit(const EditOptions& options) {
    if (options.blockSize < 1 || options.blockSize > 8192) {
        throw HostError("bad --block " + std::to_string(options.blockSize) + ": use 1 to 8192 frames");
    }
    if (options.seconds < 0.0) throw HostError("bad --seconds: use a positive number, or 0 for no limit");
#if !BRIMTONE_EDIT_AUDIO_FILES
    if (!options.out.empty()) throw HostError("plughost edit on Windows writes no file: --out is refused there");
    if (!options.input.empty()) {
        throw HostError("plughost edit on Windows plays the built-in demo only: it reads no FILE ('" + options.input + "')");
    }
#endif
    if (!(options.scale == 0.0 || (options.scale >= 1.0 && options.scale <= 4.0))) {
        throw HostError("bad --scale: use 1 to 4, or 0 for the desktop's");
    }
    const std::unique_ptr<PluginModule> module = openPlugin(options.plugin);
    const std::unique_ptr<HostedPlugin> plugin = module->createInstance();
    const Loop input = loadInput(options.input);
    // A mono file plays through a mono layout where the plug-in has one.
    if (input.channels.size() == 1) plugin->setChannels(1, plugin->numOutputs() >= 2 ? 2 : 1);

    std::string why;
    std::unique_ptr<hostkit::HostWindow> window =
        hostkit::HostWindow::open("plughost: " + plugin->name(), 360, 200, why);
    if (window == nullptr) throw HostError(why);

    ProcessSetup setup;
    setup.sampleRate = static_cast<double>(input.rate);
    setup.maxBlockSize = options.blockSize;
    setup.offline = false;
    plugin->prepare(setup);
    plugin->start();

    hostkit::RunLoop loop;
    loop.watch(window->eventDescriptor(), [&window] { window->handleEvents(); });
    EditorPlace place;
    place.loop = &loop;
    place.parent = window->handle();
    place.scale = options.scale;
    place.resizeParent = [&window](int width, int height) { window->resize(width, height); };
    std::unique_ptr<HostedEditor> editor;
    try {
        editor = plugin->openEditor(place);
    } catch (const HostError& e) {
        throw HostError(plugin->name() + " (" + plugin->formatName() + ") has no editor plughost can open: " + e.what());
    }
    // An editor that tells no size of its own (an LV2 UI that never asks for
    // one) keeps the window's, and follows it.
    const auto told = editor->size();
    const bool sized = told.first > 0 && told.second > 0;
    const int width = sized ? told.first : window->width();
    const int height = sized ? told.second : window->height();
    if (sized) window->resize(width, height);
    window->show();
    line("editor %s %dx%d", plugin->formatName().c_str(), width, height);

#if BRIMTONE_EDIT_AUDIO_FILES
    std::unique_ptr<AudioFileWriter> out;
    if (!options.out.empty()) {
        out = std::make_unique<AudioFileWriter>(options.out, SF_FORMAT_WAV | SF_FORMAT_FLOAT, plugin->numOutputs(),
                                                input.rate);
    }

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    struct sigaction previousTerm {};
    sigaction(SIGINT, &action, &previous);
    sigaction(SIGTERM, &action, &previousTerm);
#else
    std::unique_ptr<AudioSink> out;
    // Ctrl+C in the console.
    void (*const previous)(int) = signal(SIGINT, onInterrupt);
#endif

    AudioThread audio(*plugin, input, options.blockSize, out.get());
    std::vector<EditorEdit> edits;
    const auto printEdits = [&plugin, &edits] {
        plugin->takeEditorEdits(edits);
        for (const EditorEdit& e : edits) {
            const std::string name = plugin->parameterName(e.parameter);
            if (e.kind == EditorEdit::kValue) {
                line("param %s %.6f", name.c_str(), static_cast<double>(e.value));
            } else {
                line("gesture %s %s", name.c_str(), e.kind == EditorEdit::kBegin ? "begin" : "end");
            }
        }
        edits.clear();
    };
    // About ten times a second: the edits heard, and the meter.
    loop.every(100, [&] {
        printEdits();
        float db = 0.0f;
        if (audio.takeMeter(db)) line("meter %.1f dB", static_cast<double>(db));
    });

    const auto start = std::chrono::steady_clock::now();
    const char* reason = "window";
    std::pair<int, int> shown{width, height};
    for (;;) {
        loop.runOnce(20);
        if (window->closed()) break;
        // The user (a window manager) resized the window: the editor takes
        // the nearest size it accepts, and the window follows it.
        if (window->width() != shown.first || window->height() != shown.second) {
            shown = editor->resize(window->width(), window->height());
            if (shown.first <= 0 || shown.second <= 0) {
                shown = {window->width(), window->height()};
            } else if (window->width() != shown.first || window->height() != shown.second) {
                window->resize(shown.first, shown.second);
            }
        }
        if (interrupted != 0) {
            reason = "interrupted";
            break;
        }
        if (!audio.failure().empty()) break;
        if (options.seconds > 0.0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options.seconds) {
            reason = "time";
            break;
        }
    }
    audio.stop();
    // The last edits before the end.
    printEdits();
    editor.reset();
#if BRIMTONE_EDIT_AUDIO_FILES
    sigaction(SIGINT, &previous, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
#else
    signal(SIGINT, previous);
#endif
    plugin->stop();
    plugin->close();
#if BRIMTONE_EDIT_AUDIO_FILES
    if (out) out->commit();
#endif
    if (!audio.failure().empty()) throw HostError("processing failed: " + audio.failure());
    line("closed %s", reason);
    return 0;
}

}  // namespace brimtone::host
