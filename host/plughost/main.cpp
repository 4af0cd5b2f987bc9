// plughost: loads plug-ins (VST 2.4, LV2, and the formats whose backends are
// built in) from the command line to render audio
// through them, show what they announce, validate them and time them.
// The Windows build (BRIMTONE_PLUGHOST_EDIT_ONLY) has the edit command only:
// the others need libsndfile, lilv and libebur128, which Debian packages for
// Linux only.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "hosted_plugin.h"

namespace {

void fail(const std::string& message) { std::fprintf(stderr, "plughost: error: %s\n", message.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    using namespace brimtone::host;

    CLI::App app{"plughost: render through, describe, validate and benchmark audio plug-ins"};
    app.require_subcommand(1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("plughost: error: ") + e.what() + "\n";
    });

#if !defined(BRIMTONE_PLUGHOST_EDIT_ONLY)
    InfoOptions info;
    auto* infoCommand = app.add_subcommand("info", "Show what a host reads from the plug-in");
    infoCommand->add_option("PLUGIN", info.plugin, "Plug-in: VST 2.4 library, VST3 bundle, CLAP module, LV2 bundle or URI; PATH#ID names one of several")->required();
    infoCommand->add_flag("--json", info.json, "Print JSON");
    infoCommand->add_option("--can-do", info.extraCanDo, "Also ask about this capability string; repeatable")
        ->allow_extra_args(false);

    RenderOptions render;
    std::vector<std::string> files;
    auto* renderCommand = app.add_subcommand(
        "render", "Process an audio file (or the built-in demo when IN is left out) through the plug-in");
    renderCommand->add_option("PLUGIN", render.plugin, "Plug-in: VST 2.4 library, VST3 bundle, CLAP module, LV2 bundle or URI; PATH#ID names one of several")->required();
    renderCommand->add_option("FILES", files, "[IN] OUT: input audio file, output file")->required()->expected(1, 2);
    // One value per --set, so that positionals may follow it.
    renderCommand->add_option("--set", render.render.settings, "Set a parameter, NAME_OR_INDEX=VALUE (0 to 1); repeatable")
        ->allow_extra_args(false);
    renderCommand->add_option("--automate", render.render.automation,
                              "Change a parameter before the block that starts at FRAME, FRAME:NAME_OR_INDEX=VALUE; "
                              "repeatable")
        ->allow_extra_args(false);
    renderCommand->add_option("--block", render.render.blockSize, "Frames per process call (default 512)");
    renderCommand->add_option("--precision", render.render.precision, "32 or 64-bit processing (default 32)");
    std::string format;
    renderCommand->add_option("--format", format, "'float' writes a 32-bit float WAV, 'pcm24' a 24-bit WAV, instead of the input's format");
    renderCommand->add_option("--plot", render.plot,
                              "Also write an SVG of input and output waveforms, and the gain meter under them where "
                              "the plug-in has one");
    renderCommand->add_option("--meter", render.meter,
                              "Also write a CSV, a row per process call: output frame, frames, the plug-in's gain "
                              "meter in dB and the output's peak per channel (VST3, CLAP, LV2 plug-ins that report a "
                              "meter)");
    renderCommand->add_flag("--loudness", render.loudness,
                            "Print the input's and output's integrated loudness (LUFS), loudness range and true peak "
                            "(EBU R 128); always printed for the built-in demo");
    renderCommand->add_flag("--keep-latency", render.render.keepLatency,
                            "Keep the plug-in's latency at the start of the output instead of lining it up");

    ValidateOptions validate;
    auto* validateCommand = app.add_subcommand("validate", "Check the plug-in against what hosts rely on");
    validateCommand->add_option("PLUGIN", validate.plugin, "Plug-in: VST 2.4 library, VST3 bundle, CLAP module, LV2 bundle or URI; PATH#ID names one of several")->required();
    validateCommand->add_option("--timeout", validate.timeoutSeconds, "Seconds allowed for each check (default 120)");

#endif

    EditOptions edit;
    auto* editCommand = app.add_subcommand(
        "edit", "Open the plug-in's editor in a window, with FILE (or the built-in demo) playing through it in a loop");
    editCommand->add_option("PLUGIN", edit.plugin, "Plug-in: VST3 bundle, CLAP module, LV2 bundle or URI; PATH#ID names one of several")->required();
    editCommand->add_option("FILE", edit.input, "Audio file to play in a loop (default: the built-in demo)");
    editCommand->add_option("--out", edit.out, "Also write what the plug-in plays as a 32-bit float WAV");
    editCommand->add_option("--block", edit.blockSize, "Frames per process call (default 512)");
    editCommand->add_option("--scale", edit.scale, "The editor's content scale, 1 to 4 (default: the desktop's)");
    editCommand->add_option("--seconds", edit.seconds, "Close after this many seconds (default: when the window is closed)");

#if !defined(BRIMTONE_PLUGHOST_EDIT_ONLY)
    BenchOptions bench;
    auto* benchCommand = app.add_subcommand("bench", "Time the process calls of plug-ins side by side");
    benchCommand->add_option("PLUGINS", bench.plugins, "Plug-ins, as for info")->required();
    benchCommand->add_option("--block", bench.blockSize, "Frames per process call (default 512)");
    benchCommand->add_option("--precision", bench.precision, "32 or 64-bit processing (default 32)");
    benchCommand->add_option("--rounds", bench.rounds, "Timed rounds (default 2000)");
#endif

    // No command, or a word that names none: one line that lists them.
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    std::string commands;
    for (std::size_t i = 0; i < names.size(); ++i) {
        commands += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    // Options given before any command, too.
    app.failure_message([&app, commands](const CLI::App*, const CLI::Error& e) {
        if (app.get_subcommands().empty()) {
            return "plughost: error: no command given: use " + commands + " (plughost --help tells more)\n";
        }
        return std::string("plughost: error: ") + e.what() + "\n";
    });
    if (argc < 2) {
        fail("no command given: use " + commands + " (plughost --help tells more)");
        return 1;
    }
    const std::string first = argv[1];
    if (!first.empty() && first[0] != '-' && std::find(names.begin(), names.end(), first) == names.end()) {
        fail("unknown command '" + first + "': use " + commands + " (plughost --help tells more)");
        return 1;
    }

    CLI11_PARSE(app, argc, argv);

    try {
#if !defined(BRIMTONE_PLUGHOST_EDIT_ONLY)
        if (*infoCommand) return runInfo(info);
        if (*renderCommand) {
            if (files.size() == 2) {
                render.input = files[0];
                render.output = files[1];
            } else {
                render.output = files[0];
            }
            if (!format.empty() && format != "float" && format != "pcm24") {
                throw HostError("bad --format '" + format + "': use 'float' or 'pcm24'");
            }
            render.render.floatFormat = format == "float";
            render.render.pcm24Format = format == "pcm24";
            return runRender(render);
        }
        if (*validateCommand) return runValidate(validate);
        if (*benchCommand) return runBench(bench);
#endif
        if (*editCommand) return runEdit(edit);
    } catch (const HostError& e) {
        fail(e.what());
        return 1;
    } catch (const std::exception& e) {
        fail(e.what());
        return 1;
    }
    return 0;
}
