// With an editor open, the audio thread's calls still neither allocate nor
// lock: CLAP's process and flush drain the editor's queued edits, and VST3's
// process renders the values the editor set, watched by the host kit's
// allocation and lock watch (hostkit/alloc_watch.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor_test_env.h"
#include "hostkit/alloc_watch.h"
#include "hostkit/clap_editor_host.h"
#include "hostkit/clap_host.h"
#include "hostkit/planar_buffers.h"
#include "hostkit/run_loop.h"
#include "hostkit/vst3_editor_host.h"
#include "hostkit/vst3_host.h"

namespace brimtone::tests {
namespace {

namespace vst3host = hostkit::vst3host;
namespace claphost = hostkit::claphost;
namespace clap = brimtone::clap;
namespace watch = hostkit::watch;

// A drag through XTest while the loop runs and nothing processes: the
// edits wait in the plug-in for the next audio call.
void drag(XClient& client, hostkit::RunLoop& loop, xcb_window_t editor) {
    const auto [ox, oy] = client.origin(editor);
    const auto [w, h] = client.size(editor);
    // The press lands at mid-width, 6 pixels above the editor's bottom edge, offset by the
    // editor's origin. For a 400 by 300 editor that is (ox + 200, oy + 294).
    client.moveTo(ox + w / 2, oy + h - 6);
    client.press(1);
    loop.runFor(20);
    // Five moves of 12 pixels each end 60 pixels to the right of the press. The loop runs after
    // each one, so the editor can handle the moves while the button is still down.
    for (int step = 1; step <= 5; ++step) {
        client.moveTo(ox + w / 2 + 12 * step, oy + h - 6);
        loop.runFor(20);
    }
    client.release(1);
    // Lets the release be handled here, before the caller starts its watched calls.
    loop.runFor(40);
}

// Holds the X client and run loop that both tests use. A failed assertion in SetUp keeps the test
// body from running.
class EditorRealTime : public ::testing::Test {
protected:
    void SetUp() override {
        BRIMTONE_REQUIRE_XVFB();
        // If the allocator were not being watched, a count of zero would prove nothing.
        ASSERT_TRUE(watch::allocatorIsWatched());
        client = std::make_unique<XClient>();
        ASSERT_TRUE(client->connected());
    }
    std::unique_ptr<XClient> client;
    hostkit::RunLoop loop;
};

TEST_F(EditorRealTime, ClapDrainAndProcessWithAnEditorOpen) {
    claphost::Module module(BRIMTONE_CLAP_PATH);
    ASSERT_NE(module.factory, nullptr) << module.error();
    claphost::EditorServices services("realtime", "1.0");
    claphost::Instance instance(module, services.host(), "com.marrowlynx.brimtone");
    const clap::Plugin* p = instance.plugin;
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->activate(p, 48000.0, 1, 512));
    ASSERT_TRUE(p->startProcessing(p));
    services.attach(p, &loop);
    const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
    std::string why;
    auto editor = claphost::Editor::open(p, parent, claphost::GuiOrder::kDescribed, 0.0, nullptr, why);
    ASSERT_NE(editor, nullptr) << why;
    // Runs the loop before anything is watched, so work left over from opening the editor is not
    // counted against the audio calls.
    loop.runFor(50);
    hostkit::PlanarBuffers<float> in(2, 512), out(2, 512);
    // The event list, capture and block records are built once, outside the watched calls, and
    // reused by both passes.
    claphost::EventList events(8);
    events.addParamValue(0, 0.25);
    claphost::EditCapture captured;
    claphost::BlockRecords<float> block(2, 2);
    block.set(in.pointers(), out.pointers(), 512, events.get());
    // process writes its outgoing events to the same capture that flush is given, so one gesture
    // count serves both passes.
    block.process.outEvents = captured.get();

    // The first pass drains the drag through process, the second through flush. Each then
    // processes another block, with no new drag in between.
    for (const bool byFlush : {false, true}) {
        SCOPED_TRACE(byFlush ? "params.flush" : "process");
        drag(*client, loop, client->children(parent).at(0));
        // Without this the second pass would also count the first pass's gesture and find 2.
        captured.clear();
        // Only the audio calls belong in the lambda; the drag, the expectations and their messages
        // stay outside the count.
        const watch::Counts counts = watch::watched([&] {
            if (byFlush) {
                instance.params->flush(p, events.get(), captured.get());
            } else {
                p->process(p, &block.process);
            }
            p->process(p, &block.process);
        });
        EXPECT_EQ(counts.calls, 0u) << "first: " << watch::callName(counts.firstCall);
        // The drain ran inside the watched calls: the drag's events came out.
        std::size_t gestures = 0;
        for (std::size_t i = 0; i < captured.size(); ++i) {
            gestures += captured[i].type == clap::kEventParamGestureBegin ? 1u : 0u;
        }
        // One press and release makes one gesture. Zero would mean the edits were not drained
        // here, leaving the allocation check without its subject.
        EXPECT_EQ(gestures, 1u);
    }
    // The editor closes while the plug-in and loop are still attached to the services; its parent
    // window goes last.
    editor.reset();
    services.attach(nullptr, nullptr);
    p->stopProcessing(p);
    p->deactivate(p);
    client->destroyWindow(parent);
}

TEST_F(EditorRealTime, Vst3ProcessWithAnEditorOpen) {
    vst3host::Module module(BRIMTONE_VST3_PATH);
    ASSERT_NE(module.factory, nullptr) << module.error();
    vst3host::Instance instance(module);
    ASSERT_TRUE(instance.ready());
    ASSERT_TRUE(instance.start(vst3::kSample32, 512, 48000.0));
    const xcb_window_t parent = client->makeWindow(0, 0, 800, 600);
    std::string why;
    auto editor = vst3host::Editor::open(instance.controller, loop, parent, nullptr, {}, why);
    ASSERT_NE(editor, nullptr) << why;
    loop.runFor(50);
    hostkit::PlanarBuffers<float> in(2, 512), out(2, 512);
    vst3host::ParamChanges changes;
    changes.set(0, 0.5);
    vst3host::ParamChanges reported(4);
    // Each round makes a fresh drag, then watches two blocks: one with a parameter change list as
    // input, one with none.
    for (int round = 0; round < 3; ++round) {
        drag(*client, loop, client->children(parent).at(0));
        // Empties the output list outside the watch, so each round starts with the same room for
        // reported changes.
        reported.clear();
        const watch::Counts counts = watch::watched([&] {
            vst3host::processBlock<float>(instance.processor, in.pointers(), out.pointers(), 512, &changes, nullptr,
                                          &reported);
            vst3host::processBlock<float>(instance.processor, in.pointers(), out.pointers(), 512, nullptr, nullptr,
                                          &reported);
        });
        EXPECT_EQ(counts.calls, 0u) << "first: " << watch::callName(counts.firstCall);
        loop.runFor(40);
    }
    // The editor goes before the component is deactivated and the instance released, since it was
    // opened on that instance's controller.
    editor.reset();
    instance.component->setActive(0);
    instance.release();
    client->destroyWindow(parent);
}

}  // namespace
}  // namespace brimtone::tests
