// The editor on Linux, timed on a private Xvfb:
//  - one frame drawn and shown: the X11 view's tick after Dry/Wet changed
//    (the editor's draw, PutImage in strips, flush), then a round trip to
//    the server, at scales 1 and 2;
//  - the CLAP process call at 32-frame blocks with the editor closed and
//    open (the UI thread running its 16 ms timer and redrawing the meter
//    meanwhile), in alternating stretches on one instance, so that load and
//    clock touch both alike.
// Prints medians; docs/benchmarks.md keeps the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin_core.h"
#include "core/plugin_identity.h"
#include "hostkit/clap_editor_host.h"
#include "hostkit/clap_host.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/run_loop.h"
#include "ui/editor.h"
#include "ui/editor_view.h"
#include "x_client.h"
#include "xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace claphost = brimtone::hostkit::claphost;
namespace clap = brimtone::clap;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Values final : brimtone::ui::EditorConnection {
    float value = 0.0f;
    void beginGesture() override {}
    void changeValue(float) override {}
    void endGesture() override {}
    float dryWet() override { return value; }
    bool takeMeter(float&) override { return false; }
};

// Milliseconds per frame: median of `frames` ticks that each redraw.
void frameTimes(brimtone::tests::XClient& client, double scale, int frames) {
    Values values;
    auto view = brimtone::ui::EditorView::create(brimtone::ui::editorIdentity(brimtone::kBrimtone), values);
    if (view == nullptr) {
        std::printf("no view\n");
        return;
    }
    view->setScale(scale);
    const xcb_window_t parent = client.makeWindow(0, 0, 1600, 1000);
    view->attach(brimtone::ui::NativeParent{parent});
    view->tick();
    client.sync();
    std::vector<double> tick;
    std::vector<double> shown;
    for (int i = 0; i < frames; ++i) {
        values.value = static_cast<float>(i % 100) / 100.0f;
        const Clock::time_point t0 = Clock::now();
        view->tick();
        const Clock::time_point t1 = Clock::now();
        client.sync();
        const Clock::time_point t2 = Clock::now();
        tick.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        shown.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    const brimtone::ui::Size s = view->size();
    std::printf("frame at scale %.0f (%dx%d): tick (draw, PutImage, flush) %.3f ms, with the server's round trip %.3f ms\n",
                scale, s.width, s.height, median(tick), median(shown));
    view.reset();
    client.destroyWindow(parent);
}

// CLAP process calls of 32 frames, editor closed and open in alternating
// stretches.
void processWithEditor(brimtone::tests::XClient& client, const char* path, int rounds, int callsPerStretch) {
    claphost::Module module(path);
    if (module.factory == nullptr) {
        std::printf("%s\n", module.error().c_str());
        return;
    }
    claphost::EditorServices services("bench", "1.0");
    claphost::Instance instance(module, services.host(), "com.marrowlynx.brimtone");
    const clap::Plugin* p = instance.plugin;
    p->activate(p, 48000.0, 1, 32);
    p->startProcessing(p);
    brimtone::hostkit::RunLoop loop;
    services.attach(p, &loop);
    const xcb_window_t parent = client.makeWindow(0, 0, 800, 600);

    brimtone::hostkit::PlanarBuffers<float> in(2, 32), out(2, 32);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 32; ++i) in[c][i] = 0.25f * static_cast<float>((i * 7 + c * 3) % 17) / 17.0f;
    }
    claphost::EventList events(4);
    claphost::BlockRecords<float> block(2, 2);
    block.set(in.pointers(), out.pointers(), 32, events.get());
    claphost::EditCapture captured;
    block.process.outEvents = captured.get();

    std::atomic<int> request{0};  // 1: run a stretch; 2: quit
    std::atomic<bool> done{false};
    double stretchNs = 0.0;
    std::thread audio([&] {
        for (;;) {
            int r = 0;
            while ((r = request.load()) == 0) std::this_thread::yield();
            if (r == 2) return;
            const Clock::time_point t0 = Clock::now();
            for (int i = 0; i < callsPerStretch; ++i) {
                captured.clear();
                p->process(p, &block.process);
            }
            stretchNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / callsPerStretch;
            request.store(0);
            done.store(true);
        }
    });
    std::vector<double> closed;
    std::vector<double> open;
    std::vector<double> ratios;  // each round's open over closed
    for (int round = 0; round < rounds; ++round) {
        // Which comes first alternates too.
        const bool order[2] = {round % 2 == 1, round % 2 == 0};
        for (const bool withEditor : order) {
            std::unique_ptr<claphost::Editor> editor;
            if (withEditor) {
                std::string why;
                editor = claphost::Editor::open(p, parent, claphost::GuiOrder::kDescribed, 1.0, nullptr, why);
            }
            done.store(false);
            request.store(1);
            while (!done.load()) loop.runOnce(2);
            (withEditor ? open : closed).push_back(stretchNs);
        }
        ratios.push_back(open.back() / closed.back());
    }
    request.store(2);
    audio.join();
    const double a = median(closed);
    const double b = median(open);
    std::printf("CLAP process, 32 frames: editor closed %.1f ns, open %.1f ns a call; open/closed %+.2f %% (median of "
                "%d paired stretches of %d calls)\n",
                a, b, (median(ratios) - 1.0) * 100.0, rounds, callsPerStretch);
    services.attach(nullptr, nullptr);
    p->stopProcessing(p);
    p->deactivate(p);
    client.destroyWindow(parent);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 400;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
    brimtone::tests::XvfbServer server(1600, 1200);
    if (!server.running()) {
        std::printf("no Xvfb: %s\n", server.error().c_str());
        return 1;
    }
    brimtone::tests::XClient client;
    if (!client.connected()) return 1;
    frameTimes(client, 1.0, frames);
    frameTimes(client, 2.0, frames);
#if defined(BRIMTONE_CLAP_PATH)
    processWithEditor(client, BRIMTONE_CLAP_PATH, rounds, 20000);
#endif
    return 0;
}
