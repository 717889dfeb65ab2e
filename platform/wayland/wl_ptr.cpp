// The destroy calls that the layer's headers name for their owners, forwarded to the protocols'
// inline ones.
#include "platform/wayland/wl_ptr.h"

#include <wayland-client.h>

#include "viewporter-client-protocol.h"
#include "wlr-gamma-control-unstable-v1-client-protocol.h"

namespace wl_destroy {

// Each function passes its pointer straight to libwayland or a generated protocol call, giving
// WlPtr an ordinary function to name as its Destroy argument.
void Callback(wl_callback* callback) { wl_callback_destroy(callback); }
void Compositor(wl_compositor* compositor) { wl_compositor_destroy(compositor); }
// Proxies and wrappers assigned to the queue must be destroyed before it.
void EventQueue(wl_event_queue* queue) { wl_event_queue_destroy(queue); }
// Sends the protocol's destroy request, on which the compositor restores the output's original
// gamma tables if the control is still valid.
void GammaControl(zwlr_gamma_control_v1* control) { zwlr_gamma_control_v1_destroy(control); }
void GammaControlManager(zwlr_gamma_control_manager_v1* manager) { zwlr_gamma_control_manager_v1_destroy(manager); }
void Keyboard(wl_keyboard* keyboard) { wl_keyboard_destroy(keyboard); }
// Frees only the client's proxy; unlike wl_output_release, it sends the compositor no request.
void Output(wl_output* output) { wl_output_destroy(output); }
void Registry(wl_registry* registry) { wl_registry_destroy(registry); }
void Seat(wl_seat* seat) { wl_seat_destroy(seat); }
void Shm(wl_shm* shm) { wl_shm_destroy(shm); }
void Subcompositor(wl_subcompositor* subcompositor) { wl_subcompositor_destroy(subcompositor); }
void Subsurface(wl_subsurface* subsurface) { wl_subsurface_destroy(subsurface); }
void Surface(wl_surface* surface) { wl_surface_destroy(surface); }
void Viewport(wp_viewport* viewport) { wp_viewport_destroy(viewport); }
void Viewporter(wp_viewporter* viewporter) { wp_viewporter_destroy(viewporter); }
// Frees the wrapper alone; the proxy it was made from stays alive and needs its own destroy call.
void Wrapper(void* wrapper) { wl_proxy_wrapper_destroy(wrapper); }

}  // namespace wl_destroy
