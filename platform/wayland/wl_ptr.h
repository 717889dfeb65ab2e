// Wayland objects owned the C++ way, as owned.h does for X: a WlPtr<T, Destroy> lets go of its
// object with Destroy when it goes or is reset, so that what the layer holds is let go of on every
// path and reads as null once it is.
//
// LIMITATIONS: the protocols' own destroy calls are inline functions of headers that only this
// folder's sources include; a header that holds an owner names the forwarding calls below instead.
#pragma once

#include <memory>

struct wl_callback;
struct wl_compositor;
struct wl_event_queue;
struct wl_keyboard;
struct wl_output;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct wp_viewport;
struct wp_viewporter;
struct zwlr_gamma_control_manager_v1;
struct zwlr_gamma_control_v1;

template <class T, auto Destroy>
struct WlDestroy {
    void operator()(T* object) const { Destroy(object); }
};

// unique_ptr calls the destroyer only for an object it holds, never for null.
template <class T, auto Destroy>
using WlPtr = std::unique_ptr<T, WlDestroy<T, Destroy>>;

// The calls of the objects the layer's headers hold, each the protocol's own of the same name
// (wl_ptr.cpp); Wrapper is wl_proxy_wrapper_destroy, for a proxy's wrapper of any type.
namespace wl_destroy {
void Callback(wl_callback* callback);
void Compositor(wl_compositor* compositor);
void EventQueue(wl_event_queue* queue);
void GammaControl(zwlr_gamma_control_v1* control);
void GammaControlManager(zwlr_gamma_control_manager_v1* manager);
void Keyboard(wl_keyboard* keyboard);
void Output(wl_output* output);
void Registry(wl_registry* registry);
void Seat(wl_seat* seat);
void Shm(wl_shm* shm);
void Subcompositor(wl_subcompositor* subcompositor);
void Subsurface(wl_subsurface* subsurface);
void Surface(wl_surface* surface);
void Viewport(wp_viewport* viewport);
void Viewporter(wp_viewporter* viewporter);
void Wrapper(void* wrapper);
}  // namespace wl_destroy
