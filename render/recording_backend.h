// The backend without GL: it keeps a record of everything that reaches it
// (state changes that survived filtering, draws, clears, presents), so that
// unit tests can check what code sets, in what order, and that redundant state
// never gets this far.
//
// How to call it: `create_recording_device()` (render/device.h) builds a
// Device on it; `recording_backend(device)` gives the record back (null when
// the device runs on another backend).
//
// What it never does: draw. Its back buffer is black; `read_back` and the
// present sink see black pixels through the current gamma ramp.
#pragma once

#include <cstdint>
#include <vector>

#include "render/device_backend.h"

struct RecordedEvent {
    enum Kind { State, Draw, Clear, Present, BeginScene, EndScene } kind;
    explicit RecordedEvent(Kind k) : kind(k) {}
    StateChange change{StateChange::RenderState};  // State
    DrawCall draw;                                  // Draw
    uint32_t clear_flags = 0;                       // Clear
    D3DCOLOR clear_color = 0;
    float clear_z = 0;
    uint32_t clear_stencil = 0;
};

class RecordingBackend : public DeviceBackend {
public:
    RecordingBackend(uint32_t width, uint32_t height) : width_(width), height_(height) {}

    void state_changed(const StateChange& change, const Device::State& state) override;
    void draw(const DrawCall& call, const Device::State& state) override;
    void clear(uint32_t flags, D3DCOLOR color, float z, uint32_t stencil) override;
    void begin_scene() override;
    void end_scene() override;
    void present(const Device::State& state) override;
    std::vector<uint8_t> read_back(const Device::State& state, int* width, int* height) override;

    const std::vector<RecordedEvent>& events() const { return events_; }
    void clear_events() { events_.clear(); }
    // Render-state changes that reached the backend for `state`, in order.
    std::vector<uint32_t> render_state_values(D3DRENDERSTATETYPE state) const;
    size_t count(RecordedEvent::Kind kind) const;

private:
    uint32_t width_, height_;
    std::vector<RecordedEvent> events_;
};

// The recording backend under `device`, or null.
RecordingBackend* recording_backend(Device& device);
