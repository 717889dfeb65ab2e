// A small Wayland compositor for the tests, on wlroots 0.15: one output of our own whose gamma ramp is
// real (it has a size, takes LUTs, and writes each one committed to a log), ticking frames at its
// mode's rate, with the globals SDL's Wayland driver needs; a test drives it through commands on
// standard input (keys, a click, focus, screenshots, clients' buffers held) and reads one answer a
// line on standard output.
#define _GNU_SOURCE
#include <ctype.h>
#include <drm_fourcc.h>
#include <errno.h>
#include <getopt.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wlr/backend.h>
#include <wlr/backend/headless.h>
#include <wlr/interfaces/wlr_keyboard.h>
#include <wlr/interfaces/wlr_output.h>
#include <wlr/render/allocator.h>
#include <wlr/render/pixman.h>
#include <wlr/render/wlr_renderer.h>
#include <wlr/types/wlr_buffer.h>
#include <wlr/types/wlr_compositor.h>
#include <wlr/types/wlr_data_device.h>
#include <wlr/types/wlr_gamma_control_v1.h>
#include <wlr/types/wlr_input_device.h>
#include <wlr/types/wlr_keyboard.h>
#include <wlr/types/wlr_output.h>
#include <wlr/types/wlr_presentation_time.h>
#include <wlr/types/wlr_scene.h>
#include <wlr/types/wlr_seat.h>
#include <wlr/types/wlr_viewporter.h>
#include <wlr/types/wlr_xdg_decoration_v1.h>
#include <wlr/types/wlr_xdg_shell.h>
#include <wlr/util/log.h>
#include <xkbcommon/xkbcommon.h>

// ---------------------------------------------------------------------------------------------
// The output: a display that shows nothing, with one mode, a gamma LUT of a chosen size, and a
// vertical blank from a timer.

struct test_output {
    // Must stay the first member: test_output_from casts a wlr_output pointer straight to the
    // enclosing struct.
    struct wlr_output base;
    // Embedded in the output and linked into base.modes, so it lives exactly as long as the output
    // does. test_output_accepts compares against its address, not its values.
    struct wlr_output_mode mode;
    // Entries per colour channel, so a full ramp holds three times as many. Zero leaves the reset
    // as the one gamma change that is accepted.
    size_t gamma_size;
    // NULL when no log was asked for. The output owns the stream and closes it in
    // test_output_destroy.
    FILE *gamma_log;
    // The buffer of the last frame committed, held so that a screenshot reads what was shown.
    struct wlr_buffer *frame;
    // The timerfd of the vertical blank and the count of its ticks, the presentation's MSC.
    struct wl_event_source *tick_source;
    // Is -1 until the timer exists, because 0 would be a valid descriptor that test_output_destroy
    // would close.
    int tick_fd;
    // Counts periods of the timer, not frames drawn: after a late wakeup it advances by more than
    // one while a single frame event goes out.
    uint64_t ticks;
    // Frame events outside a tick (wlroots schedules some from idle callbacks) are not ours to
    // answer: the pace is the mode's rate, as on a real display.
    bool in_tick;
    // The present event of a committed frame goes out after the commit has returned, when the
    // presentation feedback of that commit has been queued.
    struct wl_event_source *present_idle;
    // The commit number that the pending present event will report. A further buffer commit before
    // the idle callback runs overwrites it, so one event then answers for the newest commit.
    uint32_t present_seq;
};

static const struct wlr_output_impl test_output_impl;

// Valid just for outputs made by test_output_create; the cast relies on base lying at offset zero.
static struct test_output *test_output_from(struct wlr_output *output) {
    return (struct test_output *)output;
}

static size_t test_output_gamma_size(struct wlr_output *output) {
    return test_output_from(output)->gamma_size;
}

// Shared by the test and commit hooks, so that whatever is accepted in a test is judged by the
// same rules at the commit. It looks at the pending state and changes nothing, which leaves a
// refused commit without side effects.
static bool test_output_accepts(struct wlr_output *output) {
    struct test_output *self = test_output_from(output);
    const struct wlr_output_state *pending = &output->pending;
    // Optional state may be ignored by a backend without failing the commit, so it is let through
    // although test_output_commit does nothing with it. A new kind of state has to be added here
    // before the commit hook can act on it.
    const uint32_t supported = WLR_OUTPUT_STATE_BACKEND_OPTIONAL | WLR_OUTPUT_STATE_BUFFER |
                               WLR_OUTPUT_STATE_MODE | WLR_OUTPUT_STATE_ENABLED |
                               WLR_OUTPUT_STATE_GAMMA_LUT;
    if (pending->committed & ~supported) return false;
    // Only our one mode, never a custom one.
    if ((pending->committed & WLR_OUTPUT_STATE_MODE) &&
        (pending->mode_type != WLR_OUTPUT_STATE_MODE_FIXED || pending->mode != &self->mode))
        return false;
    // A size of zero means going back to the default ramp and is accepted whatever gamma_size is.
    // With a gamma_size of 256, sizes 0 and 256 pass and 1024 is refused.
    if ((pending->committed & WLR_OUTPUT_STATE_GAMMA_LUT) && pending->gamma_lut_size != 0 &&
        pending->gamma_lut_size != self->gamma_size)
        return false;
    return true;
}

static bool test_output_test(struct wlr_output *output) {
    // Every frame is composed by the renderer into the output's own XRGB buffers: a client's buffer
    // shown directly (wlroots tries that when one surface covers the output) could be in any format,
    // and the screenshot reads only ours. A rendered buffer is the output's back buffer while it is
    // tested (the commit lets go of it before it reaches us).
    if ((output->pending.committed & WLR_OUTPUT_STATE_BUFFER) && output->back_buffer == NULL) return false;
    return test_output_accepts(output);
}

// Writes one line for each gamma commit, so a reader can count commits by lines. A ramp becomes
// the word lut, its size and then all values of the three channels one after the other: size 256
// gives 768 values from 0 to 65535.
static void test_output_log_gamma(struct test_output *self, const struct wlr_output_state *pending) {
    if (self->gamma_log == NULL) return;
    if (pending->gamma_lut_size == 0 || pending->gamma_lut == NULL) {
        fputs("reset\n", self->gamma_log);
    } else {
        fprintf(self->gamma_log, "lut %zu", pending->gamma_lut_size);
        for (size_t i = 0; i < 3 * pending->gamma_lut_size; ++i)
            fprintf(self->gamma_log, " %u", (unsigned)pending->gamma_lut[i]);
        fputc('\n', self->gamma_log);
    }
    // The stream would otherwise keep lines in its buffer, and a test that reads the log while we
    // run would not find a ramp that has already been committed.
    fflush(self->gamma_log);
}

static void test_output_send_present(void *data) {
    struct test_output *self = data;
    // The event loop drops an idle source once it has run. Clearing the pointer lets the next
    // commit queue a new one and keeps test_output_destroy from removing a source that is gone.
    self->present_idle = NULL;
    // The mode's refresh is in millihertz and the event wants nanoseconds per period, hence 10^12
    // divided by it: 75000 gives 13333333 ns. The tick count is cut to the width of seq and so
    // wraps around on a long run.
    struct wlr_output_event_present event = {
        .commit_seq = self->present_seq,
        .presented = true,
        .seq = (unsigned)self->ticks,
        .refresh = (int)(1000000000000LL / self->mode.refresh),
        .flags = WLR_OUTPUT_PRESENT_VSYNC | WLR_OUTPUT_PRESENT_HW_CLOCK | WLR_OUTPUT_PRESENT_HW_COMPLETION,
    };
    wlr_output_send_present(&self->base, &event);
}

// Applies an accepted pending state. The checks come first and nothing after them fails, so a
// commit takes effect as a whole or not at all. The back buffer is not examined here as in
// test_output_test, since it has been detached by now.
static bool test_output_commit(struct wlr_output *output) {
    struct test_output *self = test_output_from(output);
    const struct wlr_output_state *pending = &output->pending;
    if (!test_output_accepts(output)) return false;

    if (pending->committed & WLR_OUTPUT_STATE_MODE) wlr_output_update_mode(output, pending->mode);
    if (pending->committed & WLR_OUTPUT_STATE_ENABLED) wlr_output_update_enabled(output, pending->enabled);
    if (pending->committed & WLR_OUTPUT_STATE_GAMMA_LUT) test_output_log_gamma(self, pending);
    if (pending->committed & WLR_OUTPUT_STATE_BUFFER) {
        wlr_buffer_unlock(self->frame);
        // The lock keeps the buffer from being reused for drawing while it counts as the frame on
        // show. Each new frame gives back the lock of the one before, so at most one buffer is
        // pinned this way.
        self->frame = wlr_buffer_lock(pending->buffer);
        // The output raises commit_seq after this hook has returned, so the commit in progress
        // will carry the next number.
        self->present_seq = output->commit_seq + 1;
        // One queued callback is enough, since it reads present_seq when it runs. Adding a second
        // would lose the pointer to the first, and test_output_destroy could no longer remove it.
        if (self->present_idle == NULL)
            self->present_idle = wl_event_loop_add_idle(wl_display_get_event_loop(output->display),
                                                        test_output_send_present, self);
    }
    return true;
}

// Reached through wlr_output_destroy, also from test_output_create when the timer could not be
// made, so each resource is checked before it is let go. Both event sources carry a pointer to
// this output and have to be removed before it is freed.
static void test_output_destroy(struct wlr_output *output) {
    struct test_output *self = test_output_from(output);
    if (self->present_idle) wl_event_source_remove(self->present_idle);
    if (self->tick_source) wl_event_source_remove(self->tick_source);
    if (self->tick_fd >= 0) close(self->tick_fd);
    wlr_buffer_unlock(self->frame);
    if (self->gamma_log) fclose(self->gamma_log);
    free(self);
}

static const struct wlr_output_impl test_output_impl = {
    .destroy = test_output_destroy,
    .test = test_output_test,
    .commit = test_output_commit,
    .get_gamma_size = test_output_gamma_size,
};

static int test_output_tick(int fd, uint32_t mask, void *data) {
    (void)mask;
    struct test_output *self = data;
    uint64_t expirations = 0;
    // The descriptor does not block, so a wakeup with nothing to read ends here without a frame.
    // The read also resets the timer's counter; without it the descriptor would stay readable and
    // the loop would spin.
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations) return 0;
    // The value read is the number of periods since the last read. If the loop was busy for three
    // periods, ticks grows by 3 and one frame is sent, as a display that missed two blanks would
    // do.
    self->ticks += expirations;
    // handle_output_frame runs inside wlr_output_send_frame, so the flag is set for just the span
    // of that call and frame events from elsewhere find it false.
    self->in_tick = true;
    wlr_output_send_frame(&self->base);
    self->in_tick = false;
    return 0;
}

// Returns an output with its timer already armed, or NULL. Ticks are delivered by the display's
// event loop, so none reaches a listener before the loop runs, and main can finish its setup in
// between. On success the output owns gamma_log.
static struct test_output *test_output_create(struct wlr_backend *backend, struct wl_display *display,
                                              int width, int height, int refresh_mhz, size_t gamma_size,
                                              FILE *gamma_log) {
    struct test_output *self = calloc(1, sizeof *self);
    if (self == NULL) return NULL;
    self->tick_fd = -1;
    self->gamma_size = gamma_size;
    self->gamma_log = gamma_log;
    wlr_output_init(&self->base, backend, &test_output_impl, display);
    // The mode is only offered here. It becomes the current one when main commits it, which goes
    // through test_output_commit.
    self->mode = (struct wlr_output_mode){.width = width, .height = height, .refresh = refresh_mhz, .preferred = true};
    wl_list_insert(&self->base.modes, &self->mode.link);
    wlr_output_set_name(&self->base, "TEST-1");
    wlr_output_set_description(&self->base, "Varnok test output");
    // The struct came from calloc and the copy leaves out the last byte, so the name stays
    // terminated whatever its length.
    strncpy(self->base.make, "Varnok", sizeof self->base.make - 1);
    strncpy(self->base.model, "Test output", sizeof self->base.model - 1);
    // A 17-inch 4:3 monitor, so that clients that scale by physical size see a plausible one.
    self->base.phys_width = 340;
    self->base.phys_height = 270;

    self->tick_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (self->tick_fd < 0) {
        // Frees the struct by way of test_output_destroy and closes the gamma log too, so the
        // caller must not touch either afterwards.
        wlr_output_destroy(&self->base);
        return NULL;
    }
    // A refresh of 75000 mHz gives 13333333 ns, which is 0 s and 13333333 ns below; 1000 mHz gives
    // exactly 1 s and 0 ns. The split is needed because tv_nsec must stay below 10^9.
    const long long period_ns = 1000000000000LL / refresh_mhz;
    struct itimerspec period = {
        .it_interval = {.tv_sec = period_ns / 1000000000, .tv_nsec = period_ns % 1000000000},
        .it_value = {.tv_sec = period_ns / 1000000000, .tv_nsec = period_ns % 1000000000},
    };
    // The first expiry is set to one period as well: an it_value of zero would leave the timer
    // disarmed whatever the interval says.
    timerfd_settime(self->tick_fd, 0, &period, NULL);
    self->tick_source = wl_event_loop_add_fd(wl_display_get_event_loop(display), self->tick_fd,
                                             WL_EVENT_READABLE, test_output_tick, self);
    return self;
}

// ---------------------------------------------------------------------------------------------
// The desktop around it: shell, seat, scene.

struct server {
    struct wl_display *display;
    struct wlr_backend *backend;
    struct wlr_renderer *renderer;
    struct wlr_allocator *allocator;
    struct wlr_scene *scene;
    struct wlr_scene_output *scene_output;
    struct test_output *output;
    struct wlr_seat *seat;
    struct wlr_input_device *keyboard;
    struct xkb_keymap *keymap;

    // Every toplevel in creation order, and the mapped ones most recently focused first.
    struct wl_list toplevels;
    // Its head is the window that activate and the unmap handler give the focus to. Deactivating
    // leaves the order alone, which is how activate finds the same window again.
    struct wl_list focus_order;
    // Decorations in play, so that the end can let go of their listeners.
    struct wl_list decorations;

    // The listeners are embedded so that wl_container_of can lead from each callback back to the
    // server. They are unlinked in main before the objects whose signals they sit on are
    // destroyed.
    struct wl_listener output_frame;
    struct wl_listener new_xdg_surface;
    struct wl_listener new_decoration;
    struct wl_listener keyboard_key;
    struct wl_listener keyboard_modifiers;
    struct wl_listener request_set_selection;

    // While set (frames off), the output shows frames but tells no client it may draw the next,
    // as an output switched off does.
    bool frames_held;

    // Clients' buffers held on to (hold N): the next hold_left distinct buffers committed go to
    // held, and are released only by the release command (or at the end).
    struct wl_listener new_surface;
    struct wl_list held;
    // Counts down as new buffers are taken into held. The hold command sets it anew and a release
    // puts it to zero.
    int hold_left;
    // Commits of a surface that shows a buffer, so far.
    unsigned long commits;

    // NULL once the input has ended and handle_stdin has removed the source, which tells main not
    // to remove it again.
    struct wl_event_source *stdin_source;
    // The line being gathered, which may arrive over several reads. One byte is kept for the
    // terminator, so the longest command has 4095 characters.
    char command[4096];
    size_t command_length;
    // Set when the current line outgrew the buffer. The rest of that line is swallowed and the
    // whole is answered with one error, never run in a shortened form.
    bool overlong;
};

// One toplevel window, made in handle_new_xdg_surface and freed when its xdg surface is destroyed.
// It may be mapped and unmapped several times in between.
struct toplevel {
    struct server *server;
    struct wlr_xdg_surface *xdg;
    struct wlr_scene_node *node;
    struct wl_list link;
    // In server.focus_order while mapped and otherwise linked to itself, so that wl_list_remove is
    // valid at any time after creation.
    struct wl_list focus_link;
    bool mapped;
    struct wl_listener map;
    struct wl_listener unmap;
    struct wl_listener destroy;
    struct wl_listener request_fullscreen;
};

struct decoration {
    struct wlr_xdg_toplevel_decoration_v1 *wlr;
    struct wl_list link;
    struct wl_listener request_mode;
    struct wl_listener destroy;
};

// Milliseconds on the monotonic clock, cut to 32 bits as Wayland input events carry them. The
// value wraps after about 49.7 days of uptime, so it suits differences, not absolute times.
static uint32_t now_msec(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Draws and commits one frame per tick, then tells the clients they may draw their next. A client
// that waits for frame callbacks is therefore paced by the timer behind test_output_tick.
static void handle_output_frame(struct wl_listener *listener, void *data) {
    (void)data;
    struct server *server = wl_container_of(listener, server, output_frame);
    struct wlr_output *output = &server->output->base;
    if (!server->output->in_tick) return;
    // A ramp set while nothing on the screen changed would be dropped by the scene's commit, which
    // rolls back the pending state when there is no damage: it goes to the output on its own first.
    if (output->pending.committed & WLR_OUTPUT_STATE_GAMMA_LUT) wlr_output_commit(output);
    wlr_scene_output_commit(server->scene_output);
    // The frame is already committed at this point, so screenshots keep following the clients'
    // commits while frames are off; just the callbacks stay away.
    if (server->frames_held) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    wlr_scene_output_send_frame_done(server->scene_output, &now);
}

// Moves activation and keyboard focus to one mapped window, or takes both away from every mapped
// window when given NULL. The window must be in focus_order already, because it is unlinked and
// put back at the head.
static void focus_toplevel(struct server *server, struct toplevel *toplevel) {
    struct toplevel *other;
    // Unmapped windows are passed over and keep the activated state they were given in their first
    // configure.
    wl_list_for_each(other, &server->toplevels, link) {
        if (other != toplevel && other->mapped) wlr_xdg_toplevel_set_activated(other->xdg, false);
    }
    if (toplevel == NULL) {
        wlr_seat_keyboard_notify_clear_focus(server->seat);
        return;
    }
    wl_list_remove(&toplevel->focus_link);
    wl_list_insert(&server->focus_order, &toplevel->focus_link);
    wlr_scene_node_raise_to_top(toplevel->node);
    wlr_xdg_toplevel_set_activated(toplevel->xdg, true);
    struct wlr_keyboard *keyboard = server->keyboard->keyboard;
    // The keys held down at the moment and the modifiers go along, so that the client entered
    // starts from the keyboard's real state.
    wlr_seat_keyboard_notify_enter(server->seat, toplevel->xdg->surface, keyboard->keycodes,
                                   keyboard->num_keycodes, &keyboard->modifiers);
}

static void apply_fullscreen(struct toplevel *toplevel, bool fullscreen) {
    struct wlr_output *output = &toplevel->server->output->base;
    wlr_xdg_toplevel_set_fullscreen(toplevel->xdg, fullscreen);
    if (fullscreen)
        wlr_xdg_toplevel_set_size(toplevel->xdg, (uint32_t)output->width, (uint32_t)output->height);
    else
        wlr_xdg_toplevel_set_size(toplevel->xdg, 0, 0);
}

static void handle_toplevel_map(struct wl_listener *listener, void *data) {
    (void)data;
    struct toplevel *toplevel = wl_container_of(listener, toplevel, map);
    toplevel->mapped = true;
    // focus_toplevel unlinks focus_link before moving it, so the window has to be in the list by
    // then.
    wl_list_insert(&toplevel->server->focus_order, &toplevel->focus_link);
    focus_toplevel(toplevel->server, toplevel);
}

static void handle_toplevel_unmap(struct wl_listener *listener, void *data) {
    (void)data;
    struct toplevel *toplevel = wl_container_of(listener, toplevel, unmap);
    struct server *server = toplevel->server;
    toplevel->mapped = false;
    // Read before the focus is moved. A window that was not focused, or one left without focus by
    // deactivate, goes away without the focus passing to another.
    bool had_focus = server->seat->keyboard_state.focused_surface == toplevel->xdg->surface;
    wl_list_remove(&toplevel->focus_link);
    // handle_toplevel_destroy removes this link again, and a later map inserts it; both need it
    // valid, which wl_list_remove alone does not leave it.
    wl_list_init(&toplevel->focus_link);
    // The window under it takes the focus, as on a desktop.
    if (had_focus) {
        struct toplevel *next = NULL;
        // The window going away is already unlinked, so the head is the one focused most recently
        // before it. An empty list leaves next at NULL, and focus_toplevel then clears the focus.
        if (!wl_list_empty(&server->focus_order)) next = wl_container_of(server->focus_order.next, next, focus_link);
        focus_toplevel(server, next);
    }
}

// All the links are taken out before the free, since the signals and the server's lists would
// otherwise point into freed memory. The focus link is valid here even for a window that never
// mapped.
static void handle_toplevel_destroy(struct wl_listener *listener, void *data) {
    (void)data;
    struct toplevel *toplevel = wl_container_of(listener, toplevel, destroy);
    wl_list_remove(&toplevel->map.link);
    wl_list_remove(&toplevel->unmap.link);
    wl_list_remove(&toplevel->destroy.link);
    wl_list_remove(&toplevel->request_fullscreen.link);
    wl_list_remove(&toplevel->link);
    wl_list_remove(&toplevel->focus_link);
    free(toplevel);
}

static void handle_toplevel_request_fullscreen(struct wl_listener *listener, void *data) {
    struct toplevel *toplevel = wl_container_of(listener, toplevel, request_fullscreen);
    struct wlr_xdg_toplevel_set_fullscreen_event *event = data;
    // Each request is granted, including one to leave full screen, and answered with the size that
    // goes with it.
    apply_fullscreen(toplevel, event->fullscreen);
}

// Puts a new xdg surface into the scene. Popups need just a node under their parent's, while a
// toplevel also gets a struct with listeners that follow it from map to destroy.
static void handle_new_xdg_surface(struct wl_listener *listener, void *data) {
    struct server *server = wl_container_of(listener, server, new_xdg_surface);
    struct wlr_xdg_surface *xdg = data;
    if (xdg->role == WLR_XDG_SURFACE_ROLE_POPUP) {
        struct wlr_xdg_surface *parent = wlr_xdg_surface_from_wlr_surface(xdg->popup->parent);
        // The data pointer of an xdg surface holds its scene node, set here for toplevels and
        // popups alike, so a popup opened from another popup nests under it and moves and stacks
        // with it.
        struct wlr_scene_node *parent_node = parent ? parent->data : NULL;
        if (parent_node) xdg->data = wlr_scene_xdg_surface_create(parent_node, xdg);
        return;
    }
    if (xdg->role != WLR_XDG_SURFACE_ROLE_TOPLEVEL) return;

    struct toplevel *toplevel = calloc(1, sizeof *toplevel);
    if (toplevel == NULL) return;
    toplevel->server = server;
    toplevel->xdg = xdg;
    // At the output's origin, where a full-screen window belongs and any other may as well be.
    toplevel->node = wlr_scene_xdg_surface_create(&server->scene->node, xdg);
    xdg->data = toplevel->node;
    // Inserting after the last element appends, which keeps the creation order that the toplevels
    // command reports.
    wl_list_insert(server->toplevels.prev, &toplevel->link);
    // A window destroyed before it ever maps has its focus_link removed too, so the link must
    // point to itself from the start.
    wl_list_init(&toplevel->focus_link);

    toplevel->map.notify = handle_toplevel_map;
    wl_signal_add(&xdg->events.map, &toplevel->map);
    toplevel->unmap.notify = handle_toplevel_unmap;
    wl_signal_add(&xdg->events.unmap, &toplevel->unmap);
    toplevel->destroy.notify = handle_toplevel_destroy;
    wl_signal_add(&xdg->events.destroy, &toplevel->destroy);
    toplevel->request_fullscreen.notify = handle_toplevel_request_fullscreen;
    wl_signal_add(&xdg->toplevel->events.request_fullscreen, &toplevel->request_fullscreen);

    // The first configure already says what the window will be: a request for full screen made
    // before the first commit came before we listened, and a new window gets the focus when it maps.
    apply_fullscreen(toplevel, xdg->toplevel->requested.fullscreen);
    wlr_xdg_toplevel_set_activated(xdg, true);
}

static void set_decoration_mode(struct decoration *decoration) {
    // We draw no decorations: a client that asks for them from us is told it has them, which is all
    // a window without a frame needs.
    enum wlr_xdg_toplevel_decoration_v1_mode mode = decoration->wlr->requested_mode;
    // No stated preference ends in client-side mode, as nothing here would draw a frame. An
    // explicit request is given back as it was made.
    if (mode == WLR_XDG_TOPLEVEL_DECORATION_V1_MODE_NONE) mode = WLR_XDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE;
    wlr_xdg_toplevel_decoration_v1_set_mode(decoration->wlr, mode);
}

static void handle_decoration_request_mode(struct wl_listener *listener, void *data) {
    (void)data;
    struct decoration *decoration = wl_container_of(listener, decoration, request_mode);
    set_decoration_mode(decoration);
}

static void handle_decoration_destroy(struct wl_listener *listener, void *data) {
    (void)data;
    struct decoration *decoration = wl_container_of(listener, decoration, destroy);
    wl_list_remove(&decoration->request_mode.link);
    wl_list_remove(&decoration->destroy.link);
    wl_list_remove(&decoration->link);
    free(decoration);
}

// Answers with a mode at once, without waiting for a request, and listens for later requests so
// that each of them is answered as well.
static void handle_new_decoration(struct wl_listener *listener, void *data) {
    struct server *server = wl_container_of(listener, server, new_decoration);
    struct decoration *decoration = calloc(1, sizeof *decoration);
    if (decoration == NULL) return;
    decoration->wlr = data;
    wl_list_insert(&server->decorations, &decoration->link);
    decoration->request_mode.notify = handle_decoration_request_mode;
    wl_signal_add(&decoration->wlr->events.request_mode, &decoration->request_mode);
    decoration->destroy.notify = handle_decoration_destroy;
    wl_signal_add(&decoration->wlr->events.destroy, &decoration->destroy);
    set_decoration_mode(decoration);
}

// Second half of the path a key takes: send_key feeds the virtual keyboard, its key signal arrives
// here, and the seat passes it to the client with keyboard focus. With no focus the key reaches no
// client.
static void handle_keyboard_key(struct wl_listener *listener, void *data) {
    struct server *server = wl_container_of(listener, server, keyboard_key);
    struct wlr_event_keyboard_key *event = data;
    wlr_seat_set_keyboard(server->seat, server->keyboard);
    wlr_seat_keyboard_notify_key(server->seat, event->time_msec, event->keycode, event->state);
}

// The keyboard raises this when a key changes the modifier state, so a held Shift reaches the
// client without any command of its own.
static void handle_keyboard_modifiers(struct wl_listener *listener, void *data) {
    (void)data;
    struct server *server = wl_container_of(listener, server, keyboard_modifiers);
    wlr_seat_set_keyboard(server->seat, server->keyboard);
    wlr_seat_keyboard_notify_modifiers(server->seat, &server->keyboard->keyboard->modifiers);
}

static void handle_request_set_selection(struct wl_listener *listener, void *data) {
    struct server *server = wl_container_of(listener, server, request_set_selection);
    struct wlr_seat_request_set_selection_event *event = data;
    wlr_seat_set_selection(server->seat, event->source, event->serial);
}

// ---------------------------------------------------------------------------------------------
// Clients' buffers held on to: a buffer a surface has committed is kept locked, so that wlroots
// sends it no wl_buffer.release, as a compositor that still reads it would; a sum of its pixels is
// taken as it is committed, and again whenever it is committed anew and just before its release:
// a client may draw into a buffer only once it has been released, so they must all agree.

struct held_buffer {
    // Carries one lock, taken in handle_surface_commit and given back in release_held. While it
    // stands the buffer object cannot be freed, so the pointer stays valid even if the client
    // disconnects.
    struct wlr_buffer *buffer;
    uint64_t checksum;
    // Its pixels differed from those it was first committed with, at a commit or at the release.
    bool changed;
    struct wl_list link;
};

// The commits of one surface, watched for the buffers they bring.
struct surface_watch {
    struct server *server;
    struct wlr_surface *surface;
    struct wl_listener commit;
    struct wl_listener destroy;
};

// FNV-1a over the buffer's rows, stride and all, eight bytes at a time (a row's tail byte by byte).
static uint64_t buffer_checksum(struct wlr_buffer *buffer) {
    void *data = NULL;
    uint32_t format = 0;
    size_t stride = 0;
    if (!wlr_buffer_begin_data_ptr_access(buffer, WLR_BUFFER_DATA_PTR_ACCESS_READ, &data, &format, &stride))
        return 0;
    uint64_t sum = 14695981039346656037ull;
    for (int y = 0; y < buffer->height; ++y) {
        // The stride is widened through size_t so that the row offset is not computed in int.
        const unsigned char *row = (const unsigned char *)data + (size_t)y * stride;
        size_t i = 0;
        // A stride of 2560 bytes is 320 words with no tail; 2564 bytes are 320 words and 4 single
        // bytes.
        for (; i + 8 <= stride; i += 8) {
            uint64_t word;
            // Copying avoids reading a 64-bit value through a pointer that may not be aligned for
            // it.
            memcpy(&word, row + i, sizeof word);
            sum = (sum ^ word) * 1099511628211ull;
        }
        for (; i < stride; ++i) sum = (sum ^ row[i]) * 1099511628211ull;
    }
    wlr_buffer_end_data_ptr_access(buffer);
    return sum;
}

// Counts the commit, then either checks the buffer against its first sum or takes it into held if
// the hold still has room. After hold 2, commits of buffers A, B, A and C hold A and B, sum A a
// second time, leave C alone and raise commits by 4.
static void handle_surface_commit(struct wl_listener *listener, void *data) {
    (void)data;
    struct surface_watch *watch = wl_container_of(listener, watch, commit);
    struct server *server = watch->server;
    // The buffer the surface shows now: the one the client committed last.
    struct wlr_client_buffer *shown = watch->surface->buffer;
    // A surface without a buffer has nothing to count or hold. The source is the client's own
    // buffer behind the wrapper wlroots made, and it can be absent too.
    if (shown == NULL || shown->source == NULL) return;
    ++server->commits;
    struct wlr_buffer *buffer = shown->source;
    struct held_buffer *held;
    wl_list_for_each(held, &server->held, link) {
        if (held->buffer != buffer) continue;
        // The mark is sticky: once a difference was seen, matching pixels later do not clear it.
        if (buffer_checksum(buffer) != held->checksum) held->changed = true;
        // A buffer that is already held does not use up the hold again, which is what makes the
        // count one of distinct buffers.
        return;
    }
    if (server->hold_left <= 0) return;
    held = calloc(1, sizeof *held);
    if (held == NULL) return;
    held->buffer = wlr_buffer_lock(buffer);
    held->checksum = buffer_checksum(buffer);
    // Appended, so that release_held lets go of the buffers in the order in which they were first
    // committed.
    wl_list_insert(server->held.prev, &held->link);
    --server->hold_left;
}

static void handle_surface_destroy(struct wl_listener *listener, void *data) {
    (void)data;
    struct surface_watch *watch = wl_container_of(listener, watch, destroy);
    wl_list_remove(&watch->commit.link);
    wl_list_remove(&watch->destroy.link);
    free(watch);
}

static void handle_new_surface(struct wl_listener *listener, void *data) {
    struct server *server = wl_container_of(listener, server, new_surface);
    struct surface_watch *watch = calloc(1, sizeof *watch);
    if (watch == NULL) return;
    watch->server = server;
    watch->surface = data;
    watch->commit.notify = handle_surface_commit;
    wl_signal_add(&watch->surface->events.commit, &watch->commit);
    watch->destroy.notify = handle_surface_destroy;
    wl_signal_add(&watch->surface->events.destroy, &watch->destroy);
}

// Lets go of every held buffer, each summed once more first; how many were held and changed.
static void release_held(struct server *server, int *released, int *changed) {
    *released = 0;
    *changed = 0;
    // A release also ends a hold that has not filled up; buffers committed afterwards are not
    // taken until the next hold command.
    server->hold_left = 0;
    struct held_buffer *held, *next;
    // The safe form of the loop is needed because the body frees the element it stands on.
    wl_list_for_each_safe(held, next, &server->held, link) {
        // Must come before the unlock, after which the client may rightly draw into the buffer and
        // a difference would mean nothing.
        if (buffer_checksum(held->buffer) != held->checksum) held->changed = true;
        ++*released;
        if (held->changed) ++*changed;
        wl_list_remove(&held->link);
        // Once no other lock is left, wlroots sends the release (or frees a buffer the client has
        // destroyed meanwhile).
        wlr_buffer_unlock(held->buffer);
        free(held);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands on standard input, one answer line each on standard output.

static void answer(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

// The evdev code of the key whose first level gives the keysym of that name, or -1.
static int keycode_for_name(struct xkb_keymap *keymap, const char *name) {
    xkb_keysym_t wanted = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
    // The exact spelling is tried first, because names such as a and A differ by case alone. The
    // second try lets escape stand for Escape.
    if (wanted == XKB_KEY_NoSymbol) wanted = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    if (wanted == XKB_KEY_NoSymbol) return -1;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t *syms = NULL;
        int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        for (int i = 0; i < count; ++i)
            if (syms[i] == wanted) return (int)code - 8;
    }
    return -1;
}

static void send_key(struct server *server, int keycode, bool pressed) {
    // With update_state set, the keyboard records the key as held or released and works out the
    // modifiers from it. That is how a Shift_L sent down applies to the keys that follow until it
    // is sent up.
    struct wlr_event_keyboard_key event = {
        .time_msec = now_msec(),
        .keycode = (uint32_t)keycode,
        .update_state = true,
        .state = pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
    };
    wlr_keyboard_notify_key(server->keyboard->keyboard, &event);
}

static void command_key(struct server *server, char *arguments) {
    char *name = strtok(arguments, " ");
    char *action = strtok(NULL, " ");
    if (name == NULL) {
        answer("error key needs a key name");
        return;
    }
    // Without an action the key is pressed and released. With down or up one of the two
    // comparisons fails, so just that half is sent.
    bool down = true, up = true;
    if (action != NULL) {
        down = strcmp(action, "down") == 0;
        up = strcmp(action, "up") == 0;
        if (!down && !up) {
            answer("error key %s: %s is neither down nor up", name, action);
            return;
        }
    }
    int keycode = keycode_for_name(server->keymap, name);
    if (keycode < 0) {
        answer("error key %s: no key of the keymap gives that keysym on its first level", name);
        return;
    }
    // A lack of focus is not an error: the key still changes the keyboard's state, and the answer
    // ends in unfocused so that the test knows no client got it.
    const bool focused = server->seat->keyboard_state.focused_surface != NULL;
    if (down) send_key(server, keycode, true);
    if (up) send_key(server, keycode, false);
    answer("ok key %s%s%s%s", name, action ? " " : "", action ? action : "", focused ? "" : " unfocused");
}

// Clicks the middle of the output, 320,240 in a 640x480 mode, on whatever surface is topmost
// there. Keyboard focus and window order stay as they are.
static void command_click(struct server *server) {
    struct wlr_output *output = &server->output->base;
    const double x = output->width / 2.0, y = output->height / 2.0;
    double sx = 0, sy = 0;
    struct wlr_scene_node *node = wlr_scene_node_at(&server->scene->node, x, y, &sx, &sy);
    if (node == NULL || node->type != WLR_SCENE_NODE_SURFACE) {
        answer("error click: no surface under the pointer at %.0f,%.0f", x, y);
        return;
    }
    struct wlr_surface *surface = wlr_scene_surface_from_node(node)->surface;
    // Button events go to the surface the pointer has entered, so the enter has to come first.
    // Each frame call closes a group of events that the client is to treat as one.
    wlr_seat_pointer_notify_enter(server->seat, surface, sx, sy);
    wlr_seat_pointer_notify_motion(server->seat, now_msec(), sx, sy);
    wlr_seat_pointer_notify_frame(server->seat);
    wlr_seat_pointer_notify_button(server->seat, now_msec(), BTN_LEFT, WLR_BUTTON_PRESSED);
    wlr_seat_pointer_notify_frame(server->seat);
    wlr_seat_pointer_notify_button(server->seat, now_msec(), BTN_LEFT, WLR_BUTTON_RELEASED);
    wlr_seat_pointer_notify_frame(server->seat);
    // The position reported is relative to the surface hit, not to the output.
    answer("ok click %.0f %.0f", sx, sy);
}

// Deactivating takes activation from all mapped windows and clears the keyboard focus; activating
// gives both back to the window that had them last.
static void command_activate(struct server *server, bool activate) {
    if (!activate) {
        focus_toplevel(server, NULL);
        answer("ok deactivate");
        return;
    }
    if (wl_list_empty(&server->focus_order)) {
        answer("error activate: no window is mapped");
        return;
    }
    struct toplevel *top = wl_container_of(server->focus_order.next, top, focus_link);
    focus_toplevel(server, top);
    answer("ok activate");
}

// Writes the low byte first whatever the host's byte order, as the BMP format requires: 0x1234
// becomes 34 12.
static void put16(FILE *file, uint16_t value) {
    fputc(value & 0xff, file);
    fputc(value >> 8, file);
}

static void put32(FILE *file, uint32_t value) {
    put16(file, value & 0xffff);
    put16(file, value >> 16);
}

// Writes the last committed frame as a BMP file. Nothing is drawn for it, so a change a client has
// made since the last tick is not in the picture yet. The path is the whole rest of the command
// line and may contain spaces.
static void command_screenshot(struct server *server, const char *path) {
    struct wlr_buffer *frame = server->output->frame;
    if (path == NULL || *path == '\0') {
        answer("error screenshot needs a file name");
        return;
    }
    if (frame == NULL) {
        answer("error screenshot: no frame has been shown yet");
        return;
    }
    void *data = NULL;
    uint32_t format = 0;
    size_t stride = 0;
    // From here on each way out has to end the access again, or the buffer would stay marked as
    // being read.
    if (!wlr_buffer_begin_data_ptr_access(frame, WLR_BUFFER_DATA_PTR_ACCESS_READ, &data, &format, &stride)) {
        answer("error screenshot: the frame's pixels cannot be read");
        return;
    }
    // The pixel loop takes 32-bit pixels with blue in the lowest byte. Both formats fit, and the
    // top byte is left out in either case.
    if (format != DRM_FORMAT_XRGB8888 && format != DRM_FORMAT_ARGB8888) {
        wlr_buffer_end_data_ptr_access(frame);
        answer("error screenshot: the frame has the unexpected format 0x%08x", format);
        return;
    }
    FILE *file = fopen(path, "wb");
    if (file == NULL) {
        wlr_buffer_end_data_ptr_access(frame);
        answer("error screenshot %s: %s", path, strerror(errno));
        return;
    }
    const int width = frame->width, height = frame->height;
    // BMP rows are padded to a multiple of four bytes. A width of 640 needs 1920 bytes and no
    // padding; 641 needs 1923 and is rounded up to 1924.
    const uint32_t row_bytes = ((uint32_t)width * 3 + 3) & ~3u;
    const uint32_t pixel_bytes = row_bytes * (uint32_t)height;
    // BITMAPFILEHEADER and BITMAPINFOHEADER of an uncompressed, bottom-up, 24-bit picture.
    fputc('B', file);
    fputc('M', file);
    // The two headers take 14 and 40 bytes, so the pixels begin at 54. A 640x480 picture has
    // 921600 bytes of pixels and makes a file of 921654.
    put32(file, 54 + pixel_bytes);
    put32(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, (uint32_t)width);
    put32(file, (uint32_t)height);
    put16(file, 1);
    put16(file, 24);
    put32(file, 0);
    put32(file, pixel_bytes);
    // Resolution across and down in pixels per metre, about 72 dots per inch.
    put32(file, 2835);
    put32(file, 2835);
    put32(file, 0);
    put32(file, 0);
    // A positive height in the header means the bottom row is stored first, so the frame is walked
    // upwards. Each pixel goes out as blue, green, red.
    for (int y = height - 1; y >= 0; --y) {
        const uint32_t *row = (const uint32_t *)((const uint8_t *)data + (size_t)y * stride);
        for (int x = 0; x < width; ++x) {
            fputc(row[x] & 0xff, file);
            fputc((row[x] >> 8) & 0xff, file);
            fputc((row[x] >> 16) & 0xff, file);
        }
        for (uint32_t pad = (uint32_t)width * 3; pad < row_bytes; ++pad) fputc(0, file);
    }
    wlr_buffer_end_data_ptr_access(frame);
    // Has to be read before fclose, which ends the stream. fclose can fail on its own when the
    // last buffered bytes cannot be written, so both results count.
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed) {
        answer("error screenshot %s: the file could not be written", path);
        return;
    }
    answer("ok screenshot %dx%d", width, height);
}

static void command_clients(struct server *server) {
    int count = 0;
    struct wl_client *client;
    wl_client_for_each(client, wl_display_get_client_list(server->display)) ++count;
    answer("ok %d", count);
}

// A quoted string with backslash escapes, so that any title stays on one line and in one field.
static void append_quoted(char *out, size_t size, size_t *used, const char *text) {
    const char *source = text ? text : "";
    if (*used + 1 < size) out[(*used)++] = '"';
    // Unsigned bytes keep those from 0x80 up out of the control character test, so UTF-8 titles
    // pass through unchanged.
    for (const unsigned char *c = (const unsigned char *)source; *c; ++c) {
        char piece[8];
        if (*c == '"' || *c == '\\')
            snprintf(piece, sizeof piece, "\\%c", *c);
        else if (*c < 0x20 || *c == 0x7f)
            snprintf(piece, sizeof piece, "\\x%02x", *c);
        else
            snprintf(piece, sizeof piece, "%c", *c);
        for (const char *p = piece; *p && *used + 1 < size; ++p) out[(*used)++] = *p;
    }
    if (*used + 1 < size) out[(*used)++] = '"';
    out[*used] = '\0';
}

// Answers with the count and then four fields per window plus its size, for example: ok 1 "Game"
// "game" windowed activated 640x480. Unmapped windows are listed too, with a size of 0x0.
static void command_toplevels(struct server *server) {
    char line[8192];
    size_t used = 0;
    int count = 0;
    struct toplevel *toplevel;
    wl_list_for_each(toplevel, &server->toplevels, link)++ count;
    used += (size_t)snprintf(line, sizeof line, "ok %d", count);
    wl_list_for_each(toplevel, &server->toplevels, link) {
        const struct wlr_xdg_toplevel *xdg = toplevel->xdg->toplevel;
        const struct wlr_surface *surface = toplevel->xdg->surface;
        if (used + 1 < sizeof line) line[used++] = ' ';
        append_quoted(line, sizeof line, &used, xdg->title);
        if (used + 1 < sizeof line) line[used++] = ' ';
        append_quoted(line, sizeof line, &used, xdg->app_id);
        // snprintf returns the length it would have liked to write, so used can pass the end of
        // the line when the text is cut. The clamp below puts it back on the terminator, which
        // append_quoted relies on.
        if (used < sizeof line)
            used += (size_t)snprintf(line + used, sizeof line - used, " %s %s %dx%d",
                                     xdg->current.fullscreen ? "fullscreen" : "windowed",
                                     xdg->current.activated ? "activated" : "inactive",
                                     toplevel->mapped ? surface->current.width : 0,
                                     toplevel->mapped ? surface->current.height : 0);
        if (used >= sizeof line) used = sizeof line - 1;
    }
    answer("%s", line);
}

static void command_hold(struct server *server, const char *arguments) {
    char *end = NULL;
    const long count = strtol(arguments, &end, 10);
    // The whole argument has to be a number: an empty one and 3x are both refused. A number too
    // large for long is returned as the largest long and fails the upper bound.
    if (end == arguments || *end != '\0' || count < 0 || count > 1000) {
        answer("error hold needs a count of buffers from 0 to 1000");
        return;
    }
    // Replaces what was left of an earlier hold and does not add to it. Buffers already held stay
    // held, and hold 0 merely stops taking more.
    server->hold_left = (int)count;
    answer("ok hold %ld", count);
}

// Reports buffers held, those found changed and the commits so far. The pixels are not summed
// here, so a change made since a buffer's last commit shows up first in the answer to release.
static void command_held(struct server *server) {
    int held_count = 0, changed = 0;
    struct held_buffer *held;
    wl_list_for_each(held, &server->held, link) {
        ++held_count;
        if (held->changed) ++changed;
    }
    answer("ok %d %d %lu", held_count, changed, server->commits);
}

static void command_release(struct server *server) {
    int released = 0, changed = 0;
    release_held(server, &released, &changed);
    answer("ok %d %d", released, changed);
}

// Cuts the line in place into a command word and the rest: "  key  F11 down" becomes key and F11
// down. An empty line gets no answer, so a test must not wait for one.
static void run_command(struct server *server, char *line) {
    while (*line == ' ' || *line == '\t') ++line;
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\r' || line[length - 1] == '\t'))
        line[--length] = '\0';
    if (length == 0) return;
    char *arguments = strchr(line, ' ');
    if (arguments) {
        *arguments++ = '\0';
        while (*arguments == ' ') ++arguments;
    } else {
        // Points at the terminator, which gives commands without arguments an empty string and
        // spares them a check for NULL.
        arguments = line + length;
    }
    if (strcmp(line, "key") == 0)
        command_key(server, arguments);
    else if (strcmp(line, "click") == 0)
        command_click(server);
    else if (strcmp(line, "deactivate") == 0)
        command_activate(server, false);
    else if (strcmp(line, "activate") == 0)
        command_activate(server, true);
    else if (strcmp(line, "frames") == 0 && (strcmp(arguments, "off") == 0 || strcmp(arguments, "on") == 0)) {
        // Only off and on get this far; any other argument falls through to the unknown command
        // answer.
        server->frames_held = strcmp(arguments, "off") == 0;
        answer("ok frames %s", arguments);
    } else if (strcmp(line, "screenshot") == 0)
        command_screenshot(server, arguments);
    else if (strcmp(line, "hold") == 0)
        command_hold(server, arguments);
    else if (strcmp(line, "held") == 0)
        command_held(server);
    else if (strcmp(line, "release") == 0)
        command_release(server);
    else if (strcmp(line, "clients") == 0)
        command_clients(server);
    else if (strcmp(line, "toplevels") == 0)
        command_toplevels(server);
    else if (strcmp(line, "quit") == 0) {
        // Answered before the display is told to stop, while the test is still reading.
        answer("ok quit");
        wl_display_terminate(server->display);
    } else
        answer("error unknown command %s", line);
}

// A read can bring part of a line or several lines at once, so bytes are gathered in
// server.command and each newline runs what has been collected. A last line without a newline is
// never run.
static int handle_stdin(int fd, uint32_t mask, void *data) {
    struct server *server = data;
    char chunk[4096];
    // A hangup without readable data counts as the end of input. When both are flagged the data is
    // read first, so commands written just before the pipe was closed still run.
    ssize_t got = (mask & WL_EVENT_READABLE) ? read(fd, chunk, sizeof chunk) : 0;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // The test that drives us has gone or closed our input: nothing is left to do.
    if (got <= 0) {
        wl_display_terminate(server->display);
        // An ended input stays ready, and the loop would keep calling back for it.
        wl_event_source_remove(server->stdin_source);
        server->stdin_source = NULL;
        return 0;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (chunk[i] == '\n') {
            server->command[server->command_length] = '\0';
            if (server->overlong)
                answer("error the command is too long");
            else
                run_command(server, server->command);
            server->command_length = 0;
            server->overlong = false;
        } else if (server->command_length + 1 < sizeof server->command) {
            server->command[server->command_length++] = chunk[i];
        } else {
            server->overlong = true;
        }
    }
    return 0;
}

// Runs as an ordinary callback of the event loop and not in signal context, so it may call into
// the display.
static int handle_end_signal(int signal_number, void *data) {
    (void)signal_number;
    wl_display_terminate(data);
    return 0;
}

// ---------------------------------------------------------------------------------------------

static void usage(FILE *to) {
    fputs("usage: varnok-test-compositor [--gamma-size N] [--mode WxH@HZ] [--gamma-log FILE]\n"
          "                              [--socket NAME] [--hide INTERFACE]... [--verbose]\n"
          "commands on standard input: key NAME [down|up], click, deactivate, activate, frames off|on,\n"
          "                            screenshot FILE, clients, toplevels, hold N, held, release, quit\n",
          to);
}

// Globals no client is shown (--hide), to try clients against a compositor that lacks them.
enum { kMostHidden = 8 };
// Pointers into argv, which lasts as long as the process, so nothing is copied or freed.
static const char *hidden_globals[kMostHidden];
static int hidden_count = 0;

// The display asks this for a client and a global; a hidden one is neither announced to clients
// nor open to binding. With --hide wp_viewporter a client sees a compositor without that protocol.
static bool global_shown(const struct wl_client *client, const struct wl_global *global, void *data) {
    (void)client;
    (void)data;
    const char *name = wl_global_get_interface(global)->name;
    for (int i = 0; i < hidden_count; ++i)
        if (strcmp(name, hidden_globals[i]) == 0) return false;
    return true;
}

static bool parse_mode(const char *text, int *width, int *height, int *refresh_mhz) {
    char *end = NULL;
    long w = strtol(text, &end, 10);
    if (end == text || *end != 'x') return false;
    const char *rest = end + 1;
    long h = strtol(rest, &end, 10);
    if (end == rest) return false;
    double hz = 75.0;
    if (*end == '@') {
        rest = end + 1;
        hz = strtod(rest, &end);
        if (end == rest) return false;
        if (strcmp(end, "Hz") == 0) end += 2;
    }
    // The refresh is later a divisor, for the timer's period and for the present event, so its
    // lower bound matters as much as the upper.
    if (*end != '\0' || w <= 0 || h <= 0 || w > 16384 || h > 16384 || hz < 1.0 || hz > 1000.0) return false;
    *width = (int)w;
    *height = (int)h;
    *refresh_mhz = (int)(hz * 1000.0 + 0.5);
    return true;
}

// Returns 2 for a bad command line, 1 when a part of the setup fails and 0 after an ordinary end.
int main(int argc, char **argv) {
    long gamma_size = 256;
    int width = 640, height = 480, refresh_mhz = 75000;
    const char *gamma_log_path = NULL;
    const char *socket_name = NULL;
    bool verbose = false;
    static const struct option options[] = {
        {"gamma-size", required_argument, NULL, 'g'}, {"mode", required_argument, NULL, 'm'},
        {"gamma-log", required_argument, NULL, 'l'},  {"socket", required_argument, NULL, 's'},
        {"verbose", no_argument, NULL, 'v'},          {"help", no_argument, NULL, 'h'},
        {"hide", required_argument, NULL, 'H'},
        {NULL, 0, NULL, 0},
    };
    for (int option; (option = getopt_long(argc, argv, "", options, NULL)) != -1;) {
        char *end = NULL;
        switch (option) {
        case 'g':
            gamma_size = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || gamma_size < 0 || gamma_size > 65536) {
                fprintf(stderr, "varnok-test-compositor: --gamma-size %s is not a size from 0 to 65536\n", optarg);
                return 2;
            }
            break;
        case 'm':
            if (!parse_mode(optarg, &width, &height, &refresh_mhz)) {
                fprintf(stderr, "varnok-test-compositor: --mode %s is not WIDTHxHEIGHT@HZ\n", optarg);
                return 2;
            }
            break;
        case 'l': gamma_log_path = optarg; break;
        case 's': socket_name = optarg; break;
        case 'v': verbose = true; break;
        case 'H':
            if (hidden_count == kMostHidden) {
                fprintf(stderr, "varnok-test-compositor: at most %d --hide\n", kMostHidden);
                return 2;
            }
            hidden_globals[hidden_count++] = optarg;
            break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // Arguments that are not options are refused, so a mistyped option is not silently passed
    // over.
    if (optind != argc) {
        usage(stderr);
        return 2;
    }
    // wlroots logs to standard error, which leaves standard output to the answers alone.
    wlr_log_init(verbose ? WLR_DEBUG : WLR_ERROR, NULL);
    // A client that goes away while we answer it must not end us.
    signal(SIGPIPE, SIG_IGN);

    FILE *gamma_log = NULL;
    if (gamma_log_path) {
        // Opened for writing from the start, so a log left by an earlier run is emptied.
        gamma_log = fopen(gamma_log_path, "w");
        if (gamma_log == NULL) {
            fprintf(stderr, "varnok-test-compositor: cannot open the gamma log %s: %s\n", gamma_log_path, strerror(errno));
            return 1;
        }
    }

    struct server server = {0};
    // The lists need their heads linked to themselves before a listener or command walks them; the
    // zeroed struct is not a valid empty list.
    wl_list_init(&server.toplevels);
    wl_list_init(&server.focus_order);
    wl_list_init(&server.decorations);
    wl_list_init(&server.held);
    server.display = wl_display_create();
    // Set before the globals are made and before a client can connect, so no client gets to see a
    // hidden one.
    wl_display_set_global_filter(server.display, global_shown, NULL);
    struct wl_event_loop *loop = wl_display_get_event_loop(server.display);
    server.backend = wlr_headless_backend_create(server.display);
    server.renderer = wlr_pixman_renderer_create();
    if (server.backend == NULL || server.renderer == NULL || !wlr_renderer_init_wl_display(server.renderer, server.display)) {
        fprintf(stderr, "varnok-test-compositor: the headless backend or the pixman renderer failed\n");
        return 1;
    }
    server.allocator = wlr_allocator_autocreate(server.backend, server.renderer);
    if (server.allocator == NULL) {
        fprintf(stderr, "varnok-test-compositor: no buffer allocator\n");
        return 1;
    }

    struct wlr_compositor *compositor = wlr_compositor_create(server.display, server.renderer);
    server.new_surface.notify = handle_new_surface;
    wl_signal_add(&compositor->events.new_surface, &server.new_surface);
    wlr_data_device_manager_create(server.display);
    wlr_viewporter_create(server.display);
    struct wlr_presentation *presentation = wlr_presentation_create(server.display, server.backend);
    wlr_gamma_control_manager_v1_create(server.display);
    struct wlr_xdg_decoration_manager_v1 *decorations = wlr_xdg_decoration_manager_v1_create(server.display);
    server.new_decoration.notify = handle_new_decoration;
    wl_signal_add(&decorations->events.new_toplevel_decoration, &server.new_decoration);

    server.scene = wlr_scene_create();
    wlr_scene_set_presentation(server.scene, presentation);

    server.output = test_output_create(server.backend, server.display, width, height, refresh_mhz,
                                       (size_t)gamma_size, gamma_log);
    if (server.output == NULL) {
        fprintf(stderr, "varnok-test-compositor: the output could not be made\n");
        return 1;
    }
    struct wlr_output *output = &server.output->base;
    if (!wlr_output_init_render(output, server.allocator, server.renderer)) {
        fprintf(stderr, "varnok-test-compositor: the output cannot be rendered to\n");
        return 1;
    }
    // Mode and enabled state are collected as pending and take effect in one commit, which passes
    // through test_output_commit. It brings no buffer, so a screenshot has no frame until a tick
    // has drawn one.
    wlr_output_set_mode(output, &server.output->mode);
    wlr_output_enable(output, true);
    if (!wlr_output_commit(output)) {
        fprintf(stderr, "varnok-test-compositor: the output's mode could not be set\n");
        return 1;
    }
    wlr_output_create_global(output);
    server.scene_output = wlr_scene_output_create(server.scene, output);
    // The handler uses server.scene_output, which is therefore created first.
    server.output_frame.notify = handle_output_frame;
    wl_signal_add(&output->events.frame, &server.output_frame);

    struct wlr_xdg_shell *shell = wlr_xdg_shell_create(server.display);
    server.new_xdg_surface.notify = handle_new_xdg_surface;
    wl_signal_add(&shell->events.new_surface, &server.new_xdg_surface);

    server.seat = wlr_seat_create(server.display, "seat0");
    wlr_seat_set_capabilities(server.seat, WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER);
    server.request_set_selection.notify = handle_request_set_selection;
    wl_signal_add(&server.seat->events.request_set_selection, &server.request_set_selection);
    server.keyboard = wlr_headless_add_input_device(server.backend, WLR_INPUT_DEVICE_KEYBOARD);
    struct xkb_context *xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // NULL names choose xkbcommon's default layout, which the XKB_DEFAULT_ environment variables
    // can change. The key command can send just the keysyms this keymap has on its first level.
    server.keymap = xkb ? xkb_keymap_new_from_names(xkb, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (server.keyboard == NULL || server.keymap == NULL) {
        fprintf(stderr, "varnok-test-compositor: no keyboard or no keymap\n");
        return 1;
    }
    wlr_keyboard_set_keymap(server.keyboard->keyboard, server.keymap);
    // The keymap holds its own reference to the context, so ours can go at once.
    xkb_context_unref(xkb);
    server.keyboard_key.notify = handle_keyboard_key;
    wl_signal_add(&server.keyboard->keyboard->events.key, &server.keyboard_key);
    server.keyboard_modifiers.notify = handle_keyboard_modifiers;
    wl_signal_add(&server.keyboard->keyboard->events.modifiers, &server.keyboard_modifiers);
    wlr_seat_set_keyboard(server.seat, server.keyboard);

    const char *socket = NULL;
    if (socket_name) {
        // A name that was asked for is used or the start fails; there is no falling back to
        // another, since the test's clients would look for the one given.
        if (wl_display_add_socket(server.display, socket_name) == 0) socket = socket_name;
    } else {
        socket = wl_display_add_socket_auto(server.display);
    }
    if (socket == NULL) {
        fprintf(stderr, "varnok-test-compositor: cannot listen on a socket in XDG_RUNTIME_DIR (%s)\n",
                getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "not set");
        return 1;
    }
    if (!wlr_backend_start(server.backend)) {
        fprintf(stderr, "varnok-test-compositor: the backend did not start\n");
        return 1;
    }

    struct wl_event_source *end_signals[] = {
        wl_event_loop_add_signal(loop, SIGTERM, handle_end_signal, server.display),
        wl_event_loop_add_signal(loop, SIGINT, handle_end_signal, server.display),
        wl_event_loop_add_signal(loop, SIGHUP, handle_end_signal, server.display),
    };
    server.stdin_source = wl_event_loop_add_fd(loop, STDIN_FILENO, WL_EVENT_READABLE, handle_stdin, &server);
    // The test may start its clients when it reads this line: the socket is listening and the
    // backend runs by now. The name is what they need in WAYLAND_DISPLAY.
    answer("ready %s", socket);

    wl_display_run(server.display);

    // Event sources belong to the display's loop, so they are removed while it still exists.
    if (server.stdin_source) wl_event_source_remove(server.stdin_source);
    for (size_t i = 0; i < sizeof end_signals / sizeof end_signals[0]; ++i)
        if (end_signals[i]) wl_event_source_remove(end_signals[i]);
    int released = 0, changed = 0;
    // Gives back our locks before the clients are destroyed; the counts are not reported here.
    release_held(&server, &released, &changed);
    // Clients go while the seat, the scene and the output still stand, because their surfaces'
    // unmap and destroy handlers use them, for instance to pass on the focus.
    wl_display_destroy_clients(server.display);
    // The listeners are unlinked before the objects they listen to are destroyed, so that no
    // signal list keeps pointing at them.
    wl_list_remove(&server.new_surface.link);
    wl_list_remove(&server.output_frame.link);
    wl_list_remove(&server.keyboard_key.link);
    wl_list_remove(&server.keyboard_modifiers.link);
    wl_list_remove(&server.request_set_selection.link);
    wl_list_remove(&server.new_xdg_surface.link);
    wl_list_remove(&server.new_decoration.link);
    wlr_scene_node_destroy(&server.scene->node);
    // Also stops the timer, gives back the last frame and closes the gamma log, all through
    // test_output_destroy. Its event sources need the loop, so it comes before the display's end.
    wlr_output_destroy(output);
    xkb_keymap_unref(server.keymap);
    wlr_backend_destroy(server.backend);
    wl_display_destroy(server.display);
    wlr_allocator_destroy(server.allocator);
    wlr_renderer_destroy(server.renderer);
    return 0;
}
