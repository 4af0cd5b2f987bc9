// The editor's draw() of one whole frame, at content scales 1 and 2, with a
// varied history in the graph (the costliest picture).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/identity.h"
#include "ui/editor.h"

namespace {

struct Quiet final : brimtone::ui::EditorListener {
    void beginGesture() override {}
    void changeValue(float) override {}
    void endGesture() override {}
};

void drawFrame(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 100.0;
    Quiet listener;
    brimtone::ui::Editor editor(brimtone::ui::editorIdentity(brimtone::kBrimtone), listener);
    editor.setScale(scale);
    editor.setSize(editor.defaultSize());
    editor.setDryWet(0.625f);
    // Ten seconds of a gain that moves, 60 readings a second.
    for (int i = 0; i < 600; ++i) {
        const double t = i / 60.0;
        editor.setMeter(static_cast<float>(12.0 + 10.0 * std::sin(t * 2.1) + 4.0 * std::sin(t * 7.3)), t);
    }
    const brimtone::ui::Size size = editor.size();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    const brimtone::ui::PixelBuffer frame{pixels.data(), size.width, size.height, size.width};
    for (auto _ : state) {
        editor.draw(frame);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
}

// One timer tick of a platform layer with the editor open: a new meter
// reading (60 a second, a gain that moves) and needsRedraw(), which works
// out the graph's columns; the draw is timed above.
void meterTick(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 100.0;
    Quiet listener;
    brimtone::ui::Editor editor(brimtone::ui::editorIdentity(brimtone::kBrimtone), listener);
    editor.setScale(scale);
    editor.setSize(editor.defaultSize());
    int i = 0;
    for (; i < 600; ++i) {
        editor.setMeter(static_cast<float>(i % 37), i / 60.0);
    }
    for (auto _ : state) {
        editor.setMeter(static_cast<float>(i % 37), i / 60.0);
        ++i;
        benchmark::DoNotOptimize(editor.needsRedraw());
    }
}

}  // namespace

BENCHMARK(drawFrame)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(meterTick)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
