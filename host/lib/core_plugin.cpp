#include "core_plugin.h"

#include <cstring>
#include <string>

#include "core/plugin_core.h"

namespace brimtone::host {

namespace {

class CorePlugin final : public HostedPlugin {
public:
    explicit CorePlugin(const PluginIdentity& identity) : core(identity) {}

    std::string name() const override { return std::string(core.identity().name); }
    std::string vendor() const override { return std::string(kVendorName); }
    std::string formatName() const override { return "core"; }
    std::string version() const override { return std::string(kVersionText); }

    std::int32_t numInputs() const override { return static_cast<std::int32_t>(inputChannels(layout)); }
    std::int32_t numOutputs() const override { return static_cast<std::int32_t>(outputChannels(layout)); }

    std::int32_t numParameters() const override { return kNumParams; }
    std::string parameterName(std::int32_t index) const override {
        return index == kParamDryWet ? std::string(kDryWetName) : std::string();
    }
    float parameterValue(std::int32_t index) const override { return index == kParamDryWet ? core.dryWet() : 0.0f; }
    std::string parameterDisplay(std::int32_t index) const override {
        return index == kParamDryWet ? std::string(dryWetText(core.dryWet()).data()) : std::string();
    }
    void setParameter(std::int32_t index, float value) override {
        if (index == kParamDryWet) core.setDryWet(value);
    }

    bool setChannels(std::int32_t inputs, std::int32_t outputs) override {
        if (inputs == 2 && outputs == 2) {
            layout = ChannelLayout::kStereo;
        } else if (inputs == 1 && outputs == 1) {
            layout = ChannelLayout::kMonoToMono;
        } else if (inputs == 1 && outputs == 2) {
            layout = ChannelLayout::kMonoToStereo;
        } else {
            return false;
        }
        return true;
    }

    std::uint32_t latency() override { return core.latency(); }
    std::uint32_t tail() override { return core.tail(); }
    bool supportsPrecision(int bits) const override { return bits == 32 || bits == 64; }
    Capabilities capabilities() const override { return {}; }

    void prepare(const ProcessSetup& setup) override {
        if (setup.maxBlockSize < 1) throw HostError("bad block size " + std::to_string(setup.maxBlockSize));
        if (layout == ChannelLayout::kMonoToMono &&
            !core.reserveMonoOutput(static_cast<std::uint32_t>(setup.maxBlockSize))) {
            throw HostError("no room for mono blocks of " + std::to_string(setup.maxBlockSize) + " frames");
        }
        maxBlock = setup.maxBlockSize;
        core.reset();
    }
    void start() override { core.reset(); }
    void stop() override {}

    void process(float** inputs, float** outputs, std::int32_t frames) override { render(inputs, outputs, frames); }
    void process(double** inputs, double** outputs, std::int32_t frames) override { render(inputs, outputs, frames); }

    std::vector<std::uint8_t> saveState() override {
        const StateBytes bytes = core.saveState();
        return {bytes.begin(), bytes.end()};
    }
    bool loadState(const std::vector<std::uint8_t>& bytes) override {
        return bytes.size() == kStateSize && core.loadState(bytes.data(), bytes.size());
    }

    bool hasGainMeter() const override { return true; }
    std::optional<GainMeterReading> gainMeter() const override {
        const GainReading reading = core.gainMeter();
        return GainMeterReading{reading.left, reading.right, reading.both()};
    }

    void close() override {}

private:
    template <typename T>
    void render(T** inputs, T** outputs, std::int32_t frames) {
        // Only a block longer than prepare() allowed can be refused.
        if (frames > maxBlock ||
            !core.process(layout, inputs, inputChannels(layout), outputs, outputChannels(layout), frames)) {
            throw HostError("block of " + std::to_string(frames) + " frames refused; prepared for " +
                            std::to_string(maxBlock));
        }
    }

    PluginCore core;
    ChannelLayout layout = ChannelLayout::kStereo;
    std::int32_t maxBlock = 0;
};

}  // namespace

std::unique_ptr<HostedPlugin> createCorePlugin(const PluginIdentity& identity) {
    return std::make_unique<CorePlugin>(identity);
}

}  // namespace brimtone::host
