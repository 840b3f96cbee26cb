/*
 * Each backend override appends one RecordedEvent to events_ in the order the device calls it, and
 * the queries scan that vector from the start. The device state passed in is read only by present
 * and read_back.
 */
#include "render/recording_backend.h"

void RecordingBackend::state_changed(const StateChange& change, const Device::State&) {
    RecordedEvent e(RecordedEvent::State);
    e.change = change;
    events_.push_back(e);
}

void RecordingBackend::draw(const DrawCall& call, const Device::State&) {
    RecordedEvent e(RecordedEvent::Draw);
    e.draw = call;
    events_.push_back(e);
}

void RecordingBackend::clear(uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) {
    RecordedEvent e(RecordedEvent::Clear);
    e.clear_flags = flags;
    e.clear_color = color;
    e.clear_z = z;
    e.clear_stencil = stencil;
    events_.push_back(e);
}

void RecordingBackend::begin_scene() { events_.emplace_back(RecordedEvent::BeginScene); }
void RecordingBackend::end_scene() { events_.emplace_back(RecordedEvent::EndScene); }

void RecordingBackend::present(const Device::State& state) {
    events_.emplace_back(RecordedEvent::Present);
    if (state.present_sink) {
        int w = 0, h = 0;
        // The Present event is recorded before the sink runs. The sink gets a pointer into a
        // vector that ends when present returns.
        std::vector<uint8_t> picture = read_back(state, &w, &h);
        state.present_sink(picture.data(), w, h);
    }
}

std::vector<uint8_t> RecordingBackend::read_back(const Device::State& state, int* width, int* height) {
    // Three zero bytes per pixel: a 4 x 2 back buffer gives 24 bytes, all of which then pass
    // through the gamma ramp.
    std::vector<uint8_t> picture(size_t(width_) * height_ * 3, 0);
    apply_gamma_ramp(state.gamma, picture.data(), size_t(width_) * height_);
    if (width) *width = int(width_);
    if (height) *height = int(height_);
    return picture;
}

// Empty when no such change was recorded.
std::vector<uint32_t> RecordingBackend::render_state_values(D3DRENDERSTATETYPE state) const {
    std::vector<uint32_t> values;
    for (const RecordedEvent& e : events_)
        if (e.kind == RecordedEvent::State && e.change.kind == StateChange::RenderState && e.change.a == state)
            values.push_back(e.change.value);
    return values;
}

size_t RecordingBackend::count(RecordedEvent::Kind kind) const {
    size_t n = 0;
    for (const RecordedEvent& e : events_) n += e.kind == kind;
    return n;
}

// dynamic_cast yields null when the device's backend is of another type.
RecordingBackend* recording_backend(Device& device) { return dynamic_cast<RecordingBackend*>(&device.backend()); }

Device* create_recording_device(uint32_t width, uint32_t height) {
    // The Device owns the backend, and the Device itself is allocated with new and handed to the
    // caller.
    return new Device(std::make_unique<RecordingBackend>(width, height));
}
