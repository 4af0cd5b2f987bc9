/*
 * Wraps a plug-in module so that an instance with one input and one output can be switched to
 * stereo by adding a second instance. The module wrapper makes an instance, classifies its layout
 * and wraps just the mono ones. The wrapper starts with one instance and forwards to it; a
 * successful request for two channels each way may add the second, copied from the first through
 * its saved state. From then on, setup, parameters, state and audio go to both, while questions
 * such as names and latency go to the first. Stereo must be requested before prepare(), because
 * the new instance is neither prepared nor started when it is added.
 */
#include "channel_instances.h"

#include <cmath>
#include <vector>

namespace brimtone::host {

// Looks at the input count first: 0 or 2 inputs are direct whatever the outputs. With one input,
// one output gives an instance per channel, and another output count, such as 2, is refused.
StereoAudio stereoAudio(const HostedPlugin& instance) {
    if (instance.numInputs() != 1) return StereoAudio::kDirect;
    return instance.numOutputs() == 1 ? StereoAudio::kInstancePerChannel : StereoAudio::kRefused;
}

std::string describeStereoAudio(const HostedPlugin& instance) {
    switch (stereoAudio(instance)) {
        case StereoAudio::kDirect: return "direct";
        case StereoAudio::kInstancePerChannel: return "one instance per channel";
        case StereoAudio::kRefused: break;
    }
    return "refused (one input, " + std::to_string(instance.numOutputs()) + " outputs): render mono audio through it";
}

namespace {

// A mono plug-in's instances, the first of which answers every question.
class ChannelInstances final : public HostedPlugin {
public:
    // The list starts with one instance and never shrinks, so first() can rely on it. The setup is
    // kept to make the second instance the same way, and the module is held by reference, so it
    // must outlive this object.
    ChannelInstances(const PluginModule& owner, const ProcessSetup& made, std::unique_ptr<HostedPlugin> first)
        : module(owner), madeFor(made) {
        list.push_back(std::move(first));
    }

    std::string name() const override { return first().name(); }
    std::string vendor() const override { return first().vendor(); }
    std::string formatName() const override { return first().formatName(); }
    std::string version() const override { return first().version(); }
    // Follows the switch to stereo: 1 while a mono plug-in runs alone, 2 once it runs per channel.
    std::int32_t numInputs() const override { return perChannel() ? 2 : first().numInputs(); }
    std::int32_t numOutputs() const override { return perChannel() ? 2 : first().numOutputs(); }
    std::int32_t numParameters() const override { return first().numParameters(); }
    std::string parameterName(std::int32_t index) const override { return first().parameterName(index); }
    float parameterValue(std::int32_t index) const override { return first().parameterValue(index); }
    std::string parameterDisplay(std::int32_t index) const override { return first().parameterDisplay(index); }
    bool parameterIsOutput(std::int32_t index) const override { return first().parameterIsOutput(index); }
    // Both instances get the value, otherwise the two channels would drift apart.
    void setParameter(std::int32_t index, float value) override {
        for (const auto& instance : list) instance->setParameter(index, value);
    }

    // Stereo for a mono plug-in that offers no stereo layout of its own: a
    // second instance, made for the same setup, with the first one's state.
    bool setChannels(std::int32_t inputs, std::int32_t outputs) override {
        // Once there are two instances the layout stays stereo: asking for (2, 2) again succeeds
        // without adding a third, and asking for (1, 1) is refused.
        if (perChannel()) return inputs == 2 && outputs == 2;
        // The plug-in's own layouts come first, so a second instance is made only if it has no
        // stereo layout.
        if (list.front()->setChannels(inputs, outputs)) return true;
        if (inputs != 2 || outputs != 2 || stereoAudio(first()) != StereoAudio::kInstancePerChannel) return false;
        std::unique_ptr<HostedPlugin> second = module.createInstance(madeFor);
        // Copies over what was set on the first instance before the switch. On refusal this throws
        // before the second joins the list, so the wrapper still runs the first alone.
        if (!second->loadState(list.front()->saveState())) {
            throw HostError("plug-in '" + module.path() +
                            "' refused its own state in the instance for the right channel");
        }
        list.push_back(std::move(second));
        return true;
    }

    std::uint32_t latency() override { return list.front()->latency(); }
    std::uint32_t tail() override { return list.front()->tail(); }
    bool supportsPrecision(int bits) const override { return first().supportsPrecision(bits); }
    Capabilities capabilities() const override { return first().capabilities(); }
    void prepare(const ProcessSetup& setup) override {
        for (const auto& instance : list) instance->prepare(setup);
    }
    void start() override {
        for (const auto& instance : list) instance->start();
    }
    void stop() override {
        for (const auto& instance : list) instance->stop();
    }
    void process(float** inputs, float** outputs, std::int32_t frames) override { run(inputs, outputs, frames); }
    void process(double** inputs, double** outputs, std::int32_t frames) override { run(inputs, outputs, frames); }

    std::vector<std::uint8_t> saveState() override { return list.front()->saveState(); }
    bool loadState(const std::vector<std::uint8_t>& bytes) override {
        bool taken = true;
        // loadState() stands before `&& taken` so that it runs for each instance: if the first
        // refuses, the second is still given the bytes, and the answer is false.
        for (const auto& instance : list) taken = instance->loadState(bytes) && taken;
        return taken;
    }
    std::vector<std::uint8_t> savePresetState() override { return list.front()->savePresetState(); }
    HostCallCounts takeAudioCallHostCalls() override {
        HostCallCounts total;
        for (const auto& instance : list) {
            const HostCallCounts counts = instance->takeAudioCallHostCalls();
            // The opcode comes from the first instance that made a call: with 0 calls on the left
            // and 3 on the right, it is the right one's.
            if (total.calls == 0 && counts.calls > 0) total.firstOpcode = counts.firstOpcode;
            total.calls += counts.calls;
            total.timeQueries += counts.timeQueries;
        }
        return total;
    }
    ContextRequirements contextRequirements() const override { return first().contextRequirements(); }
    bool hasGainMeter() const override { return first().hasGainMeter(); }
    // Per channel, each instance's; for both, the one that changes the level
    // more (the left on a tie), as Brimtone reads its two channels.
    std::optional<GainMeterReading> gainMeter() const override {
        if (!perChannel()) return first().gainMeter();
        const std::optional<GainMeterReading> left = list[0]->gainMeter();
        const std::optional<GainMeterReading> right = list[1]->gainMeter();
        // A reading from one channel alone could not say which changes the level more, so both are
        // needed.
        if (!left || !right) return std::nullopt;
        // Uses each instance's `both`, because a reading made by oneValue() has NaN in left and
        // right. With -1.5 dB on the left and 3 dB on the right, the shared value is 3; with -2
        // and 2, it is -2.
        return GainMeterReading{left->both, right->both,
                                std::fabs(right->both) > std::fabs(left->both) ? right->both : left->both, true};
    }
    // The editor is the first instance's; the values it sets reach the
    // others as the host takes its edits, so that both channels play them.
    std::unique_ptr<HostedEditor> openEditor(const EditorPlace& place) override { return list.front()->openEditor(place); }
    // The caller's list may already hold edits, so forwarding starts at its old end: with 4
    // entries before and 2 new ones, entries 4 and 5 are looked at. Begin and end marks carry no
    // value and are skipped, and k starts at 1 because the first instance's own editor made the
    // edits.
    void takeEditorEdits(std::vector<EditorEdit>& into) override {
        const std::size_t from = into.size();
        list.front()->takeEditorEdits(into);
        for (std::size_t i = from; i < into.size(); ++i) {
            if (into[i].kind != EditorEdit::kValue) continue;
            for (std::size_t k = 1; k < list.size(); ++k) list[k]->setParameter(into[i].parameter, into[i].value);
        }
    }
    std::vector<std::pair<std::string, std::string>> details() const override { return first().details(); }
    std::optional<InfoReport> formatReport(const std::string& location,
                                           const std::vector<std::string>& questions) override {
        return list.front()->formatReport(location, questions);
    }
    void close() override {
        for (const auto& instance : list) instance->close();
    }

private:
    const HostedPlugin& first() const { return *list.front(); }
    // setChannels() is the one place that adds an instance, and it returns early when there are
    // two, so the size is 1 or 2.
    bool perChannel() const { return list.size() == 2; }

    template <typename T>
    void run(T** inputs, T** outputs, std::int32_t frames) {
        if (!perChannel()) {
            list.front()->process(inputs, outputs, frames);
            return;
        }
        // Each instance takes its channel's input and output buffer.
        list[0]->process(inputs, outputs, frames);
        // Moving both pointer arrays on by one makes the right channel's buffers element 0, the
        // one a mono instance uses.
        list[1]->process(inputs + 1, outputs + 1, frames);
    }

    const PluginModule& module;
    ProcessSetup madeFor;
    std::vector<std::unique_ptr<HostedPlugin>> list;
};

class ChannelInstancesModule final : public PluginModule {
public:
    explicit ChannelInstancesModule(std::unique_ptr<PluginModule> wrapped) : inner(std::move(wrapped)) {}

    const std::string& path() const noexcept override { return inner->path(); }
    std::string formatName() const override { return inner->formatName(); }
    Capabilities capabilities() const override { return inner->capabilities(); }
    using PluginModule::createInstance;
    // A mono plug-in's instance, which may take stereo; any other instance
    // as the backend made it.
    std::unique_ptr<HostedPlugin> createInstance(const ProcessSetup& setup) const override {
        std::unique_ptr<HostedPlugin> instance = inner->createInstance(setup);
        if (stereoAudio(*instance) != StereoAudio::kInstancePerChannel) return instance;
        // The wrapper gets the inner module, not this one, so the second instance comes straight
        // from the backend and is not wrapped again. It refers to that module, so this object must
        // outlive it.
        return std::make_unique<ChannelInstances>(*inner, setup, std::move(instance));
    }

private:
    std::unique_ptr<PluginModule> inner;
};

}  // namespace

// Takes ownership of the module, which lives as long as the returned wrapper.
std::unique_ptr<PluginModule> withChannelInstances(std::unique_ptr<PluginModule> module) {
    return std::make_unique<ChannelInstancesModule>(std::move(module));
}

}  // namespace brimtone::host
