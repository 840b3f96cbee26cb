// The recording device the fuzz targets draw on, made on first use. Its record
// is emptied after each input (when a FuzzDevice goes), so that a long run
// neither grows it without end nor slows down copying it.
#pragma once

#include "render/device.h"
#include "render/recording_backend.h"

class FuzzDevice {
public:
    FuzzDevice() {
        if (!g_device) g_device = create_recording_device();
    }
    ~FuzzDevice() {
        if (RecordingBackend* record = recording_backend(*g_device)) record->clear_events();
    }
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;
};
