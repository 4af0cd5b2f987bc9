// brimtone._brimtone: the compiled half of the Python package. It hosts
// Brimtone (the plug-in core, in-process) and any VST 2.4, VST3, CLAP or LV2
// plug-in through the host library plughost is built on, and renders numpy
// arrays and audio files through them with the interpreter's lock released.
// The package's Python half (brimtone/__init__.py) gives it its public form.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_io.h"
#include "channel_instances.h"
#include "core/identity.h"
#include "core/plugin_core.h"
#include "core_plugin.h"
#include "hosted_plugin.h"
#include "plugin_session.h"
#include "render/file_render.h"
#include "render/loudness.h"

namespace py = pybind11;

namespace brimtone::python {

namespace {

using host::HostError;

// Returns a reference, which coreSession's lambda keeps, so it must refer to an object that
// outlives the session.
const PluginIdentity& coreIdentity(bool steady) { return steady ? kBrimtoneSteady : kBrimtone; }

// The session calls the lambda again whenever it needs a new instance, long after this function
// has returned. No plug-in module is loaded here, so the session starts from the floating-point
// environment of a new thread.
std::unique_ptr<PluginSession> coreSession(bool steady) {
    const PluginIdentity& identity = coreIdentity(steady);
    return std::make_unique<PluginSession>([&identity](const host::ProcessSetup&) { return host::createCorePlugin(identity); },
                                           std::string(identity.name), freshThreadEnvironment());
}

// The interpreter's lock stays released from before the module opens until the session is built.
// The lambda shares ownership of the module, which therefore lives as long as the session can make
// instances from it.
std::unique_ptr<PluginSession> loadSession(const std::string& location) {
    std::fenv_t environment;
    py::gil_scoped_release unlocked;
    // loadModule fills environment, which the session takes on the next line, so these two steps
    // can't be merged or swapped.
    std::shared_ptr<host::PluginModule> module = loadModule(location, environment);
    return std::make_unique<PluginSession>(
        [module](const host::ProcessSetup& setup) { return module->createInstance(setup); }, location, environment);
}

// Takes 64 bits so that the range is checked before the callers narrow the value to 32. A size of
// 4294967808 would otherwise wrap to 512 and pass.
void requireBlockSize(std::int64_t blockSize) {
    if (blockSize < 1 || blockSize > 65536) {
        throw py::value_error("block_size must be from 1 to 65536 frames, not " + std::to_string(blockSize));
    }
}

// The finite test is there for NaN, which makes both comparisons false and would get past them.
// The rate is handed back so that a caller can check and assign it in one expression.
double requireSampleRate(double sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || sampleRate > 16'000'000.0) {
        throw py::value_error("sample_rate must be above 0 and at most 16000000 frames per second (such as 48000), not " +
                              py::repr(py::float_(sampleRate)).cast<std::string>());
    }
    return sampleRate;
}

// The audio as the render takes it: C-contiguous rows of float32 or float64.
struct AudioArgument {
    py::array array;  // holds the rows alive
    bool mono1d = false;
    int channels = 0;
    std::int64_t frames = 0;
    int precision = 32;
};

// Refuses wrong types with TypeError and wrong shapes with ValueError, and converts no samples.
// The array it leaves in the result has its rows one after another, which constViewOf relies on
// for its pointers.
AudioArgument checkAudio(const py::handle& audio) {
    if (!py::isinstance<py::array>(audio)) {
        throw py::type_error("audio must be a numpy array of float32 or float64 samples, shaped (channels, frames) "
                             "or (frames,) for mono; got " +
                             py::str(py::type::of(audio)).cast<std::string>());
    }
    AudioArgument arg;
    auto array = py::reinterpret_borrow<py::array>(audio);
    // Compares dtype objects by identity. NumPy keeps one object for each native built-in type, so
    // a byte-swapped float32 is a different object and is refused below instead of being read with
    // its bytes in the wrong order.
    if (array.dtype().is(py::dtype::of<float>())) {
        arg.precision = 32;
    } else if (array.dtype().is(py::dtype::of<double>())) {
        arg.precision = 64;
    } else {
        throw py::type_error("audio must hold float32 (32-bit processing) or float64 (64-bit) samples, not " +
                             py::str(array.dtype()).cast<std::string>() + "; convert it with audio.astype(numpy.float32)");
    }
    if (array.ndim() == 1) {
        arg.mono1d = true;
        arg.channels = 1;
        arg.frames = array.shape(0);
    } else if (array.ndim() == 2) {
        // Clamped before the cast to int: a first dimension of 4294967297 would otherwise become 1
        // and pass the check. With the clamp it is 1048576 and is refused.
        arg.channels = static_cast<int>(std::min<py::ssize_t>(array.shape(0), 1 << 20));
        arg.frames = array.shape(1);
        if (arg.channels < 1 || arg.channels > 2) {
            std::string hint;
            // The hint depends on the second dimension alone: shape (48000, 2) gets it, shape (3,
            // 48000) does not.
            if (array.shape(1) >= 1 && array.shape(1) <= 2) hint = " (it looks like (frames, channels): pass audio.T)";
            throw py::value_error("audio must have 1 or 2 channels, shaped (channels, frames); got shape (" +
                                  std::to_string(array.shape(0)) + ", " + std::to_string(array.shape(1)) + ")" + hint);
        }
    } else {
        throw py::value_error("audio must be shaped (channels, frames) or (frames,); got " +
                              std::to_string(array.ndim()) + " dimensions");
    }
    // Rows read as they lie in memory, where they lie as C-contiguous rows of
    // aligned samples; any other layout (strided, reversed, a column of a
    // wider array, 1-D or 2-D alike, or samples off their alignment) is
    // copied once into such rows.
    const int readable = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    if ((array.flags() & readable) != readable) {
        // None as the dtype keeps the sample type, so the precision chosen above still holds for
        // the copy.
        array = py::module_::import("numpy").attr("require")(array, py::none(), "CA");
    }
    arg.array = array;
    return arg;
}

// Channel c starts c * frames samples into the block: with 4 frames, channel 1 starts at sample 4.
// That holds only for contiguous rows, as a newly made output array has. The view holds bare
// pointers, so the array must outlive it.
template <typename T>
PlanarView<T> viewOf(py::array& array, int channels, std::int64_t frames) {
    PlanarView<T> view;
    view.frames = frames;
    T* base = static_cast<T*>(array.mutable_data());
    for (int c = 0; c < channels; ++c) view.channels.push_back(base + static_cast<std::int64_t>(c) * frames);
    return view;
}

// Uses data(), which accepts a read-only NumPy array where mutable_data() throws. PlanarView has
// only non-const pointers, which is why the const is cast away; nothing may write through the
// result.
template <typename T>
PlanarView<T> constViewOf(const py::array& array, int channels, std::int64_t frames) {
    PlanarView<T> view;
    view.frames = frames;
    // Only read: the render's source copies out of these rows.
    T* base = const_cast<T*>(static_cast<const T*>(array.data()));
    for (int c = 0; c < channels; ++c) view.channels.push_back(base + static_cast<std::int64_t>(c) * frames);
    return view;
}

// Python's handle on one PluginSession. Methods that reach the instance open a Use first, so a
// second thread that arrives while a render has the interpreter's lock released gets an error, not
// the instance. Where a method also releases that lock, the Use comes first, so that on the way
// out the lock is taken back before the session is marked free.
class Session {
public:
    // How it renders stereo is told from the layout it starts in.
    explicit Session(std::unique_ptr<PluginSession> opened)
        : session(std::move(opened)), stereo(host::describeStereoAudio(session->instance())) {}

    std::string name() {
        PluginSession::Use use(*session);
        return session->instance().name();
    }
    std::string vendor() {
        PluginSession::Use use(*session);
        return session->instance().vendor();
    }
    std::string format() {
        PluginSession::Use use(*session);
        return session->instance().formatName();
    }
    const std::string& stereoAudio() const { return stereo; }
    std::vector<std::string> parameterNames() {
        PluginSession::Use use(*session);
        std::vector<std::string> names;
        const std::int32_t count = session->instance().numParameters();
        for (std::int32_t i = 0; i < count; ++i) names.push_back(session->instance().parameterName(i));
        return names;
    }
    // The index is checked after the Use is taken, because the check itself asks the instance for
    // its parameter count.
    float getParameter(std::int32_t index) {
        PluginSession::Use use(*session);
        requireIndex(index);
        return session->instance().parameterValue(index);
    }
    std::string parameterDisplay(std::int32_t index) {
        PluginSession::Use use(*session);
        requireIndex(index);
        return session->instance().parameterDisplay(index);
    }
    bool parameterIsOutput(std::int32_t index) {
        PluginSession::Use use(*session);
        requireIndex(index);
        return session->instance().parameterIsOutput(index);
    }
    void setParameter(std::int32_t index, double value) {
        PluginSession::Use use(*session);
        requireIndex(index);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(value >= 0.0 && value <= 1.0)) {
            throw py::value_error("parameter values run from 0 to 1, not " + py::repr(py::float_(value)).cast<std::string>());
        }
        // Goes through the session and not straight to the instance, so that the value is
        // remembered and set again on instances made later.
        session->setParameter(index, static_cast<float>(value));
    }
    std::uint32_t latency() {
        PluginSession::Use use(*session);
        py::gil_scoped_release unlocked;
        return session->latency();
    }
    py::object gainDb() {
        PluginSession::Use use(*session);
        const std::optional<host::GainMeterReading> reading = session->instance().gainMeter();
        // Brimtone's core only: a plug-in format reports no value per channel.
        if (!reading || !reading->perChannel) return py::none();
        return py::make_tuple(reading->left, reading->right, reading->both);
    }
    py::bytes state() {
        PluginSession::Use use(*session);
        const std::vector<std::uint8_t> bytes = session->saveState();
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // A refused state raises ValueError and leaves the state and parameters the session remembers
    // as they were.
    void setState(const py::bytes& value) {
        PluginSession::Use use(*session);
        const std::string text = value;
        if (!session->loadState({text.begin(), text.end()})) {
            throw py::value_error("the plug-in '" + session->label() + "' refused the state (" +
                                  std::to_string(text.size()) + " bytes)");
        }
    }
    void reset() {
        PluginSession::Use use(*session);
        py::gil_scoped_release unlocked;
        session->reset();
    }

    // Checks the arguments, sets the instance up, allocates the output, then renders. The output
    // can only be allocated once outputChannels() has told the channel count, and allocating needs
    // the interpreter's lock, so that lock is released twice: around the set-up and around the
    // render.
    py::array process(const py::handle& audio, double sampleRate, std::int64_t blockSize, bool stream) {
        PluginSession::Use use(*session);
        AudioArgument arg = checkAudio(audio);
        RenderSetup setup;
        setup.channels = arg.channels;
        setup.sampleRate = requireSampleRate(sampleRate);
        requireBlockSize(blockSize);
        setup.blockSize = static_cast<std::int32_t>(blockSize);
        setup.precision = arg.precision;

        int outChannels = 0;
        {
            py::gil_scoped_release unlocked;
            outChannels = session->outputChannels(setup, stream);
        }
        const py::dtype dtype = arg.array.dtype();
        // A one-dimensional input gives a one-dimensional result only if the plug-in renders mono:
        // 48000 mono frames through a stereo output come back as (2, 48000). The new array's
        // contents are arbitrary until the render fills them.
        py::array out = arg.mono1d && outChannels == 1
                            ? py::array(dtype, std::vector<py::ssize_t>{arg.frames})
                            : py::array(dtype, std::vector<py::ssize_t>{outChannels, arg.frames});
        if (arg.precision == 64) {
            renderInto<double>(arg, out, outChannels, setup, stream);
        } else {
            renderInto<float>(arg, out, outChannels, setup, stream);
        }
        return out;
    }

private:
    void requireIndex(std::int32_t index) {
        const std::int32_t count = session->instance().numParameters();
        if (index < 0 || index >= count) {
            throw py::index_error("no parameter " + std::to_string(index) + "; the plug-in has " + std::to_string(count));
        }
    }

    // The views are built while the interpreter's lock is still held; after that only raw pointers
    // are used. T must agree with arg.precision, since the rows are reinterpreted and not
    // converted.
    template <typename T>
    void renderInto(const AudioArgument& arg, py::array& out, int outChannels, const RenderSetup& setup, bool stream) {
        const PlanarView<T> in = constViewOf<T>(arg.array, arg.channels, arg.frames);
        const PlanarView<T> to = viewOf<T>(out, outChannels, arg.frames);
        py::gil_scoped_release unlocked;
        session->render<T>(setup, in, to, stream);
    }

    // Declared before stereo, because the constructor reads the instance through it to fill
    // stereo, and members are initialised in the order they are declared.
    std::unique_ptr<PluginSession> session;
    std::string stereo;
};

// Peaks of what a render reads and writes, NaNs aside.
class PeakWatch final : public host::RenderObserver {
public:
    void input(const float* const* planar, int channels, std::int64_t frames) override { add(inputPeak, planar, channels, frames); }
    void input(const double* const* planar, int channels, std::int64_t frames) override { add(inputPeak, planar, channels, frames); }
    void output(const float* const* planar, int channels, std::int64_t frames) override { add(outputPeak, planar, channels, frames); }
    void output(const double* const* planar, int channels, std::int64_t frames) override { add(outputPeak, planar, channels, frames); }

    double inputPeak = 0.0;
    double outputPeak = 0.0;

private:
    // NaN is skipped because it fails the comparison, while an infinity becomes the peak. Samples
    // 0.25, NaN and -0.5 give 0.5. The peak is updated through the reference, so it runs on across
    // blocks and channels.
    template <typename T>
    static void add(double& peak, const T* const* planar, int channels, std::int64_t frames) {
        for (int c = 0; c < channels; ++c) {
            for (std::int64_t i = 0; i < frames; ++i) {
                const double m = std::fabs(static_cast<double>(planar[c][i]));
                if (m > peak) peak = m;
            }
        }
    }
};

py::dict renderFile(const std::string& input, const std::string& output, double dryWet, bool steady,
                    std::int64_t blockSize, int precision, bool floatFormat, bool measureLoudness) {
    if (!(dryWet >= 0.0 && dryWet <= 1.0)) throw py::value_error("dry_wet runs from 0 to 1");
    requireBlockSize(blockSize);
    if (precision != 32 && precision != 64) throw py::value_error("precision must be 32 or 64");
    host::FileRenderOptions options;
    options.blockSize = static_cast<std::int32_t>(blockSize);
    options.precision = precision;
    options.floatFormat = floatFormat;
    host::FileRenderResult result;
    PeakWatch peaks;
    std::unique_ptr<host::LoudnessWatch> loudness;
    {
        // The lock is taken back when this block is left, by an exception too, so the Python
        // objects are built only after it.
        py::gil_scoped_release unlocked;
        const std::unique_ptr<host::AudioSource> source = host::openAudioFile(input);
        if (source->frames() <= 0) throw HostError("input '" + input + "' holds no audio frames");
        // Made after the source is open, because it needs the file's sample rate. The pointer
        // stays null when loudness is not wanted, and that decides below whether the dict gets the
        // loudness entries at all.
        if (measureLoudness) loudness = std::make_unique<host::LoudnessWatch>(source->sampleRate());
        host::ObserverList observers({&peaks, loudness.get()});
        // The instance is made, used and destroyed on the one new thread. runOnFreshThread waits
        // for it, so the captured locals stay valid, and result and the peaks can be read
        // afterwards without a lock.
        runOnFreshThread([&] {
            const std::unique_ptr<host::HostedPlugin> instance = host::createCorePlugin(coreIdentity(steady));
            instance->setParameter(kParamDryWet, static_cast<float>(dryWet));
            result = host::renderToFile(*instance, std::string(instance->name()), *source, output, options, &observers);
        });
    }
    const auto loudnessOf = [](const host::Loudness& measured) {
        py::dict figures;
        figures["integrated_lufs"] = measured.integrated;
        figures["range_lu"] = measured.range;
        figures["true_peak_dbtp"] = measured.truePeak;
        figures["non_finite_samples"] = measured.nonFinite;
        return figures;
    };
    py::dict summary;
    summary["frames"] = result.frames;
    summary["sample_rate"] = result.sampleRate;
    summary["channels"] = result.channels;
    summary["input_peak"] = peaks.inputPeak;
    summary["output_peak"] = peaks.outputPeak;
    if (loudness) {
        summary["input_loudness"] = loudnessOf(loudness->inputLoudness());
        summary["output_loudness"] = loudnessOf(loudness->outputLoudness());
    }
    return summary;
}

}  // namespace

}  // namespace brimtone::python

PYBIND11_MODULE(_brimtone, m) {
    using namespace brimtone::python;
    m.doc() = "The compiled half of the brimtone package; use the names the package itself exports.";
    // A HostError arrives in Python as PluginError, a RuntimeError. The session's in-use error is
    // a plain std::runtime_error, which pybind11 turns into RuntimeError, so catching that type
    // covers both.
    py::register_exception<brimtone::host::HostError>(m, "PluginError", PyExc_RuntimeError);

    // No constructor is bound, so Python gets a Session only from core() or load(). No argument
    // has a default either, so the Python caller has to pass each one.
    py::class_<Session>(m, "Session")
        .def_static("core", [](bool steady) { return Session(coreSession(steady)); }, py::arg("steady"))
        .def_static("load", [](const std::string& location) { return Session(loadSession(location)); },
                    py::arg("location"))
        .def_property_readonly("name", &Session::name)
        .def_property_readonly("vendor", &Session::vendor)
        .def_property_readonly("format", &Session::format)
        .def_property_readonly("stereo_audio", &Session::stereoAudio)
        .def("parameter_names", &Session::parameterNames)
        .def("get_parameter", &Session::getParameter, py::arg("index"))
        .def("parameter_display", &Session::parameterDisplay, py::arg("index"))
        .def("parameter_is_output", &Session::parameterIsOutput, py::arg("index"))
        .def("set_parameter", &Session::setParameter, py::arg("index"), py::arg("value"))
        .def_property_readonly("latency", &Session::latency)
        .def_property_readonly("gain_db", &Session::gainDb)
        .def_property("state", &Session::state, &Session::setState)
        .def("reset", &Session::reset)
        .def("process", &Session::process, py::arg("audio"), py::arg("sample_rate"), py::arg("block_size"),
             py::arg("stream"));

    m.def("render_file", &renderFile, py::arg("input"), py::arg("output"), py::arg("dry_wet"), py::arg("steady"),
          py::arg("block_size"), py::arg("precision"), py::arg("float_format"), py::arg("loudness"));
    m.attr("STATE_SIZE") = brimtone::kStateSize;
}
