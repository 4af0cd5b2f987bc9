// An empty ALSA sequencer for Qtractor on machines whose kernel has none.
//
// Qtractor starts its engine only when both JACK (audio) and the ALSA
// sequencer (MIDI, /dev/snd/seq) open. A virtual machine or container whose
// kernel has no sound support (no /proc/asound, no /dev/snd) has no
// sequencer, so Qtractor's engine never starts there and no plug-in ever
// processes. Preloaded into Qtractor (LD_PRELOAD) by host_editor_test.sh on
// such machines only, this library answers the sequencer calls Qtractor
// makes as a sequencer with no other client would: a client, ports and a
// queue that take every request, no MIDI coming in, MIDI going out dropped.
// Nothing else of ALSA, and nothing of Qtractor or JACK, is replaced: the
// calls on info structures go to the real libasound. The audio path (JACK,
// the plug-in) is Qtractor's own. Every function here takes or makes the
// sequencer handle, which only this library knows: it never reaches
// libasound.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct StandIn {
    int wake[2];  // a pipe no byte is ever written to: no MIDI comes in
    int nextPort;
    int nextQueue;
};

StandIn standIn = {{-1, -1}, 0, 0};

StandIn* of(void* seq) {
    return static_cast<StandIn*>(seq);
}

}  // namespace

EXPORT int snd_seq_open(void** handle, const char* name, int streams, int mode) {
    (void)name;
    (void)streams;
    (void)mode;
    if (handle == nullptr) {
        return -EINVAL;
    }
    if (standIn.wake[0] < 0 && pipe2(standIn.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -errno;
    }
    *handle = &standIn;
    return 0;
}

EXPORT int snd_seq_close(void* seq) {
    (void)seq;
    return 0;
}

EXPORT int snd_seq_set_client_name(void* seq, const char* name) {
    (void)seq;
    (void)name;
    return 0;
}

// The first number the kernel gives a user client.
EXPORT int snd_seq_client_id(void* seq) {
    (void)seq;
    return 128;
}

EXPORT int snd_seq_create_simple_port(void* seq, const char* name, unsigned int caps, unsigned int type) {
    (void)name;
    (void)caps;
    (void)type;
    return of(seq)->nextPort++;
}

EXPORT int snd_seq_delete_simple_port(void* seq, int port) {
    (void)seq;
    (void)port;
    return 0;
}

EXPORT int snd_seq_alloc_queue(void* seq) {
    return of(seq)->nextQueue++;
}

EXPORT int snd_seq_free_queue(void* seq, int q) {
    (void)seq;
    (void)q;
    return 0;
}

EXPORT int snd_seq_control_queue(void* seq, int q, int type, int value, void* ev) {
    (void)seq;
    (void)q;
    (void)type;
    (void)value;
    (void)ev;
    return 0;
}

EXPORT int snd_seq_set_queue_tempo(void* seq, int q, void* tempo) {
    (void)seq;
    (void)q;
    (void)tempo;
    return 0;
}

// Leaves the caller's (zeroed or set) structure as it is.
EXPORT int snd_seq_get_queue_tempo(void* seq, int q, void* tempo) {
    (void)seq;
    (void)q;
    (void)tempo;
    return 0;
}

EXPORT int snd_seq_set_queue_timer(void* seq, int q, void* timer) {
    (void)seq;
    (void)q;
    (void)timer;
    return 0;
}

EXPORT int snd_seq_get_queue_status(void* seq, int q, void* status) {
    (void)seq;
    (void)q;
    (void)status;
    return 0;
}

EXPORT int snd_seq_poll_descriptors_count(void* seq, short events) {
    (void)seq;
    (void)events;
    return 1;
}

EXPORT int snd_seq_poll_descriptors(void* seq, struct pollfd* pfds, unsigned int space, short events) {
    if (pfds == nullptr || space < 1) {
        return 0;
    }
    pfds[0].fd = of(seq)->wake[0];
    pfds[0].events = static_cast<short>(events & POLLIN);
    pfds[0].revents = 0;
    return 1;
}

EXPORT int snd_seq_event_input(void* seq, void** ev) {
    (void)seq;
    if (ev != nullptr) {
        *ev = nullptr;
    }
    return -EAGAIN;
}

EXPORT int snd_seq_event_input_pending(void* seq, int fetch) {
    (void)seq;
    (void)fetch;
    return 0;
}

EXPORT int snd_seq_event_output(void* seq, void* ev) {
    (void)seq;
    (void)ev;
    return 0;
}

EXPORT int snd_seq_event_output_direct(void* seq, void* ev) {
    (void)seq;
    (void)ev;
    return 0;
}

EXPORT int snd_seq_drain_output(void* seq) {
    (void)seq;
    return 0;
}

EXPORT int snd_seq_drop_input(void* seq) {
    (void)seq;
    return 0;
}

EXPORT int snd_seq_drop_output(void* seq) {
    (void)seq;
    return 0;
}

EXPORT int snd_seq_remove_events(void* seq, void* rmp) {
    (void)seq;
    (void)rmp;
    return 0;
}

// No other client and no other port exists.
EXPORT int snd_seq_get_any_client_info(void* seq, int client, void* info) {
    (void)seq;
    (void)client;
    (void)info;
    return -ENOENT;
}

EXPORT int snd_seq_get_any_port_info(void* seq, int client, int port, void* info) {
    (void)seq;
    (void)client;
    (void)port;
    (void)info;
    return -ENOENT;
}

EXPORT int snd_seq_get_port_info(void* seq, int port, void* info) {
    (void)seq;
    (void)port;
    (void)info;
    return 0;
}

EXPORT int snd_seq_set_port_info(void* seq, int port, void* info) {
    (void)seq;
    (void)port;
    (void)info;
    return 0;
}

EXPORT int snd_seq_query_next_client(void* seq, void* info) {
    (void)seq;
    (void)info;
    return -ENOENT;
}

EXPORT int snd_seq_query_next_port(void* seq, void* info) {
    (void)seq;
    (void)info;
    return -ENOENT;
}

EXPORT int snd_seq_query_port_subscribers(void* seq, void* subs) {
    (void)seq;
    (void)subs;
    return -ENOENT;
}

EXPORT int snd_seq_subscribe_port(void* seq, void* sub) {
    (void)seq;
    (void)sub;
    return 0;
}

EXPORT int snd_seq_unsubscribe_port(void* seq, void* sub) {
    (void)seq;
    (void)sub;
    return 0;
}
