// The paced flip: shared-memory pixmaps presented with the X Present extension for the next
// vertical blank, their completions and idle notices read on the layer's own connection with a
// bounded wait.
#include "platform/x11/present_chain.h"

#include "platform/x11/xlib.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/x11/connection.h"
#include "platform/x11/owned.h"
#include "platform/common/pixel_layout.h"
#include "platform/unix/bounded_wait.h"

namespace {

using std::chrono::microseconds;

// The pixels of the window's visual as this server keeps them in a pixmap of its depth.
bool WindowLayout(Display* display, Window window, PixelLayout& layout, std::string& why) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || !attributes.visual) {
        why = "the window can't be looked at";
        return false;
    }
    layout.depth = attributes.depth;
    layout.red_mask = static_cast<std::uint32_t>(attributes.visual->red_mask);
    layout.green_mask = static_cast<std::uint32_t>(attributes.visual->green_mask);
    layout.blue_mask = static_cast<std::uint32_t>(attributes.visual->blue_mask);
    layout.bits_per_pixel = 0;
    int count = 0;
    const XFreePtr<XPixmapFormatValues> formats(XListPixmapFormats(display, &count));
    for (int i = 0; formats && i < count; ++i)
        if (formats.get()[i].depth == attributes.depth) layout.bits_per_pixel = formats.get()[i].bits_per_pixel;
    if (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor) {
        why = "the window's visual of depth " + std::to_string(attributes.depth) + " has no direct colour";
        return false;
    }
    why = layout.Refusal();
    return why.empty();
}

}  // namespace

bool WindowShowsXrgb(_XDisplay* display, unsigned long window) {
    PixelLayout layout;
    std::string why;
    return WindowLayout(display, window, layout, why) && layout.IsXrgb8888();
}

PresentChain::~PresentChain() { Close(); }

Status PresentChain::Open(_XDisplay* display, unsigned long window, int width, int height, bool paced) {
    Close();
    auto refuse = [](const std::string& why) { return Status{DDERR_UNSUPPORTED, why}; };
    if (!display || !window || width <= 0 || height <= 0) return refuse("there is no window to present on");
    int first_event = 0, first_error = 0;
    int major = 1, minor = 2;
    if (!XPresentQueryExtension(display, &present_opcode_, &first_event, &first_error) ||
        !XPresentQueryVersion(display, &major, &minor))
        return refuse("the X server has no Present extension");
    int shm_major = 0, shm_minor = 0;
    int shared_pixmaps = False;
    if (!XShmQueryVersion(display, &shm_major, &shm_minor, &shared_pixmaps) || !shared_pixmaps ||
        XShmPixmapFormat(display) != ZPixmap)
        return refuse("the X server has no shared-memory pixmaps");
    PixelLayout layout;
    std::string why;
    if (!WindowLayout(display, window, layout, why)) return refuse(why);

    display_ = display;
    window_ = window;
    width_ = width;
    height_ = height;
    paced_ = paced;
    // Rows padded to 32 bits, as the server keeps them.
    pitch_ = (width * layout.bits_per_pixel / 8 + 3) / 4 * 4;
    const unsigned long errors_before = ErrorsOf(display);
    const std::size_t bytes = static_cast<std::size_t>(pitch_) * height;
    // Another layout than the frame's own is drawn into a frame of its own and converted as it is
    // presented.
    if (!layout.IsXrgb8888()) {
        converter_.emplace(layout);
        staging_.assign(static_cast<std::size_t>(width) * height, 0);
    }
    // The program's own failure to make the memory (too little of it, the system's limits) is
    // told apart from the server's refusal to share it.
    std::string own_failure;
    for (Buffer& buffer : buffers_) {
        buffer.shm_id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (buffer.shm_id < 0) {
            own_failure = "could not make shared memory for the frames: " + std::string(std::strerror(errno));
            break;
        }
        buffer.pixels = shmat(buffer.shm_id, nullptr, 0);
        const int attach_error = errno;
        // Marked for removal at once, before the server has attached it (Linux lets it attach a
        // segment so marked): the segment goes when both sides let go, however the process ends,
        // and a kill from here on leaves nothing behind.
        shmctl(buffer.shm_id, IPC_RMID, nullptr);
        if (buffer.pixels == reinterpret_cast<void*>(-1)) {
            buffer.pixels = nullptr;
            own_failure = "could not map shared memory for the frames: " + std::string(std::strerror(attach_error));
            break;
        }
        XShmSegmentInfo info{};
        info.shmid = buffer.shm_id;
        info.shmaddr = static_cast<char*>(buffer.pixels);
        info.readOnly = False;
        XShmAttach(display, &info);
        buffer.segment = info.shmseg;
        buffer.pixmap = XShmCreatePixmap(display, window, info.shmaddr, &info, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), static_cast<unsigned>(layout.depth));
        // Black, and resident from the start: a pixmap first drawn into after many frames would
        // otherwise look like memory the program keeps taking.
        std::memset(buffer.pixels, 0, bytes);
    }
    event_id_ = XPresentSelectInput(display, window, PresentCompleteNotifyMask | PresentIdleNotifyMask);
    XSync(display, False);
    bool made = ErrorsOf(display) == errors_before;
    for (const Buffer& buffer : buffers_) made = made && buffer.pixmap;
    if (!made) {
        Close();
        if (!own_failure.empty()) return refuse(own_failure);
        return refuse("the X server could not share the pixmaps' memory (it may be on another machine)");
    }
    return Status{};
}

void PresentChain::Release(Buffer& buffer) {
    if (buffer.pixmap) XFreePixmap(display_, buffer.pixmap);
    if (buffer.segment) {
        XShmSegmentInfo info{};
        info.shmseg = buffer.segment;
        XShmDetach(display_, &info);
    }
    if (buffer.pixels) shmdt(buffer.pixels);
    buffer = Buffer{};
}

void PresentChain::Close() {
    if (!display_) return;
    if (event_id_) XPresentFreeInput(display_, window_, event_id_);
    for (Buffer& buffer : buffers_) Release(buffer);
    staging_ = {};
    converter_.reset();
    // The segments stay attached in the server until it has seen the detach.
    XSync(display_, False);
    display_ = nullptr;
    window_ = 0;
    event_id_ = 0;
    back_ = -1;
    awaited_done_ = true;
    newest_ = completions_ = 0;
    last_msc_ = 0;
    period_ = microseconds::zero();
}

namespace {

// The Present extension's events (its opcode behind the pointer); others on the connection are left
// where they are for whoever waits for them.
int IsPresentEvent(Display*, XEvent* event, XPointer opcode) {
    return event->type == GenericEvent && event->xcookie.extension == *reinterpret_cast<const int*>(opcode);
}

}  // namespace

void PresentChain::TakeEvents() {
    XEvent event;
    while (XCheckIfEvent(display_, &event, IsPresentEvent, reinterpret_cast<XPointer>(&present_opcode_))) {
        if (!XGetEventData(display_, &event.xcookie)) continue;
        if (event.xcookie.evtype == PresentIdleNotify) {
            const auto* idle = static_cast<const XPresentIdleNotifyEvent*>(event.xcookie.data);
            for (Buffer& buffer : buffers_)
                if (buffer.pixmap == idle->pixmap && buffer.serial == idle->serial_number) buffer.busy = false;
        } else if (event.xcookie.evtype == PresentCompleteNotify) {
            const auto* complete = static_cast<const XPresentCompleteNotifyEvent*>(event.xcookie.data);
            if (complete->kind == PresentCompleteKindPixmap && complete->window == window_) {
                if (completions_ == 0 || complete->msc > last_msc_) NoteCompletion(complete->msc, complete->ust);
                if (complete->serial_number == awaited_) awaited_done_ = true;
            }
        }
        XFreeEventData(display_, &event.xcookie);
    }
}

void PresentChain::NoteCompletion(std::uint64_t msc, std::uint64_t ust) {
    newest_ = (newest_ + 1) % kRecent;
    recent_[newest_] = Completion{msc, ust};
    if (completions_ < kRecent) ++completions_;
    last_msc_ = msc;
    const Completion& oldest = recent_[(newest_ + kRecent - completions_ + 1) % kRecent];
    if (msc > oldest.msc && ust > oldest.ust) period_ = microseconds((ust - oldest.ust) / (msc - oldest.msc));
}

template <class Done>
bool PresentChain::WaitUntil(Done done) {
    const Deadline deadline(FlipWaitBound(period_));
    for (;;) {
        TakeEvents();
        if (done()) return true;
        // A signal does not cut the wait short: the end it asks for is seen at the pump.
        if (deadline.Passed() || WaitReadable(ConnectionNumber(display_), deadline) < 0) return false;
    }
}

int PresentChain::IdleBuffer() {
    auto idle = [this] {
        for (int i = 0; i < kPixmaps; ++i)
            if (!buffers_[i].busy) return i;
        return -1;
    };
    TakeEvents();
    if (idle() < 0) WaitUntil([&] { return idle() >= 0; });
    int chosen = idle();
    if (chosen < 0) {
        // The server has kept every pixmap past the bound: take the one it had longest.
        chosen = 0;
        for (int i = 1; i < kPixmaps; ++i)
            if (static_cast<std::int32_t>(buffers_[i].serial - buffers_[chosen].serial) < 0) chosen = i;
        buffers_[chosen].busy = false;
    }
    return chosen;
}

PixelView PresentChain::Back() {
    if (!display_) return PixelView{};
    if (converter_) return PixelView{staging_.data(), width_ * 4, width_, height_};
    if (back_ < 0) back_ = IdleBuffer();
    return PixelView{buffers_[back_].pixels, pitch_, width_, height_};
}

bool PresentChain::Present(bool wait) {
    if (!display_) return false;
    if (back_ < 0) back_ = IdleBuffer();
    Buffer& buffer = buffers_[back_];
    back_ = -1;
    if (converter_)
        converter_->Convert(staging_.data(), width_ * 4, buffer.pixels, pitch_, width_, height_);
    buffer.serial = ++serial_;
    buffer.busy = true;
    // After a completion the next blank is its count + 1; before any, 0 asks for the next blank too.
    // Unpaced, the copy is made as soon as the server gets to it.
    const std::uint64_t target = paced_ && last_msc_ ? last_msc_ + 1 : 0;
    XPresentPixmap(display_, window_, buffer.pixmap, buffer.serial, None, None, 0, 0, None, None, None,
                   paced_ ? PresentOptionNone : PresentOptionAsync, target, 0, 0, nullptr, 0);
    awaited_ = buffer.serial;
    awaited_done_ = false;
    if (!wait || !paced_) {
        XFlush(display_);
        return true;
    }
    if (WaitUntil([this] { return awaited_done_; })) return true;
    ++timeouts_;
    return false;
}
